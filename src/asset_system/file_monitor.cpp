/*
 * Runs a worker that keeps a list of watched paths, asks a backend round after round which of them
 * changed, and sends those to the asset index. The operations, the update loop and the watching
 * coroutine share one WorkerState. A round blocks the worker while the backend waits, so after
 * each one the coroutine suspends on a promise that the update loop resolves, and commands get
 * their turn in between. An optional filter narrows what a round looks at, and a second list is
 * kept in step with the first for it.
 */
#include "asset_system/file_monitor.hpp"

#include <algorithm>
#include <stdexcept>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "asset_system/file_monitor/event_watcher.hpp"
#include "asset_system/file_monitor/poll_watcher.hpp"
#include "asset_system/index.hpp"
#include "async.hpp"
#include "log.hpp"
#include "threadify.hpp"

namespace qv::asset_system::file_monitor {

using platform::Value;

namespace {

const log::Logger& logger() {
    static const log::Logger l(module_name);
    return l;
}

// Takes out one occurrence only, so a path added twice is still listed after one removal; an
// absent path changes nothing.
void erase_first(std::vector<std::string>& list, const std::string& path) {
    auto it = std::find(list.begin(), list.end(), path);
    if (it != list.end()) list.erase(it);
}

}  // namespace

// Filters are the script runtime's search patterns: matched with its own string.find.
struct Monitor::Pattern {
    lua_State* L = nullptr;
    Pattern() {
        // A private Lua state that holds nothing but the string library, so a pattern can reach no
        // other script code or data.
        L = luaL_newstate();
        if (!L) throw std::runtime_error("cannot create a pattern matcher");
        lua_pushcfunction(L, luaopen_string);
        lua_pushstring(L, LUA_STRLIBNAME);
        lua_call(L, 1, 0);
    }
    ~Pattern() { lua_close(L); }
    // The position where the pattern first matches in the text (0: nowhere).
    int find(const std::string& text, const std::string& pattern) const {
        lua_getglobal(L, "string");
        lua_getfield(L, -1, "find");
        // Drops the string table from under the function. The call then uses up the function and
        // its two arguments and leaves one result or one message, so popping that leaves the stack
        // as it was found.
        lua_remove(L, -2);
        lua_pushlstring(L, text.data(), text.size());
        lua_pushlstring(L, pattern.data(), pattern.size());
        // A malformed pattern raises a Lua error; the protected call turns it into an exception
        // here.
        if (lua_pcall(L, 2, 1, 0) != 0) {
            std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "bad pattern";
            lua_pop(L, 1);
            throw std::runtime_error(msg);
        }
        // Positions count from 1 and no match gives nil, hence 0: "font" in "assets/font/a.ttf" is
        // found at 8.
        int pos = lua_isnumber(L, -1) ? static_cast<int>(lua_tointeger(L, -1)) : 0;
        lua_pop(L, 1);
        return pos;
    }
};

Monitor::Monitor(std::unique_ptr<Backend> backend) : backend_(std::move(backend)), pattern_(std::make_unique<Pattern>()) {}
// Defined here because destroying the unique_ptr needs the complete Pattern type, which the header
// only declares.
Monitor::~Monitor() = default;

// Only a match at position 1 counts: the filter "assets/font" takes "assets/font/a.ttf", while
// "font" is found at 8 and does not. Without a filter the answer is false, not true.
bool Monitor::matches(const std::string& path) const { return filter_ && pattern_->find(path, *filter_) == 1; }

void Monitor::add(const std::string& path) {
    file_list_.push_back(path);
    if (filter_ && matches(path)) filtered_list_.push_back(path);
}

void Monitor::remove(const std::string& path) {
    erase_first(file_list_, path);
    if (filter_ && matches(path)) erase_first(filtered_list_, path);
}

// Rebuilds the filtered list from the full one, in the same order. Without a filter it stays
// empty, since filtered_list() then hands out the full list.
void Monitor::set_filter(std::optional<std::string> filter) {
    if (filter) pattern_->find("", *filter);  // a malformed pattern fails here, before anything changes
    filter_ = std::move(filter);
    filtered_list_.clear();
    if (!filter_) return;
    for (const auto& p : file_list_) {
        if (matches(p)) filtered_list_.push_back(p);
    }
}

std::vector<std::string> Monitor::round() {
    // A copy: commands between rounds change the lists, never during one.
    std::vector<std::string> paths = filtered_list();
    return backend_->round(paths);
}

std::unique_ptr<Backend> choose_backend() {
    logger()("Checking hot reloading backends...");
    if (event_watcher::available()) {
        try {
            // An event watcher that throws while being made counts as unavailable, and the poll
            // watcher is used instead.
            auto b = std::make_unique<event_watcher::EventWatcher>();
            logger()(std::string("'") + event_watcher::module_name + "' is available.");
            return b;
        } catch (const std::exception&) {
        }
    }
    logger()(std::string("'") + event_watcher::module_name + "' is not available. Checking other backends...");
    logger()(std::string("'") + poll_watcher::module_name + "' is available.");
    return std::make_unique<poll_watcher::PollWatcher>();
}

namespace {

// `next_turn` holds the resolver of the promise the coroutine is waiting on and is empty
// otherwise; `index` is empty until the first change is found.
struct WorkerState {
    std::unique_ptr<Monitor> monitor;
    bool watching = false;
    std::optional<async::promise::Settle> next_turn;
    std::optional<threadify::ThreadProxy> index;
};

// Resolved by the worker's loop at its next pass; the round after it runs when no command is
// waiting.
async::promise next_turn(const std::shared_ptr<WorkerState>& st) {
    return async::promise([&](const async::promise::Settle& resolve, const async::promise::Settle&) { st->next_turn = resolve; });
}

// The state is taken by value so that the coroutine's own frame keeps it alive across the waits.
async::promise watch_loop(std::shared_ptr<WorkerState> st) {
    st->watching = true;
    // `stop` only clears the flag; the loop sees it here once it goes on after its wait.
    while (st->watching) {
        std::vector<std::string> changed = st->monitor->round();
        if (!changed.empty()) {
            std::string joined;
            for (const auto& p : changed) joined += (joined.empty() ? "" : ", ") + p;
            logger()("Files changed: " + joined);
            if (!st->index) {
                index::define();
                st->index = threadify::require(index::module_name);
            }
            // One message carries all paths of the round, so an asset that uses two of them is
            // loaded again once rather than twice.
            threadify::Values args;
            for (const auto& p : changed) args.emplace_back(p);
            // No answer is awaited: a failed reload is the index's to report, and watching goes on.
            st->index->send("changed", std::move(args));
        }
        co_await async::busy_await(next_turn(st), async::in_coroutine_loop);
    }
    co_return Value();
}

threadify::Module make_module() {
    auto st = std::make_shared<WorkerState>();
    st->monitor = std::make_unique<Monitor>(choose_backend());
    threadify::Module m;
    m.operations["add"] = [st](threadify::Args a) {
        if (!a.empty() && a[0].is_string()) st->monitor->add(a[0].as_string());
    };
    m.operations["remove"] = [st](threadify::Args a) {
        if (!a.empty() && a[0].is_string()) st->monitor->remove(a[0].as_string());
    };
    m.operations["start"] = [st](threadify::Args a) -> async::promise {
        std::optional<std::string> filter;
        if (!a.empty() && a[0].is_string()) filter = a[0].as_string();
        logger()("Start.");
        if (filter) logger()("Filter:", *filter);
        // Set before the check below, so a running loop is refiltered too, and a filter that is
        // refused starts no rounds. Without an argument the former filter is dropped.
        st->monitor->set_filter(filter);
        if (st->watching) return async::resolved();  // the running rounds take the new filter
        return watch_loop(st);
    };
    m.operations["stop"] = [st](threadify::Args) {
        logger()("Stop.");
        st->watching = false;
    };
    m.update_loop = [st] {
        if (st->next_turn) {
            // The slot is emptied before the call, because resolving may carry the coroutine
            // through a whole round to its next wait, which stores a new resolver here. Resetting
            // afterwards would lose that one and end the rounds.
            auto resolve = std::move(*st->next_turn);
            st->next_turn.reset();
            resolve({});
        }
    };
    return m;
}

}  // namespace

void define() { threadify::define(module_name, make_module); }

}  // namespace qv::asset_system::file_monitor
