#include "server/game.hpp"

#include <map>
#include <mutex>

#include "log.hpp"
#include "platform/channel.hpp"

namespace qv::server::game {

using platform::Value;

namespace {

const log::Logger& logger() {
    static const log::Logger l("server.game");
    return l;
}

// Shared by every thread that queues or verifies; changed only with the status channel held,
// so the count and the channel's boolean always agree with the queue.
struct Pending {
    std::size_t commands = 0;
    std::uint64_t bytes = 0;
    std::map<std::string, std::size_t> per_steam_id;
    Limits limits;
};
Pending& pending_state() {
    static Pending* p = new Pending;
    return *p;
}

// Code registered at start-up, shared by the threads that start servers.
struct Starter {
    std::mutex mutex;
    std::function<void()> start;
};
Starter& starter() {
    static Starter* s = new Starter;
    return *s;
}

Value list(std::initializer_list<Value> items) {
    Value t = Value::table();
    for (const auto& v : items) t.as_table().push_back(v);
    return t;
}

bool is_verify(const Value& command) {
    if (!command.is_table()) return false;
    const auto& a = command.as_table().array;
    return a.size() >= 4 && a[0].is_string() && a[0].as_string() == "verify_replay" && a[1].is_string() &&
           a[3].is_string();
}

// Channels live as long as the process: looked up once, not through the registry's lock on
// every command of every verification thread.
platform::Channel& commands() {
    static platform::Channel& c = platform::get_channel(commands_channel);
    return c;
}
platform::Channel& status() {
    static platform::Channel& c = platform::get_channel(status_channel);
    return c;
}

void set_status(platform::Channel& status, bool busy) {
    status.clear();
    status.push(Value(busy));
}

}  // namespace

void set_limits(Limits limits) {
    status().perform_atomic([&](platform::Channel&) { pending_state().limits = limits; });
}

Limits limits() {
    return status().perform_atomic([](platform::Channel&) { return pending_state().limits; });
}

void set_thread_starter(std::function<void()> start) {
    std::lock_guard lock(starter().mutex);
    starter().start = std::move(start);
}

void init(bool render_top_scores) {
    std::function<void()> start;
    {
        std::lock_guard lock(starter().mutex);
        start = starter().start;
    }
    if (start) start();
    else logger()("Replay verification is not available in this build; uploaded replays stay queued.");
    push_command(list({Value("set_render_top_scores"), Value(render_top_scores)}));
}

void push_command(const Value& command) {
    status().perform_atomic([&](platform::Channel& status) {
        Pending& p = pending_state();
        commands().push(command);
        ++p.commands;
        if (is_verify(command)) {
            const auto& a = command.as_table().array;
            p.bytes += a[1].as_string().size();
            ++p.per_steam_id[a[3].as_string()];
        }
        set_status(status, true);
    });
}

bool verify_replay_and_save_score(const std::string& compressed_replay, double real_time, const std::string& steam_id) {
    std::string refused;
    std::size_t queued = 0;
    status().perform_atomic([&](platform::Channel&) {
        Pending& p = pending_state();
        auto it = p.per_steam_id.find(steam_id);
        if (it != p.per_steam_id.end() && it->second >= p.limits.queued_per_steam_id) {
            refused = std::to_string(it->second) + " uploads of this player are waiting already";
        } else if (p.bytes + compressed_replay.size() > p.limits.queued_bytes) {
            refused = "the queued uploads fill " + std::to_string(p.bytes) + " bytes already";
        } else {
            push_command(list({Value("verify_replay"), Value(compressed_replay), Value(real_time), Value(steam_id)}));
            queued = commands().count();
        }
    });
    if (!refused.empty()) {
        logger()("Dropped the upload of " + steam_id + ": " + refused + ".");
        return false;
    }
    logger()("Pushed verify command, " + std::to_string(queued) + " queued.");
    return true;
}

void command_done(const Value& command) {
    status().perform_atomic([&](platform::Channel& status) {
        Pending& p = pending_state();
        if (p.commands > 0) --p.commands;
        if (is_verify(command)) {
            const auto& a = command.as_table().array;
            std::uint64_t size = a[1].as_string().size();
            p.bytes -= std::min(p.bytes, size);
            auto it = p.per_steam_id.find(a[3].as_string());
            if (it != p.per_steam_id.end() && --it->second == 0) p.per_steam_id.erase(it);
        }
        set_status(status, p.commands > 0);
    });
}

bool busy() {
    return status().perform_atomic([](platform::Channel&) { return pending_state().commands > 0; });
}

std::size_t pending() {
    return status().perform_atomic([](platform::Channel&) { return pending_state().commands; });
}

}  // namespace qv::server::game
