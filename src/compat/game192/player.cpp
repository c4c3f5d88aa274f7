/*
 * Moves a point around the centre by angle, tests it against the wall quads, and turns the result
 * into quads for the frame. The angle, in degrees, is the lasting state: update derives both
 * positions from it and the radius, so draw uses the position that the latest update left. Death
 * is a flag set in update and read in draw, where it starts the growing ring and the cycling
 * colour.
 */
#include "compat/game192/player.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "compat/game192/style.hpp"
#include "compat/game20/style.hpp"
#include "compat/legacy/utils.hpp"

namespace qv::compat::game192::player {

namespace {

constexpr double pi = std::numbers::pi;

// The angle is in radians here, while Player::angle is in degrees and must be converted first.
Point orbit(const Point& p, double a, double d) { return {p.x + std::cos(a) * d, p.y + std::sin(a) * d}; }

Quad quad(const Point& a, const Point& b, const Point& c, const Point& d, const Color& color) {
    return {{a.x, a.y, b.x, b.y, c.x, c.y, d.x, d.y}, color};
}

Color hue_color(double hue) {
    Color c{};
    legacy::utils::get_color_from_hue(hue, c);
    return c;
}

}  // namespace

bool inside(const std::array<double, 8>& v, double x, double y) {
    // No edge crosses the line at height y when every corner lies on the same side of it.
    const int above = (v[1] > y) + (v[3] > y) + (v[5] > y) + (v[7] > y);
    // A corner exactly at height y counts as not above, here and in the edge loop, so a shared
    // corner is never counted twice.
    if (above == 0 || above == 4) return false;
    // Where an edge crosses that line lies between its ends' x, but for a few units in the last
    // place of rounding: a point well left of every corner is left of every crossing (of which a
    // closed outline has an even number), one well right of every corner is left of none.
    const double span = std::abs(v[0]) + std::abs(v[2]) + std::abs(v[4]) + std::abs(v[6]);
    // With an infinite or NaN x the bounds mean nothing, so the shortcut is skipped and the edge
    // loop decides.
    if (std::isfinite(span)) {
        const double reach = (span + 1) * 0x1p-30;
        const double lo = std::min(std::min(v[0], v[2]), std::min(v[4], v[6]));
        const double hi = std::max(std::max(v[0], v[2]), std::max(v[4], v[6]));
        if (x < lo - reach || x > hi + reach) return false;
    }
    bool in = false;
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        const double x0 = v[2 * i], y0 = v[2 * i + 1], x1 = v[2 * j], y1 = v[2 * j + 1];
        // The first condition guarantees y0 != y1, so the division is never by zero. For the
        // square 0..10 and the point (5, 5), the right edge crosses at 10 and toggles, the left at
        // 0 does not, giving inside.
        if ((y0 > y) != (y1 > y) && x < (x1 - x0) * (y - y0) / (y1 - y0) + x0) in = !in;
    }
    return in;
}

// The position stays at the centre until update puts it on the orbit, and the cap stays empty
// until the pivot is drawn.
void Player::reset(const Settings& settings) {
    angle = 0;
    pos = last_pos = {};
    size = settings.size;
    speed = settings.speed;
    focus_speed = settings.focus_speed;
    invincible = settings.invincible;
    dead = false;
    hue = 0;
    color = {};
    cap_vertices_.clear();
}

bool Player::update(double ft, double radius, double movement, bool focus, const walls::Walls& walls) {
    const double s = focus ? focus_speed : speed;
    const double last_angle = angle;
    const double a = angle * pi / 180;
    last_pos = {std::cos(a) * radius, std::sin(a) * radius};
    angle += s * movement * ft;
    const double b = angle * pi / 180;
    pos = {std::cos(b) * radius, std::sin(b) * radius};
    bool fatal = false;
    walls.iter([&](const walls::Wall& w) {
        if (!inside(w.vertices, pos.x, pos.y)) return false;
        // The old position separates the cases: inside there too means the wall reached the
        // player, otherwise the move caused the overlap. The fatal case shifts the player 5 units
        // towards the centre but keeps the new angle, so the next update puts it back on the
        // orbit.
        if (inside(w.vertices, last_pos.x, last_pos.y)) {
            if (!invincible) dead = true;
            const double m = std::sqrt(last_pos.x * last_pos.x + last_pos.y * last_pos.y);
            last_pos.x -= last_pos.x / m * 5;
            last_pos.y -= last_pos.y / m * 5;
            pos = last_pos;
            fatal = true;
            return true;
        }
        // Later walls in the iteration are tested against this restored position, so one covering
        // it is still fatal.
        angle = last_angle;
        pos = last_pos;
        return false;
    });
    return fatal;
}

void Player::draw_pivot(double sides, double radius, std::vector<Quad>& quads, const Color& color) {
    const double div = 360 / sides;
    double inner = radius * 0.75;
    double outer = 5 + inner;
    // A negative radius makes the inner value the farther one: -20 gives -15 and -10, swapped so
    // the cap corners stay on the edge nearer the centre.
    if (std::abs(inner) > std::abs(outer)) std::swap(inner, outer);
    cap_vertices_.clear();
    const int n = game20::style::drawn_count(sides);
    for (int i = 0; i < n; ++i) {
        const double g = (div * i - div * 0.5) * pi / 180;
        const double d = (div * i + div * 0.5) * pi / 180;
        const Point p1{std::cos(g) * inner, std::sin(g) * inner};
        const Point p2{std::cos(d) * inner, std::sin(d) * inner};
        const Point p3{std::cos(d) * outer, std::sin(d) * outer};
        const Point p4{std::cos(g) * outer, std::sin(g) * outer};
        quads.push_back(quad(p1, p2, p3, p4, color));
        cap_vertices_.push_back(p1.x);
        cap_vertices_.push_back(p1.y);
    }
}

void Player::draw(const style::Style& style, double sides, double radius, std::vector<Quad>& quads,
                  bool black_and_white, const Color& c) {
    draw_pivot(sides, radius, quads, c);
    if (dead) {
        const double div = pi / sides;
        // The ring grows with hue: at 160 it spans 20 to 28 units from the player.
        const double er = hue / 8, th = hue / 20;
        const Color effect = hue_color((360 - hue) / 255);
        hue += 1;
        if (hue > 360) hue = 0;
        const int n = game20::style::drawn_count(sides);
        for (int i = 0; i < n; ++i) {
            const double a = 2 * div * i;
            quads.push_back(quad(orbit(pos, a - div, er), orbit(pos, a + div, er), orbit(pos, a + div, er + th),
                                 orbit(pos, a - div, er + th), effect));
        }
    }
    color = style.get_main_color();
    if (black_and_white) color[0] = color[1] = color[2] = 255;
    // Death overrides black and white, and uses the hue already advanced above.
    if (dead) color = hue_color(hue / 255);
    const double a = angle * pi / 180;
    const Point left = orbit(pos, (angle - 100) * pi / 180, size + 3);
    const Point right = orbit(pos, (angle + 100) * pi / 180, size + 3);
    const Point tip = orbit(pos, a, size);
    // The tip is given twice, which folds the quad into a triangle.
    quads.push_back(quad(tip, tip, left, right, color));
}

}  // namespace qv::compat::game192::player
