/*
 * Keeps the table of assets, runs their loaders and works out what to load again when something
 * they used has changed. A request turns loader and arguments into an id, finds or makes the
 * record, and loads it if it has no value. While a loader runs, its asset is on top of the loading
 * stack, and nested requests and watches are noted on that asset. These links decide the order of
 * reloads and when an asset is no longer used. Values are scheduled for the mirrors load by load
 * and sent when the outermost operation ends.
 */
#include "asset_system/index.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "asset_system/file_monitor.hpp"
#include "asset_system/loader_list.hpp"
#include "asset_system/mirror_server.hpp"
#include "context.hpp"
#include "json_value.hpp"
#include "log.hpp"
#include "platform/timer.hpp"
#include "registry.hpp"
#include "threadify.hpp"

namespace qv::asset_system::index {

using platform::Table;

namespace {

struct LoaderEntry {
    LoaderFunction function;
    // The number of arguments that can enter an asset id, unless it is any_number_of_arguments.
    int parameter_count;
};
using Loaders = registry::Registry<LoaderEntry>;

const LoaderEntry& get_loader_function(const std::string& name, LoaderEntry& out) {
    auto entry = Loaders::instance().find(name);
    if (!entry) throw std::runtime_error("Could not find loader '" + name + "'");
    out = std::move(*entry);
    return out;
}

const log::Logger& logger() {
    static const log::Logger l("asset_system.index");
    return l;
}

// `ids` are the assets that watch the resource. The entry goes when the last of them leaves, and
// `remove` runs then.
struct WatchEntry {
    ResourceOperation remove;
    std::set<std::string> ids;
};

struct IndexState {
    std::map<std::string, AssetPtr> assets;
    std::map<std::string, AssetPtr> mirrored_assets;
    // Candidates for unloading, each with the number of passes of process_unused_assets it has
    // outlived.
    std::map<AssetPtr, int> unused_assets;
    std::map<std::string, WatchEntry> resource_watch_map;
    // The assets being loaded, outermost first. Empty means that the next request is a top-level
    // one.
    std::vector<AssetPtr> loading_stack;
    long load_call_count = 0;
    double start_time = 0;
    ThreadId calling_thread = 0;  // of the running top-level operation
    std::optional<threadify::ThreadProxy> file_monitor;
};

IndexState& state() { return local<IndexState>(); }

// ---------------------------------------------------------------------------------------------
// asset ids

// ---------------------------------------------------------------------------------------------
// statistics

void reset_stats() {
    auto& s = state();
    s.load_call_count = 0;
    s.start_time = platform::timer::now();
}

void print_stats(const std::string& text) {
    auto& s = state();
    // Nothing is logged when no loader ran, as for a request whose asset was already loaded.
    if (s.load_call_count > 0) logger()(stats_text(text, platform::timer::now() - s.start_time, s.load_call_count));
}

// ---------------------------------------------------------------------------------------------
// loading

AssetPtr find_asset(const std::string& id) {
    auto& a = state().assets;
    auto it = a.find(id);
    return it == a.end() ? nullptr : it->second;
}

void release_resource(const std::string& resource, const std::string& id) {
    auto& map = state().resource_watch_map;
    auto it = map.find(resource);
    if (it == map.end()) return;
    it->second.ids.erase(id);
    if (!it->second.ids.empty()) return;
    // Moved out because erasing the entry destroys it. The entry is gone before the operation
    // runs, so a failing one leaves no entry without ids behind.
    ResourceOperation remove = std::move(it->second.remove);
    map.erase(it);
    if (remove) {
        try {
            remove(resource);
        } catch (const std::exception& e) {
            // Logged and not passed on, since load_asset still has to relink dependencies and pop
            // its stack after this.
            logger()("Error releasing resource '" + resource + "':", e.what());
        }
    }
}

// Loads one asset, or empties it with `clear`, and brings its links up to date. The old resources
// and dependencies are set aside, the loader fills the lists anew through watch and request, and
// the difference between old and new is then applied.
void load_asset(const AssetPtr& asset, bool clear, std::optional<ThreadId> sync_target) {
    auto& s = state();
    s.loading_stack.push_back(asset);
    std::set<std::string> old_resources = std::move(asset->resources);
    std::vector<std::string> old_dependencies = std::move(asset->dependencies);
    asset->resources.clear();
    asset->dependencies.clear();

    // A loader's error is held until the end, so that links, stack and mirroring are settled in
    // any case. The asset keeps its former value then, as the value is assigned only on success.
    std::exception_ptr error;
    if (!clear) {
        try {
            Value v = asset->loader_function(asset->arguments);
            // False is stored as nil, which means not loaded, so the next request for the asset
            // runs the loader again.
            if (v.is_bool() && !v.as_bool()) v = Value();
            asset->value = std::move(v);
        } catch (...) {
            error = std::current_exception();
        }
    } else {
        asset->value = Value();
    }
    ++s.load_call_count;

    // Released only after the loader has run, so a resource that is watched before and after keeps
    // its watch without being removed and added again.
    for (const auto& r : old_resources) {
        if (!asset->resources.count(r)) release_resource(r, asset->id);
    }

    // Sets, because a loader may ask for the same asset twice. With old {a, b} and new {b, c}, a
    // loses its link to this asset, b is left alone and c gains one.
    std::set<std::string> old_set(old_dependencies.begin(), old_dependencies.end());
    std::set<std::string> new_set(asset->dependencies.begin(), asset->dependencies.end());
    for (const auto& id : old_set) {
        if (new_set.count(id)) continue;
        AssetPtr dep = find_asset(id);
        if (!dep) continue;
        dep->depended_on_by.erase(asset->id);
        // Without dependents and without a mirror key nothing holds the asset any more. It only
        // becomes a candidate here and keeps its value for now.
        if (dep->depended_on_by.empty() && !dep->key) s.unused_assets[dep] = 0;
    }
    for (const auto& id : new_set) {
        if (AssetPtr dep = find_asset(id)) dep->depended_on_by.insert(asset->id);
    }

    s.loading_stack.pop_back();
    if (asset->key) {
        // A load for a thread that does not follow the asset goes to those that do.
        if (sync_target && !asset->mirror_targets.count(*sync_target)) sync_target.reset();
        mirror_server::schedule_sync(asset, sync_target);
    }
    if (error) std::rethrow_exception(error);
}

// Completes a failed top-level operation: the threads still get what was scheduled for them.
[[noreturn]] void fail_top_level() {
    // Works only inside a catch block, where there is a current exception. It is taken first
    // because the mirroring below can fail too, and the caller must get the original error.
    std::exception_ptr error = std::current_exception();
    try {
        mirror_server::sync_pending_assets();
    } catch (const std::exception& e) {
        logger()("Error while mirroring after a failed operation:", e.what());
    }
    std::rethrow_exception(error);
}

void unload_record(const AssetPtr& asset) {
    auto& s = state();
    // No loader runs with `clear`, so the new lists stay empty: every resource is released and
    // every dependency unlinked, and those left without a user become candidates in turn.
    load_asset(asset, true, std::nullopt);
    auto it = s.assets.find(asset->id);
    if (it != s.assets.end() && it->second == asset) s.assets.erase(it);
    s.unused_assets.erase(asset);
}

void process_unused_assets() {
    auto& s = state();
    std::vector<AssetPtr> round;
    round.reserve(s.unused_assets.size());
    // The pass goes over a copy and looks each asset up again, because unloading erases entries
    // from the map and may add dependencies to it.
    for (const auto& [a, count] : s.unused_assets) round.push_back(a);
    for (const auto& a : round) {
        auto it = s.unused_assets.find(a);
        if (it == s.unused_assets.end()) continue;
        // In use again since it was entered, so it is no longer a candidate.
        if (!a->depended_on_by.empty() || a->key) {
            // An asset outlives as many passes as retain_unused_assets says and goes in the next.
            // With a limit of 2 the count rises to 1, then 2, and the third pass unloads it.
            s.unused_assets.erase(it);
        } else if (it->second >= retain_unused_assets) {
            s.unused_assets.erase(it);
            unload_record(a);
        } else {
            ++it->second;
        }
    }
}

// Starts at the first appearance of the id: with a, b and c on the stack, a request for b gives "b
// -> c -> b".
std::string cycle_text(const std::string& id) {
    std::string text;
    bool on = false;
    for (const auto& a : state().loading_stack) {
        if (a->id == id) on = true;
        if (on) text += a->id + " -> ";
    }
    return text + id;
}

// Serves both the worker's operation and, through local_request, the loaders themselves. Only the
// outermost call resets the statistics, sends to the mirrors and ages unused assets; a nested one
// leaves that to it.
AssetPtr request(const std::optional<std::string>& key, const std::string& loader_name, std::vector<Value> arguments) {
    auto& s = state();
    bool top = s.loading_stack.empty();
    if (top) reset_stats();
    std::string id = generate_asset_id(loader_name, arguments);
    // Must come before the lookup: an asset in its first load already has a record but no value,
    // so it would be loaded again inside itself without end.
    for (const auto& a : s.loading_stack) {
        if (a->id == id) throw std::runtime_error("dependency cycle between assets: " + cycle_text(id));
    }
    AssetPtr asset = find_asset(id);
    if (!asset) {
        LoaderEntry loader;
        get_loader_function(loader_name, loader);
        asset = std::make_shared<Asset>();
        asset->loader_function = loader.function;
        asset->arguments = std::move(arguments);
        asset->id = id;
        s.assets.emplace(id, asset);
    }
    if (key) {
        // An asset has one mirror key at most. One that was first loaded as a dependency may still
        // be given its key here.
        if (asset->key && *asset->key != *key) throw std::runtime_error("requested the same asset with a different key");
        if (!asset->key) {
            asset->key = key;
            s.mirrored_assets[*key] = asset;
        }
    }
    try {
        ThreadId caller = s.calling_thread;
        if (key) {
            bool follows = asset->mirror_targets.count(caller) != 0;
            // A follower that was left out of a send to another thread holds none: it is sent
            // the value again, so its mirror holds it before its request is answered.
            bool behind = false;
            if (follows && asset->last_mirror_targets) {
                auto f = asset->last_mirror_targets->find(caller);
                behind = f != asset->last_mirror_targets->end() && !f->second;
            }
            // An asset that already has its value is not loaded below, so this is what gets it to
            // the caller.
            if (!follows || behind) {
                asset->mirror_targets.insert(caller);
                mirror_server::schedule_sync(asset, caller);
            }
        }
        // Noted before the load, so that a dependency whose loader fails is linked all the same.
        // When it is reloaded later, the asset that asked for it follows.
        if (!top) s.loading_stack.back()->dependencies.push_back(id);
        if (asset->value.is_nil()) load_asset(asset, false, caller);
        if (top) {
            mirror_server::sync_pending_assets();
            print_stats("Processed request for '" + (key ? *key : id) + "'");
            process_unused_assets();
        }
    } catch (...) {
        // A nested failure passes through the loader that asked, and load_asset holds it until
        // that asset's links are settled.
        if (top) fail_top_level();
        throw;
    }
    return asset;
}

AssetPtr look_up(const std::string& id_or_key) {
    auto& s = state();
    // Mirror keys come first, so a key that reads like an asset id wins over that id.
    if (auto it = s.mirrored_assets.find(id_or_key); it != s.mirrored_assets.end()) return it->second;
    if (AssetPtr a = find_asset(id_or_key)) return a;
    throw std::runtime_error("no asset with the id or key '" + id_or_key + "'");
}

// Goes from the seeds to their dependents level by level and lists dependencies before the assets
// that use them.
std::vector<std::string> reload_traverse(const std::set<std::string>& seeds) {
    std::vector<std::string> plan;
    std::set<std::string> level = seeds;
    while (!level.empty()) {
        std::set<std::string> next;
        for (const auto& id : level) {
            if (AssetPtr a = find_asset(id)) next.insert(a->depended_on_by.begin(), a->depended_on_by.end());
            // An id met again moves to the end. If b uses a and c, and c uses a, the seed a gives
            // a, b, c after the second level; c then leads to b again, and the plan becomes a, c,
            // b.
            std::erase(plan, id);
            plan.push_back(id);
        }
        level = std::move(next);
    }
    return plan;
}

void load_plan(const std::vector<std::string>& plan) {
    for (const auto& id : plan) {
        // Each loader finds its dependencies already renewed, thanks to the order of the plan. The
        // first failure ends the plan, and the ids after it are not loaded.
        if (AssetPtr a = find_asset(id)) load_asset(a, false, std::nullopt);
    }
}

void reload(const std::string& id_or_key) {
    // Outside the try block: an unknown name fails before anything is loaded or scheduled.
    AssetPtr asset = look_up(id_or_key);
    reset_stats();
    try {
        load_plan(reload_traverse({asset->id}));
        mirror_server::sync_pending_assets();
    } catch (...) {
        fail_top_level();
    }
    print_stats("Reloaded '" + id_or_key + "'");
}

void changed(const std::vector<std::string>& resources) {
    auto& s = state();
    reset_stats();
    std::set<std::string> seeds;
    for (const auto& r : resources) {
        auto it = s.resource_watch_map.find(r);
        // A resource that no asset watches is passed over. Ids are gathered in a set, so an asset
        // that watches several of the resources is one seed.
        if (it != s.resource_watch_map.end()) seeds.insert(it->second.ids.begin(), it->second.ids.end());
    }
    try {
        load_plan(reload_traverse(seeds));
        mirror_server::sync_pending_assets();
    } catch (...) {
        fail_top_level();
    }
    print_stats("Processed resource changes");
    process_unused_assets();
}

void prefix_changed(const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& [r, entry] : state().resource_watch_map) {
        // Plain text comparison, not by folder: "assets/font" also takes "assets/fonts.txt", and
        // an empty prefix takes everything.
        if (r.compare(0, prefix.size(), prefix) == 0) found.push_back(r);
    }
    // The names are gathered first because the reloads add and remove entries of the map walked
    // above.
    changed(found);
}

void unload(const std::string& id_or_key) {
    auto& s = state();
    AssetPtr asset = look_up(id_or_key);
    // Checked before anything is changed, so a refused unload leaves the asset as it was.
    if (!asset->depended_on_by.empty()) {
        std::string list;
        for (const auto& d : asset->depended_on_by) list += (list.empty() ? "" : ", ") + d;
        throw std::runtime_error("can't unload asset " + id_or_key + ", it is still depended on by " + list);
    }
    try {
        unload_record(asset);
        if (asset->key) {
            s.mirrored_assets.erase(*asset->key);
            // Emptying the record has scheduled its nil value for the threads that follow it, so
            // the send comes before the list of followers is cleared.
            mirror_server::sync_pending_assets();
            asset->mirror_targets.clear();
        }
    } catch (...) {
        fail_top_level();
    }
}

// Writes the graph around one asset as Graphviz text, upstream with `dependencies` and downstream
// without. Edges run from the dependency to its user in both cases. The name must be an asset id,
// as mirror keys are not looked up; an unknown one gives an empty graph.
std::string dependency_graph(const std::string& id, bool dependencies) {
    std::string out = "digraph {\ngraph [overlap=false]\nnode [shape=box]\n";
    std::map<std::string, int> numbers;
    auto number_of = [&](const std::string& node) {
        // The size is read before the insertion, so nodes are numbered from 1 in the order they
        // are first met.
        auto [it, inserted] = numbers.emplace(node, static_cast<int>(numbers.size()) + 1);
        if (inserted) out += std::to_string(it->second) + " [label=<" + node + ">]\n";
        return it->second;
    };
    auto edge = [&](const std::string& from, const std::string& to) {
        // Both numbers are taken before the edge is written, since a new node writes its label
        // line at that moment. For a used by b the lines are the label of 1, the label of 2, then
        // "1 -> 2".
        int a = number_of(from);
        int b = number_of(to);
        out += std::to_string(a) + " -> " + std::to_string(b) + "\n";
    };
    std::function<void(const std::string&, int)> walk = [&](const std::string& node, int depth) {
        AssetPtr a = find_asset(node);
        if (!a || depth > 10000) return;
        if (dependencies) {
            for (const auto& d : a->dependencies) {
                edge(d, node);
                walk(d, depth + 1);
            }
        } else {
            for (const auto& d : a->depended_on_by) {
                edge(node, d);
                walk(d, depth + 1);
            }
        }
    };
    walk(id, 0);
    return out + "}\n";
}

// ---------------------------------------------------------------------------------------------
// worker operations

std::string text_argument(const threadify::Args& a, std::size_t i, const char* what) {
    if (a.size() <= i || !a[i].is_string()) throw std::runtime_error(std::string("expected ") + what + " as text");
    return a[i].as_string();
}

threadify::Module make_module() {
    // Done while the module is being made, so the loaders are known before the first request is
    // handled.
    loader_list::register_all();
    threadify::Module m;
    m.operations["request"] = [](threadify::Args a) {
        std::optional<std::string> key;
        // With a nil key the asset is loaded but is not put under a mirror key by this request.
        if (!a.empty() && !a[0].is_nil()) key = text_argument(a, 0, "a mirror key");
        std::string loader = text_argument(a, 1, "a loader name");
        // The loader name was required at position 1, so there are at least two arguments and this
        // start is within range.
        std::vector<Value> arguments(a.begin() + 2, a.end());
        // Noted before the request runs, which makes this thread a follower of the asset.
        state().calling_thread = threadify::calling_thread_id();
        request(key, loader, std::move(arguments));
        // The answer carries no value; the asset reaches the caller through its mirror.
        return Value();
    };
    m.operations["reload"] = [](threadify::Args a) {
        state().calling_thread = threadify::calling_thread_id();
        reload(text_argument(a, 0, "an asset id or key"));
        return Value();
    };
    m.operations["changed"] = [](threadify::Args a) {
        state().calling_thread = threadify::calling_thread_id();
        std::vector<std::string> resources;
        for (const auto& v : a) {
            if (v.is_string()) resources.push_back(v.as_string());
        }
        changed(resources);
        return Value();
    };
    m.operations["prefix_changed"] = [](threadify::Args a) {
        state().calling_thread = threadify::calling_thread_id();
        prefix_changed(text_argument(a, 0, "a resource prefix"));
        return Value();
    };
    m.operations["unload"] = [](threadify::Args a) {
        state().calling_thread = threadify::calling_thread_id();
        unload(text_argument(a, 0, "an asset id or key"));
        return Value();
    };
    m.operations["get_dependency_graph"] = [](threadify::Args a) {
        std::string id = a.empty() ? std::string() : argument_text(a[0]);
        bool flag = a.size() > 1 && a[1].truthy();
        return Value(dependency_graph(id, flag));
    };
    // Between commands: the answers of the workers the index calls itself.
    m.update_loop = [] { threadify::update(); };
    return m;
}

}  // namespace

void register_loader(const std::string& name, int parameter_count, LoaderFunction loader) {
    // A record copies the function when it is made, so registering a name again does not alter
    // assets that exist already.
    Loaders::instance().set(name, LoaderEntry{std::move(loader), parameter_count});
}

void define() { threadify::define(module_name, make_module); }

Value local_request(const std::string& loader_name, std::vector<Value> arguments) {
    // No state, or an empty stack, means that no loader is running here, and there would be no
    // asset to link the dependency to.
    auto* s = Context::current().find<IndexState>();
    if (!s || s->loading_stack.empty()) throw std::runtime_error("local_request outside of asset loader");
    return request(std::nullopt, loader_name, std::move(arguments))->value;
}

void watch(const std::string& resource, ResourceOperation add, ResourceOperation remove) {
    auto* s = Context::current().find<IndexState>();
    if (!s || s->loading_stack.empty()) throw std::runtime_error("cannot register resource watcher outside of asset loader");
    // The asset whose loader is running now, which is the innermost one.
    const AssetPtr& asset = s->loading_stack.back();
    asset->resources.insert(resource);
    auto it = s->resource_watch_map.find(resource);
    if (it != s->resource_watch_map.end()) {
        // Already watched: the asset only joins, and the operations given with this call are not
        // used. `add` thus runs for the first asset and the stored `remove` after the last.
        it->second.ids.insert(asset->id);
        return;
    }
    s->resource_watch_map.emplace(resource, WatchEntry{std::move(remove), {asset->id}});
    if (add) add(resource);
}

void watch_file(const std::string& path) {
    auto* s = Context::current().find<IndexState>();
    if (!s || s->loading_stack.empty()) throw std::runtime_error("cannot register resource watcher outside of asset loader");
    if (!s->file_monitor) {
        file_monitor::define();
        s->file_monitor = threadify::require(file_monitor::module_name, true);
    }
    // Copied into both operations, because the one for removal is kept in the watch map long after
    // this call has returned.
    threadify::ThreadProxy monitor = *s->file_monitor;
    watch(
        path, [monitor](const std::string& p) { monitor.send("add", {Value(p)}); },
        [monitor](const std::string& p) { monitor.send("remove", {Value(p)}); });
}

std::string generate_asset_id(const std::string& loader_name, const std::vector<Value>& arguments) {
    LoaderEntry loader;
    get_loader_function(loader_name, loader);
    // Trailing nils and surplus arguments are left out, so that calls which differ only in these
    // share one asset. For a loader "image" with two parameters, {"a.png", "b", "c", nil} goes
    // from 4 to 3 to 2 arguments and gives "image(a.png,b)".
    std::size_t n = arguments.size();
    while (n > 0 && arguments[n - 1].is_nil()) --n;
    if (loader.parameter_count != any_number_of_arguments) n = std::min<std::size_t>(n, static_cast<std::size_t>(loader.parameter_count));
    std::string id = loader_name + "(";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) id += ',';
        id += argument_text(arguments[i]);
    }
    return id + ")";
}

std::string argument_text(const Value& argument) {
    switch (argument.type()) {
        case Value::Type::table:
            try {
                return json_value::write(argument);
            } catch (const json_value::Error&) {
                throw std::runtime_error("table nested too deeply to be part of an asset id");
            }
        case Value::Type::number: return log::format_number(argument.as_number());
        // Text goes in as it stands, without quotes.
        case Value::Type::string: return argument.as_string();
        default: return log::to_text(argument);
    }
}

std::string stats_text(const std::string& text, double seconds, long count) {
    char buf[64];
    // For 0.5 seconds and 2 calls this adds " in 0.500000s with 2 loader calls."; with 1 call the
    // plural s is left out.
    std::snprintf(buf, sizeof buf, " in %fs with %ld loader call%s.", seconds, count, count > 1 ? "s" : "");
    return text + buf;
}

}  // namespace qv::asset_system::index
