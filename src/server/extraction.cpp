#include "server/extraction.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "log.hpp"
#include "platform/channel.hpp"
#include "platform/filesystem.hpp"
#include "server/database.hpp"
#include "server/database_thread.hpp"
#include "server/game.hpp"
#include "server/game_thread.hpp"

namespace qv::server::extraction {

namespace fs = platform::fs;
using platform::Value;

namespace {

const log::Logger& logger() {
    static const log::Logger l("main");
    return l;
}

// A stored name becomes a path only when it is plain hexadecimal (a migrated database is
// outside input).
bool plain_hex(const std::string& name) {
    return !name.empty() && name.size() <= 128 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

Value command(std::initializer_list<Value> items) {
    Value t = Value::table();
    for (const auto& v : items) t.as_table().push_back(v);
    return t;
}

}  // namespace

int run() {
    database::set_identity(0);
    database::init();
    std::vector<std::shared_ptr<platform::Thread>> threads;
    for (int i = 1; i <= thread_count; ++i) threads.push_back(game_thread::start("server.game_thread." + std::to_string(i)));
    if (!fs::is_directory(working_folder)) fs::create_directory(working_folder);

    Value scores = database::execute("get_all_scores")[0];
    const auto& rows = scores.as_table().array;
    struct Pending {
        std::size_t id;
        std::string name;
    };
    std::vector<Pending> pending;
    std::size_t worked = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Value& hash = rows[i].get(Value("replay_hash"));
        if (!hash.is_string() || !plain_hex(hash.as_string())) {
            logger()("Skipping score " + std::to_string(i) + ": its replay name is not a plain hash.");
            continue;
        }
        const std::string& name = hash.as_string();
        if (fs::is_file(working_folder + name)) {
            ++worked;
            continue;
        }
        auto bytes = fs::try_read(database_thread::replay_path(name));
        if (!bytes) {
            logger()("Skipping score " + std::to_string(i) + ": its replay file is missing.");
            continue;
        }
        const Value& time = rows[i].get(Value("time"));
        platform::get_channel("verification_results_" + std::to_string(i)).clear();
        server::game::push_command(command({Value("verify_replay"), Value(*bytes), Value(time.is_number() ? time.as_number() : 0),
                                            Value("0"), Value(static_cast<double>(i))}));
        pending.push_back({i, name});
    }
    for (const auto& p : pending) {
        auto verdict = platform::get_channel("verification_results_" + std::to_string(p.id)).demand(verdict_timeout);
        if (!verdict) {
            logger()("No verdict for score " + std::to_string(p.id) + " within 60 s.");
            continue;
        }
        if (!verdict->truthy()) continue;
        if (auto bytes = fs::try_read(database_thread::replay_path(p.name))) {
            fs::write(working_folder + p.name, *bytes);
            ++worked;
        }
    }
    logger()("Done verifying. " + std::to_string(worked) + " / " + std::to_string(rows.size()) + " scores worked.");
    for (int i = 0; i < thread_count; ++i) server::game::push_command(command({Value("stop")}));
    for (auto& t : threads) {
        t->wait();
        t->join_ended();
    }
    return 0;
}

}  // namespace qv::server::extraction
