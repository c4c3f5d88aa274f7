// The thread side of the asset mirrors: the thread's `mirror` (mirror key -> value), kept equal
// to the index's assets by the notifications that `update` takes from this thread's channel,
// and the listeners that code of this thread registers on a key or on a table inside a
// mirrored value. Everything here belongs to the calling thread.
//
//     auto cb = mirror_client::make_callback([](const Value& v) { ... });
//     mirror_client::listen(Value("pack_level_data"), cb);      // every change of the key
//     mirror_client::assign_asset_to_listener(cb, style_table);  // follows one table instead
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "asset_system/asset.hpp"

namespace qv::asset_system::mirror_client {

// A listener callback; callbacks are told apart by identity (the pointer).
using Callback = std::shared_ptr<const std::function<void(const Value&)>>;
Callback make_callback(std::function<void(const Value&)> f);

// Takes up the client in this thread (idempotent): opens its update channel. When the thread's
// state ends, the index is told, so that it stops sending to (and waiting for) this thread.
void load();
bool loaded();

// The thread's mirror, a table from mirror key to value.
Value& mirror();

// Applies one waiting notification without waiting; with `all`, applies notifications until
// none arrives within `timeout` seconds.
void update(bool all = false, double timeout = 1);

// `target`: a mirror key (text) or a table of a mirrored value.
void listen_once(const Value& target, const Callback& callback);
void listen(const Value& target, const Callback& callback);
void disable_listener(const Value& target, const Callback& callback);
// Makes the callback follow the target (a key, a table, or nil for nothing), replacing what it
// followed before.
void assign_asset_to_listener(const Callback& callback, const Value& target);

// Bytes of notification payloads this thread has taken (`approximate_size`); for benchmarks.
std::uint64_t bytes_received();
// A rough size of a value in bytes: its texts and numbers, 16 per table entry.
std::uint64_t approximate_size(const Value& v);

}  // namespace qv::asset_system::mirror_client
