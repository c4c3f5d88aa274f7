/*
 * Keeps the flash strength in st.flash_effect and copies it into the colour's alpha at each
 * update; draw gives a rectangle only while that alpha is not 0.
 */
#include "compat/game21/flash.hpp"

#include "compat/game21/color_transform.hpp"

namespace qv::compat::game21::flash {

void init(Color& flash_color) { flash_color = {255, 255, 255, 0}; }

void start_white(Color& flash_color, status::status& st) {
    flash_color[0] = flash_color[1] = flash_color[2] = 255;
    // The colour's own alpha follows at the next update.
    st.flash_effect = 255;
}

void update(Color& flash_color, status::status& st, double frametime) {
    // From 255 at a frametime of 1, the fade takes 85 updates.
    if (st.flash_effect > 0) st.flash_effect -= 3 * frametime;
    if (st.flash_effect < 0) st.flash_effect = 0;
    if (st.flash_effect > 255) st.flash_effect = 255;
    flash_color[3] = st.flash_effect;
}

std::optional<Rect> draw(const Color& flash_color, bool should_draw, double zoom_factor, double width, double height) {
    if (flash_color[3] == 0 || !should_draw) return std::nullopt;
    return Rect{color_transform::color_transform(flash_color[0], flash_color[1], flash_color[2], flash_color[3]),
                0, 0, width / zoom_factor, height / zoom_factor};
}

}  // namespace qv::compat::game21::flash
