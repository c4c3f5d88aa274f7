// The standard walls of a 2.1 game: trapezoid segments of the regular polygon that appear at the
// spawn distance and close in on the centre, optionally accelerating between two speeds or turning
// about the centre. Positions are simulation state: they are rounded to single precision exactly
// where the legacy game rounded them and nowhere else.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "compat/game21/level_status.hpp"
#include "platform/value.hpp"

namespace qv::compat::game21::dynamic_quads {
class Quads;
}
namespace qv::compat::game21::style {
class Style;
}
namespace qv::compat::game21::player {
class Player;
}

namespace qv::compat::game21::walls {

struct Wall {
    // x0, y0 .. x3, y3: 0-1 the near edge, 1-2 and 3-0 the sides, 2-3 the far edge.
    std::array<double, 8> vertices{};
    double speed = 0;       // radial speed factor; turning speed of a curving wall
    double accel = 0;       // change of speed per frame unit
    double min_speed = 0;
    double max_speed = 0;
    double hue_modifier = 0;
    double ping_pong = 1;   // factor applied to accel at a bound
    double old_speed = 0;   // speed multiplier with difficulty at creation; radial speed when curving
    bool curving = false;
};

class Walls {
public:
    // Empties the list.
    void reset() { walls_.clear(); }

    // Creates one wall at the level's spawn distance and sides and appends it. The script-given values may be nil (defaults) or numbers
    // (numeric texts count); a side, thickness, speed or bound of any other kind creates no wall
    // and throws std::runtime_error, which the script runtime reports as a script error.
    void wall(const level_status::level_status& ls, double speed_mult_dm, double difficulty_mult, const platform::Value& hue_modifier,
              const platform::Value& side, const platform::Value& thickness, const platform::Value& speed_mult = {},
              const platform::Value& acceleration = {}, const platform::Value& min_speed = {},
              const platform::Value& max_speed = {}, const platform::Value& ping_pong = {},
              const platform::Value& curving = {}, const platform::Value& speed_data_wall_thing = {});

    // One tick: accelerates, moves, removes (walking from the last wall to the first) and turns.
    void update(const level_status::level_status& ls, double frametime, double radius);
    // True when the player must die.
    bool handle_collision(double movement_dir, double frametime, player::Player& player, double radius);
    // One quad per wall in list order: the style's wall colour, or its hue-shifted colour.
    void draw(const style::Style& style, dynamic_quads::Quads& wall_quads, bool black_and_white) const;

    // The list in creation order; index it afresh at each step to follow changes.
    const std::vector<Wall>& iter() const { return walls_; }
    std::vector<Wall>& list() { return walls_; }
    bool empty() const { return walls_.empty(); }
    void clear() { walls_.clear(); }

private:
    std::vector<Wall> walls_;
};

}  // namespace qv::compat::game21::walls
