/*
 * Builds walls as four-cornered shapes far from the centre and moves them inwards while turning
 * them around it. Each wall advances its own copies of the speed and curve records, and the list
 * drops a wall once all its corners have arrived.
 */
#include "compat/game20/walls.hpp"

#include <cmath>
#include <numbers>

#include "compat/numeric.hpp"

namespace qv::compat::game20::walls {

wall::wall(const level_status::level_status& ls, double hmod, double side, double thickness,
           const speed_data::speed_data& speed_record, const speed_data::speed_data& curve_record)
    : speed(speed_record), curve(curve_record), hue_mod(hmod) {
    side = numeric::round_to_even(side);
    // Half a side's angle: with 6 sides, side 1 spans 30 to 90 degrees. Corners 0 and 1 form the
    // inner edge, 2 and 3 the outer one.
    const double div = std::numbers::pi / ls.sides;
    const double angle = div * 2 * side;
    auto corner = [this](int i, double a, double d) {
        vertices[2 * i] = d * std::cos(a);
        vertices[2 * i + 1] = d * std::sin(a);
    };
    corner(0, angle - div, spawn_distance);
    corner(1, angle + div, spawn_distance);
    corner(2, angle + div + ls.wall_angle_left, spawn_distance + thickness + ls.wall_skew_left);
    corner(3, angle - div + ls.wall_angle_right, spawn_distance + thickness + ls.wall_skew_right);
}

void wall::update(double ft, double radius) {
    speed.update(ft);
    curve.update(ft);
    const double r = radius * 0.65;
    int arrived = 0;
    for (int i = 0; i < 4; ++i) {
        double& x = vertices[2 * i];
        double& y = vertices[2 * i + 1];
        // The test is a square, not a circle: at radius 100 the bound is 65, so (60, 60) has
        // arrived but (0, 66) has not. An arrived corner stays put while the others close in.
        if (std::abs(x) < r && std::abs(y) < r) {
            ++arrived;
            continue;
        }
        const double d = speed.speed * 5 * ft;
        const double m = std::sqrt(x * x + y * y);
        // A corner at the exact centre (only with a radius of 0 or below) has no direction.
        if (m > 0) {
            x -= x / m * d;
            y -= y / m * d;
        }
        const double a = curve.speed / 60 * ft;
        const double c = std::cos(a), s = std::sin(a);
        // Both results come from the old x and y, so neither may be stored before the other is
        // computed.
        const double nx = x * c - y * s;
        const double ny = x * s + y * c;
        x = nx;
        y = ny;
    }
    if (arrived > 3) must_be_removed = true;
}

void Walls::create(const level_status::level_status& ls, double hue_mod, double side, double thickness,
                   const speed_data::speed_data& speed, const speed_data::speed_data& curve) {
    entities.emplace_back(ls, hue_mod, side, thickness, speed, curve);
}

void Walls::update(double ft, double radius) {
    // Runs backwards, so erasing a wall only shifts ones already updated and none is skipped.
    for (std::size_t i = entities.size(); i-- > 0;) {
        entities[i].update(ft, radius);
        if (entities[i].must_be_removed) entities.erase(entities.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

}  // namespace qv::compat::game20::walls
