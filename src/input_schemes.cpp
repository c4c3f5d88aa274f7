/*
 * Holds the table of the three input schemes and the helpers that turn binding lists into values,
 * read them back and sort them. Scheme defaults and key queries are delegated to the keyboard,
 * mouse and touch modules. The on-screen button functions are kept as callbacks, so this code
 * needs no knowledge of the game screen.
 */
#include "input_schemes.hpp"

#include <algorithm>
#include <cmath>

#include "context.hpp"
#include "input_schemes/keyboard.hpp"
#include "input_schemes/mouse.hpp"
#include "input_schemes/touch.hpp"
#include "log.hpp"

namespace qv::input_schemes {

using platform::Table;
using platform::Value;

namespace {
struct ControlsState {
    ScreenControls controls;
};

// Keep these ranks in step with the order of all(). Unknown schemes share the last rank and are
// told apart by name in ordered().
int scheme_rank(const std::string& scheme) {
    if (scheme == "keyboard") return 0;
    if (scheme == "mouse") return 1;
    if (scheme == "touch") return 2;
    return 3;
}
}  // namespace

std::vector<Value> InputScheme::defaults_of(const std::string& input) const {
    for (const auto& [name, ids] : *defaults) {
        if (name == input) return ids;
    }
    return {};
}

// Built at the first call and not changed afterwards, so pointers returned by get() stay valid.
const std::vector<InputScheme>& all() {
    static const std::vector<InputScheme> schemes = {
        {"keyboard", &keyboard::defaults(), &keyboard::is_down},
        {"mouse", &mouse::defaults(), &mouse::is_down},
        {"touch", &touch::defaults(), &touch::is_down},
    };
    return schemes;
}

const InputScheme* get(const std::string& name) {
    for (const auto& s : all()) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

// The number 1 and the string "1" give the same text, and so the same recorded name.
std::string id_text(const Value& id) {
    if (id.is_string()) return id.as_string();
    return log::to_text(id);
}

std::string key_name(const std::string& scheme, const Value& id) { return scheme + "_" + id_text(id); }

Value to_value(const std::vector<InputBinding>& bindings) {
    Value list = Value::table();
    for (const auto& b : bindings) {
        Value entry = Value::table();
        Value ids = Value::table();
        for (const auto& id : b.ids) ids.as_table().push_back(id);
        entry.set(Value("ids"), ids);
        entry.set(Value("scheme"), Value(b.scheme));
        list.as_table().push_back(entry);
    }
    return list;
}

bool from_value(const Value& v, std::vector<InputBinding>& out) {
    out.clear();
    // Keys in the hash part mean this is no plain list. An empty table passes and gives an empty
    // binding list.
    if (!v.is_table() || !v.as_table().hash.empty()) return false;
    for (const auto& e : v.as_table().array) {
        if (!e.is_table()) return false;
        const Value& scheme = e.get(Value("scheme"));
        const Value& ids = e.get(Value("ids"));
        if (!scheme.is_string() || !ids.is_table() || !ids.as_table().hash.empty()) return false;
        InputBinding b{scheme.as_string(), {}};
        for (const auto& id : ids.as_table().array) {
            // Ids may be strings or numbers; one id of another type makes the whole value fail.
            if (!id.is_string() && !id.is_number()) return false;
            b.ids.push_back(id);
        }
        out.push_back(std::move(b));
    }
    return true;
}

Value ordered(const Value& bindings) {
    if (!bindings.is_table() || !bindings.as_table().hash.empty()) return bindings;
    std::vector<Value> items;
    // Deep copies, so that changing the result later does not reach the caller's tables.
    for (const auto& e : bindings.as_table().array) items.push_back(e.deep_copy());
    // An element that is no table, or has no scheme text, gets an empty name. It then ranks as
    // unknown and sorts ahead of the named unknown schemes.
    auto scheme_of = [](const Value& e) -> std::string {
        if (!e.is_table()) return {};
        const Value& s = e.get(Value("scheme"));
        return s.is_string() ? s.as_string() : std::string();
    };
    // The sort must be stable, because bindings of one scheme compare as equal and have to keep
    // their order. Schemes touch, pad, keyboard come out as keyboard, touch, pad.
    std::stable_sort(items.begin(), items.end(), [&](const Value& a, const Value& b) {
        std::string sa = scheme_of(a), sb = scheme_of(b);
        int ra = scheme_rank(sa), rb = scheme_rank(sb);
        if (ra != rb) return ra < rb;
        // Names matter only among unknown schemes; an equal rank below 3 already means the same
        // scheme.
        return ra == 3 && sa < sb;
    });
    Value out = Value::table();
    for (auto& e : items) out.as_table().push_back(std::move(e));
    return out;
}

void set_screen_controls(ScreenControls controls) { local<ControlsState>().controls = std::move(controls); }

double screen_controls_holding() {
    const auto& c = local<ControlsState>().controls;
    // The callback may be unset, and calling an empty std::function would throw.
    return c.holding ? c.holding() : 0.0;
}

bool screen_controls_is_in(double x, double y) {
    const auto& c = local<ControlsState>().controls;
    return c.is_in ? c.is_in(x, y) : false;
}

}  // namespace qv::input_schemes
