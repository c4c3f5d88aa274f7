// The walls of the 2.0 game: four-cornered shapes that spawn 1600 units out on a side and travel
// to the centre, where they vanish once all four corners lie in the square of half-width
// radius * 0.65.
#pragma once

#include <array>
#include <vector>

#include "compat/game20/level_status.hpp"
#include "compat/game20/speed_data.hpp"

namespace qv::compat::game20::walls {

inline constexpr double spawn_distance = 1600;

struct wall {
    std::array<double, 8> vertices{};  // x, y of four corners
    speed_data::speed_data speed;
    speed_data::speed_data curve;
    double hue_mod = 0;
    bool must_be_removed = false;

    // The corners from the level's sides, angles and skews as they are now.
    wall(const level_status::level_status& ls, double hue_mod, double side, double thickness,
         const speed_data::speed_data& speed, const speed_data::speed_data& curve = {});
    void update(double ft, double radius);
};

struct Walls {
    std::vector<wall> entities;  // creation order

    void init() { entities.clear(); }
    void create(const level_status::level_status& ls, double hue_mod, double side, double thickness,
                const speed_data::speed_data& speed, const speed_data::speed_data& curve = {});
    // Moves every wall, last to first, and removes those that arrived.
    void update(double ft, double radius);
};

}  // namespace qv::compat::game20::walls
