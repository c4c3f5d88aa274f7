/*
 * Shows the levels of one pack as a searchable column of rows inside a sliding overlay. The
 * overlay is built once and reused: `set_pack` replaces the rows for the pack given, and the
 * caller then opens it. `all_rows` keeps the complete set while the shown list may be filtered, so
 * `filter` always works from all the levels, and `set_pack` must renew both.
 */
#include "ui/overlay/packs/details.hpp"

#include "context.hpp"
#include "ui/anim/transitions.hpp"
#include "ui/elements/entry.hpp"
#include "ui/elements/icon.hpp"
#include "ui/elements/label.hpp"
#include "ui/elements/level_preview.hpp"
#include "ui/elements/quad.hpp"
#include "ui/layout/scroll.hpp"
#include "ui/search.hpp"

namespace qv::ui::overlay::packs::details {

namespace el = ui::elements;
using platform::Value;

namespace {

struct State {
    OverlayPtr overlay;
    layout::flex::FlexPtr list;
    // Holds the same row nodes as the list does when no search is active.
    node::NodeListPtr all_rows = std::make_shared<node::NodeList>();
    el::entry::EntryPtr search;
};

State& state() { return local<State>(); }

// A missing or non-string field gives an empty string, so an incomplete level record still gets
// its row.
std::string text_field(const Value& v, const char* key) {
    const Value& f = v.get(Value(key));
    return f.is_string() ? f.as_string() : std::string();
}

node::NodePtr level_row(double version, const std::string& folder, const Value& level) {
    el::level_preview::options po;
    po.has_pack = false;
    po.style = node::Style{{"padding", 4.0}};
    // The preview is identified by the pack's version and folder together with the level's id,
    // which is why `set_pack` passes the first two along for every row.
    auto thumbnail = el::level_preview::create(version, folder, text_field(level, "id"), po);
    auto label = [](const std::string& text, double size, bool padded) {
        el::label::options lo;
        lo.wrap = true;
        lo.font_size = size;
        if (padded) lo.style = node::Style{{"padding", 5.0}};
        return el::label::create(text, lo);
    };
    layout::flex::options co;
    co.direction = "column";
    auto texts = layout::flex::create(
        node::NodeList{label(text_field(level, "name"), 40, true), label(text_field(level, "author"), 26, true),
                       label(text_field(level, "description"), 16, false)},
        co);
    el::quad::options ro;
    ro.selectable = true;
    ro.child_element = layout::flex::create(node::NodeList{thumbnail, texts});
    return el::quad::create(ro);
}

void build(State& s) {
    layout::flex::options lo;
    lo.direction = "column";
    lo.align_items = "stretch";
    s.list = layout::flex::create(std::make_shared<node::NodeList>(), lo);
    auto scroll = layout::scroll::create(s.list);

    el::entry::options eo;
    eo.no_text_text = "Search levels";
    eo.change_handler = [](const std::string& text) {
        filter(text);
        return false;
    };
    s.search = el::entry::create(eo);

    el::quad::options co;
    co.selectable = true;
    co.child_element = el::icon::create("x-lg");
    co.click_handler = [](el::element::element&) {
        state().overlay->close();
        return true;
    };
    layout::flex::options top;
    top.justify_content = "between";
    auto top_row = layout::flex::create(node::NodeList{s.search, el::quad::create(co)}, top);
    layout::flex::options column;
    column.direction = "column";
    el::quad::options ro;
    ro.style = node::Style{{"padding", 0.0}};
    ro.child_element = layout::flex::create(node::NodeList{top_row, scroll}, column);
    auto root = el::quad::create(ro);

    s.overlay = ui::overlay::create();
    s.overlay->layout = root;
    s.overlay->transition = &anim::transitions::slide;
}

State& built() {
    State& s = state();
    // The overlay pointer doubles as the mark that building is done.
    if (!s.overlay) build(s);
    return s;
}

}  // namespace

OverlayPtr get() { return built().overlay; }

layout::flex::FlexPtr level_list() { return built().list; }

void filter(const std::string& text) {
    State& s = built();
    search::create_result_layout(text, s.all_rows, s.list);
}

void set_pack(const Value& pack) {
    State& s = built();
    // The pattern is copied before the search is lifted, because the last line of this function
    // applies it to the new pack's rows. Text left in the search field thus keeps filtering when
    // another pack is opened.
    std::optional<std::string> pattern = s.list->search_pattern;
    if (pattern) search::create_result_layout("", s.all_rows, s.list);

    const Value& v = pack.get(Value("game_version"));
    double version = v.is_number() ? v.as_number() : 0;
    std::string folder = text_field(pack, "folder_name");
    const Value& levels = pack.get(Value("levels"));
    auto& rows = *s.list->elements;
    // The rows of the pack shown before go first. A pack whose `levels` is no table ends up with
    // an empty list, and array items that are no tables are skipped.
    rows.clear();
    if (levels.is_table()) {
        for (const Value& level : levels.as_table().array) {
            if (level.is_table()) rows.push_back(level_row(version, folder, level));
        }
    }
    *s.all_rows = rows;
    // With rows present, the size update starts from the first row after `mutated(false)`. An
    // empty list has no row to start from, so it takes the plain `mutated()` instead.
    if (rows.empty()) {
        s.list->mutated();
    } else {
        s.list->mutated(false);
        rows.front()->update_size();
    }
    // Comes last because it filters `all_rows`, which must hold the new rows by now; run any
    // earlier it would bring back those of the previous pack.
    if (pattern) search::create_result_layout(*pattern, s.all_rows, s.list);
}

}  // namespace qv::ui::overlay::packs::details
