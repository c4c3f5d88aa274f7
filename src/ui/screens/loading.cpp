/*
 * Builds the loading screen and keeps it up to date. create stores the screen in the state and
 * registers two channel callbacks; these pass their messages to set_text or set_progress, which
 * fetch the screen through current and do nothing before create has run. Both setters change their
 * element first and then have the surrounding layout measured again.
 */
#include "ui/screens/loading.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "channel_callbacks.hpp"
#include "context.hpp"
#include "ui/screens/flex_options.hpp"
#include "log.hpp"

namespace qv::ui::screens::loading {

namespace {

namespace el = elements;

struct State {
    std::unique_ptr<Screen> screen;
};
State& state() { return local<State>(); }

el::quad::QuadPtr part(node::Color c) {
    el::quad::options o;
    o.style = node::Style{{"background_color", c}, {"border_thickness", 0.0}, {"padding", 0.0}};
    return el::quad::create(o);
}

}  // namespace

node::NodePtr create() {
    auto s = std::make_unique<Screen>();
    el::label::options lo;
    lo.wrap = true;
    s->text = el::label::create("Loading...", lo);
    s->text_row = layout::flex::create(node::NodeList{s->text}, flex_options([](auto& o) { o.align_items = "end"; }));
    s->done_part = part({1, 1, 1, 1});
    s->left_part = part({0, 0, 0, 1});
    // Starts with the whole bar in the black left part: no share for done, all for the rest.
    s->bar = layout::flex::create(node::NodeList{s->done_part, s->left_part},
                                  flex_options([](auto& o) { o.size_ratios = std::vector<double>{0, 1}; }));
    el::quad::options bo;
    bo.child_element = s->bar;
    bo.style = node::Style{{"padding", 0.0}};
    auto bar_box = el::quad::create(bo);
    s->root = layout::flex::create(node::NodeList{s->text_row, bar_box, el::label::create("")},
                                   flex_options([](auto& o) { o.direction = "column"; o.size_ratios = std::vector<double>{3, 1, 3}; o.align_items = "center"; }));
    // Copied before the move below, which leaves s empty.
    node::NodePtr root = s->root;
    state().screen = std::move(s);
    channel_callbacks::register_callback("asset_loading_text", [](const platform::Value& m) {
        set_text(m.is_string() ? m.as_string() : log::to_text(m));
    });
    channel_callbacks::register_callback("asset_loading_progress", [](const platform::Value& m) {
        if (m.is_number()) set_progress(m.as_number());
    });
    return root;
}

Screen* current() { return state().screen.get(); }

void set_text(const std::string& text) {
    Screen* s = current();
    if (!s) return;
    s->text->set_raw_text(text);
    s->text_row->mutated(false);
    s->text_row->update_size();
}

void set_progress(double p) {
    Screen* s = current();
    if (!s) return;
    // clamp would hand NaN through and into both ratios, so it is dropped here; infinities are
    // ignored too instead of becoming 0 or 1.
    if (!std::isfinite(p)) return;
    p = std::clamp(p, 0.0, 1.0);
    // The two shares add up to 1: p = 0.25 gives 0.25 done and 0.75 left.
    s->bar->set_size_ratios(std::vector<double>{p, 1 - p});
    s->bar->mutated(false);
    s->bar->update_size();
    s->root->mutated(false);
    s->root->update_size();
}

}  // namespace qv::ui::screens::loading
