/*
 * Draws a level's picture through a renderer object, or a waiting indicator as long as that
 * renderer reports no data. The constructor asks the installed factory for the renderer and falls
 * back to an empty one, so drawing can use the pointer without a null check. Each draw asks again
 * for data, so the picture replaces the indicator without any notification.
 */
#include "ui/elements/level_preview.hpp"

#include <cmath>
#include <numbers>

#include "context.hpp"
#include "platform/draw_state.hpp"
#include "platform/graphics.hpp"
#include "platform/outline.hpp"
#include "platform/shapes.hpp"
#include "ui/elements/quad.hpp"
#include "ui/theme.hpp"

namespace qv::ui::elements::level_preview {

namespace gfx = platform::graphics;

namespace {

class no_data : public renderer {
public:
    bool has_data() override { return false; }
    void draw(bool) override {}
    const std::vector<double>& vertices() const override { return none_; }

private:
    std::vector<double> none_;
};

struct State {
    RendererFactory factory;
};

State& state() { return local<State>(); }

}  // namespace

// Read when a thumbnail is constructed, so a new factory affects later thumbnails and leaves
// existing ones with their renderer.
void set_renderer_factory(RendererFactory factory) { state().factory = std::move(factory); }

level_preview::level_preview(double game_version, const std::string& pack, const std::string& level, const options& o)
    : element::element(o) {
    auto& f = state().factory;
    if (f) preview = f(game_version, pack, level, o.has_pack);
    // Covers both a missing factory and a factory that returns null.
    if (!preview) preview = std::make_shared<no_data>();
    background_color = theme::get_color("background_color");
    border_color = theme::get_color("border_color");
    border_thickness = theme::get_number("border_thickness");
    angle = anim::signal::new_waveform(1.0, [](double phase) { return phase * 2 * std::numbers::pi; });
}

void level_preview::set_style(const node::Style& s) {
    if (auto c = quad::own_or_given_color(*this, s, "background_color")) background_color = *c;
    if (auto t = quad::own_or_given_number(*this, s, "border_thickness")) border_thickness = *t;
    if (auto c = quad::own_or_given_color(*this, s, "border_color")) border_color = *c;
    element::element::set_style(s);
}

std::optional<std::pair<double, double>> level_preview::calculate_element_layout(double, double) {
    return std::make_pair(SIZE * scale_, SIZE * scale_);
}

void level_preview::draw_element(const node::View*) {
    const double half = SIZE * scale_ / 2;
    const auto bc = border_color.value_or(theme::get_color("border_color"));
    if (preview->has_data()) {
        platform::draw_state::push();
        gfx::translate(half, half);
        gfx::scale(scale_, scale_);
        // Must precede the outline: vertices() describes the last drawing. The border thickness
        // goes in unscaled because the transform already carries scale_.
        preview->draw(false);
        gfx::set_color(bc[0], bc[1], bc[2], bc[3]);
        platform::outline::polygon(preview->vertices(), border_thickness.value_or(0));
        platform::draw_state::pop();
        return;
    }
    gfx::set_color(bc[0], bc[1], bc[2], bc[3]);
    platform::outline::circle(half, half, half / 2, 100, 5 * scale_);
    const double a = angle->read();
    const double q = std::numbers::pi / 4;
    gfx::set_color(background_color[0], background_color[1], background_color[2], background_color[3]);
    // A background-coloured triangle hides a quarter of the ring, and turning it makes the ring
    // seem to spin. At scale 1 its far side lies 48 * cos(45°), about 34, from the centre, beyond
    // the ring of radius 24 and thickness 5, so the gap is cut right through.
    platform::shapes::polygon({half, half, half + std::cos(a - q) * half, half + std::sin(a - q) * half,
                               half + std::cos(a + q) * half, half + std::sin(a + q) * half});
}

}  // namespace qv::ui::elements::level_preview
