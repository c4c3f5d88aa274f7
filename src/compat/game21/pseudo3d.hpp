// Fake depth for the 2.1 game: the 3D pulse (simulation, runs every tick whatever the settings),
// the vertical squash of the scene, and the stack of darkened copies of walls, pivot and player
// drawn beneath them with instancing.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "compat/game21/status.hpp"
#include "compat/game21/style.hpp"

namespace qv::compat::game21::pseudo3d {

using Color = std::array<double, 4>;

// What a layer draw needs of a vertex batch.
class InstancedBatch {
public:
    virtual ~InstancedBatch() = default;
    // `values` holds the entries one after the other ("floatvec2": 2 numbers each, "floatvec4": 4).
    virtual void set_instance_attribute_array(std::string_view name, std::string_view format, int location,
                                              std::span<const double> values) = 0;
    virtual void draw_instanced(std::size_t count) = 0;
};

// The game's render-stage selector: applies the level's shader for the stage when it set one,
// otherwise the layer shader (instanced).
using StageSelector = std::function<void(int stage, bool instanced)>;

struct Settings {
    bool enabled = true;      // `3D_enabled`
    bool pulse = true;        // `pulse`
    double multiplier = 1;    // `3D_multiplier`
};

class Pseudo3D {
public:
    // One tick of the 3D pulse.
    void update(status::status& st, const style::Fields& style_fields, double frametime) const;
    // Fixes depth, effect and layer direction (from the game's rotation in degrees) for the
    // frame; the vertical scale (1 / (1 + effect)) to apply to the drawing transform, or nothing
    // when 3D is off.
    std::optional<double> apply_skew(const status::status& st, const style::Fields& style_fields,
                                     const Settings& settings, double current_rotation);
    // Fills the per-layer lists and, given batches, draws the layers (walls, pivot, player).
    void draw(style::Style& style, const Settings& settings, bool black_and_white,
              const StageSelector& select_stage = {}, InstancedBatch* wall_quads = nullptr,
              InstancedBatch* pivot_quads = nullptr, InstancedBatch* player_tris = nullptr);

    // Layers of the last draw (0 when 3D is off or the depth is below 1).
    std::size_t layer_count() const { return layer_count_; }
    double depth() const { return depth_; }
    double effect() const { return effect_; }
    // Lists that only grow; the first layer_count() entries are this frame's, farthest first.
    const std::vector<double>& offsets() const { return offsets_; }
    const std::vector<double>& pivot_colors() const { return pivot_colors_; }
    const std::vector<double>& wall_colors() const { return wall_colors_; }
    const std::vector<double>& player_colors() const { return player_colors_; }

private:
    double depth_ = 0;
    double effect_ = 0;
    double sin_ = 0;
    double cos_ = 0;
    std::size_t layer_count_ = 0;
    std::vector<double> offsets_, pivot_colors_, wall_colors_, player_colors_;
};

}  // namespace qv::compat::game21::pseudo3d
