// The level logic of one living 2.1 tick: time and pauses, the custom score, the event and message
// timelines, difficulty increments, side changes, `onUpdate`, the main timeline and `onStep`.
#pragma once

namespace qv::compat::game21::game {
struct game;
}

namespace qv::compat::game21::level_update {

void update(game::game& game, double frametime);

}  // namespace qv::compat::game21::level_update
