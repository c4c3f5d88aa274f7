// The asset index: the one owner of every loaded asset of the process. It runs as the worker
// module "asset_system.index" in a thread of its own; other threads call it through the worker
// proxy of the facade (`asset_system::index()`), so each call returns a promise:
//
//     request (key or nil, loader name, arguments...)   -> nil; the value is in the caller's
//                                                           mirror under the key first
//     reload (asset id or key), changed (resource ids...), prefix_changed (text),
//     unload (asset id or key)                            -> nil
//     get_dependency_graph (asset id, direction flag)    -> DOT text
//
// An asset is made by a named loader from a list of arguments and cached under an id built from
// both ("font(assets/font/imagine.ttf,40)"). Loaders run in the index thread; while one runs it
// may use `local_request`, `watch` and `watch_file` below. Loaders are registered by name with
// their parameter count (see asset_system/loader_list for the list of loader modules).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "asset_system/asset.hpp"

namespace qv::asset_system::index {

inline constexpr const char* module_name = "asset_system.index";
inline constexpr int any_number_of_arguments = -1;
inline constexpr int retain_unused_assets = 2;

// Makes a loader known to every index of the process (a later registration replaces one of the
// same name). `parameter_count` may be any_number_of_arguments.
void register_loader(const std::string& name, int parameter_count, LoaderFunction loader);

// Makes the worker module known to the process (the facade calls it before requiring it).
void define();

// For loaders, in the index thread while a loader runs:
// The value of that asset (nil when its loader gave none), recorded as a dependency of the
// running loader's asset. It is the other asset's value itself, not a copy.
Value local_request(const std::string& loader_name, std::vector<Value> arguments);
// Records that the running loader read the resource. `add` is called when the first asset
// watches it, `remove` when the last stops.
using ResourceOperation = std::function<void(const std::string& resource)>;
void watch(const std::string& resource, ResourceOperation add = {}, ResourceOperation remove = {});
// `watch` of a path with the file monitor's `add` and `remove`.
void watch_file(const std::string& path);

// The id of an asset: "loader(arg1,arg2)"; raises "Could not find loader '<name>'".
std::string generate_asset_id(const std::string& loader_name, const std::vector<Value>& arguments);
// One argument as it stands in an asset id (tables as stable JSON text, numbers as %.14g).
std::string argument_text(const Value& argument);
// The statistics line's text: "<text> in <seconds>s with <n> loader call[s]."
std::string stats_text(const std::string& text, double seconds, long count);

}  // namespace qv::asset_system::index
