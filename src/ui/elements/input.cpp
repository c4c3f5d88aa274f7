/*
 * Shows a binding as an icon and runs the capture of a new one as a coroutine. wait_for_input
 * opens the shared prompt and suspends on a promise whose settle function is kept in `resolve`.
 * From then on, process_event polls the scheme for a held input, while the prompt's buttons reach
 * the same element through the thread's `capturing` pointer; both finish the wait with complete. A
 * captured input leads to a second wait, for its release, before set_icon shows and reports it.
 */
#include "ui/elements/input.hpp"

#include <map>

#include "context.hpp"
#include "input_schemes.hpp"
#include "ui.hpp"
#include "ui/keyboard_navigation.hpp"
#include "ui/layout/flex.hpp"

namespace qv::ui::elements::input {

namespace {

// Ends the icon name of an entry that is drawn flipped; name_of takes it off again before the
// glyph lookup.
const std::string mirror_marker = ":mirror";

// A capture walks this list from the top and takes the first id held down, so the order decides
// between keys pressed together: with "a" and "lshift" down, "a" wins. The digits are number
// values, the other ids strings.
Mapping keyboard_mapping() {
    Mapping m;
    for (char c = 'a'; c <= 'z'; ++c)
        m.emplace_back(Value(std::string(1, c)), std::string("Key ") + static_cast<char>(c - 'a' + 'A'));
    for (int d = 0; d <= 9; ++d) m.emplace_back(Value(d), "Key " + std::to_string(d));
    m.emplace_back(Value("space"), "Space");
    for (const char* c : {"!", "#", "$", "&", "'", "(", ")", "*", "+", ",", "-", ".", "/", ":", ";", "<", "=", ">",
                          "?", "[", "\\", "]", "^", "_", "@", "\"", "`"})
        m.emplace_back(Value(c), std::string("ASCII ") + c);
    const std::pair<const char*, const char*> named[] = {
        {"up", "Arrow Up"},     {"down", "Arrow Down"},   {"right", "Arrow Right"},   {"left", "Arrow Left"},
        {"home", "Home"},       {"end", "End"},           {"pageup", "Page Up"},      {"pagedown", "Page Down"},
        {"insert", "Insert"},   {"backspace", "Backspace"}, {"tab", "Tab"},           {"return", "Enter"},
        {"delete", "Delete"},
    };
    for (const auto& [id, name] : named) m.emplace_back(Value(id), name);
    for (int f = 1; f <= 12; ++f) m.emplace_back(Value("f" + std::to_string(f)), "F" + std::to_string(f));
    const std::pair<const char*, const char*> more[] = {
        {"numlock", "NumLock"}, {"capslock", "Caps"}, {"scrolllock", "ScrLk"}, {"lshift", "Shift"},
        {"lctrl", "Ctrl"},      {"lalt", "Alt"},      {"lgui", "Super"},       {"pause", "Pause"},
        {"escape", "Esc"},      {"printscreen", "PrtSc"},
    };
    for (const auto& [id, name] : more) m.emplace_back(Value(id), name);
    for (int d = 0; d <= 9; ++d) m.emplace_back(Value("kp" + std::to_string(d)), "");
    for (const char* id : {"kp.", "kp,", "kp/", "kp*", "kp-", "kp+", "kpenter", "kp=", "clear", "f13", "f14", "f15",
                           "f16", "f17", "f18", "rshift", "rctrl", "ralt", "rgui", "mode", "www", "mail", "calculator",
                           "computer", "appsearch", "apphome", "appback", "appforward", "apprefresh", "appbookmarks",
                           "help", "sysreq", "menu", "application", "power", "currencyunit", "undo"})
        m.emplace_back(Value(id), "");
    return m;
}

Mapping mouse_mapping() {
    Mapping m;
    for (int b = 1; b <= 5; ++b) m.emplace_back(Value(b), "Mouse Button " + std::to_string(b));
    return m;
}

struct State {
    std::optional<CaptureOverlay> overlay;
    CaptureHost host;
    std::weak_ptr<input> capturing;  // the element whose capture runs
    node::NodePtr last_screen;       // the default host's
};

State& state() { return local<State>(); }

// Without a match `name` is left as it was, so test the returned pointer before reading it.
const Value* find_name(const Mapping& m, const Value& id, const std::string** name) {
    for (const auto& [k, n] : m)
        if (k == id) {
            *name = &n;
            return &k;
        }
    return nullptr;
}

void default_open(const node::NodePtr& layout) {
    auto& s = state();
    // Has to be read before set_screen below replaces it; default_close puts it back.
    s.last_screen = keyboard_navigation::get_screen();
    ui::Overlays o;
    o.update_layout = [layout] { ui::calculate_full_layout(layout->_transform, layout); };
    o.process_event = [layout](const std::string& name, const node::Args& args) {
        layout->process_event(name, args);
        return true;  // modal
    };
    o.draw = [layout] { layout->draw(nullptr); };
    ui::set_overlays(o);
    ui::calculate_full_layout(layout->_transform, layout);
    keyboard_navigation::set_screen(layout);
}

void default_close() {
    auto& s = state();
    ui::set_overlays({});
    // The earlier screen returns only while the prompt is still the current one, so a screen set
    // in the meantime stays. The saved pointer is dropped either way and keeps no old screen
    // alive.
    if (keyboard_navigation::get_screen() == input_overlay().layout) keyboard_navigation::set_screen(s.last_screen);
    s.last_screen.reset();
}

void open_prompt() {
    auto& s = state();
    const auto& layout = input_overlay().layout;
    if (s.host.open) s.host.open(layout);
    else default_open(layout);
}

void close_prompt() {
    auto& s = state();
    if (s.host.close) s.host.close();
    else default_close();
}

// `result` is captured as a bare pointer, so it must outlive the button; the callers pass string
// literals. The element is looked up at the click, because one pair of buttons serves the inputs
// of a whole thread. With no capture running the click changes nothing.
quad::QuadPtr button(const std::string& text, const char* result) {
    quad::options o;
    o.selectable = true;
    o.child_element = label::create(text);
    o.click_handler = [result](element::element&) {
        // Two values mark a button; a captured input sends one. wait_for_input tells them apart by
        // that count.
        if (auto e = state().capturing.lock()) e->complete({Value("button"), Value(result)});
        return true;
    };
    return quad::create(o);
}

}  // namespace

const Mapping& icon_mappings(const std::string& scheme) {
    static const std::map<std::string, Mapping> all = {
        {"keyboard", keyboard_mapping()},
        {"mouse", mouse_mapping()},
        {"touch", Mapping{{Value("left"), "square-half"}, {Value("right"), "square-half" + mirror_marker}}},
    };
    static const Mapping none;
    auto it = all.find(scheme);
    return it == all.end() ? none : it->second;
}

const std::string& prompt_label(const std::string& scheme) {
    static const std::map<std::string, std::string> prompts = {
        {"keyboard", "Press a key"},
        {"mouse", "Press a mouse button"},
        {"touch", "Touch either the left or the right side of the screen"},
    };
    static const std::string none;
    auto it = prompts.find(scheme);
    return it == prompts.end() ? none : it->second;
}

CaptureOverlay& input_overlay() {
    auto& s = state();
    // Built once and then kept in the thread's state, so the returned reference stays good between
    // captures.
    if (!s.overlay) {
        CaptureOverlay c;
        label::options lo;
        lo.wrap = true;
        c.prompt_text = label::create("", lo);
        c.cancel_button = button("Cancel", "cancel");
        c.remove_button = button("Remove", "remove");
        auto buttons = layout::flex::create(node::NodeList{c.cancel_button, c.remove_button});
        layout::flex::options fo;
        fo.direction = "column";
        fo.justify_content = "evenly";
        fo.align_items = "center";
        c.layout = layout::flex::create(node::NodeList{c.prompt_text, buttons}, fo);
        s.overlay = std::move(c);
    }
    return *s.overlay;
}

// open_prompt and close_prompt each ask for the host when they are called, so install one while no
// prompt is open.
void set_capture_host(CaptureHost host) { state().host = std::move(host); }

// For "touch" and "right" the entry "square-half:mirror" gives "square-half" and true. An id with
// an empty name, such as "kp5", or one missing from the scheme's mapping gives the text of the id
// itself.
std::pair<std::string, bool> input::name_of(const std::string& scheme, const Value& id) {
    const std::string* name = nullptr;
    std::string n;
    if (find_name(icon_mappings(scheme), id, &name) && !name->empty()) n = *name;
    else n = input_schemes::id_text(id);
    bool mirrored = false;
    if (n.size() > mirror_marker.size() && n.compare(n.size() - mirror_marker.size(), mirror_marker.size(), mirror_marker) == 0) {
        n.resize(n.size() - mirror_marker.size());
        mirrored = true;
    }
    return {n, mirrored};
}

// `sch` is copied, not moved, because name_of reads it in the same argument list.
input::input(std::string sch, const Value& id, const options& o) : input(sch, name_of(sch, id), o) {}

input::input(std::string sch, std::pair<std::string, bool> name, const options& o)
    : icon::icon(name.first, o), scheme(std::move(sch)), mirror(name.second), change_handler(o.change_handler) {}

// Scaling x by -1 flips the glyph over its left edge, and moving it by its width brings it back
// into its box. Without the mirror the values are 1 and 0.
void input::apply_mirror() {
    auto& t = transform;
    for (const auto& q : {t.translation.x, t.scaling.x}) q->stop();
    t.scaling.x->set_immediate_value(mirror ? -1 : 1);
    t.translation.x->set_immediate_value(mirror ? width : 0);
}

std::pair<double, double> input::calculate_layout(double w, double h) {
    auto r = icon::icon::calculate_layout(w, h);
    // The offset is the width, which is known only after the layout and may differ each time.
    if (mirror) apply_mirror();
    return r;
}

void input::set_icon(const Value& id) {
    const bool was_mirrored = mirror;
    auto [name, mirrored] = name_of(scheme, id);
    mirror = mirrored;
    // Turning the mirror on is left to the next calculate_layout, which knows the new glyph's
    // width. Turning it off has to happen here, since calculate_layout leaves an unmirrored
    // transform alone.
    if (was_mirrored && !mirror) apply_mirror();  // back to the plain transform
    set(name);
    // Called last, so the handler finds the element already showing the new binding.
    if (change_handler) change_handler(id);
}

void input::complete(async::Values values) {
    // `resolve` is emptied before the call, so a second completion of the same wait does nothing,
    // and a new wait started during the call keeps the function it stored.
    auto r = std::move(resolve);
    resolve = nullptr;
    if (r) r(std::move(values));
}

async::promise input::wait_for_input() {
    // The element must be owned by a shared pointer. `self` lives in the coroutine and keeps the
    // element alive across both waits.
    auto self = std::static_pointer_cast<input>(shared_from_this());
    auto& overlay = input_overlay();
    waiting = true;
    state().capturing = self;
    overlay.prompt_text->set_raw_text(prompt_label(scheme));
    overlay.prompt_text->update_size();
    open_prompt();
    // The glyph disappears while the capture waits; the next layout brings it back.
    text->set(std::string());
    // The default prompt passes events to its own layout and no further, so the element is
    // registered separately. process_event takes it off again at the first event after the
    // capture.
    ui::set_extra_element(self);

    // The waits are named: a temporary with captures inside a co_await expression is not safe
    // with every compiler.
    const async::promise::Executor wait = [self](async::promise::Settle r, async::promise::Settle) {
        self->resolve = std::move(r);
    };
    async::promise input_seen(wait);
    async::Values got = co_await input_seen;
    resolve = nullptr;
    waiting = false;
    if (got.size() == 2 && got[0].is_string() && got[0].as_string() == "button") {
        close_prompt();
        // Cleared only while it still names this element, as another input may have begun its own
        // capture. The binding is untouched on this path; `changed` asks for the layout that
        // restores the glyph.
        if (state().capturing.lock() == self) state().capturing.reset();
        changed = true;
        co_return got[1];
    }
    const Value id = got.empty() ? Value() : got[0];
    // From here process_event watches this one id. The prompt stays open until it is let go, so
    // the captured press is over before the prompt closes.
    waiting_for_release = id;
    async::promise released(wait);
    co_await released;
    resolve = nullptr;
    waiting_for_release.reset();
    close_prompt();
    if (state().capturing.lock() == self) state().capturing.reset();
    set_icon(id);
    co_return async::Results();
}

bool input::process_event(const std::string& name, const node::Args& args) {
    const input_schemes::InputScheme* s = input_schemes::get(scheme);
    // Both waits poll the scheme's state on whatever event arrives, without looking at its name.
    // For an unknown scheme the release counts as seen at once, while the first wait can then be
    // ended only by a button.
    if (waiting_for_release) {
        if (!s || !s->is_down(*waiting_for_release)) {
            complete({});
            return true;
        }
        return false;
    }
    if (waiting) {
        if (s)
            for (const auto& [id, n] : icon_mappings(scheme))
                if (s->is_down(id)) {
                    complete({id});
                    return true;
                }
        return false;
    }
    icon::icon::process_event(name, args);
    if (ui::get_extra_element() == shared_from_this()) ui::set_extra_element(nullptr);
    return false;
}

}  // namespace qv::ui::elements::input
