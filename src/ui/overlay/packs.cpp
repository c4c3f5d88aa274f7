/*
 * Fetches pack records from a download client chunk by chunk, turns each into a list entry, and
 * carries an entry through download, registration and removal. `built` makes the overlay once and
 * sends the client its server before anything is requested. Opening, scrolling and searching all
 * load through `load_chunk`, which lets one load run at a time; the others wait on `current_load`
 * or stop. The shown list and `all_entries` must change together, with a search lifted meanwhile,
 * which is what `outside_search` is for.
 */
#include "ui/overlay/packs.hpp"

#include <cstdlib>
#include <map>
#include <set>

#include "asset_system.hpp"
#include "asset_system/loaders/pack.hpp"
#include "channel_callbacks.hpp"
#include "config.hpp"
#include "context.hpp"
#include "log.hpp"
#include "platform/channel.hpp"
#include "platform/window.hpp"
#include "ui/anim/transitions.hpp"
#include "ui/elements/entry.hpp"
#include "ui/elements/icon.hpp"
#include "ui/elements/label.hpp"
#include "ui/overlay/dialog.hpp"
#include "ui/overlay/packs/details.hpp"
#include "ui/overlay/packs/download.hpp"
#include "ui/overlay/packs/download_thread.hpp"
#include "ui/search.hpp"

namespace qv::ui::overlay::packs {

namespace el = ui::elements;
using platform::Value;

namespace {

const log::Logger& logger() {
    static const log::Logger l("ui.overlay.packs");
    return l;
}

struct State {
    OverlayPtr overlay;
    layout::flex::FlexPtr list;
    layout::scroll::ScrollPtr scroll;
    // All the entries loaded and not yet installed, including those a search hides; `list` holds
    // what is shown.
    node::NodeListPtr all_entries = std::make_shared<node::NodeList>();
    // Counts the chunks already answered, and so gives the start of the next range to request.
    int chunk = 0;
    bool loading = false;
    bool all_loaded = false;
    // The latest load, kept so that searching and scrolling can wait for it to end.
    std::optional<async::promise> current_load;
    // Version and folder name of the packs being downloaded; a pair in here blocks a second start.
    std::set<std::pair<int, std::string>> ongoing;
    // Finds dependencies by pack id. The pointers are weak, so an entry that has left the lists is
    // not kept alive from here.
    std::map<std::string, std::weak_ptr<pack_entry>> entries_by_id;
    std::optional<threadify::ThreadProxy> client;
    std::optional<Server> server;
    std::function<void(const Value&)> install_handler;
    std::function<std::string()> os_name;
};

State& state() { return local<State>(); }

int version_of(const Value& record) {
    const Value& v = record.get(Value("game_version"));
    return v.is_number() ? static_cast<int>(v.as_number()) : 0;
}

std::string text_of(const Value& record, const char* key) {
    const Value& v = record.get(Value(key));
    return v.is_string() ? v.as_string() : std::string();
}

// Needs a finished `build` on a platform other than Web: only there is the optional filled.
const threadify::ThreadProxy& client() { return *state().client; }

// Undoes a search on the list for the length of `change`, then applies it again.
template <class F>
void outside_search(State& s, F change) {
    // Copied, because the empty search on the next line runs on the same list before the pattern
    // is needed again. Without lifting the search, `change` would edit the filtered list and new
    // entries would show whether they match or not.
    std::optional<std::string> pattern = s.list->search_pattern;
    if (pattern) search::create_result_layout("", s.all_entries, s.list);
    change();
    if (pattern) search::create_result_layout(*pattern, s.all_entries, s.list);
}

void remove_from(node::NodeList& list, const node::NodePtr& n) {
    // Compares by identity and does nothing when the node is absent, so it can be used on a list a
    // search has rebuilt.
    std::erase_if(list, [&](const node::NodePtr& e) { return e == n; });
}

el::quad::QuadPtr icon_button(const std::string& icon, std::function<bool(el::element::element&)> click) {
    el::quad::options o;
    o.selectable = true;
    o.child_element = el::icon::create(icon);
    o.click_handler = std::move(click);
    return el::quad::create(o);
}

PackEntryPtr make_entry(const Value& record) {
    el::progress::options po;
    auto bar = el::progress::create(po);
    bar->background_color = node::Color{0, 0, 0, 0};
    auto collapse = layout::collapse::create(bar);

    // The registered callback holds the bar and its collapse weakly: it doesn't keep a removed
    // entry's parts alive, and a message that comes after they are gone is dropped.
    std::weak_ptr<el::progress::progress> weak_bar = bar;
    std::weak_ptr<layout::collapse::collapse> weak_collapse = collapse;
    channel_callbacks::register_callback(download::progress_channel(version_of(record), text_of(record, "folder_name")),
                                         [weak_bar, weak_collapse](const Value& message) {
                                             auto b = weak_bar.lock();
                                             auto c = weak_collapse.lock();
                                             if (!b || !c) return;
                                             // A message that is no number shows as 0. Each
                                             // message also opens the collapse, so the bar appears
                                             // with the first progress report; `start_download`
                                             // closes it again when the client has answered.
                                             b->percentage = message.is_number() ? message.as_number() : 0;
                                             c->toggle(true);
                                         });

    el::label::options name_options;
    name_options.wrap = true;
    el::label::options version_options;
    version_options.font_size = 16;
    layout::flex::options column;
    column.direction = "column";
    auto texts = layout::flex::create(
        node::NodeList{el::label::create(text_of(record, "name"), name_options),
                       el::label::create(log::format_number(version_of(record)), version_options)},
        column);

    // The download button is made before the entry it belongs to, so its handler gets this holder,
    // filled in once the entry exists. The pointer inside is weak because the entry owns the
    // button and the button owns the handler; a strong one would keep all three alive forever.
    auto entry = std::make_shared<std::weak_ptr<pack_entry>>();
    auto details_button = icon_button("list", [record](el::element::element&) {
        details::set_pack(record);
        details::get()->open();
        return true;
    });
    auto download_button = icon_button("download", [entry](el::element::element&) {
        // The promise is stored on the entry so that a pack depending on this one can wait for it
        // instead of starting another download.
        if (auto e = entry->lock()) e->download_promise = start_download(e);
        return true;
    });
    auto buttons = layout::flex::create(node::NodeList{details_button, download_button});
    layout::flex::options row;
    row.justify_content = "between";
    row.align_relative_to = "area";
    auto top = layout::flex::create(node::NodeList{texts, buttons}, row);

    layout::flex::options outer;
    outer.direction = "column";
    outer.align_items = "stretch";
    outer.align_relative_to = "parentparent";
    auto content = layout::flex::create(node::NodeList{top, collapse}, outer);
    el::quad::options eo;
    eo.child_element = content;
    auto e = el::element::create<pack_entry>(eo);
    e->record = record;
    e->progress = bar;
    e->collapse = collapse;
    e->details_button = details_button;
    e->download_button = download_button;
    *entry = e;
    return e;
}

// The list laid out again, its new size passed up to the scroll.
void relayout(const State& s) {
    s.list->mutated(false);
    s.list->update_size();
}

// Equal heights count as fitting: a list of 600 in a scroll of 600 leaves nothing to scroll, so
// scrolling could not ask for the next chunk.
bool list_fits(const State& s) { return !(s.list->height > s.scroll->height); }

// Loads chunks while the list is not higher than the scroll.
async::promise fill() {
    State& s = state();
    while (list_fits(s) && !s.all_loaded) {
        async::promise p = load_chunk();
        async::Values v = co_await p;
        // `load_chunk` answers false at once while another load runs. Going on would repeat that
        // call without any progress.
        if (!v.empty() && v[0] == Value(false)) break;
    }
    co_return Value();
}

async::promise fill_view() {
    State& s = state();
    // Acts only while nothing has been loaded or is loading; a later opening keeps the entries
    // already there.
    if (s.all_loaded || s.chunk != 0 || s.loading) co_return Value();
    async::promise p = fill();
    co_await p;
    co_return Value();
}

async::promise search_changed(std::string text) {
    State& s = state();
    search::create_result_layout(text, s.all_entries, s.list);
    // A running load is waited for first, since `fill` would get false from `load_chunk` and stop.
    // Filling is needed because a filter can shorten the list until it no longer reaches the
    // bottom of the scroll.
    if (s.loading && s.current_load) {
        async::promise running = *s.current_load;
        co_await running;
    }
    async::promise p = fill();
    co_await p;
    co_return Value();
}

async::promise scrolled(double position) {
    State& s = state();
    if (s.all_loaded) co_return Value();
    if (s.loading && s.current_load) {
        async::promise running = *s.current_load;
        co_await running;
    }
    // Checked after the wait: the load that just ended may have made the list longer, so that
    // `position` is no longer the end, or may have found that there is nothing more.
    if (position == s.scroll->max_scroll && !s.all_loaded) {
        async::promise p = load_chunk();
        co_await p;
    }
    co_return Value();
}

void build(State& s) {
    if (!s.os_name) s.os_name = [] { return platform::window::os_name(); };
    bool web = s.os_name() == "Web";

    layout::flex::options lo;
    lo.direction = "column";
    lo.align_items = "stretch";
    s.list = layout::flex::create(std::make_shared<node::NodeList>(), lo);
    layout::scroll::options so;
    so.change_handler = [](double position) { scrolled(position); };
    s.scroll = layout::scroll::create(s.list, so);

    el::entry::options eo;
    eo.no_text_text = "Search";
    if (!web) {
        eo.change_handler = [](const std::string& text) {
            search_changed(text);
            return false;
        };
    }
    auto search_field = el::entry::create(eo);
    auto close = icon_button("x-lg", [](el::element::element&) {
        state().overlay->close();
        return true;
    });
    layout::flex::options top;
    top.justify_content = "between";
    auto top_row = layout::flex::create(node::NodeList{search_field, close}, top);
    layout::flex::options column;
    column.direction = "column";
    // On Web the list and scroll exist but are not shown, so `pack_list` and `pack_scroll` still
    // return something.
    node::NodePtr below = s.scroll;
    if (web) below = el::label::create("This feature is not available for the Web platform.");
    el::quad::options ro;
    ro.child_element = layout::flex::create(node::NodeList{top_row, below}, column);
    auto root = el::quad::create(ro);

    s.overlay = ui::overlay::create();
    s.overlay->layout = root;
    s.overlay->transition = &anim::transitions::slide;
    // Without `onopen` and the client, opening the overlay on Web requests nothing.
    if (web) return;
    s.overlay->onopen = [] { fill_view(); };

    Server server;
    if (s.server) {
        server = *s.server;
    } else {
        auto text = [](const char* name) {
            // A setting that isn't a string is turned into text, whereas `number` below falls back
            // to its default for anything but a number.
            Value v = config::get(name);
            return v.is_string() ? v.as_string() : log::text_of(v);
        };
        auto number = [](const char* name, int fallback) {
            Value v = config::get(name);
            return v.is_number() ? static_cast<int>(v.as_number()) : fallback;
        };
        server.host = text("server_url");
        server.http_port = number("server_http_api_port", 8003);
        server.https_port = number("server_https_api_port", 8001);
        // A server whose certificate comes from an authority of its own (a private or test
        // server) names that authority's certificates here.
        if (const char* ca = std::getenv("QVANE_CA_FILE"); ca && *ca) server.ca_file = ca;
    }
    s.client = download_thread::require();
    // Sent while building, and both `load_chunk` and `start_download` go through `built` first, so
    // the server is set ahead of their requests.
    s.client->call("set_server", {Value(server.host), Value(server.http_port), Value(server.https_port), Value(server.ca_file)});
}

State& built() {
    State& s = state();
    if (!s.overlay) build(s);
    return s;
}

async::promise run_load() {
    State& s = state();
    auto loading_label = el::label::create("Loading...");
    // The label goes into the shown list only. It never enters `all_entries`, so it is not kept as
    // a pack when a search is applied.
    s.list->elements->push_back(loading_label);
    relayout(s);

    Value answer;
    for (;;) {
        // Ranges start at 1 and include both ends: chunk 0 asks for 1 to 50, chunk 1 for 51 to
        // 100.
        const int first = s.chunk * chunk_size + 1;
        async::promise request = client().call("get_pack_list", {Value(first), Value(first + chunk_size - 1)});
        async::Values v = co_await request;
        answer = v.empty() ? Value() : v[0];
        const bool end = answer == Value(true);
        // True means the end of the list. An empty table only means that this range has nothing to
        // show, so the count moves on and the loop asks for the next range; any other answer
        // leaves the count alone and the same range is asked for again.
        if (end || answer.is_table()) ++s.chunk;
        if (end || (answer.is_table() && !answer.as_table().array.empty())) break;
    }
    remove_from(*s.list->elements, loading_label);

    if (answer == Value(true)) {
        relayout(s);
        s.all_loaded = true;
        s.loading = false;
        co_return Value();
    }
    PackEntryPtr last;
    outside_search(s, [&] {
        for (const Value& record : answer.as_table().array) {
            auto e = make_entry(record);
            s.list->elements->push_back(e);
            s.all_entries->push_back(e);
            s.entries_by_id[text_of(record, "id")] = e;
            last = e;
        }
        relayout(s);
        if (last) last->update_size();
    });
    // Cleared only after the entries are in both lists, so no second load can start in between.
    s.loading = false;
    co_return Value();
}

// The record of an installed pack in this thread's mirrored register, or nil.
Value find_installed(int version, const std::string& id) {
    const Value& reg = asset_system::mirror().get(Value(asset_system::loaders::pack::register_key));
    if (reg.is_table()) {
        for (const Value& p : reg.as_table().array) {
            if (p.is_table() && version_of(p) == version && text_of(p, "id") == id) return p;
        }
    }
    return Value();
}

}  // namespace

void set_server(std::optional<Server> server) { state().server = std::move(server); }
void set_install_handler(std::function<void(const Value&)> handler) { state().install_handler = std::move(handler); }
void set_os_name(std::function<std::string()> os_name) { state().os_name = std::move(os_name); }

OverlayPtr get() { return built().overlay; }
void open() { get()->open(); }
layout::flex::FlexPtr pack_list() { return built().list; }
layout::scroll::ScrollPtr pack_scroll() { return built().scroll; }
bool all_loaded() { return state().all_loaded; }
bool loading() { return state().loading; }
int chunk_number() { return state().chunk; }

async::promise filter(const std::string& text) {
    built();
    return search_changed(text);
}

async::promise load_chunk() {
    State& s = built();
    if (s.loading) return async::resolved({Value(false)});
    // Set before `run_load` starts, so that a call made while it runs is turned away with false.
    s.loading = true;
    async::promise p = run_load();
    s.current_load = p;
    return p;
}

async::promise start_download(const PackEntryPtr& entry) {
    State& s = built();
    // The copy keeps the entry alive across the waits below, when the caller's reference may no
    // longer be valid. The version, folder and id are copied for later use too.
    PackEntryPtr e = entry;
    const int version = version_of(e->record);
    const std::string folder = text_of(e->record, "folder_name");
    const std::string id = text_of(e->record, "id");
    if (s.ongoing.count({version, folder})) co_return Value();
    // Marked before the dependencies are walked: of two packs that list each other, the second
    // finds the first already here, so they don't start each other without end.
    s.ongoing.insert({version, folder});

    std::vector<async::promise> dependencies;
    const Value& ids = e->record.get(Value("dependency_ids"));
    if (ids.is_table()) {
        for (const Value& dep : ids.as_table().array) {
            if (!dep.is_string()) continue;
            auto it = s.entries_by_id.find(dep.as_string());
            // Only dependencies with a living entry in the browser are downloaded; ids not loaded
            // yet, or already gone from the list, are skipped.
            PackEntryPtr d = it == s.entries_by_id.end() ? nullptr : it->second.lock();
            if (!d) continue;
            // A dependency shared by several packs is started once, and the others wait on the
            // same promise.
            if (!d->download_promise) d->download_promise = start_download(d);
            dependencies.push_back(*d->download_promise);
        }
    }

    async::promise got = client().call("get", {Value(version), Value(folder)});
    async::Values result = co_await got;
    e->collapse->toggle(false);
    // A string from the client is an error message. The pack is unmarked so that it can be tried
    // again, and the bar is reset before the message is shown.
    if (!result.empty() && result[0].is_string()) {
        s.ongoing.erase({version, folder});
        // Percentages still queued must not fill the bar again.
        platform::get_channel(download::progress_channel(version, folder)).clear();
        e->progress->percentage = 0;
        dialog::alert(result[0].as_string());
        co_return Value();
    }

    logger()("Waiting for dependency packs...");
    // The pack's own files are fetched while its dependencies are being fetched. The wait comes
    // only here, so that they finish their own registration before this pack is looked up and
    // handed over.
    for (const async::promise& d : dependencies) {
        async::promise waiting = d;
        co_await waiting;
    }

    // The order matters: the index first hears that the version's folder changed (version 3 gives
    // "packs3"), then the register is requested, and only then is the mirror searched.
    async::promise changed = asset_system::index_proxy().call("changed", {Value("packs" + std::to_string(version))});
    co_await changed;
    async::promise registered = asset_system::request(Value(asset_system::loaders::pack::register_key), "pack.load_register");
    co_await registered;
    Value found = find_installed(version, id);
    if (found.is_nil()) {
        // A register built before the version folder existed does not watch it: rebuild it.
        async::promise reloaded = asset_system::index_proxy().call("reload", {Value(asset_system::loaders::pack::register_key)});
        co_await reloaded;
        found = find_installed(version, id);
    }
    if (found.is_nil()) {
        dialog::alert("Loading pack failed.");
        co_return Value();
    }
    // The handler gets the register's record, not the server's one kept in the entry.
    if (s.install_handler) s.install_handler(found);

    // Reached only when the pack was found, so an entry whose pack could not be loaded stays
    // listed. It has to leave both lists, or the next search would bring it back.
    outside_search(s, [&] {
        remove_from(*s.all_entries, e);
        remove_from(*s.list->elements, e);
    });
    relayout(s);
    s.ongoing.erase({version, folder});
    co_return Value();
}

}  // namespace qv::ui::overlay::packs
