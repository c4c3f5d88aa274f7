// The walls of the 1.92 game: trapezoid segments spawned at distance 1600 that travel to the
// centre. The legacy arithmetic is kept exactly, since collisions and the tick rate depend on
// it: corners rounded to 32 bits at the spawn, degrees per radian 57.3 rounded to 32 bits,
// identical spawns of one tick merged into one wall drawn several times, and stopped walls and
// walls that left the background still counted.
#pragma once

#include <array>
#include <limits>
#include <vector>

#include "compat/game192/level.hpp"

namespace qv::compat::game192::walls {

inline constexpr double spawn_distance = 1600;
inline constexpr double despawn_distance = 1600;

struct Wall {
    std::array<double, 8> vertices{};  // corners 1 to 4 (1 and 2 outer at the spawn)
    double times = 1;
    double speed = 0, accel = 0, min_speed = 0, max_speed = 0;
};

using Key = std::array<double, 11>;

class Walls {
public:
    void set_level_data(const level::Level* level, double dm);
    void clear();
    void wall(double side, double thickness);
    void wall_adj(double side, double thickness, double speed);
    void wall_acc(double side, double thickness, double speed, double accel, double min, double max);
    // Moving, stopped, imaginary and merged walls.
    double size() const;
    void update(double ft, double radius);
    // The walls that collide: the moving ones, then the stopped ones once examined.
    template <class F>
    void iter(F&& f) const {
        for (const auto& w : moving) if (f(w)) return;
        if (!need_to_check_stopped) return;
        for (const auto& w : stopped) if (f(w)) return;
    }

    std::vector<Wall> moving, stopped;
    double duplicate_wall_count = 0;
    double imaginary_walls = 0;
    double stopped_wall_radius = std::numeric_limits<double>::infinity();
    bool need_to_check_stopped = false;

private:
    void spawn(double side, double thickness, double speed, double accel, double min, double max);
    double speed_mult_dm() const;

    const level::Level* level_ = nullptr;
    double dm_ = 1;
    std::vector<std::pair<Key, std::size_t>> tmp_wall_data_;  // index into `moving`
};

}  // namespace qv::compat::game192::walls
