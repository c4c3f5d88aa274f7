/*
 * Runs the worker that plays submitted replays through the game and decides whether their scores
 * are saved. A thread made by start enters run, which calls prepare once and then run_once until a
 * stop command arrives; run_once applies mirror updates, takes a command and passes it to
 * run_command. verify_replay does the main work and ends in the database, in the failed folder or,
 * for a test, on a result channel. The options and the thread list are shared between threads
 * under one mutex, while the logger, replay path and render flag sit in State.
 */
#include "server/game_thread.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "args.hpp"
#include "asset_system/mirror_client.hpp"
#include "async.hpp"
#include "compat/numeric.hpp"
#include "context.hpp"
#include "game_handler.hpp"
#include "log.hpp"
#include "msgpack.hpp"
#include "platform/channel.hpp"
#include "platform/filesystem.hpp"
#include "platform/timer.hpp"
#include "server/database.hpp"
#include "server/database_thread.hpp"
#include "server/game.hpp"

namespace qv::server::game_thread {

namespace gh = game_handler;
namespace fs = platform::fs;
using Values = std::vector<Value>;

namespace {

struct State {
    std::optional<log::Logger> logger;
    bool prepared = false;
    bool render_top_scores = false;
    std::string replay_path = database_thread::replay_folder;
};
State& state() { return local<State>(); }

const log::Logger& logger() {
    // Falls back to the module name when something logs before prepare has set the thread's own
    // name.
    auto& l = state().logger;
    if (!l) l.emplace(module_name);
    return *l;
}

struct Shared {
    std::mutex mutex;
    Options options;
    std::vector<std::shared_ptr<platform::Thread>> threads;
};
Shared& shared() {
    // Allocated and not deleted, so no destructor runs at process exit while a thread may still be
    // using it.
    static Shared* s = new Shared;
    return *s;
}

std::string num(double d) { return log::format_number(d); }

std::string error_text(const async::promise& p) {
    const Values& v = p.result();
    if (v.empty()) return "nil";
    return v[0].is_string() ? v[0].as_string() : log::to_text(v[0]);
}

void await_or_throw(async::promise p) {
    p.err([](const Values&) {});
    async::busy_await(p);
    if (!p.resolved()) throw std::runtime_error(error_text(p));
}

bool announce_new_scores() {
    // An explicit option wins. Otherwise the published command line decides through its web flag,
    // and if nothing has been published the answer is no.
    if (auto o = options().announce_new_scores) return *o;
    if (auto published = platform::get_channel("command_line_arguments").peek())
        return args::Args::from_value(*published).web;
    return false;
}

// Only digits reach a file name from an upload's steam id.
std::string decimal_or_zero(const std::string& id) {
    if (id.empty() || id.size() > 20 || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return "0";
    return id;
}

std::string test_channel(const Value& test_id) {
    return results_prefix + (test_id.is_string() ? test_id.as_string() : log::to_text(test_id));
}

// The level settings key as the ranking database stores it: difficulty_mult in single precision.
std::string settings_key(const Value& level_settings) {
    // Settings without a numeric difficulty_mult count as difficulty 1.
    double mult = 1;
    if (level_settings.is_table()) {
        const Value& m = level_settings.get(Value("difficulty_mult"));
        if (m.is_number()) mult = m.as_number();
    }
    // Only this one setting enters the key. handle_leaderboard in packet_handler.cpp encodes the
    // same table for its lookup, so a change here must be made there too or saved scores will not
    // be found.
    Value key = Value::table();
    key.set(Value("difficulty_mult"), Value(compat::numeric::float_round(mult)));
    return msgpack::encode(key);
}

// The hash itself when free, else the hash followed by the smallest free n.
std::string free_replay_name(const std::string& hash) {
    // Replays are grouped in folders named by the first two characters of the hash. For "ab12" the
    // names tried in "ab/" are "ab12", "ab120", "ab121" and so on.
    std::string dir = state().replay_path + hash.substr(0, 2) + "/";
    if (!fs::exists(dir + hash)) return hash;
    for (std::uint64_t n = 0;; ++n) {
        std::string name = hash + std::to_string(n);
        if (!fs::exists(dir + name)) return name;
    }
}

// Keeps the failed replays within their limits, the oldest removed first.
void trim_failed_replays(std::uint64_t incoming) {
    Options o = options();
    struct Entry {
        std::int64_t modtime;
        std::string name;
        std::int64_t size;
    };
    std::vector<Entry> entries;
    std::uint64_t total = 0;
    for (const auto& name : fs::list(failed_folder)) {
        auto i = fs::info(std::string(failed_folder) + name);
        if (!i || i->type != fs::FileType::file) continue;
        entries.push_back({i->modtime, name, i->size});
        total += static_cast<std::uint64_t>(std::max<std::int64_t>(0, i->size));
    }
    // Equal modification times are ordered by name, so the removal order does not depend on how
    // the folder was listed.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.modtime != b.modtime ? a.modtime < b.modtime : a.name < b.name; });
    std::size_t first = 0;
    while (first < entries.size() &&
           (entries.size() - first + 1 > o.failed_replays_max_files || total + incoming > o.failed_replays_max_bytes)) {
        fs::remove(std::string(failed_folder) + entries[first].name);
        // total is unsigned, so the subtraction is capped to keep it from wrapping below zero.
        total -= std::min<std::uint64_t>(total, static_cast<std::uint64_t>(std::max<std::int64_t>(0, entries[first].size)));
        ++first;
    }
    if (first > 0) logger()("Removed " + std::to_string(first) + " old failed replays to stay within the limits.");
}

Value record_of(double position, double score, const std::string& name, const std::string& user_name,
                const Value& level_settings, const std::string& level, const std::string& pack) {
    Value r = Value::table();
    r.set(Value("position"), Value(position));
    r.set(Value("value"), Value(score));
    r.set(Value("replay_hash"), Value(name));
    r.set(Value("user_name"), Value(user_name));
    // This is the moment the record is built, not a time read back from the database.
    r.set(Value("timestamp"), Value(static_cast<double>(std::time(nullptr))));
    r.set(Value("level_options"), level_settings);
    r.set(Value("level"), Value(level));
    r.set(Value("pack"), Value(pack));
    return r;
}

}  // namespace

void set_options(Options o) {
    std::lock_guard lock(shared().mutex);
    shared().options = std::move(o);
}

Options options() {
    std::lock_guard lock(shared().mutex);
    // Returns a copy made under the lock, so callers can read it while another thread sets new
    // options.
    return shared().options;
}

void install() {
    server::game::set_thread_starter([] { start(module_name); });
}

std::shared_ptr<platform::Thread> start(const std::string& log_name) {
    auto thread = platform::Thread::create(log_name, [](std::vector<Value> args) {
        run(!args.empty() && args[0].is_string() ? args[0].as_string() : std::string(module_name));
    });
    {
        // The handle is recorded before the thread starts, and the list keeps a reference to it
        // even if the caller drops the returned pointer.
        std::lock_guard lock(shared().mutex);
        shared().threads.push_back(thread);
    }
    thread->start({Value(log_name), Value(true)});
    return thread;
}

// Must run on the worker before any command. The logger comes first so that later messages carry
// this thread's name, and the game is loaded before it is initialised. If a step throws, run ends
// without entering its loop.
void prepare(const std::string& log_name) {
    State& s = state();
    s.logger.emplace(log_name);
    gh::load();
    await_or_throw(gh::init());
    database::set_identity(2);
    Values path = database::execute("get_replay_path");
    // Without a string answer the default folder set in State stays in use.
    if (!path.empty() && path[0].is_string()) s.replay_path = path[0].as_string();
    if (!fs::is_directory(failed_folder)) fs::create_directory(failed_folder);
    s.prepared = true;
}

void set_render_top_scores(bool on) { state().render_top_scores = on; }

// Plays the replay to the player's death and accepts it if the claimed score fits the score
// reached and the measured real time fits the game time. With a test id the verdict is only pushed
// to the test's channel, and nothing is saved.
void verify_replay(const std::string& compressed, double real_time, const std::string& steam_id, const Value& test_id) {
    const double started = platform::timer::now();
    auto replay = std::make_shared<gh::replay::Replay>(gh::replay::Replay::new_from_data(compressed));
    double S = replay->score;
    const bool v21 = replay->game_version == 21;
    const bool testing = !test_id.is_nil();

    await_or_throw(gh::replay_start(replay));

    // Game time and score at the moment the recorded input ran out. They stay empty when the
    // player dies before that.
    std::optional<double> E_t, E_c;
    bool exceeded = false;
    const double tickrate = gh::get_tickrate();
    auto seconds_mod_10 = [&] { return std::fmod(std::floor(platform::timer::now() - started), 10.0); };
    double last_a = seconds_mod_10();
    try {
        // The callback is asked repeatedly during the run, and returning true ends it before a
        // death.
        gh::run_until_death([&] {
            double a = seconds_mod_10();
            double timed = gh::get_timed_score();
            // The clock value runs from 0 to 9, so it normally moves by 1 and jumps by 9 when it
            // wraps. That makes this true about once every ten seconds, which keeps the progress
            // lines few.
            if (std::fabs(a - last_a) > 2) {
                if (E_t) {
                    logger()("Verifying replay of '" + replay->level_id + "' beyond replay length: " + num(timed - *E_t) +
                             "s/60s");
                } else {
                    double length = static_cast<double>(replay->input_tick_length);
                    logger()("Verifying replay of '" + replay->level_id + "' progress: " +
                             num(100 * tickrate * timed / length) + "%");
                }
            }
            last_a = a;
            // Taken once, at the first check after the input ends, so time survived beyond the
            // recording does not count in the comparison.
            if (!E_t && gh::is_replay_done()) {
                E_t = timed;
                gh::Score sc = gh::get_score();
                E_c = sc.score;
                if (v21 && sc.custom.value_or(false)) E_c = gh::get_compat_custom_score().value_or(0);
            }
            // Past the end of the input by a minute, or past what the real time could ever pass:
            // written so that a time that is not a number stops the run too.
            if ((E_t && !(timed - *E_t <= seconds_after_input)) ||
                !(timed <= real_time + time_tolerance + seconds_after_input)) {
                logger()("exceeded max processing time");
                exceeded = true;
                return true;
            }
            return false;
        });
    } catch (...) {
        // Stops the game before passing the error on, because run_command catches it and this
        // thread goes on to the next command.
        gh::stop();
        throw;
    }

    if (exceeded) {
        gh::stop();
        logger()("no player death 60s after end of input data. discarding replay.");
        if (testing) platform::get_channel(test_channel(test_id)).push(Value(false));
        return;
    }

    gh::Score now = gh::get_score();
    double s = now.score;
    const bool custom = now.custom.value_or(false);
    // Uses the values from the end of the input if the run got that far, otherwise those at death.
    // s remains the final score, and it is s that gets saved.
    double C = E_c ? *E_c : (v21 && custom ? gh::get_compat_custom_score().value_or(0) : s);
    double T = E_t ? *E_t : gh::get_timed_score();
    if (v21 && custom) {
        // For these custom scores the claimed value is scaled by 60 before the comparison, so a
        // claim of 2.5 is checked as 150. When the compatibility score is 0, the claim stays
        // unscaled and is compared with get_score(true) instead.
        if (C != 0) S *= 60;
        else C = gh::get_score(true).score;
    }
    // Comes after the last score has been read from the game and before the slower file and
    // database work.
    gh::stop();

    std::string times = "compare score: " + num(C) + " timed score: " + num(T) + "s replay score: " + num(S) +
                        " save score: " + num(s) + " real time: " + num(real_time) + "s";
    logger()("Finished running replay on", replay->pack_id, replay->level_id);
    logger()("Times: " + times);

    bool verified = false;
    // Stated as "not within range" so that NaN on either side counts as a mismatch. With a
    // tolerance of 1, a C of 50 accepts claims above 49 and below 51.
    if (!(C - score_tolerance < S && S < C + score_tolerance)) {
        logger()("The replay's score of " + num(S) + " does not match the actual score of " + num(C));
    } else if (!(T - time_tolerance < real_time && real_time < T + time_tolerance)) {
        logger()("time between packets of " + num(real_time) + " does not match score of " + num(T));
    } else {
        verified = true;
    }

    if (testing) {
        platform::get_channel(test_channel(test_id)).push(Value(verified));
        return;
    }

    if (verified) {
        logger()("replay verified, score: " + num(s));
        // The hash and the compressed bytes come from one call, so the name and the contents that
        // are saved belong to the same data.
        auto hashed = replay->get_hash();
        std::string key = settings_key(replay->data.get(Value("level_settings")));
        std::string name = free_replay_name(hashed.hash);
        // The database writes the file before its row names it (creating the folder again when
        // its removal of the old replay left it empty).
        Values saved = database::execute(
            "save_score", {Value(real_time), Value(steam_id), Value(replay->pack_id), Value(replay->level_id), Value(key),
                           Value(s), Value(name), Value(), Value(hashed.compressed)});
        // If the database saved nothing, there is no position to ask for, nothing to announce and
        // nothing to render.
        if (saved.empty() || !saved[0].truthy()) return;
        logger()("Saved new score");
        Values position = database::execute(
            "get_score_position", {Value(replay->pack_id), Value(replay->level_id), Value(key), Value(steam_id), Value(false)});
        // An unknown position becomes 0, which cannot equal 1 below and so never queues a render.
        double pos = !position.empty() && position[0].is_number() ? position[0].as_number() : 0;
        if (announce_new_scores()) {
            Values user = database::execute("get_user_by_steam_id", {Value(steam_id)});
            std::string user_name = "deleted user";
            if (!user.empty() && user[0].is_table() && user[0].get(Value("username")).is_string())
                user_name = user[0].get(Value("username")).as_string();
            platform::get_channel(new_scores_channel)
                .push(record_of(pos, s, name, user_name, replay->data.get(Value("level_settings")), replay->level_id,
                                replay->pack_id));
        }
        if (state().render_top_scores && pos == 1) {
            auto& ch = platform::get_channel(render_channel);
            ch.push(Value(database_thread::replay_path(name)));
            logger()(std::to_string(ch.count()) + " replays queued for rendering.");
        }
        return;
    }

    logger()("Saving failed replay with real time.");
    // Makes the summary fit for a file name: "compare score: 12.5 timed score" becomes
    // "compare_score_12.5_timed_score".
    std::string suffix = times;
    std::replace(suffix.begin(), suffix.end(), ' ', '_');
    suffix.erase(std::remove(suffix.begin(), suffix.end(), ':'), suffix.end());
    std::string file = std::string(failed_folder) + num(platform::timer::now()) + "_steam_" + decimal_or_zero(steam_id) +
                       "_" + suffix;
    std::string bytes = replay->get_compressed();
    // Checked again because the folder may have been removed since prepare made it.
    if (!fs::is_directory(failed_folder)) fs::create_directory(failed_folder);
    trim_failed_replays(bytes.size());
    // A replay that is larger than the whole byte limit is not written at all.
    if (bytes.size() <= options().failed_replays_max_bytes) replay->save(file, bytes);
}

// Runs one command table of the form operation, then its arguments, with an optional test id in
// fifth place. Standard exceptions are logged and go no further, so a bad command does not end the
// thread.
void run_command(const Value& command) {
    const auto* items = command.is_table() ? &command.as_table().array : nullptr;
    // Read before the try block so that the handler can still answer a waiting test when the
    // command turns out to be malformed.
    const Value test_id = items && items->size() > 4 ? (*items)[4] : Value();
    try {
        if (!items || items->empty() || !(*items)[0].is_string()) throw std::runtime_error("malformed game command");
        const std::string& op = (*items)[0].as_string();
        auto at = [&](std::size_t i) -> const Value& {
            // Static because the lambda returns a reference, which must stay valid for an index
            // past the end.
            static const Value nil;
            return i < items->size() ? (*items)[i] : nil;
        };
        if (op == "verify_replay") {
            if (!at(1).is_string() || !at(2).is_number() || !at(3).is_string())
                throw std::runtime_error("malformed verify_replay command");
            verify_replay(at(1).as_string(), at(2).as_number(), at(3).as_string(), test_id);
        } else if (op == "set_render_top_scores") {
            set_render_top_scores(at(1).truthy());
        } else {
            throw std::runtime_error("attempt to call a nil value (field '" + op + "')");
        }
    } catch (const std::exception& e) {
        logger()(std::string("Error while verifying replay:\n") + e.what());
        if (!test_id.is_nil()) platform::get_channel(test_channel(test_id)).push(Value(false));
    }
}

// Handles at most one command and returns false only for "stop"; running out of time returns true
// so that the loop in run continues.
bool run_once(double timeout) {
    static platform::Channel& commands = platform::get_channel(server::game::commands_channel);
    // Waits on commands and mirror updates together, in short slices: an update is applied soon
    // after it arrives (the asset index never waits long on this thread) and always before the
    // command that follows it.
    const double end = platform::timer::now() + timeout;
    std::optional<Value> command;
    for (;;) {
        // Waits at most 0.05 s per slice and less near the end: with 0.02 s left it waits 0.02.
        // The lower bound of 0 lets a zero timeout still poll once.
        command = commands.demand(std::clamp(end - platform::timer::now(), 0.0, 0.05));
        if (asset_system::mirror_client::loaded()) asset_system::mirror_client::update(true, 0);
        if (command || !(platform::timer::now() < end)) break;
    }
    if (!command) return true;
    logger()("processing game command.", static_cast<double>(commands.count()), "left.");
    const auto* items = command->is_table() ? &command->as_table().array : nullptr;
    const bool is_stop = items && !items->empty() && (*items)[0].is_string() && (*items)[0].as_string() == "stop";
    if (!is_stop) run_command(*command);
    // Reported for every command taken, including "stop" and those whose error run_command has
    // caught.
    server::game::command_done(*command);
    logger()("done.");
    return !is_stop;
}

void run(const std::string& log_name) {
    prepare(log_name);
    while (run_once(1.0)) {
    }
    logger()("quitting");
}

}  // namespace qv::server::game_thread
