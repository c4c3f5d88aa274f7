/*
 * Gives each thread its own entrance to the asset system. The first call that needs it runs load,
 * which registers the loaders, obtains proxies for the index and the file monitor, and hooks
 * mirror updates into async. From then on requests are forwarded to the index proxy, and hot
 * reloading is switched by messages to the file monitor's proxy.
 */
#include "asset_system.hpp"

#include <stdexcept>

#include "asset_system/file_monitor.hpp"
#include "asset_system/index.hpp"
#include "asset_system/loader_list.hpp"
#include "asset_system/loaders/utils.hpp"
#include "asset_system/mirror_client.hpp"
#include "context.hpp"
#include "platform/channel.hpp"
#include "platform/image.hpp"
#include "platform/thread.hpp"

namespace qv::asset_system {

namespace {

// One per thread; both proxies are empty until load has filled them.
struct Facade {
    bool loaded = false;
    std::optional<threadify::ThreadProxy> index;
    std::optional<threadify::ThreadProxy> file_monitor;
    bool is_hot_reloading = false;
};

Facade& facade() { return local<Facade>(); }

}  // namespace

void load() {
    auto& f = facade();
    if (f.loaded) return;
    loader_list::register_all();
    index::define();
    file_monitor::define();
    // Both modules are defined before either is required.
    f.index = threadify::require(index::module_name);
    mirror_client::load();
    f.file_monitor = threadify::require(file_monitor::module_name, true);
    platform::get_channel(loaders::utils::tasks_channel);
    platform::get_channel(loaders::utils::answers_channel);
    auto& hooks = async::hooks();
    hooks.apply_mirror_update = [] { mirror_client::update(); };
    // Set on the main thread alone, because run_main_thread_task throws on any other.
    if (platform::is_main_thread()) hooks.serve_main_thread_task = [] { run_main_thread_task(false); };
    // Set last: if a step above throws, the next call starts the whole sequence again.
    f.loaded = true;
}

bool loaded() {
    // The thread may have no Facade yet, which counts as not loaded; asking does not trigger a
    // load.
    auto* f = Context::current().find<Facade>();
    return f && f->loaded;
}

const threadify::ThreadProxy& index_proxy() {
    load();
    return *facade().index;
}

Value& mirror() {
    load();
    return mirror_client::mirror();
}

// The index gets one flat list, key and loader first: key k, loader l and arguments 1, 2 are sent
// as k, l, 1, 2.
async::promise request(const Value& key, const std::string& loader, std::vector<Value> arguments) {
    threadify::Values args;
    args.reserve(arguments.size() + 2);
    args.push_back(key);
    args.emplace_back(loader);
    for (auto& a : arguments) args.push_back(std::move(a));
    return index_proxy().call("request", std::move(args));
}

void run_main_thread_task(bool all) {
    if (!platform::is_main_thread()) throw std::logic_error("main thread tasks are served by the main thread only");
    // Image garbage is collected on every call, ahead of the task.
    platform::image::collect_garbage();
    loaders::utils::run_main_thread_task(all);
}

void start_hot_reloading(std::optional<std::string> filter) {
    load();
    threadify::Values args;
    // Without a filter the list stays empty; no empty Value is sent in its place.
    if (filter) args.emplace_back(*filter);
    facade().file_monitor->send("start", std::move(args));
    // Belongs to this thread's Facade, so is_hot_reloading does not report a start made from
    // another thread.
    facade().is_hot_reloading = true;
}

void stop_hot_reloading() {
    load();
    facade().is_hot_reloading = false;
    facade().file_monitor->send("stop");
}

bool is_hot_reloading() {
    auto* f = Context::current().find<Facade>();
    return f && f->is_hot_reloading;
}

}  // namespace qv::asset_system
