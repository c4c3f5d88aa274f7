// Main-thread tasks: work that only the main thread may do (GPU objects), sent by loaders in the
// index thread and served by the main thread in its frames and waits. A task is a list whose
// first element names a registered operation; its answer is {true, results...} or
// {false, error text}.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/value.hpp"

namespace qv::asset_system::loaders::utils {

using platform::Value;
using Values = std::vector<Value>;

inline constexpr const char* tasks_channel = "asset_loading_main_thread_tasks_cmd";
inline constexpr const char* answers_channel = "asset_loading_main_thread_tasks_out";

using MainThreadOperation = std::function<Values(const Values& arguments)>;
// Makes an operation available to tasks (a later registration replaces one of the same name).
void register_main_thread_operation(const std::string& name, MainThreadOperation operation);

// In the index thread: runs the operation on the main thread and returns its results, waiting
// without time-out. Raises the operation's error when it failed there.
Values run_on_main(const std::string& operation, Values arguments);

// In the main thread: serves one waiting task (no wait); with `all`, serves tasks until none
// arrives within 0.1 s. Returns the number of tasks served.
int run_main_thread_task(bool all = false);

}  // namespace qv::asset_system::loaders::utils
