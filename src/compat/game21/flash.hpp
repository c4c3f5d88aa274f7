// The white flash at death, which the level script can also set.
#pragma once

#include <array>
#include <optional>

#include "compat/game21/status.hpp"

namespace qv::compat::game21::flash {

using Color = std::array<double, 4>;

// Four drawing components in 0..1 and a rectangle from the top-left corner.
struct Rect {
    Color color;
    double x, y, width, height;
};

// At every start: white, alpha 0.
void init(Color& flash_color);
void start_white(Color& flash_color, status::status& st);
// Every tick: fades by 3 per frame, clamps to 0..255 and becomes the flash alpha.
void update(Color& flash_color, status::status& st, double frametime);
// The rectangle to fill over the whole target (scaled by zoom_factor), when there is one.
std::optional<Rect> draw(const Color& flash_color, bool should_draw, double zoom_factor, double width, double height);

}  // namespace qv::compat::game21::flash
