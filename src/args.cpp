/*
 * Carries the command line from the program's arguments to whichever thread asks about it. On the
 * main thread, parse builds an Args and set_main stores it twice: as it is in that thread's State,
 * and flattened to a table on a channel. Another thread's first get peeks at that table, rebuilds
 * the Args and caches it in its own State, so later calls no longer touch the channel. The two
 * window questions look at the cached copy first, then the channel, and ask the window itself only
 * when neither has anything.
 */
#include "args.hpp"

#include <CLI/CLI.hpp>

#include <sstream>

#include "context.hpp"
#include "platform/channel.hpp"
#include "platform/window.hpp"

namespace qv::args {

using platform::Table;
using platform::Value;

namespace {

constexpr const char* channel_name = "command_line_arguments";

// Empty until set_main or a successful get has run on this thread.
struct State {
    std::optional<Args> args;
};

// An absent option travels as an empty Value, and text_opt turns whatever is not a string back
// into nullopt, so the two undo each other.
Value opt_text(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }
std::optional<std::string> text_opt(const Value& v) {
    if (v.is_string()) return v.as_string();
    return std::nullopt;
}

}  // namespace

// The keys must match those in from_value: a field added to only one of the two is lost on its way
// to the other threads.
Value Args::to_value() const {
    Value t = Value::table();
    t.set("replay_file", opt_text(replay_file));
    t.set("replay_viewer", replay_viewer);
    t.set("headless", headless);
    t.set("server", server);
    t.set("render", render);
    t.set("web", web);
    t.set("migrate", opt_text(migrate));
    // An array of two-element arrays, which keeps the command-line order and repeated versions:
    // one mount of 21 from "packs" becomes {{"21", "packs"}}.
    Value mounts = Value::table();
    for (const auto& [version, path] : mount_pack_folder) {
        Value pair = Value::table();
        pair.as_table().push_back(version);
        pair.as_table().push_back(path);
        mounts.as_table().push_back(pair);
    }
    t.set("mount_pack_folder", mounts);
    t.set("extract_working_replays", extract_working_replays);
    t.set("is_main_headless", is_main_headless);
    return t;
}

Args Args::from_value(const Value& v) {
    Args a;
    a.replay_file = text_opt(v.get("replay_file"));
    a.replay_viewer = v.get("replay_viewer").truthy();
    a.headless = v.get("headless").truthy();
    a.server = v.get("server").truthy();
    a.render = v.get("render").truthy();
    a.web = v.get("web").truthy();
    a.migrate = text_opt(v.get("migrate"));
    const Value& mounts = v.get("mount_pack_folder");
    if (mounts.is_table()) {
        for (const auto& p : mounts.as_table().array) {
            // Array positions count from 1 here, so 1.0 is the version pushed first in to_value
            // and 2.0 the path.
            a.mount_pack_folder.emplace_back(p.get(1.0).as_string(), p.get(2.0).as_string());
        }
    }
    a.extract_working_replays = v.get("extract_working_replays").truthy();
    a.is_main_headless = v.get("is_main_headless").truthy();
    return a;
}

void apply_headless_rules(Args& a) {
    // Only ever raises the flag, so an explicit --headless stays. --server alone gives true, while
    // --server with --render leaves the flag as it was given.
    if ((a.server && !a.render) || a.migrate || a.extract_working_replays) a.headless = true;
    // Has to follow the line above. The copy keeps the main thread's answer when get later
    // overwrites `headless` in another thread.
    a.is_main_headless = a.headless;
}

ParseResult parse(const std::vector<std::string>& arguments) {
    CLI::App app{"Quorvane", "qvane"};
    Args a;
    std::string replay_file, migrate;
    std::vector<std::pair<std::string, std::string>> mounts;

    app.add_option("replay_file", replay_file, "Path to replay file.");
    app.add_flag("--replay-viewer", a.replay_viewer,
                 "Close the game after replay has finished. Only does anything if a replay file is given.");
    app.add_flag("--headless", a.headless, "Run the game in headless mode.");
    app.add_flag("--server", a.server, "Start the game server.");
    app.add_flag("--render", a.render,
                 "Render a video of the given replay. Also enables server side replay rendering for #1 scores.");
    app.add_flag("--web", a.web, "Enables the web api.");
    app.add_option("--migrate", migrate, "Steam version server database to migrate to new format.")
        ->type_name("<path>");
    // May be repeated, each use taking exactly one pair. In "--mount-pack-folder 21 packs run" the
    // last word is therefore left for the positional replay_file.
    app.add_option("--mount-pack-folder", mounts,
                   "Mount a different pack folder/archive into the game. All packs in the folder/archive must have the "
                   "same game version.")
        ->type_name("<192|20|21> <path>")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    app.add_flag("--extract-working-replays", a.extract_working_replays,
                 "Extracts all replays from submitted scores that are working.");

    ParseResult r;
    // CLI11 takes the arguments in reverse order.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        // Asking for help arrives here too, as CLI11 throws for it. exit sorts the text into the
        // two streams and gives the code; `args` stays empty, which tells the caller not to go on.
        std::ostringstream out, err;
        r.exit_code = app.exit(e, out, err);
        r.out = out.str();
        r.err = err.str();
        return r;
    }
    // The local strings are empty when an option is missing, so the count decides whether the
    // optional is filled.
    if (app.count("replay_file")) a.replay_file = replay_file;
    if (app.count("--migrate")) a.migrate = migrate;
    a.mount_pack_folder = std::move(mounts);
    // Needs `migrate` already filled in, since the rules test it.
    apply_headless_rules(a);
    r.args = std::move(a);
    return r;
}

void set_main(const Args& a) {
    auto& ch = platform::get_channel(channel_name);
    // Clearing and pushing are one atomic step, so a thread peeking meanwhile does not find the
    // channel empty, and only the newest table stays on it.
    ch.perform_atomic([&](platform::Channel& c) {
        c.clear();
        c.push(a.to_value());
        return 0;
    });
    local<State>().args = a;
}

// The copy is made once: a later set_main on another thread does not change what this thread
// already holds.
const Args& get() {
    auto& s = local<State>();
    if (!s.args) {
        auto v = platform::get_channel(channel_name).peek();
        if (!v) throw Error("args has to be included in main thread before usage in other threads");
        Args a = Args::from_value(*v);
        a.headless = true;
        s.args = std::move(a);
    }
    return *s.args;
}

bool headless() {
    auto& s = local<State>();
    if (s.args) return s.args->headless;
    // Peeking first keeps get from throwing. Nothing is cached on this path, so the answer can
    // change once the command line is published.
    if (!platform::get_channel(channel_name).peek()) return !platform::window::is_open();
    return get().headless;
}

bool main_headless() {
    auto& s = local<State>();
    if (s.args) return s.args->is_main_headless;
    std::optional<platform::Value> v = platform::get_channel(channel_name).peek();
    if (!v) return !platform::window::is_open();
    // Decodes the table without caching it, so this repeats on each call until get has filled the
    // State.
    return Args::from_value(*v).is_main_headless;
}

}  // namespace qv::args
