/*
 * Moves the player around a ring and turns its state into quads. Each update derives the position
 * from the angle and the radius passed in, so the angle is the lasting state. The angle from
 * before the move is kept to tell a wall entered sideways from one that came over the player.
 * Drawing reads the timers that update advances, and the death effect advances the hue that a dead
 * player's triangle shares.
 */
#include "compat/game20/player.hpp"

#include <cmath>
#include <numbers>

#include "compat/game21/math.hpp"
#include "compat/legacy/utils.hpp"
#include "compat/sound.hpp"

namespace qv::compat::game20::player {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double pivot_thickness = 5;

style::Color hue_color(double fraction) {
    style::Color c{};
    legacy::utils::get_color_from_hue(fraction, c);
    return c;
}

Point at(const Point& from, double angle, double distance) {
    return {from.x + std::cos(angle) * distance, from.y + std::sin(angle) * distance};
}

}  // namespace

void Player::reset(const Settings& s) {
    swap_timer = game21::timer::timer(36);
    blink_timer = game21::timer::timer(5);
    death_effect_timer = game21::timer::timer(80, false);
    angle = 0;
    last_angle = 0;
    hue = 0;
    dead = false;
    settings = s;
    position = {};
    last_position = {};
    cap_.clear();
}

bool Player::update(double ft, double movement, bool focus, bool swap, const level_status::level_status& ls,
                    double r, const walls::Walls& walls, double speed_mult_dm) {
    blink_timer.update(ft);
    if (death_effect_timer.update(ft) && ls.tutorial_mode) death_effect_timer.stop();
    // A stopped timer means the swap is ready: update accepts a swap only then, and draw shows it
    // by the flashing colour.
    if (ls.swap_enabled && swap_timer.update(ft)) swap_timer.stop();
    const double speed = focus ? settings.focus_speed : settings.speed;
    // Saved before the move and the swap, so being blocked by a wall undoes both. Speeds are in
    // degrees per frame: 9.45 over one frame turns about 0.165 radians.
    last_angle = angle;
    angle += speed * movement * ft * (pi / 180);
    if (ls.swap_enabled && swap && !swap_timer.running) {
        sound::play_game("swap.ogg");
        swap_timer.restart();
        angle += pi;
    }
    position = {r * std::cos(angle), r * std::sin(angle)};
    // Recomputed with this tick's radius, so a changed radius alone never looks like a sideways
    // move.
    last_position = {r * std::cos(last_angle), r * std::sin(last_angle)};
    for (const auto& w : walls.entities) {
        if (!game21::math::point_in_polygon(w.vertices, position.x, position.y)) continue;
        // With the old place inside the same wall too, going back would not help, so this is a
        // hit. An invincible player still gets the effect, the push and the true result; only
        // `dead` stays unset.
        if (game21::math::point_in_polygon(w.vertices, last_position.x, last_position.y)) {
            death_effect_timer.restart();
            if (!settings.invincible) dead = true;
            const double push = -5 * speed_mult_dm;
            position = {last_position.x + std::cos(angle) * push, last_position.y + std::sin(angle) * push};
            return true;
        }
        // Only the new place was inside, so the move is undone. The loop goes on from the old
        // place, and a later wall that covers it still counts as a hit.
        angle = last_angle;
        position = last_position;
    }
    return false;
}

void Player::draw_pivot(double sides, double r, const style::Style& style, std::vector<Quad>& out) {
    const int n = style::drawn_count(sides);
    // Half the angle of one side: with 6 sides each quad spans 30 degrees either way of its
    // middle.
    const double div = pi / sides;
    const double inner = r * 0.75;
    style::Color color = style.get_main_color();
    if (settings.black_and_white) color[0] = color[1] = color[2] = 255;
    cap_.assign(static_cast<std::size_t>(2 * n), 0);
    for (int i = 0; i < n; ++i) {
        const double a = div * 2 * i;
        const Point p1 = at({}, a - div, inner), p2 = at({}, a + div, inner);
        const Point p3 = at({}, a + div, inner + pivot_thickness), p4 = at({}, a - div, inner + pivot_thickness);
        out.push_back({{p1.x, p1.y, p2.x, p2.y, p3.x, p3.y, p4.x, p4.y}, color});
        cap_[2 * i] = p1.x;
        cap_[2 * i + 1] = p1.y;
    }
    // Fewer than three sides are padded with corners at the centre, so the cap has at least three
    // corners.
    if (cap_.size() < 6) cap_.resize(6, 0);
}

void Player::draw(double sides, double r, const style::Style& style, std::vector<Quad>& out) {
    draw_pivot(sides, r, style, out);
    style::Color color = style.get_main_color();
    if (dead) {
        color = hue_color(hue / 255);
    } else if (settings.black_and_white) {
        color[0] = color[1] = color[2] = 255;
    }
    // Comes last, so a ready swap overrides the dead and the black-and-white colour.
    if (!swap_timer.running) color = hue_color(blink_timer.current * 15 / 255);
    const double size = settings.size;
    const Point tip = at(position, angle, size);
    const Point left = at(position, angle - 100 * pi / 180, size + 3);
    const Point right = at(position, angle + 100 * pi / 180, size + 3);
    // The tip is given twice because a quad needs four corners.
    out.push_back({{tip.x, tip.y, tip.x, tip.y, left.x, left.y, right.x, right.y}, color});
}

bool Player::death_effect(double sides, std::vector<Quad>& out) {
    if (!death_effect_timer.running) return false;
    const int n = style::drawn_count(sides);
    const double div = pi / sides;
    const double radius = hue / 8;
    const double thickness = hue / 20;
    const style::Color color = hue_color((360 - hue) / 255);
    // Advanced after radius and colour were taken, so this frame uses the old value: at hue 80 the
    // ring starts at 10 and is 4 thick.
    hue += 1;
    if (hue > 360) hue = 0;
    for (int i = 0; i < n; ++i) {
        const double a = div * 2 * i;
        const Point p1 = at(position, a - div, radius), p2 = at(position, a + div, radius);
        const Point p3 = at(position, a + div, radius + thickness), p4 = at(position, a - div, radius + thickness);
        out.push_back({{p1.x, p1.y, p2.x, p2.y, p3.x, p3.y, p4.x, p4.y}, color});
    }
    return true;
}

style::Color Player::cap_color(const style::Style& style) const {
    if (settings.black_and_white) return {0, 0, 0, 255};
    return style.get_color(2);
}

}  // namespace qv::compat::game20::player
