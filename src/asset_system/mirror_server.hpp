// The index side of the asset mirrors: sends each changed keyed asset to the threads that
// requested it (the whole value the first time, a difference of tables afterwards) and waits
// until each of them has taken its message. Index thread only.
#pragma once

#include <optional>
#include <string>

#include "asset_system/asset.hpp"

namespace qv::asset_system::mirror_server {

// Marks the asset to be sent at the next sync: to `thread` alone, or with none to all its mirror
// targets. A later call for the same asset replaces the thread (none included).
void schedule_sync(const AssetPtr& asset, std::optional<ThreadId> thread);
// Sends every pending asset, one after the other, each time waiting (without time-out) until
// every receiving thread has taken its message. Threads that have ended stop being targets.
void sync_pending_assets();
// Forgets pending syncs (a test that replaces the index state).
void reset();

// The channel a thread takes its notifications from.
std::string update_channel(ThreadId thread);
// The channel on which a thread whose mirror client ends reports its id.
inline constexpr const char* ended_threads_channel = "asset_index_ended_threads";

// True once the thread's mirror client has reported that it ended.
bool thread_ended(ThreadId thread);

}  // namespace qv::asset_system::mirror_server
