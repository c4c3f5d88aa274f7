// The 1.92 and 2.0 style modules as the pack preview uses them (registered by loader_list).
#pragma once

#include "asset_system/loaders/pack/preview.hpp"
#include "compat/game192/style.hpp"
#include "compat/game20/style.hpp"

namespace qv::asset_system::loaders::pack::preview {

// Panel j is colour j - 1; the cap is the second colour.
inline StyleModule style_module192() {
    namespace s = ::qv::compat::game192::style;
    return {
        [](const Value& style) { s::select(style, true); },
        [] { s::compute_colors(); },
        [] { return s::get_main_color(); },
        [](int j) { return s::get_color(j - 1); },
        [] { return s::get_second_color(); },
    };
}

// Panel j is colour j (counted from 1); the cap is colour 2.
inline StyleModule style_module20() {
    namespace s = ::qv::compat::game20::style;
    return {
        [](const Value& style) { s::set(style, true); },
        [] { s::compute_colors(); },
        [] { return s::get_main_color(); },
        [](int j) { return s::get_color(j); },
        [] { return s::get_color(2); },
    };
}

}  // namespace qv::asset_system::loaders::pack::preview
