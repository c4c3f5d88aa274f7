/*
 * Builds the level select: a top bar with the search field between two icon buttons, above three
 * columns for packs, levels, and score with options. `create` replaces the screen's state, lets
 * the pack list fill itself from it, assembles the tree and finally clicks the first pack. The
 * environment is kept apart from that state, so it survives both `create` and `reset`. Handlers
 * that need the state ask `state()` when they run, as it may have been replaced or dropped by
 * then.
 */
#include "ui/screens/levelselect.hpp"

#include "context.hpp"
#include "ui/screens/flex_options.hpp"
#include "game_handler.hpp"
#include "log.hpp"
#include "platform/window.hpp"
#include "ui.hpp"
#include "ui/elements/hexagon.hpp"
#include "ui/elements/icon.hpp"
#include "ui/search.hpp"
#include "ui/screens/levelselect/level.hpp"
#include "ui/screens/levelselect/options.hpp"
#include "ui/screens/levelselect/packs.hpp"
#include "ui/screens/levelselect/score.hpp"

namespace qv::ui::screens::levelselect {

namespace {

namespace el = elements;

const log::Logger& logger() {
    static const log::Logger l("ui.screens.levelselect");
    return l;
}

Environment default_environment() {
    Environment e;
    // The return type has to be written out: without it the lambda would return a copy of the
    // whole vector instead of a reference to it.
    e.get_packs = []() -> const std::vector<PackPtr>& { return game_handler::get_packs(); };
    e.set_version = [](int v) { game_handler::set_version(v); };
    e.preview_start = [](std::string p, std::string l, Value o) {
        return game_handler::preview_start(std::move(p), std::move(l), std::move(o));
    };
    e.record_start = [](std::string p, std::string l, Value o) {
        return game_handler::record_start(std::move(p), std::move(l), std::move(o));
    };
    e.stop = [] { game_handler::stop(); };
    e.current_profile = [] { return game_handler::profile::get_current_profile(); };
    e.get_scores = [](const std::string& p, const std::string& l, const Value& o) {
        return game_handler::profile::get_scores(p, l, o);
    };
    e.open_screen = [](const std::string& name) { ui::open_screen(name); };
    // Only a fallback that logs the text, until a real dialog is installed.
    e.alert = [](const std::string& text) { logger()(text); };
    return e;
}

struct ModuleState {
    Environment env = default_environment();
    std::unique_ptr<State> state;
};
ModuleState& module_state() { return local<ModuleState>(); }

// Wraps a top-bar button in a box slanted on one side; `mirrored` swaps the slanted side and moves
// the button to the other end.
el::quad::QuadPtr tab(el::element::ElementPtr button, bool mirrored) {
    el::quad::options o;
    o.style = node::Style{{"padding", 0.0}};
    o.vertex_offsets = mirrored ? std::array<double, 8>{80, 0, 0, 0, 0, 0, 0, 0} : std::array<double, 8>{0, 0, 80, 0, 0, 0, 0, 0};
    o.limit_area = [](double w, double h) {
        auto [window_w, window_h] = platform::window::size();
        // The width is capped at a quarter of the window plus the 80 used for the slant: a window
        // 1280 wide gives at most 400. The size is read at each call, so the cap follows a resized
        // window.
        return std::make_pair(std::min(w, window_w / 4.0 + 80), h);
    };
    auto holder = layout::flex::create(node::NodeList{std::move(button)}, flex_options([mirrored](auto& o) { o.justify_content = mirrored ? "end" : "start"; }));
    holder->flex_expand = 1;
    o.child_element = holder;
    auto q = el::quad::create(o);
    q->flex_expand = 1;
    return q;
}

// Takes a pointer to the action, not a copy, so an action installed or replaced after the button
// was made still takes effect. The function pointed to has to outlive the button; an empty one
// makes the click do nothing.
el::hexagon::HexagonPtr hexagon_button(const std::string& icon, std::function<void()>* action) {
    el::hexagon::options o;
    o.child_element = el::icon::create(icon);
    o.selectable = true;
    o.click_handler = [action](el::element::element&) {
        if (*action) (*action)();
        return true;
    };
    return el::hexagon::create(o);
}

}  // namespace

Environment& environment() { return module_state().env; }
void set_environment(Environment env) { module_state().env = std::move(env); }

// Null before the first `create` and after `reset`, so callers have to test it.
State* state() { return module_state().state.get(); }

node::NodePtr create() {
    ModuleState& m = module_state();
    // The new state is in place before anything is built, because the code below and the parts it
    // calls fill it in.
    m.state = std::make_unique<State>();
    State& st = *m.state;
    level_preview::install_factory();

    st.packs = layout::flex::create(node::NodeList{}, flex_options([](auto& o) { o.direction = "column"; o.align_items = "stretch"; o.align_relative_to = "area"; }));
    // The scroll has to contain a flex: the search handler casts its element to one in order to
    // put the results there.
    st.levels = layout::scroll::create(layout::flex::create(node::NodeList{}, flex_options([](auto& o) { o.direction = "column"; o.align_items = "center"; })));
    auto& entries = packs::pack_elements().init(st);
    st.packs->elements->assign(entries.begin(), entries.end());
    {
        // The entries were assigned straight into the element vector, so their parent and their
        // index, counted from 1, are set by hand.
        int i = 1;
        for (auto& c : *st.packs->elements) {
            c->parent = st.packs;
            c->parent_index = i++;
        }
    }

    el::quad::options pack_box;
    pack_box.style = node::Style{{"padding", 0.0}};
    pack_box.child_element = layout::scroll::create(st.packs);
    el::quad::options info_box;
    info_box.style = node::Style{{"padding", 0.0}};
    info_box.child_element =
        layout::flex::create(node::NodeList{score::make_layout(), options::make_layout()},
                             flex_options([](auto& o) { o.direction = "column"; o.align_items = "stretch"; o.align_relative_to = "area"; }));
    // The levels column gets half of the width and the other two a quarter each: 300, 600 and 300
    // out of 1200.
    st.columns = layout::flex::create(node::NodeList{el::quad::create(pack_box), st.levels, el::quad::create(info_box)},
                                      flex_options([](auto& o) { o.size_ratios = std::vector<double>{1, 2, 1}; }));

    el::entry::options so;
    so.no_text_text = "Search a level";
    so.expand = true;
    so.change_handler = [](const std::string& text) {
        // Looked up on each change instead of capturing `st`, which would dangle once the state is
        // replaced or reset.
        State* s = state();
        if (!s) return false;
        if (auto list = std::dynamic_pointer_cast<layout::flex::flex>(s->levels->element))
            search::create_result_layout(text, list->elements, list);
        return false;
    };
    st.search = el::entry::create(so);
    st.search->flex_expand = 1;
    // The buttons get the addresses of environment members. `set_environment` assigns into that
    // same object, so the addresses stay valid and lead to the new functions.
    st.top_bar = layout::flex::create(
        node::NodeList{tab(hexagon_button("gear", &m.env.open_settings), false), st.search,
                       tab(hexagon_button("download", &m.env.open_pack_browser), true)},
        flex_options([](auto& o) { o.justify_content = "between"; o.align_relative_to = "area"; }));
    st.root = layout::flex::create(node::NodeList{st.top_bar, st.columns},
                                   flex_options([](auto& o) { o.direction = "column"; o.align_items = "stretch"; o.align_relative_to = "area"; }));
    // Done last, when the columns and the root are in place for whatever the click fills in. With
    // no packs, nothing is chosen.
    if (!entries.empty()) entries.front()->click(false);
    return st.root;
}

// Drops the screen's state but keeps the environment, so a later `create` works with the same
// callbacks.
void reset() { module_state().state.reset(); }

}  // namespace qv::ui::screens::levelselect
