// The pack download worker: lists the packs the ranking server offers that are not installed,
// fetches preview records of packs, and downloads packs (one download thread per archive, see
// ui/overlay/packs/download). It runs in a worker thread of its own; every other thread calls it
// through the proxy:
//
//     auto packs = download_thread::require();
//     packs.call("set_server", {"127.0.0.1", 8003, 8001});
//     packs.call("get_pack_list", {1, 50});        // records, true at the end, nil on failure
//     packs.call("get_preview_data", {21, "folder"});  // level id -> preview record, or nil
//     packs.call("get", {21, "folder"});            // nil when installed, else the error text
//
// All requests go over HTTPS with the certificate verified. Answers are outside input: bodies
// are capped in size and nesting, and pack records without a text `id`, a text `folder_name` or
// a whole-number `game_version` are left out with a log line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/value.hpp"
#include "threadify.hpp"

namespace qv::ui::overlay::packs::download_thread {

using platform::Value;

inline constexpr const char* module_name = "ui.overlay.packs.download_thread";
inline constexpr std::size_t max_body_size = 16u << 20;
inline constexpr int max_json_depth = 32;

// Makes the worker module known to the process (idempotent) and gives a proxy to it.
void define();
threadify::ThreadProxy require();

// A JSON answer's body as a value: nothing when it is empty, starts with neither "{" nor "[",
// is nested deeper than max_json_depth or does not decode.
std::optional<Value> decode_body(std::string_view body);

// Whether a pack record of an answer can be used; empty when it can, else why not.
std::string record_fault(const Value& record);

// How long to wait before asking again after `failures` failed list requests in a row: 1 s,
// doubling, at most 30 s.
double retry_delay(int failures);

}  // namespace qv::ui::overlay::packs::download_thread
