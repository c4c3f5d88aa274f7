/*
 * Computes a pulsing depth effect and draws shifted, darkened copies of walls, pivot and player as
 * instanced layers. update moves the pulse in the status; apply_skew turns it into the depth,
 * effect and direction that draw reads, so it has to run before draw in a frame. draw fills one
 * list of offsets and three of colours, then hands them to the batches.
 */
#include "compat/game21/pseudo3d.hpp"

#include <cmath>
#include <numbers>

#include "compat/numeric.hpp"

namespace qv::compat::game21::pseudo3d {

using numeric::float_round;

namespace {

// The index counts entries, not numbers: colour 2 fills places 8 to 11 and grows the list to 12 if
// needed. Calls on one list must therefore pass the same width.
void put(std::vector<double>& list, std::size_t index, std::span<const double> values) {
    const std::size_t at = index * values.size();
    if (list.size() < at + values.size()) list.resize(at + values.size());
    for (std::size_t k = 0; k < values.size(); ++k) list[at + k] = values[k];
}

}  // namespace

void Pseudo3D::update(status::status& st, const style::Fields& f, double frametime) const {
    st.pulse3D = float_round(st.pulse3D + (f.pseudo_3D_pulse_speed * st.pulse3D_direction) * frametime);
    // Not clamped: it overshoots by up to one step before it turns.
    if (st.pulse3D > f.pseudo_3D_pulse_max) st.pulse3D_direction = -1;
    else if (st.pulse3D < f.pseudo_3D_pulse_min) st.pulse3D_direction = 1;
}

std::optional<double> Pseudo3D::apply_skew(const status::status& st, const style::Fields& f, const Settings& settings,
                                           double current_rotation) {
    if (!settings.enabled) return std::nullopt;
    depth_ = f.pseudo_3D_depth;
    const double p = settings.pulse ? st.pulse3D : 1;
    effect_ = (f.pseudo_3D_skew * p) * settings.multiplier;
    // The quarter turn makes rotation 0 shift the layers along positive y. An effect of 0.25 gives
    // a scale of 0.8.
    const double angle = (current_rotation + 90) * (std::numbers::pi / 180);
    sin_ = std::sin(angle);
    cos_ = std::cos(angle);
    return 1 / (1 + effect_);
}

void Pseudo3D::draw(style::Style& style, const Settings& settings, bool black_and_white,
                    const StageSelector& select_stage, InstancedBatch* wall_quads, InstancedBatch* pivot_quads,
                    InstancedBatch* player_tris) {
    layer_count_ = 0;
    if (!settings.enabled) return;
    auto& f = style.fields;
    const auto adjust_alpha = [&](double a, double i) {
        // A multiplier of 0 keeps the alpha and avoids the division. With alpha 255, multiplier 2
        // and falloff 10, layer i = 3 gets 127.5 - 30 = 97.5.
        if (f.pseudo_3D_alpha_mult == 0) return a;
        const double v = a / f.pseudo_3D_alpha_mult - i * f.pseudo_3D_alpha_falloff;
        return v < 0 ? 0.0 : (v > 255 ? 255.0 : v);
    };
    const auto darkened = [&](const Color& c, double i) {
        return Color{c[0] / f.pseudo_3D_darken_mult, c[1] / f.pseudo_3D_darken_mult, c[2] / f.pseudo_3D_darken_mult,
                     adjust_alpha(c[3], i)};
    };
    std::size_t j = 0;
    // Depth 3 gives i = 2, 1, 0 and offset factors 3, 2, 1, so even the nearest layer is shifted.
    // A fraction is kept in i: depth 2.5 gives two layers, 1.5 and 0.5.
    for (double jj = 1; jj <= depth_; ++jj, ++j) {
        const double i = depth_ - jj;  // the first layer is the farthest
        const double offset = f.pseudo_3D_spacing * (i + 1) * f.pseudo_3D_perspective_mult * effect_ * 3.6 * 1.4;
        const double xy[2] = {offset * cos_, offset * sin_};
        put(offsets_, j, xy);

        Color base = style.get_3D_override_color();
        // White replaces the override colour but keeps its alpha. As f refers to the style's own
        // fields, clearing the flag outlasts this call and sends walls and player to the shared
        // pivot colour.
        if (black_and_white) {
            base[0] = base[1] = base[2] = 255;
            f.pseudo_3D_override_is_main = false;  // until the next select
        }
        const Color pivot = darkened(base, i);
        put(pivot_colors_, j, pivot);
        if (f.pseudo_3D_override_is_main) {
            put(wall_colors_, j, darkened(style.get_wall_color(), i));
            put(player_colors_, j, darkened(style.get_player_color(), i));
        } else {
            put(wall_colors_, j, pivot);
            put(player_colors_, j, pivot);
        }
    }
    layer_count_ = j;
    if (layer_count_ == 0) return;

    struct Pass {
        int stage;
        InstancedBatch* batch;
        const std::vector<double>* colors;
    };
    const Pass passes[] = {{1, wall_quads, &wall_colors_}, {2, pivot_quads, &pivot_colors_},
                           {3, player_tris, &player_colors_}};
    for (const auto& p : passes) {
        if (!p.batch) continue;
        // The lists may hold old entries past this frame's layers; the count given to
        // draw_instanced keeps those from being drawn.
        p.batch->set_instance_attribute_array("instance_position", "floatvec2", 3, offsets_);
        p.batch->set_instance_attribute_array("instance_color", "floatvec4", 4, *p.colors);
    }
    for (const auto& p : passes) {
        if (!p.batch) continue;
        if (select_stage) select_stage(p.stage, true);
        p.batch->draw_instanced(layer_count_);
    }
}

}  // namespace qv::compat::game21::pseudo3d
