#include "server/game21/migrate.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

#include "asset_system/loaders/compat.hpp"
#include "async.hpp"
#include "compat/numeric.hpp"
#include "game_handler.hpp"
#include "log.hpp"
#include "msgpack.hpp"
#include "platform/crypto.hpp"
#include "platform/data.hpp"
#include "platform/events.hpp"
#include "platform/filesystem.hpp"
#include "platform/sqlite.hpp"
#include "server/database_thread.hpp"
#include "server/peer_text.hpp"
#include "server/settings.hpp"
#include "threadify.hpp"

namespace qv::server::game21::migrate {

using platform::Value;
namespace sqlite = platform::sqlite;
namespace crypto = platform::crypto;
using Database = qv::server::database_thread::Database;

namespace {

// Argon2id takes its memory per hash: a few at once is what makes a large import take minutes.
constexpr unsigned max_hashers = 8;
const std::string hasher_prefix = "compat.game21.server.migrate.hasher.";

unsigned hasher_count() { return std::clamp(std::thread::hardware_concurrency(), 1u, max_hashers); }

std::vector<threadify::ThreadProxy> start_hashers() {
    std::vector<threadify::ThreadProxy> proxies;
    for (unsigned i = 1; i <= hasher_count(); ++i) {
        std::string name = hasher_prefix + std::to_string(i);
        threadify::define(name, [] {
            threadify::Module m;
            // A failure comes back as a value: a raised error would be logged with its arguments,
            // which are password hashes.
            m.operations["hash"] = [](threadify::Args a) -> Value {
                Value r = Value::table();
                try {
                    crypto::PasswordCost cost{static_cast<std::uint64_t>(a.at(1).as_number()),
                                              static_cast<std::size_t>(a.at(2).as_number())};
                    r.as_table().push_back(Value(true));
                    r.as_table().push_back(Value(crypto::password_hash(a.at(0).as_string(), cost)));
                } catch (const std::exception& e) {
                    r = Value::table();
                    r.as_table().push_back(Value(false));
                    r.as_table().push_back(Value(std::string(e.what())));
                }
                return r;
            };
            return m;
        });
        proxies.push_back(threadify::require(name));
    }
    return proxies;
}

std::string native_path_of(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    return platform::fs::save_directory() + "/" + path;
}

void check_interrupt() {
    if (platform::events::interrupt_pending())
        throw std::runtime_error("The migration was interrupted; what was copied so far stays");
}

struct LegacyUser {
    std::string steam_id, name, password_hash;
};

// Registers a batch of users in order; their hashes are made in parallel first.
void register_batch(Database& db, const std::vector<LegacyUser>& batch, const std::vector<threadify::ThreadProxy>& hashers,
                    const crypto::PasswordCost& cost) {
    std::vector<std::optional<async::promise>> hashes(batch.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (db.user_exists_by_steam_id(batch[i].steam_id)) continue;
        auto p = hashers[next++ % hashers.size()].call(
            "hash", {Value(batch[i].password_hash), Value(static_cast<double>(cost.ops)),
                     Value(static_cast<double>(cost.memory))});
        p.err([](const async::Values&) {});
        hashes[i] = p;
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (!hashes[i]) continue;
        check_interrupt();
        async::busy_await(*hashes[i]);
        const async::Values& v = hashes[i]->result();
        if (!hashes[i]->resolved() || v.empty() || !v[0].is_table() || v[0].as_table().array.size() < 2)
            throw std::runtime_error("password hashing failed for the user '" + qv::server::peer_text(batch[i].steam_id) + "'");
        const auto& answer = v[0].as_table().array;
        if (!answer[0].truthy()) throw std::runtime_error("password hashing failed: " + answer[1].as_string());
        // A legacy table may hold one steam id twice: the first row wins.
        if (db.user_exists_by_steam_id(batch[i].steam_id)) continue;
        db.register_user(batch[i].name, batch[i].steam_id, answer[1].as_string());
    }
}

void migrate_users(sqlite::Database& legacy, Database& db) {
    auto hashers = start_hashers();
    crypto::PasswordCost cost = qv::server::settings::password_cost();
    const std::size_t batch_size = 4 * hashers.size();
    auto st = legacy.prepare("SELECT steamId, name, hex(passwordHash) FROM users");
    std::vector<LegacyUser> batch;
    for (;;) {
        check_interrupt();
        bool more = st.step();
        if (more) batch.push_back({st.text(0), st.text(1), platform::data::hex_decode(st.text(2))});
        if (batch.size() == batch_size || (!more && !batch.empty())) {
            register_batch(db, batch, hashers, cost);
            batch.clear();
        }
        if (!more) break;
    }
}

void migrate_scores(sqlite::Database& legacy, Database& db, const std::map<std::string, Target>& validators) {
    using log::format_number;
    using qv::server::peer_text;
    auto st = legacy.prepare("SELECT userSteamId, levelValidator, value, timestamp FROM scores");
    while (st.step()) {
        check_interrupt();
        std::string steam_id = st.text(0);
        std::string validator = st.text(1);
        double value = st.number(2);
        std::optional<double> timestamp;
        if (!st.is_null(3)) timestamp = st.number(3);
        auto it = validators.find(validator);
        if (it == validators.end()) {
            log::print("Missing '" + peer_text(validator) + "' for migration");
            continue;
        }
        const Target& t = it->second;
        log::print(peer_text(t.pack), peer_text(t.level), format_number(t.difficulty_mult), format_number(value),
                   peer_text(steam_id), timestamp ? format_number(*timestamp) : std::string("nil"));
        Database::Score s;
        s.time = value;
        s.steam_id = steam_id;
        s.pack = t.pack;
        s.level = t.level;
        s.level_settings = level_options(t.difficulty_mult);
        s.score = value;
        s.timestamp = timestamp;
        db.save_score(s);
    }
}

}  // namespace

std::map<std::string, Target> validator_map(const std::vector<game_handler::data::PackPtr>& packs) {
    std::map<std::string, Target> map;
    for (const auto& pack : packs) {
        if (!pack || pack->game_version != 21) continue;
        for (const auto& level : pack->levels) {
            if (!level.options.is_table()) continue;
            const Value& mults = level.options.get(Value("difficulty_mult"));
            if (!mults.is_table()) continue;
            for (const Value& m : mults.as_table().array) {
                if (!m.is_number()) continue;
                double mult = m.as_number();
                map[asset_system::loaders::compat::level_validator(pack->id, level.id, mult)] = {pack->id, level.id, mult};
            }
        }
    }
    return map;
}

std::string level_options(double difficulty_mult) {
    Value options = Value::table();
    options.set(Value("difficulty_mult"), Value(compat::numeric::float_round(difficulty_mult)));
    return msgpack::encode(options);
}

void run(const std::string& path) {
    std::string native = native_path_of(path);
    // Opening read-only never creates the file; this says plainly what is wrong first.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(native, ec))
        throw std::runtime_error("No legacy database at '" + native + "' to migrate");
    sqlite::Database legacy(native, sqlite::Mode::read_only);

    game_handler::load();
    async::busy_await(game_handler::init());
    std::map<std::string, Target> validators = validator_map(game_handler::get_packs());

    Database db;
    db.open();
    migrate_users(legacy, db);
    migrate_scores(legacy, db, validators);
    legacy.close();
    db.close();
}

}  // namespace qv::server::game21::migrate
