/*
 * Builds a settings row of binding buttons and edits the setting's nested list of schemes and ids
 * in place. The row must already be owned by a shared pointer when `init_bindings` runs, so
 * `create` constructs it first and fills it second. A click on a binding starts a capture, whose
 * change handler swaps the id in the list and whose result decides whether the button stays, goes
 * or joins the row. The "+" button goes through a promise settled by a scheme button, puts a
 * placeholder id in the list and then clicks a fresh button, so new and existing bindings share
 * one capture path.
 */
#include "ui/overlay/settings/input.hpp"

#include <algorithm>

namespace qv::ui::overlay::settings::input {

namespace {

namespace el = elements;
using platform::Value;

el::quad::QuadPtr make_button(const std::string& name, std::function<bool(el::element::element&)> handler) {
    el::quad::options o;
    o.selectable = true;
    o.child_element = el::label::create(name);
    o.click_handler = std::move(handler);
    return el::quad::create(o);
}

// The `ids` table of the first entry of the scheme, or nil.
Value ids_of(const Value& schemes, const std::string& scheme) {
    // A value that isn't a table, or entries without a matching scheme and an `ids` table, give
    // nil, so callers test `is_table` before they edit. The returned value refers to the same
    // table as the list, which is what lets the callers change the setting through it.
    if (!schemes.is_table()) return Value();
    for (const Value& entry : schemes.as_table().array) {
        if (!entry.is_table()) continue;
        const Value& s = entry.get(Value("scheme"));
        if (s.is_string() && s.as_string() == scheme) {
            const Value& ids = entry.get(Value("ids"));
            if (ids.is_table()) return ids;
        }
    }
    return Value();
}

// Takes the first occurrence of the id out of the scheme's ids.
void remove_id(const Value& schemes, const std::string& scheme, const Value& id) {
    // An entry whose last id is taken out stays in the list with empty `ids`; a later addition for
    // that scheme finds it again instead of creating a second entry.
    Value ids = ids_of(schemes, scheme);
    if (!ids.is_table()) return;
    auto& a = ids.as_table().array;
    auto it = std::find(a.begin(), a.end(), id);
    if (it != a.end()) a.erase(it);
    config::touch();
}

Value placeholder_of(const std::string& scheme) {
    // The id comes from the default of the setting "right", not from its current value, so user
    // edits don't affect it. Nil comes back when that setting or the scheme is missing or its ids
    // are empty.
    if (const config::SettingDefinition* right = config::find_definition("right")) {
        Value ids = ids_of(right->default_value, scheme);
        if (ids.is_table() && !ids.as_table().array.empty()) return ids.as_table().array.front();
    }
    return Value();
}

}  // namespace

input_setting::input_setting(const config::SettingDefinition& p)
    : layout::flex::flex(std::make_shared<node::NodeList>(), [] {
          layout::flex::options o;
          o.direction = "column";
          return o;
      }()),
      property(&p) {
    for (const char* name : {"keyboard", "mouse", "touch", "cancel"}) {
        const std::string n = name;
        // Captures plain `this`, because `shared_from_this` can't be used while the constructor
        // runs. The name is copied to a string for the handler to keep.
        scheme_buttons.push_back(make_button(n, [this, n](el::element::element&) {
            if (n == "cancel") {
                scheme_select_collapse->toggle(false);
            } else if (set_scheme) {
                // The resolver is moved out and cleared before it is called, so a second click on
                // a scheme finds nothing to settle, and a call that leads back here can't settle
                // the same promise twice.
                auto s = std::move(set_scheme);
                set_scheme = nullptr;
                s({Value(n)});
            }
            return true;
        }));
    }
    node::NodeList buttons(scheme_buttons.begin(), scheme_buttons.end());
    scheme_select_collapse = layout::collapse::create(layout::flex::create(buttons));
}

InputSettingPtr create(const config::SettingDefinition& property) {
    // Two steps, because `init_bindings` calls `shared_from_this`, which needs the shared pointer
    // made here.
    auto row = std::make_shared<input_setting>(property);
    row->init_bindings();
    return row;
}

el::quad::QuadPtr input_setting::new_binding(const std::string& scheme, const Value& id) {
    // One shared cell for the id: the change handler writes it and `element_ids_` reads it. After
    // a change from a to b, a removal therefore looks for b in the list, not for the id the button
    // was created with.
    auto current = std::make_shared<Value>(id);
    el::input::options io;
    std::weak_ptr<input_setting> weak_self = std::static_pointer_cast<input_setting>(shared_from_this());
    io.change_handler = [weak_self, scheme, current](const Value& new_id) {
        auto self = weak_self.lock();
        if (!self) return;
        Value ids = ids_of(self->schemes, scheme);
        if (ids.is_table()) {
            auto& a = ids.as_table().array;
            // The old id is replaced at its own position, so the order of bindings holds: with [a,
            // b] and a recaptured as c, the list becomes [c, b].
            auto it = std::find(a.begin(), a.end(), *current);
            if (it != a.end()) *it = new_id;
            config::touch();
        }
        *current = new_id;
    };
    auto element = el::input::create(scheme, id, io);
    el::quad::options qo;
    qo.selectable = true;
    qo.child_element = element;
    auto button = el::quad::create(qo);
    std::weak_ptr<el::quad::quad> weak_button = button;
    std::weak_ptr<el::input::input> weak_element = element;
    // Weak pointers, since a button that owned a handler owning the button would never be freed.
    // While the element waits for input or for a release, clicks are ignored, so a second capture
    // can't start on top of the first.
    button->click_handler = [weak_self, weak_button, weak_element](el::element::element&) {
        auto self = weak_self.lock();
        auto b = weak_button.lock();
        auto e = weak_element.lock();
        if (self && b && e && !e->waiting && !e->waiting_for_release) self->on_binding_click(b, e);
        return true;
    };
    // The element's current id, for the removal after the capture.
    element_ids_[element.get()] = current;
    return button;
}

void input_setting::on_binding_click(const el::quad::QuadPtr& button, const el::input::InputPtr& element) {
    std::weak_ptr<input_setting> weak_self = std::static_pointer_cast<input_setting>(shared_from_this());
    async::promise wait = element->wait_for_input();
    // The callback holds the button and element strongly. A button made by `add_binding` isn't in
    // the row yet, and this keeps it alive until the capture ends.
    wait.done([weak_self, button, element](const async::Values& r) {
        auto self = weak_self.lock();
        if (!self) return;
        const std::string result = !r.empty() && r[0].is_string() ? r[0].as_string() : std::string();
        auto it = self->element_ids_.find(element.get());
        const Value id = it != self->element_ids_.end() ? *it->second : Value();
        auto& items = *self->item_layout->elements;
        const bool shown = std::find(items.begin(), items.end(), button) != items.end();
        // A button outside the row belongs to a new binding whose placeholder is already in the
        // list. Cancel and remove both have to take that id out again: [a] became [a, p] and
        // returns to [a].
        if (!shown) {
            if (result == "cancel" || result == "remove") {
                remove_id(self->schemes, element->scheme, id);
            } else {
                // Inserted before the last item, which is "+". `init_bindings` puts "+" there, so
                // `end() - 1` exists even when the row has no bindings.
                items.insert(items.end() - 1, button);
                self->item_layout->mutated(false);
                button->update_size();
            }
        } else if (result == "remove") {
            remove_id(self->schemes, element->scheme, id);
            items.erase(std::find(items.begin(), items.end(), button));
            self->item_layout->mutated(false);
            self->layout->changed = true;
            self->item_layout->update_size();
        } else {
            // For a binding already shown, cancel lands here too: its id and button stay, and the
            // size is updated for whatever the element now displays.
            button->update_size();
        }
    });
}

void input_setting::add_binding() {
    std::weak_ptr<input_setting> weak_self = std::static_pointer_cast<input_setting>(shared_from_this());
    // Stores the resolver for the scheme buttons. The "cancel" button closes the choice without
    // settling it, so nothing is added, and the next "+" replaces the resolver.
    async::promise choice([weak_self](async::promise::Settle resolve, async::promise::Settle) {
        if (auto self = weak_self.lock()) self->set_scheme = std::move(resolve);
    });
    scheme_select_collapse->toggle(true);
    choice.done([weak_self](const async::Values& v) {
        auto self = weak_self.lock();
        if (!self || v.empty() || !v[0].is_string()) return;
        const std::string scheme = v[0].as_string();
        self->scheme_select_collapse->toggle(false);
        const Value placeholder = placeholder_of(scheme);
        Value ids = ids_of(self->schemes, scheme);
        // The placeholder goes into the list before the capture, because the change handler works
        // by replacing an id that is already there. A scheme without an entry gets a new one
        // holding just the placeholder.
        if (ids.is_table()) {
            ids.as_table().push_back(placeholder);
        } else if (self->schemes.is_table()) {
            Value entry = Value::table();
            Value only = Value::table();
            only.as_table().push_back(placeholder);
            entry.set(Value("ids"), only);
            entry.set(Value("scheme"), Value(scheme));
            self->schemes.as_table().push_back(entry);
        }
        config::touch();
        auto button = self->new_binding(scheme, placeholder);
        // Clicking from code starts the capture at once; the button joins the row when that
        // capture ends with neither cancel nor remove.
        button->click();
    });
}

void input_setting::init_bindings() {
    schemes = config::get(property->name);
    // The keys are addresses of elements from the previous build, so they are dropped before new
    // buttons register theirs.
    element_ids_.clear();
    node::NodeList items;
    if (schemes.is_table()) {
        for (const Value& entry : schemes.as_table().array) {
            if (!entry.is_table()) continue;
            const Value& s = entry.get(Value("scheme"));
            const Value& ids = entry.get(Value("ids"));
            if (!s.is_string() || !ids.is_table()) continue;
            // Buttons follow list order across schemes: keyboard [a, b] and mouse [m] give a, b,
            // m, then "+".
            for (const Value& id : ids.as_table().array) items.push_back(new_binding(s.as_string(), id));
        }
    }
    std::weak_ptr<input_setting> weak_self = std::static_pointer_cast<input_setting>(shared_from_this());
    add_button = make_button("+", [weak_self](el::element::element&) {
        if (auto self = weak_self.lock()) self->add_binding();
        return true;
    });
    items.push_back(add_button);
    layout::flex::options io;
    io.align_items = "center";
    item_layout = layout::flex::create(items, io);
    layout::flex::options lo;
    lo.justify_content = "between";
    lo.align_items = "center";
    layout = layout::flex::create(node::NodeList{el::label::create(property->display_name), item_layout}, lo);
    // The row's own children are replaced, while the scheme choice built in the constructor is
    // reused, so its buttons survive a rebuild.
    elements->clear();
    elements->push_back(layout);
    elements->push_back(scheme_select_collapse);
    mutated(false);
}

}  // namespace qv::ui::overlay::settings::input
