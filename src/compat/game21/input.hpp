// The 2.1 game's input of one tick: reads focus, swap, right and left through the input gate (in
// that order, the order in which the gate records them), steers, runs the script's `onInput` and
// turns and swaps the player.
#pragma once

namespace qv::compat::game21::game {
struct game;
}

namespace qv::compat::game21::input {

class Input {
public:
    // At the end of every start.
    void init(game::game& game);
    // Every running tick, also after death.
    void update(game::game& game, double frametime);

    // The steering direction of this tick: -1, 0 or 1.
    double move = 0;
    bool has_swap() const { return has_swap_; }

private:
    bool has_swap_ = false;
};

}  // namespace qv::compat::game21::input
