/*
 * Lets a loader in another thread have a registered operation run on the main thread.
 * `run_on_main` packs the operation's name and arguments into a list, hands it over on one channel
 * and waits on a second for the answer, which the main thread produces in `run_main_thread_task`.
 * Answers carry no mark of the task they belong to, so only one caller may be waiting at a time.
 * An exception in the operation travels back as text and is raised again in the caller.
 */
#include "asset_system/loaders/utils.hpp"

#include <map>
#include <stdexcept>

#include "platform/channel.hpp"
#include "platform/thread.hpp"
#include "registry.hpp"

namespace qv::asset_system::loaders::utils {

using platform::Channel;
using platform::get_channel;

namespace {

constexpr double wait_for_all = 0.1;

using Operations = registry::Registry<MainThreadOperation>;

MainThreadOperation find_operation(const std::string& name) {
    auto operation = Operations::instance().find(name);
    if (!operation) throw std::runtime_error("unknown main thread task '" + name + "'");
    return std::move(*operation);
}

Value run_task(const Value& task) {
    Value answer = Value::table();
    auto& out = answer.as_table().array;
    try {
        // Checked inside the try block so that a malformed task is answered too, instead of
        // throwing in the main thread.
        if (!task.is_table() || task.as_table().array.empty() || !task.as_table().array[0].is_string()) {
            throw std::runtime_error("malformed main thread task");
        }
        const auto& a = task.as_table().array;
        Values args(a.begin() + 1, a.end());
        Values results = find_operation(a[0].as_string())(args);
        out.emplace_back(true);
        for (auto& r : results) out.push_back(std::move(r));
    } catch (const std::exception& e) {
        // The loader that waits for this answer raises the error instead of waiting for ever.
        out.clear();
        out.emplace_back(false);
        out.emplace_back(std::string(e.what()));
    }
    return answer;
}

}  // namespace

void register_main_thread_operation(const std::string& name, MainThreadOperation operation) {
    Operations::instance().set(name, std::move(operation));
}

Values run_on_main(const std::string& operation, Values arguments) {
    Value task = Value::table();
    auto& t = task.as_table().array;
    t.emplace_back(operation);
    for (auto& a : arguments) t.push_back(std::move(a));
    Value answer;
    // On the main thread the task runs directly: waiting on the channel would block the only
    // thread that serves it.
    if (platform::is_main_thread()) {
        answer = run_task(task);
    } else {
        get_channel(tasks_channel).supply(task);
        answer = *get_channel(answers_channel).demand();
    }
    if (!answer.is_table() || answer.as_table().array.empty()) throw std::runtime_error("malformed answer of main thread task '" + operation + "'");
    const auto& a = answer.as_table().array;
    if (!a[0].truthy()) throw std::runtime_error(a.size() > 1 && a[1].is_string() ? a[1].as_string() : "main thread task '" + operation + "' failed");
    return Values(a.begin() + 1, a.end());
}

int run_main_thread_task(bool all) {
    Channel& tasks = get_channel(tasks_channel);
    Channel& answers = get_channel(answers_channel);
    int served = 0;
    for (;;) {
        std::optional<Value> task = all ? tasks.demand(wait_for_all) : tasks.pop();
        if (!task) return served;
        Value answer = run_task(*task);
        ++served;
        // With `all`, the answer is handed over with a limited wait, so a caller that has gone
        // cannot hold the main thread for ever.
        if (all) answers.supply(answer, wait_for_all);
        else answers.push(answer);
        if (!all) return served;
    }
}

}  // namespace qv::asset_system::loaders::utils
