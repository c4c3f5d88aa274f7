/*
 * Draws a background rectangle and, over it, a second one whose width follows the percentage, both
 * inside the space left after padding.
 */
#include "ui/elements/progress.hpp"

#include "platform/graphics.hpp"
#include "platform/shapes.hpp"
#include "ui/elements/quad.hpp"
#include "ui/theme.hpp"

namespace qv::ui::elements::progress {

namespace gfx = platform::graphics;

progress::progress(const options& o) : element::element(o) {
    background_color = theme::get_color("background_color");
    set_padding(0);
}

void progress::set_style(const node::Style& s) {
    if (auto c = quad::own_or_given_color(*this, s, "background_color")) background_color = *c;
    // Comes before the base class handles the style, so that the zero cannot overwrite a padding
    // set in that step.
    set_padding(0);
    element::element::set_style(s);
}

std::optional<std::pair<double, double>> progress::calculate_element_layout(double w, double h) {
    double rw = 100 * scale_, rh = 10 * scale_;
    if (flex_expand == 1) rw = w;
    else if (flex_expand == 2) rh = h;
    return std::make_pair(rw, rh);
}

void progress::draw_element(const node::View*) {
    const double p = padding() * scale_ * 2;
    const double w = width - p, h = height - p;
    gfx::set_color(background_color[0], background_color[1], background_color[2], background_color[3]);
    platform::shapes::rectangle(0, 0, w, h);
    gfx::set_color(color[0], color[1], color[2], color[3]);
    // With 100 of inner width, 25 percent fills 25. The value is not clamped here, so the owner
    // has to keep it within 0 to 100.
    platform::shapes::rectangle(0, 0, w * percentage / 100, h);
}

}  // namespace qv::ui::elements::progress
