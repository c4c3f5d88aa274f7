#include "server/game.hpp"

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

}  // namespace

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
    platform::get_channel(commands_channel).push(list({Value("set_render_top_scores"), Value(render_top_scores)}));
}

void verify_replay_and_save_score(const std::string& compressed_replay, double real_time, const std::string& steam_id) {
    auto& ch = platform::get_channel(commands_channel);
    ch.push(list({Value("verify_replay"), Value(compressed_replay), Value(real_time), Value(steam_id)}));
    logger()("Pushed verify command, " + std::to_string(ch.count()) + " queued.");
}

}  // namespace qv::server::game
