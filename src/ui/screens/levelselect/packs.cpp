/*
 * Keeps the pack entries in order and swaps the list of levels when one of them is clicked. init
 * has to run first, because it stores the screen state that choose and sync_entries work on;
 * without it both return at once. choose builds a pack's level list the first time, takes it from
 * level_lists afterwards and clicks its first row, so that a level is selected along with the
 * pack. A search on the old list is carried over to the new one.
 */
#include "ui/screens/levelselect/packs.hpp"

#include <algorithm>
#include <map>

#include "context.hpp"
#include "ui/screens/flex_options.hpp"
#include "ui/screens/levelselect/level.hpp"
#include "ui/search.hpp"
#include "ui/theme.hpp"

namespace qv::ui::screens::levelselect::packs {

namespace {

namespace el = elements;

struct PacksState {
    pack_elements_t pack_elements;
    // Level lists by pack id, built at the pack's first choice and kept.
    std::map<std::string, layout::flex::FlexPtr> level_lists;
};
PacksState& module_state() { return local<PacksState>(); }

// The label has a style of its own, so the box and the text are each changed and applied.
void restyle(pack_entry& e, const char* background, const char* text) {
    e.style["background_color"] = theme::get_color(background);
    e.set_style(e.style);
    e.name_label->style["color"] = theme::get_color(text);
    e.name_label->set_style(e.name_label->style);
}

layout::flex::FlexPtr level_list(levelselect::State& st, const PackPtr& pack) {
    auto& lists = module_state().level_lists;
    auto found = lists.find(pack->id);
    if (found != lists.end()) return found->second;
    node::NodeList rows;
    // Bound by reference because level::create stores the record's address; a copy made by the
    // loop would leave the rows with dangling pointers.
    for (const LevelRecord& l : pack->levels) rows.push_back(level::create(st, pack, l));
    auto list = layout::flex::create(std::move(rows), flex_options([](auto& o) { o.direction = "column"; o.align_items = "stretch"; o.align_relative_to = "area"; }));
    lists.emplace(pack->id, list);
    return list;
}

void sync_entries(pack_elements_t& pe) {
    if (!pe.state || !pe.state->packs) return;
    auto& list = *pe.state->packs->elements;
    // Replaces all children of the layout with the sorted entries. Their parent links and
    // positions, counted from 1, have to be written again before the layout is measured.
    list.assign(pe.elements.begin(), pe.elements.end());
    int i = 1;
    for (auto& c : list) {
        c->parent = pe.state->packs;
        c->parent_index = i++;
    }
    pe.state->packs->mutated(false);
    pe.state->packs->update_size();
}

}  // namespace

bool before(const PackRecord& a, const PackRecord& b) {
    // Compared as numbers, so 2.1 goes before 1.92. Two packs alike in version and name are before
    // neither, and the stable sort keeps their order.
    if (a.game_version != b.game_version) return a.game_version > b.game_version;
    return a.name < b.name;
}

pack_elements_t& pack_elements() { return module_state().pack_elements; }

EntryPtr pack_elements_t::make_pack_element(const PackPtr& pack, bool sort) {
    // Gives null for a missing pack or one without levels, so callers must check the result.
    if (!pack || pack->levels.empty()) return nullptr;
    // A pack installed again (a re-download) keeps its one entry.
    for (const EntryPtr& e : elements)
        if (e->pack && e->pack->id == pack->id) {
            e->pack = pack;
            return e;
        }
    el::label::options lo;
    lo.font_size = 30;
    lo.wrap = true;
    lo.style = node::Style{{"color", theme::get_color("contrast_text_color")}};
    auto name = el::label::create(pack->name, lo);
    el::quad::options o;
    o.child_element = name;
    o.selectable = true;
    o.style = node::Style{{"background_color", theme::get_color("contrast_background_color")}};
    auto entry = el::element::create<pack_entry>(o);
    entry->set_child(name);
    entry->pack = pack;
    entry->name_label = name;
    // The entry owns its handler, so a strong pointer here would keep it alive forever.
    std::weak_ptr<pack_entry> weak = entry;
    entry->click_handler = [weak](el::element::element&) {
        if (auto e = weak.lock()) choose(e);
        return true;
    };
    elements.push_back(entry);
    if (sort) {
        std::stable_sort(elements.begin(), elements.end(),
                         [](const EntryPtr& a, const EntryPtr& b) { return before(*a->pack, *b->pack); });
        // Only a sorted insertion touches the layout. init passes false, sorts once after all
        // packs are in and returns the list.
        sync_entries(*this);
    }
    return entry;
}

std::vector<EntryPtr>& pack_elements_t::init(levelselect::State& st) {
    state = &st;
    elements.clear();
    for (const PackPtr& p : environment().get_packs()) make_pack_element(p, false);
    std::stable_sort(elements.begin(), elements.end(),
                     [](const EntryPtr& a, const EntryPtr& b) { return before(*a->pack, *b->pack); });
    return elements;
}

void choose(const EntryPtr& entry) {
    pack_elements_t& pe = pack_elements();
    if (!pe.state) return;
    levelselect::State& st = *pe.state;
    // Null when the column holds something other than a flex; there is then no search to carry
    // over.
    auto shown = std::dynamic_pointer_cast<layout::flex::flex>(st.levels->element);
    std::optional<std::string> pattern;
    if (shown && shown->search_pattern) {
        pattern = shown->search_pattern;
        // The old list stays in level_lists, so its search is replaced by an empty one before it
        // is left. The pattern is copied first because this call works on the same layout.
        search::create_result_layout("", shown->elements, shown);
    }
    for (const auto& e : pe.elements) restyle(*e, "contrast_background_color", "contrast_text_color");
    restyle(*entry, "transparent_light_selection_color", "text_color");
    auto list = level_list(st, entry->pack);
    // A click on the pack already shown changes no list, so its selected level and scroll position
    // stay.
    if (list != shown) {
        st.levels->element = list;
        list->parent = st.levels;
        st.levels->mutated(false);
        st.levels->update_size();
        if (!list->elements->empty()) {
            // level::click starts an attempt for a row that is already selected. A row of a list
            // just swapped in is not, so this selects it and loads its options and preview.
            if (auto first = std::dynamic_pointer_cast<el::element::element>(list->elements->front())) first->click(false);
        }
        // Ends a running scroll before the jump to the top, since the offset belonged to the old
        // list; the target follows so that later scrolling starts from 0.
        st.levels->scroll_pos->stop();
        st.levels->set_pos(0, true);
        st.levels->scroll_target = 0;
        st.levels->scrollbar_visibility_timer = -2;
    }
    // Comes last, so the click above picked the first row of the unfiltered list.
    if (pattern) search::create_result_layout(*pattern, list->elements, list);
}


}  // namespace qv::ui::screens::levelselect::packs
