/*
 * Shows a column of named rows, each with a select and a delete button, above an entry field that
 * adds new names. `items`, `rows` and the children of `flex_list` run in parallel, so one index
 * means the same entry in all three, and each edit has to change them together. Selection from
 * code goes through a click on the name button, so it takes the same path as the user's: highlight
 * first, then the selection callback. Rows can be added once `init` has built `flex_list`, which
 * `create` takes care of.
 */
#include "ui/overlay/settings/modifyable_list.hpp"

#include <algorithm>

#include "ui/elements/icon.hpp"
#include "ui/elements/label.hpp"
#include "ui/keyboard_navigation.hpp"
#include "ui/overlay/dialog.hpp"
#include "ui/theme.hpp"

namespace qv::ui::overlay::settings::modifyable_list {

namespace {

namespace el = elements;

// "%s" in the text replaced by the name.
std::string with_name(std::string text, const std::string& name) {
    // Just the first "%s" is replaced and the result isn't searched again, so a name that itself
    // contains "%s" appears as typed. Text without the marker comes back unchanged.
    const auto at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, name);
    return text;
}

}  // namespace

modifyable_list::modifyable_list(callbacks c) : cb(std::move(c)) {}

ListPtr create(callbacks cb) {
    auto l = std::make_shared<modifyable_list>(std::move(cb));
    l->init();
    return l;
}

void modifyable_list::init() {
    // Needs a shared owner, so this can't be done in the constructor. The handlers keep weak
    // pointers because the list owns the buttons that own them.
    std::weak_ptr<modifyable_list> weak = shared_from_this();
    layout::flex::options lo;
    lo.direction = "column";
    lo.align_items = "stretch";
    flex_list = layout::flex::create(node::NodeList{}, lo);
    el::entry::options eo;
    eo.no_text_text = "Type a name";
    new_entry = el::entry::create(eo);
    el::quad::options ao;
    ao.selectable = true;
    ao.child_element = el::icon::create("plus-lg");
    ao.click_handler = [weak](el::element::element&) {
        if (auto self = weak.lock()) self->add_from_entry();
        return true;
    };
    add_button = el::quad::create(ao);
    layout::flex::options ro;
    ro.justify_content = "between";
    auto add_row = layout::flex::create(node::NodeList{new_entry, add_button}, ro);
    layout = layout::flex::create(node::NodeList{flex_list, add_row}, lo);
}

modifyable_list::row modifyable_list::make_row(const std::string& name) {
    std::weak_ptr<modifyable_list> weak = shared_from_this();
    row r;
    el::quad::options no;
    no.selectable = true;
    no.child_element = el::label::create(name);
    // The handler keeps the name rather than an index, since indices shift when an earlier row is
    // removed.
    no.click_handler = [weak, name](el::element::element& button) {
        auto self = weak.lock();
        if (!self) return true;
        // Every row is reset before the clicked one is coloured, which leaves one highlight
        // without having to remember the previous selection.
        for (const auto& other : self->rows) other.name_button->background_color = theme::get_color("background_color");
        if (auto* q = dynamic_cast<el::quad::quad*>(&button))
            q->background_color = theme::get_color("transparent_light_selection_color");
        if (self->cb.selection) self->cb.selection(name);
        return true;
    };
    r.name_button = el::quad::create(no);
    el::quad::options d;
    d.selectable = true;
    d.child_element = el::icon::create("trash");
    d.click_handler = [weak, name](el::element::element&) {
        if (auto self = weak.lock()) self->ask_delete(name);
        return true;
    };
    r.delete_button = el::quad::create(d);
    layout::flex::options ro;
    ro.justify_content = "between";
    r.layout = layout::flex::create(node::NodeList{r.name_button, r.delete_button}, ro);
    return r;
}

void modifyable_list::refresh() {
    // `set` turns this off while it fills the list, so that a batch of changes leads to one layout
    // update.
    if (!do_refresh) return;
    flex_list->mutated(false);
    flex_list->update_size();
}

void modifyable_list::clear() {
    rows.clear();
    items.clear();
    flex_list->elements->clear();
    refresh();
}

void modifyable_list::set(const std::vector<std::string>& names, const std::optional<std::string>& default_selection) {
    // `clear` and each `add` call `refresh`; with three names that would be four layout updates,
    // and the flag reduces them to the single one below.
    do_refresh = false;
    clear();
    for (const auto& n : names) add(n);
    do_refresh = true;
    refresh();
    // A default that isn't among the names selects nothing; the first name is the fallback just
    // when no default is given.
    if (default_selection) select(*default_selection);
    else if (!items.empty()) select(items.front());
}

void modifyable_list::add(const std::string& name) {
    // Runs before the row exists, and for names loaded through `set` as well as for those the user
    // types. No duplicate check happens here; `add_from_entry` does that for typed names.
    if (cb.addition) cb.addition(name);
    row r = make_row(name);
    flex_list->elements->push_back(r.layout);
    rows.push_back(std::move(r));
    items.push_back(name);
    refresh();
}

void modifyable_list::remove(const std::string& name) {
    auto it = std::find(items.begin(), items.end(), name);
    if (it == items.end()) return;
    // The index is taken before anything is erased, as it locates the entry in `rows` too. The
    // deletion callback then runs while the name is still listed.
    const std::size_t index = static_cast<std::size_t>(it - items.begin());
    if (cb.deletion) cb.deletion(name);
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
    auto& list = *flex_list->elements;
    // `rows[index]` still matches here because `rows` is erased last; its layout pointer finds the
    // child to take out of the column.
    auto at = std::find(list.begin(), list.end(), rows[index].layout);
    if (at != list.end()) list.erase(at);
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(index));
    refresh();
    flex_list->last_selection.reset();
    // The neighbour above takes over the selection, or the new first entry if the top one went:
    // from [a, b, c], removing b selects a, and removing a selects b. An emptied list selects
    // nothing.
    if (index > 0) select(items[index - 1]);
    else if (!items.empty()) select(items[0]);
}

void modifyable_list::select(const std::string& name) {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i] == name) {
            // A click rather than a direct callback, so the highlight changes too. The first match
            // wins and an unknown name does nothing.
            rows[i].name_button->click();
            return;
        }
}

void modifyable_list::add_from_entry() {
    const std::string name = new_entry->text;
    // Each refusal returns before the field is cleared, so the user can correct the text. Names
    // have to be unique because `select` and `remove` find rows by name.
    if (name.empty()) {
        dialog::alert("Entry name cannot be empty.");
        return;
    }
    if (std::find(items.begin(), items.end(), name) != items.end()) {
        dialog::alert(with_name("Entry with name '%s' already exists.", name));
        return;
    }
    if (cb.name_check) {
        // An empty string means the name is accepted; other text is the reason shown to the user.
        const std::string why = cb.name_check(name);
        if (!why.empty()) {
            dialog::alert(why);
            return;
        }
    }
    // The row has to exist before `select` can click it.
    add(name);
    new_entry->set_text("");
    select(name);
}

void modifyable_list::ask_delete(const std::string& name) {
    // The rule that one entry must remain is kept here, for the delete buttons; `remove` itself
    // doesn't check it.
    if (items.size() <= 1) {
        dialog::alert("Can't delete the last entry.");
        return;
    }
    std::weak_ptr<modifyable_list> weak = shared_from_this();
    async::promise answer = dialog::yes_no(with_name("Do you really want to delete '%s'?", name));
    answer.done([weak, name](const async::Values& v) {
        auto self = weak.lock();
        // Removal needs an explicit true. An empty answer, another type or a list that is gone by
        // then changes nothing.
        if (self && !v.empty() && v[0].is_bool() && v[0].as_bool()) self->remove(name);
    });
}

}  // namespace qv::ui::overlay::settings::modifyable_list
