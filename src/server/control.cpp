/*
 * Runs an admin console on a loopback port in its own thread, with one command per connection and
 * one client at a time. A connection is read up to its first line feed, the line is parsed and
 * run, the text printed meanwhile is gathered through the thread's log sink, and that text is sent
 * back before the connection closes. Socket waits are cut into short polls with pump between them,
 * so worker replies and mirror updates are still taken while a client is slow. Errors thrown by a
 * command become its output.
 */
#include "server/control.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "asset_system.hpp"
#include "asset_system/loaders/pack.hpp"
#include "asset_system/mirror_client.hpp"
#include "log.hpp"
#include "platform/channel.hpp"
#include "platform/events.hpp"
#include "platform/socket.hpp"
#include "platform/thread.hpp"
#include "platform/timer.hpp"
#include "server/database.hpp"
#include "server/peer_text.hpp"
#include "server/player_tracker.hpp"
#include "server/settings.hpp"
#include "threadify.hpp"

namespace qv::server::control {

namespace sock = platform::socket;
using platform::Value;
using Values = std::vector<Value>;

namespace {

constexpr int database_identity = 4;
constexpr const char* listen_address = "127.0.0.1";
// How long one wait lasts before the mirror and the worker replies are looked at again.
constexpr double poll_seconds = 0.01;

const log::Logger& logger() {
    static const log::Logger l("server.control");
    return l;
}

// One mirror update and one reply per worker module; a failure there must not end the console.
void pump() {
    try {
        threadify::update();
        asset_system::mirror_client::update();
    } catch (const std::exception& e) {
        logger()("Error while taking updates:", e.what());
    }
}

// The text of a rejection, without the traceback a worker's error carries.
std::string rejection_text(const async::promise& p) {
    // A rejection without values reads "nil", and a value that is no string is rendered as text.
    // Without a traceback find gives npos, and substr then keeps the whole text.
    const Values& v = p.result();
    std::string text = v.empty() ? std::string("nil") : v[0].is_string() ? v[0].as_string() : log::to_text(v[0]);
    return text.substr(0, text.find("\nstack traceback:"));
}

// Waits for a worker's answer, pumping; raises its failure's text.
Values wait_for(async::promise p) {
    // The handler ignores the failure because the throw below reports it to the caller.
    p.err([](const Values&) {});
    async::busy_await(p);
    if (!p.resolved()) throw std::runtime_error(rejection_text(p));
    return p.result();
}

// Control bytes in texts the console did not make itself (names, pack texts) become "\xNN".
std::string shown(std::string_view text) { return peer_text(text); }

// Columns that are not strings are rendered as text, so a numeric one can be printed too.
std::string field(const Value& row, const char* name) {
    const Value& v = row.get(Value(name));
    return v.is_string() ? v.as_string() : log::text_of(v);
}

void list_players() {
    // Unescaped, a line feed inside a name would show up as an extra player in the list.
    for (const auto& [name, steam_id] : player_tracker::get()) log::print(shown(steam_id) + " (" + shown(name) + ")");
}

void list_all_players() {
    Values v = database::execute("get_all_players");
    // An answer without a table prints nothing instead of failing; list_banned_players does the
    // same.
    if (v.empty() || !v[0].is_table()) return;
    for (const Value& row : v[0].as_table().array)
        log::print(shown(field(row, "steam_id")) + " (" + shown(field(row, "username")) + ")");
}

void list_banned_players() {
    Values v = database::execute("get_banned_players");
    if (v.empty() || !v[0].is_table()) return;
    for (const Value& row : v[0].as_table().array) log::print(shown(field(row, "steam_id")));
}

void list_packs() {
    namespace pack = asset_system::loaders::pack;
    // Waits first, because the loop reads the register from the mirror without asking for it
    // again. If loading fails, the throw ends the command and its text goes to the client.
    wait_for(asset_system::request(Value(pack::register_key), "pack.load_register"));
    for (const auto& p : pack::register_from_value(asset_system::mirror().get(Value(pack::register_key)))) {
        auto version = static_cast<long long>(p.game_version);
        std::string levels = std::to_string(p.level_count);
        // For these two versions the folder name serves as the id as well, so both are printed as
        // one field.
        if (version == 192 || version == 20) {
            log::print("game_version=" + std::to_string(version) + " folder/id=" + shown(p.folder_name) +
                       " name=" + shown(p.name) + " levels=" + levels);
        } else {
            log::print("game_version=" + std::to_string(version) + " folder=" + shown(p.folder_name) +
                       " id=" + shown(p.id) + " name=" + shown(p.name) + " levels=" + levels);
        }
    }
}

// Accepts the canonical spelling alone: "007" is refused and not stored as 7, so the database gets
// one spelling per id.
void ban(const std::string& text) {
    auto steam_id = canonical_steam_id(text);
    if (!steam_id) {
        log::print("invalid steam id '" + shown(text) +
                   "': expected a decimal number from 0 to 18446744073709551615, without sign or leading zeros");
        return;
    }
    database::execute("ban", {Value(*steam_id)});
}

void reload(const std::string& id, bool resource, bool recursive) {
    // recursive has an effect just together with resource; on its own it gives "reload", the same
    // as no flag.
    const char* operation = resource && recursive ? "prefix_changed" : resource ? "changed" : "reload";
    // Waiting lets a failure of the operation reach the client as the command's output.
    wait_for(asset_system::index_proxy().call(operation, {Value(id)}));
}

void inspect(const std::string& asset_id, bool reverse) {
    // The flag sent is the opposite of reverse: without --reverse the index is asked with true.
    Values v = wait_for(asset_system::index_proxy().call("get_dependency_graph", {Value(asset_id), Value(!reverse)}));
    std::string graph = v.empty() ? std::string() : log::text_of(v[0]);
    // Asset ids carry pack paths: keep the graph's own lines, escape every other control byte.
    std::string out;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = graph.find('\n', start);
        // "a", a line feed and "b" are escaped as two pieces, with the line feed put back between
        // them. The last piece has none after it and ends the loop; an empty graph gives one empty
        // piece.
        out += shown(std::string_view(graph).substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        out += '\n';
        start = end + 1;
    }
    log::print(out);
}

// A scheduled code waits in the channel, while an immediate exit posts the quit event that the
// main event loop turns into an exit code. A code that is no number stops a scheduled exit with a
// message, but an immediate exit then uses 0. Unscheduling does not look at the code.
void exit_command(const std::string& code, bool schedule, bool unschedule) {
    auto& channel = platform::get_channel(scheduled_exit_channel);
    if (unschedule) {
        channel.clear();
        return;
    }
    std::optional<double> number = exit_code_number(code);
    if (schedule) {
        if (!number) {
            log::print("exit code '" + shown(code) + "' is not a number: no exit was scheduled");
            return;
        }
        channel.push(Value(*number));
        return;
    }
    platform::events::push("quit", {Value(number.value_or(0))});
}

// ---------------------------------------------------------------------------------------------
// connections

// Sends what the command printed; gives up on a client that does not read it in time.
void send_output(sock::Connection& c, const std::string& out, double timeout) {
    std::size_t done = 0;
    double deadline = platform::timer::now() + timeout;
    while (done < out.size()) {
        std::size_t sent = 0;
        sock::Status s = c.send(std::string_view(out).substr(done), sent);
        // A non-blocking send may take just part of the text; done marks where the next round
        // continues.
        done += sent;
        if (done == out.size()) break;
        if (s == sock::Status::closed || s == sock::Status::failed) return;
        // The deadline covers the whole output and not each piece, so a client that reads slowly
        // holds up this thread for about timeout seconds at most.
        if (platform::timer::now() > deadline || platform::stop_requested()) return;
        std::vector<sock::PollItem> items{{c.native_handle(), false, true}};
        sock::poll(items, poll_seconds);
        pump();
    }
}

// The command line of the connection, or nothing when the client closed first, sent too much
// or took too long (then `refusal` says why).
std::optional<std::string> read_line(sock::Connection& c, double timeout, std::string& refusal) {
    std::string buffer;
    double deadline = platform::timer::now() + timeout;
    for (;;) {
        std::size_t lf = buffer.find('\n');
        // A line of exactly max_line_bytes before its line feed is still accepted. Bytes after the
        // line feed are dropped, so a second command on the same connection is not run.
        if (lf != std::string::npos && lf <= max_line_bytes) return buffer.substr(0, lf);
        if (buffer.size() > max_line_bytes) {
            refusal = "command line longer than " + std::to_string(max_line_bytes) + " bytes";
            return std::nullopt;
        }
        if (platform::timer::now() > deadline) {
            refusal = "no command line within " + log::format_number(timeout) + " seconds";
            return std::nullopt;
        }
        // refusal stays empty here, as it does when the client closes, so serve has nothing to
        // send back.
        if (platform::stop_requested()) return std::nullopt;
        std::vector<sock::PollItem> items{{c.native_handle()}};
        sock::poll(items, poll_seconds);
        pump();
        // The room asked for lets the buffer grow to one byte past the limit: a full line plus its
        // line feed. If that byte is no line feed, the length test refuses the line in the next
        // round. The size was tested above, so the subtraction gives at least 1.
        sock::Status s = c.receive(buffer, max_line_bytes + 1 - buffer.size());
        if (s == sock::Status::closed || s == sock::Status::failed) return std::nullopt;
    }
}

void serve(sock::Connection c) {
    c.set_non_blocking(true);
    double timeout = settings::console_timeout_seconds();
    std::string out;
    // The sink refers to the local out, so it has to be removed before this function returns. The
    // catch below keeps a command that throws from skipping that step.
    log::set_thread_sink([&out](const std::string& text) { out += text; });
    std::string refusal;
    std::optional<std::string> line = read_line(c, timeout, refusal);
    if (line) {
        // Lines may end in CR LF: read_line cuts at the line feed and leaves the carriage return
        // in the text.
        std::erase(*line, '\r');
        try {
            run_line(*line);
        } catch (const std::exception& e) {
            log::print(std::string(e.what()));
        }
    } else if (!refusal.empty()) {
        log::print(refusal);
    }
    // Removed before sending, because send_output pumps, and a message logged there could
    // otherwise be added to the text being sent.
    log::set_thread_sink({});
    send_output(c, out, timeout);
    c.close();
}

std::atomic<bool> started{false};

}  // namespace

// Runs of spaces count as one break: "  ban  12 " gives "ban" and "12". Quotes have no meaning, so
// an argument cannot hold a space, and a tab stays part of its word.
std::vector<std::string> split_words(std::string_view line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) words.emplace_back(line.substr(start, i - start));
    }
    return words;
}

std::optional<std::string> canonical_steam_id(std::string_view text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    // "0" itself passes; "00" and "007" do not.
    if (text.size() > 1 && text[0] == '0') return std::nullopt;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return std::nullopt;
    }
    // Both texts have 20 digits here, so comparing them as text orders them as numbers, with no
    // conversion that could overflow. 18446744073709551616 is refused.
    if (text.size() == 20 && text > std::string_view("18446744073709551615")) return std::nullopt;
    return std::string(text);
}

std::optional<double> exit_code_number(std::string_view text) {
    // strtod skips leading white space, so it has to be refused here.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
    // strtod also reads "inf" and "nan", which are no codes.
    for (char ch : text) {
        // Hex digits, x and p may pass, which keeps hexadecimal forms: "0x10" and "0x1p4" both
        // give 16. The e of "1e2" is a hex digit too. "inf" is stopped at its i and "nan" at its
        // n.
        if (std::isalpha(static_cast<unsigned char>(ch)) && !std::isxdigit(static_cast<unsigned char>(ch)) &&
            ch != 'x' && ch != 'X' && ch != 'p' && ch != 'P')
            return std::nullopt;
    }
    std::string s(text);
    char* end = nullptr;
    errno = 0;
    double d = std::strtod(s.c_str(), &end);
    // The whole text must be used up, which refuses "12ab". "1e999" overflows to infinity and
    // fails the second test.
    if (end != s.c_str() + s.size() || !std::isfinite(d)) return std::nullopt;
    return d;
}

// Builds a new parser for each line, so no option value carries over from an earlier command. The
// variables bound to options are filled by app.parse and must live until then. No command runs
// during parsing; the dispatch at the end starts once the whole line has been accepted.
void run_line(const std::string& line) {
    CLI::App app{"Server commands", ""};
    app.require_subcommand(1);

    CLI::App* list = app.add_subcommand("list", "list online, registered or banned players, or packs");
    list->require_subcommand(1);
    CLI::App* players = list->add_subcommand("players", "online players");
    CLI::App* all_players = list->add_subcommand("all_players", "registered players");
    CLI::App* banned_players = list->add_subcommand("banned_players", "banned players");
    CLI::App* packs = list->add_subcommand("packs", "installed packs");

    std::string steam_id;
    CLI::App* ban_command = app.add_subcommand("ban", "ban a player");
    ban_command->add_option("steam_id", steam_id, "steam id of the player")->required();

    std::string reload_id;
    bool resource = false, recursive = false;
    CLI::App* reload_command = app.add_subcommand("reload", "reload an asset or resource");
    reload_command->add_option("id", reload_id, "asset or resource id")->required();
    reload_command->add_flag("--resource", resource, "indicates that the id argument is a resource id");
    reload_command->add_flag("--recursive", recursive, "reload all resource ids starting with the id argument");

    std::string asset_id;
    bool reverse = false;
    CLI::App* inspect_command =
        app.add_subcommand("inspect-asset-dependencies", "print the dependency graph of an asset");
    inspect_command->add_option("asset_id", asset_id, "asset id")->required();
    inspect_command->add_flag("--reverse", reverse, "what depends on the asset instead");

    std::string code = "0";
    bool schedule = false, unschedule = false;
    CLI::App* exit_cmd = app.add_subcommand("exit", "end the server");
    exit_cmd->add_option("code", code, "exit code")->capture_default_str();
    CLI::Option* schedule_flag = exit_cmd->add_flag("--schedule", schedule, "schedules exit until nothing is happening");
    CLI::Option* unschedule_flag = exit_cmd->add_flag("--unschedule", unschedule, "unschedules pending exit");
    // Giving both flags is a parse error, so exit_command never gets the two together.
    schedule_flag->excludes(unschedule_flag);

    std::vector<std::string> words = split_words(line);
    std::reverse(words.begin(), words.end());  // the parser takes them last first
    try {
        app.parse(words);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports a request for help as a ParseError too, with exit code 0.
        if (e.get_exit_code() == 0) {
            // Help: shown to the client, nothing runs.
            std::ostringstream out, err;
            app.exit(e, out, err);
            std::string text = out.str() + err.str();
            if (!text.empty() && text.back() == '\n') text.pop_back();
            log::print(text);
            return;
        }
        log::print("invalid command '" + line + "': " + e.what());
        return;
    }

    // require_subcommand(1) makes the parser insist on exactly one command, so one of these
    // branches applies; the same holds for the kinds of list.
    if (list->parsed()) {
        if (players->parsed()) list_players();
        else if (all_players->parsed()) list_all_players();
        else if (banned_players->parsed()) list_banned_players();
        else if (packs->parsed()) list_packs();
    } else if (ban_command->parsed()) {
        ban(steam_id);
    } else if (reload_command->parsed()) {
        reload(reload_id, resource, recursive);
    } else if (inspect_command->parsed()) {
        inspect(asset_id, reverse);
    } else if (exit_cmd->parsed()) {
        exit_command(code, schedule, unschedule);
    }
}

void thread_entry(std::vector<Value>) {
    // Set before the first connection is accepted, since commands call database::execute from this
    // thread.
    database::set_identity(database_identity);
    asset_system::load();
    // The loopback address only: the console has no login.
    auto listener = sock::Listener::bind(listen_address, settings::console_port());
    // A poll may end by its timeout with no client there. accept must then return with nothing, so
    // that the loop gets back to pump and the stop check.
    listener.set_non_blocking(true);
    logger()("admin console accepting commands on", listener.address(), static_cast<double>(listener.port()));
    while (!platform::stop_requested()) {
        std::vector<sock::PollItem> items{{listener.native_handle()}};
        sock::poll(items, poll_seconds);
        pump();
        // serve returns after the connection has been closed, so further clients wait in the
        // listen queue until then.
        if (auto c = listener.accept()) serve(std::move(*c));
    }
}

void start() {
    // exchange sets the flag and gives its old value in one step, so two threads calling at once
    // still create a single console thread. The flag is not reset, and later calls do nothing.
    if (started.exchange(true)) return;
    platform::Thread::create("server/control", thread_entry)->start({});
}

}  // namespace qv::server::control
