// The asset system as one thread sees it. `load` takes it up in the calling thread in one step:
// the asset index and the file monitor workers (started once per process), this thread's mirror
// client, the task channels, and the hooks through which every busy_await of this thread applies
// mirror updates (and, in the main thread, serves main-thread tasks).
//
//     asset_system::load();
//     async::busy_await(asset_system::request("imagine_font_40", "font", {"assets/font/imagine.ttf", 40}));
//     auto font = asset_system::mirror().get("imagine_font_40").handle_as<platform::font::Font>();
//
// The thread must keep applying its mirror updates while it runs (each frame, each wait), since
// the index waits for every thread it sends an asset to.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "async.hpp"
#include "platform/value.hpp"
#include "threadify.hpp"

namespace qv::asset_system {

using platform::Value;

// Takes up the asset system in this thread (idempotent).
void load();
bool loaded();

// The worker proxy of the asset index, the facade's `index` (loads the facade first).
const threadify::ThreadProxy& index_proxy();
// This thread's mirror: mirror key -> value (the mirror client's table).
Value& mirror();
// `request` of the index: the asset of the loader and arguments, placed in this thread's mirror
// under the key before the promise resolves.
async::promise request(const Value& key, const std::string& loader, std::vector<Value> arguments = {});

// Main thread: serves one waiting main-thread task; with `all`, tasks until none arrives within
// 0.1 s.
void run_main_thread_task(bool all = false);

void start_hot_reloading(std::optional<std::string> filter = std::nullopt);
void stop_hot_reloading();
bool is_hot_reloading();

}  // namespace qv::asset_system
