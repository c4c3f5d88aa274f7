/*
 * Gives widgets their shared behaviour: a cached, padded layout, hit testing, selection, clicks,
 * holds and dimmed drawing. Layout sets the width and height that process_event tests the pointer
 * against, so it has to run before pointer events mean anything. Hit testing undoes the transforms
 * that draw applies, so a change to their order in one must be made in the other. Selection goes
 * through keyboard navigation, while the hold is kept here.
 */
#include "ui/elements/element.hpp"

#include <algorithm>
#include <cmath>

#include "context.hpp"
#include "log.hpp"
#include "platform/affine.hpp"
#include "platform/draw_state.hpp"
#include "platform/frame_profile.hpp"
#include "ui/disabled.hpp"
#include "ui/keyboard_navigation.hpp"
#include "ui/theme.hpp"

namespace qv::ui::elements::element {

namespace {

const log::Logger& logger() {
    static const log::Logger l("ui.elements.element");
    return l;
}

struct State {
    // Weak, so a hold does not keep a removed element alive; get_held then returns null.
    std::weak_ptr<element> held;
};

State& state() { return local<State>(); }

// The pointer in element space: through the inverses of the drawing transform, `_transform`
// and `transform`, in that order. None when one of them cannot be inverted.
std::optional<std::pair<double, double>> to_local(element& e, double x, double y) {
    // draw applies these transforms from the outside in, so their inverses are taken in the same
    // order, outermost first.
    auto p = platform::affine::inverse_apply(platform::graphics::transform(), x, y);
    if (!p) return std::nullopt;
    p = platform::affine::inverse_apply(e._transform, p->first, p->second);
    if (!p) return std::nullopt;
    if (e.transform.is_identity()) return p;
    return e.transform.inverseTransformPoint(p->first, p->second);
}

bool arg_is(const Args& args, const char* text) {
    // The type is tested before the text is read, so a missing or numeric first argument gives
    // false.
    return !args.empty() && args[0].is_string() && args[0].as_string() == text;
}

}  // namespace

element::element(const options& o) {
    // Makes the first calculate_layout do its work even if the offered area equals the initial
    // cached one.
    changed = true;
    if (o.style) {
        // Stored but not applied yet: a virtual call from this constructor would not reach a
        // kind's own set_style, so `create` applies it afterwards.
        style = *o.style;
        has_own_style = true;
    }
    scale_ = 1;
    padding_ = 8;
    color = theme::get_color("text_color");
    align = o.align;
    selectable = o.selectable;
    selection_handler = o.selection_handler ? o.selection_handler : theme::get_selection_handler();
    click_handler = o.click_handler;
    hold_handler = o.hold_handler;
    limit_area = o.limit_area;
    deselect_on_disable = o.deselect_on_disable;
}

std::optional<std::pair<double, double>> element::calculate_element_layout(double, double) { return std::nullopt; }

void element::selection_changed() {
    if (selection_handler) selection_handler(*this);
}

void element::set_style(const Style& passed) {
    // For padding and colour the own style wins: own padding 12 against a passed 4 gives 12. For
    // `disabled` the passed style wins and the own one is the fallback. A key found in neither
    // leaves the current value.
    const Style* own = has_own_style ? &style : nullptr;
    std::optional<double> p = own ? node::style_number(*own, "padding") : std::nullopt;
    if (!p) p = node::style_number(passed, "padding");
    if (p) set_padding(*p);

    std::optional<Color> c = own ? node::style_color(*own, "color") : std::nullopt;
    if (!c) c = node::style_color(passed, "color");
    if (c) color = *c;

    if (auto d = node::style_bool(passed, "disabled")) disabled = *d;
    else if (own) {
        if (auto od = node::style_bool(*own, "disabled")) disabled = *od;
    }

    // `was_selectable` records that disabling took the selectability away, so enabling gives it
    // back to an element that had it and not to one that never did.
    if (deselect_on_disable) {
        if (disabled && selectable) {
            selectable = false;
            was_selectable = true;
        } else if (!disabled && was_selectable) {
            selectable = true;
            was_selectable = false;
        }
    }
}

void element::set_scale(double s) { change(scale_, s); }

std::pair<double, double> element::calculate_layout(double w, double h) {
    // Limited before the cache test, because the cached area is the limited one.
    if (limit_area) std::tie(w, h) = limit_area(w, h);
    if (w == last_available_width && h == last_available_height && !changed) return {width, height};
    platform::frame_profile::Scope profiled(platform::frame_profile::Part::layout);
    last_available_width = w;
    last_available_height = h;
    // Padding counts on both sides: padding 8 at scale 2 gives 32, so an offered width of 200
    // leaves 168 for the hook, and an inner width of 100 becomes 132.
    const double p = padding_ * scale_ * 2;
    if (auto inner = calculate_element_layout(w - p, h - p)) {
        width = inner->first + p;
        height = inner->second + p;
        changed = false;
    } else {
        // `changed` stays set here, so the next call tries the hook again instead of returning the
        // cached size.
        logger()("Element has no calculate_element_layout function?");
    }
    // Content larger than the area leaves 0 to expand into, not a negative amount.
    expandable_x = std::max(w - width, 0.0);
    expandable_y = std::max(h - height, 0.0);
    _update_child_expand();
    return {width, height};
}

bool element::process_event(const std::string& name, const Args& args) {
    if (disabled) return false;
    const bool mouse = name == "mousemoved" || name == "mousepressed" || name == "mousereleased";
    if (mouse && args.size() >= 2 && args[0].is_number() && args[1].is_number()) {
        auto p = to_local(*this, args[0].as_number(), args[1].as_number());
        if (p) {
            local_mouse_x = p->first;
            local_mouse_y = p->second;
            // The box includes the padding, since the local origin is the outer corner, and its
            // edges count as inside.
            is_mouse_over = local_mouse_x >= 0 && local_mouse_x <= width && local_mouse_y >= 0 && local_mouse_y <= height;
        } else {
            is_mouse_over = false;
        }
    }
    // Needs an element owned by a shared pointer; `self` also keeps it alive while the handlers
    // below run.
    auto self = std::static_pointer_cast<element>(shared_from_this());
    if (name == "mousereleased") {
        // Acts when selection and pointer disagree: a release over an unselected element selects
        // it, and one outside a selected element deselects it.
        if (selectable && selected != is_mouse_over) {
            if (is_mouse_over) keyboard_navigation::select_element(self);
            else keyboard_navigation::deselect_element(self);
        }
        bool stop = false;
        if (click_handler && is_mouse_over) stop = click_handler(*this);
        // The hold ends before a stopping click handler can return, otherwise the element would
        // stay held after the release.
        if (get_held() == self) set_held(nullptr);
        if (stop) return true;
    } else if (name == "mousepressed") {
        if (is_mouse_over) set_held(self);
    } else if (name == "customkeydown" && arg_is(args, "ui_click")) {
        // The key acts on the selected element wherever the pointer is, and clicks on the way
        // down, while the mouse clicks on release.
        if (selected) {
            set_held(self);
            if (click_handler && click_handler(*this)) return true;
        }
    } else if (name == "customkeyup" && arg_is(args, "ui_click")) {
        if (get_held() == self) set_held(nullptr);
    }
    return false;
}

void element::draw(const View* view) {
    platform::draw_state::push();
    platform::graphics::apply(_transform);
    anim::transform::apply(transform);
    const auto& t = platform::graphics::transform();
    // Taken before the padding is added, so x and y are the outer corner.
    x = t.e;
    y = t.f;
    const double p = padding_ * scale_;
    platform::graphics::translate(p, p);
    if (disabled) {
        // The previous shader is put back afterwards, so dimming ends with this element's own
        // content.
        auto previous = platform::draw_state::get_shader();
        platform::draw_state::set_shader(ui::disabled::shader());
        draw_element(view);
        platform::draw_state::set_shader(std::move(previous));
    } else {
        draw_element(view);
    }
    platform::draw_state::pop();
}

void element::click(bool should_select) {
    auto self = std::static_pointer_cast<element>(shared_from_this());
    if (!selected && should_select) keyboard_navigation::select_element(self);
    if (click_handler) click_handler(*this);
}

bool element::check_screen() {
    auto served = keyboard_navigation::get_screen();
    // The null test keeps an element from matching when no node is being served.
    return served && served == get_root();
}

ElementPtr get_held() { return state().held.lock(); }

void set_held(const ElementPtr& e) {
    ElementPtr previous = state().held.lock();
    // The new hold is stored before either handler runs, so a handler calling get_held sees the
    // new element. Setting the element already held gives it false, then true.
    state().held = e;
    if (previous && previous->hold_handler) previous->hold_handler(*previous, false);
    if (e && e->hold_handler) e->hold_handler(*e, true);
}

}  // namespace qv::ui::elements::element
