// The still picture of how each level of a pack begins, for the level select and the web API:
// the loader "pack.compat.preview_data" (version, pack folder name) -> map level id ->
// PreviewRecord, computed in the index thread without running any level script. The side
// count and rotation come from the 1.92 level file, or from two plain scans of a 2.0 or 2.1
// level script's `onInit`; the colours from the version's style module, selected without a
// mirror listener in the index thread's own instance of it.
//
// Mirrored under `preview_key` (version, folder) by every requester.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.hpp"

namespace qv::asset_system::loaders::pack::preview {

using platform::Value;
using Color = std::array<double, 4>;

// One level's picture. Colours are red, green, blue, alpha in 0..1; the panels are premultiplied
// by their alpha and opaque.
struct PreviewRecord {
    double rotation_speed = 0;  // radians per second
    double sides = 6;           // at least 3
    std::vector<Color> background_colors;
    Color pivot_color{0, 0, 0, 0};
    Color cap_color{0, 0, 0, 0};

    Value to_value() const;
    static PreviewRecord from_value(const Value& v);
};

// "preview_data_<version>_<folder>".
std::string preview_key(double version, const std::string& folder_name);

// What the loader needs of a version's style module (colours in 0..255).
struct StyleModule {
    // Makes the style (a style file's table, or an empty table) current, registering no
    // mirror listener.
    std::function<void(const Value& style)> select;
    std::function<void()> compute_colors;
    std::function<Color()> main_color;
    // Background panel j, counted from 1.
    std::function<Color(int j)> panel_color;
    std::function<Color()> cap_color;
};

// The 1.92 and 2.0 style modules make themselves known here (see preview_styles.hpp for their
// adapters); 2.1 is built in. Until a version's module is known (or after an empty one is
// set), its previews fail.
void set_style_module(int version, StyleModule module);
// Installs the game's own module unless one is already set (the index registers its loaders each
// time it starts, which must not replace a module installed before).
void set_default_style_module(int version, StyleModule module);

// The side count and rotation a script's `onInit` sets by plain numbers. Linear in the text.
struct ScriptValues {
    std::optional<double> sides;
    std::optional<double> rotation;
};
ScriptValues scan_script(std::string_view text);
// The number a text reads as in the script language (white space around it allowed).
std::optional<double> script_number(std::string_view text);

// Registers "pack.compat.preview_data".
void register_loaders();

}  // namespace qv::asset_system::loaders::pack::preview
