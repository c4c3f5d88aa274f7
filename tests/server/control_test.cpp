// The admin console: its parsing in-process, and the console of the built program on loopback
// with a plain TCP client (logins made by the independent protocol client).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "asset_system.hpp"
#include "async.hpp"
#include "log.hpp"
#include "platform/channel.hpp"
#include "platform/sqlite.hpp"
#include "server/console_client.hpp"
#include "server/control.hpp"
#include "server/server_process.hpp"
#include "server/wire_client.hpp"

namespace qv::test {
namespace {

namespace control = server::control;

// ---------------------------------------------------------------------------------------------
// in-process

TEST(ConsoleWords, SplitAtRunsOfSpaces) {
    using V = std::vector<std::string>;
    EXPECT_EQ(control::split_words("list players"), (V{"list", "players"}));
    EXPECT_EQ(control::split_words("  exit   3  --schedule "), (V{"exit", "3", "--schedule"}));
    EXPECT_EQ(control::split_words(""), V{});
    EXPECT_EQ(control::split_words("   "), V{});
    // No quoting: quotes and tabs are part of the words.
    EXPECT_EQ(control::split_words("ban \"4 2\"\t"), (V{"ban", "\"4", "2\"\t"}));
}

// Accepted is the one decimal spelling of a number that fits 64 bits. 18446744073709551615 is 2^64
// - 1 and passes, one more does not; leading zeros, signs and hex are refused, so two different
// texts can't name the same id.
TEST(ConsoleWords, SteamIdsAreCanonicalDecimalU64) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"0", true},          {"42", true},  {"18446744073709551615", true}, {"76561198000000000", true},
        {"0042", false},      {"00", false}, {"-1", false},                 {"+42", false},
        {"18446744073709551616", false},     {"99999999999999999999", false}, {"100000000000000000000", false},
        {"", false},          {"4 2", false}, {"42a", false},               {"0x2a", false},
        {"4.2", false},
    };
    for (const auto& c : cases) EXPECT_EQ(control::canonical_steam_id(c.text).has_value(), c.ok) << c.text;
    EXPECT_EQ(*control::canonical_steam_id("42"), "42");
}

// The whole text has to be one finite number. 0x10 is read as 16, while trailing letters, a
// leading space, inf, nan and 1e999, which overflows a double, give no value.
TEST(ConsoleWords, ExitCodesAreNumbers) {
    EXPECT_EQ(control::exit_code_number("3"), 3);
    EXPECT_EQ(control::exit_code_number("0x10"), 16);
    EXPECT_EQ(control::exit_code_number("2.5"), 2.5);
    EXPECT_EQ(control::exit_code_number("-1"), -1);
    for (const char* bad : {"", "x", "3x", "inf", "nan", "1e999", " 3", "abc"})
        EXPECT_FALSE(control::exit_code_number(bad)) << bad;
}

// What run_line printed.
std::string run(const std::string& line) {
    std::string out;
    log::set_thread_sink([&out](const std::string& text) { out += text; });
    control::run_line(line);
    // The sink refers to the local string, so it has to be removed before this function returns;
    // later logging on this thread would otherwise write to a dead object.
    log::set_thread_sink({});
    return out;
}

TEST(ConsoleLine, WrongLinesAnswerWithTheParsersMessage) {
    for (const char* line : {"", "list", "exit --schedule --unschedule", "frobnicate", "list players packs",
                             "ban", "ban 1 2", "reload"}) {
        std::string out = run(line);
        std::string prefix = "invalid command '" + std::string(line) + "': ";
        // rfind with position 0 can match only at the very start, so this is a starts-with test.
        // The same form is used in the tests below.
        EXPECT_EQ(out.rfind(prefix, 0), 0u) << out;
        // Prefix and final line feed alone make prefix.size() + 1 characters, so the strict
        // comparison demands some message text between them.
        EXPECT_GT(out.size(), prefix.size() + 1) << out;
        EXPECT_EQ(out.back(), '\n');
        // The first line feed is also the last character: the whole answer is one line.
        EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
    }
}

TEST(ConsoleLine, HelpIsShownAndRunsNothing) {
    std::string top = run("--help");
    EXPECT_NE(top.find("Server commands"), std::string::npos) << top;
    for (const char* command : {"list", "ban", "reload", "inspect-asset-dependencies", "exit"})
        EXPECT_NE(top.find(command), std::string::npos) << command;
    std::string reload = run("reload --help");
    EXPECT_NE(reload.find("asset or resource id"), std::string::npos) << reload;
    EXPECT_NE(reload.find("indicates that the id argument is a resource id"), std::string::npos);
    EXPECT_NE(reload.find("reload all resource ids starting with the id argument"), std::string::npos);
    // The line holds a complete exit command with a valid code, and the help flag still has to win
    // over running it.
    std::string exit = run("exit 5 -h");
    EXPECT_NE(exit.find("schedules exit until nothing is happening"), std::string::npos) << exit;
    EXPECT_NE(exit.find("unschedules pending exit"), std::string::npos);
    EXPECT_NE(run("list players --help").find("players"), std::string::npos);
}

TEST(ConsoleLine, ScheduledExitsQueueAndClear) {
    auto& channel = platform::get_channel(control::scheduled_exit_channel);
    // The channel outlives a single test, so entries left by an earlier run are dropped before
    // anything is counted.
    channel.clear();
    EXPECT_EQ(run("exit x --schedule"), "exit code 'x' is not a number: no exit was scheduled\n");
    EXPECT_EQ(channel.count(), 0u);
    EXPECT_EQ(run("exit 2 --schedule"), "");
    // Leaving out the code still queues an entry. The count becomes 2, and the 2 queued first
    // stays at the front.
    EXPECT_EQ(run("exit --schedule"), "");
    ASSERT_EQ(channel.count(), 2u);
    EXPECT_EQ(channel.peek()->as_number(), 2);
    // With --unschedule the 7 is not queued, and the channel is emptied completely rather than by
    // one entry.
    EXPECT_EQ(run("exit 7 --unschedule"), "");
    EXPECT_EQ(channel.count(), 0u);
}

TEST(ConsoleLine, BanRefusesWhatIsNotACanonicalSteamId) {
    // Refused before the database is asked.
    for (const char* id : {"0042", "-1", "18446744073709551616"}) {
        std::string out = run(std::string("ban ") + id);
        EXPECT_EQ(out.rfind("invalid steam id '" + std::string(id) + "'", 0), 0u) << out;
    }
}

// ---------------------------------------------------------------------------------------------
// the built program (and the console thread in this process)


// A client that holds the console without sending a line does not hold up the asset index: the
// console keeps taking its mirror updates while it waits.
TEST(ConsoleInProcess, ASilentClientDoesNotHoldUpAReloadElsewhere) {
    // Both variables are set before the console starts. Port 0 lets the system choose a free port,
    // which the listener below reads from the log, and the long timeout keeps the silent client
    // connected for the whole test.
    setenv("QVANE_CONSOLE_PORT", "0", 1);
    setenv("QVANE_CONSOLE_TIMEOUT", "120", 1);
    // The thread starts once per process, so its port is kept for a repeated run.
    static auto port = std::make_shared<std::atomic<int>>(0);
    if (*port == 0) log::set_listener([](std::string_view module, const std::string& text) {
        const std::string line = "admin console accepting commands on\t";
        // The port is the text after the last tab: a line ending in a tab and 40123 stores 40123.
        if (module == "server.control" && text.rfind(line, 0) == 0) *port = std::stoi(text.substr(text.rfind('\t') + 1));
    });
    control::start();
    // Waits at most 2000 times 5 ms, about 10 seconds, for the console thread to report its port.
    // On a repeated run the port is already known and the loop ends at once.
    for (int i = 0; i < 2000 && *port == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    log::set_listener({});
    ASSERT_NE(*port, 0);
    auto p = static_cast<std::uint16_t>(port->load());
    {
        // The console now holds the register in its mirror.
        ConsoleClient lister(p);
        lister.send("list packs\n");
        ASSERT_TRUE(lister.read_all());
    }
    // Connected but sending nothing, this client occupies the console from here on, and the reload
    // below has to resolve in spite of it.
    ConsoleClient silent(p);
    // The reload names the key pack_level_data, so the asset is requested under that key first.
    async::busy_await(asset_system::request(platform::Value("pack_level_data"), "pack.load_register"));
    async::promise reloaded = asset_system::index_proxy().call("reload", {platform::Value("pack_level_data")});
    async::busy_await(reloaded);
    EXPECT_TRUE(reloaded.resolved());
    // The silent client is still the one being served.
    silent.send("list players\n");
    // An empty answer gives an empty string and a console that did not close in time gives "?", so
    // the two can't be confused.
    EXPECT_EQ(silent.read_all().value_or("?"), "");
}

// One server process serves the whole suite, so accounts, bans and loaded assets left by one test
// are still there in the next. Tests therefore use player ids of their own, such as 101, 102 and
// 42, and a new test that bans somebody would break the exact banned_players listing expected
// below.
class Console : public ::testing::Test {
protected:
    // AssetCommands depends on these three mounts: it expects four packs, one each for 192 and 20
    // and two for 21.
    static void SetUpTestSuite() { server_ = new ServerProcess({}, ServerProcess::mounts({"192", "20", "21"})); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static ServerProcess& server() { return *server_; }

    // Sends the line (a line feed added) and gives back the answer.
    static std::string command(const std::string& line) {
        EXPECT_NE(server_->console_port(), 0) << server_->output();
        ConsoleClient c(server_->console_port());
        c.send(line + "\n");
        auto out = c.read_all();
        // A console that stays open is recorded as a failure here, and the caller goes on with an
        // empty answer.
        EXPECT_TRUE(out) << "the console did not close after '" << line << "'";
        return out.value_or("");
    }

    static ServerProcess* server_;
};
ServerProcess* Console::server_ = nullptr;

// Registration and login take the same payload: the id, then the name, then the password hash, in
// this order.
std::string account(std::uint64_t id, const std::string& name, const std::string& hash) {
    return wire::u64(id) + wire::str(name) + wire::str(hash);
}

// Registers and logs in over the protocol; the type of the login's answer.
std::uint8_t register_and_log_in(wire::Client& c, std::uint64_t id, const std::string& name) {
    c.key_exchange();
    c.send_sealed(wire::up_register, account(id, name, "pw"));
    auto r = c.read_sealed();
    // 0 reports a refused registration or a missing reply. A refused login is different: the type
    // of its answer is returned.
    if (!r || r->type != wire::down_registration_success) return 0;
    c.send_sealed(wire::up_login, account(id, name, "pw"));
    auto l = c.read_sealed();
    return l ? l->type : 0;
}

TEST_F(Console, ListPlayersShowsWhoIsOnlineEscaped) {
    EXPECT_EQ(command("list players"), "");
    // The login's answer leaves just before the player is entered as online.
    auto online = [](std::size_t players) {
        std::string out;
        for (int i = 0; i < 500; ++i) {
            out = command("list players");
            // Line feeds inside names arrive escaped, so the number of line feeds equals the
            // number of players. After 500 tries the last listing is returned as it is, and the
            // caller's check shows it.
            if (static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')) >= players) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return out;
    };
    wire::Client alice(server().port());
    ASSERT_EQ(register_and_log_in(alice, 101, "alice"), wire::down_login_success);
    EXPECT_EQ(online(1), "101 (alice)\n");
    wire::Client forger(server().port());
    // This name tries to forge a second entry reading "42 (admin)" and to send the terminal a
    // clear-screen sequence. In the listing the line feed becomes \x0a and the escape byte \x1b,
    // so two players still make two lines.
    ASSERT_EQ(register_and_log_in(forger, 102, "x\n42 (admin)\x1b[2J"), wire::down_login_success);
    std::string out = online(2);
    EXPECT_NE(out.find("102 (x\\x0a42 (admin)\\x1b[2J)\n"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
    std::string all = command("list all_players");
    EXPECT_NE(all.find("101 (alice)\n"), std::string::npos) << all;
    EXPECT_NE(all.find("102 (x\\x0a42 (admin)\\x1b[2J)\n"), std::string::npos) << all;
}

TEST_F(Console, BanStoresCanonicalIdsOnceAndLoginsAreRefused) {
    {
        wire::Client c(server().port());
        ASSERT_EQ(register_and_log_in(c, 42, "fortytwo"), wire::down_login_success);
    }
    EXPECT_EQ(command("ban 42"), "");
    // The second ban runs into the database's uniqueness rule. The error raised there travels back
    // to the console client as text, and the listing below still shows 42 once.
    std::string again = command("ban 42");
    EXPECT_EQ(again.rfind("Error while calling 'database.ban':\n", 0), 0u) << again;
    EXPECT_NE(again.find("UNIQUE"), std::string::npos) << again;
    for (const char* bad : {"ban 0042", "ban -1", "ban 18446744073709551616", "ban 4x2"}) {
        std::string out = command(bad);
        EXPECT_EQ(out.rfind("invalid steam id", 0), 0u) << bad << ": " << out;
    }
    EXPECT_EQ(command("list banned_players"), "42\n");

    wire::Client c(server().port());
    c.key_exchange();
    // The name is not the one registered for 42, yet the answer speaks of the ban: the id decides,
    // ahead of any complaint about the name.
    c.send_sealed(wire::up_login, account(42, std::string(33, 'n'), "pw"));
    auto a = c.read_sealed();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->type, wire::down_login_failure);
    EXPECT_NE(a->payload.find("You are banned from this server"), std::string::npos);
}

TEST_F(Console, WrongLinesAreAnswered) {
    for (const char* line : {"exit --schedule --unschedule", "list", ""}) {
        std::string out = command(line);
        EXPECT_EQ(out.rfind("invalid command '" + std::string(line) + "': ", 0), 0u) << out;
    }
    // A carriage return before the line feed is dropped.
    EXPECT_EQ(command("list players\r"), "");
    // None of these lines, the exit with contradictory flags among them, may have ended the
    // process.
    EXPECT_TRUE(server().running());
}

TEST_F(Console, AssetCommands) {
    // An unknown id is no error here: the answer is a graph with its header and no nodes, in both
    // directions.
    EXPECT_EQ(command("inspect-asset-dependencies nosuch"),
              "digraph {\ngraph [overlap=false]\nnode [shape=box]\n}\n\n");
    EXPECT_EQ(command("inspect-asset-dependencies nosuch --reverse"),
              "digraph {\ngraph [overlap=false]\nnode [shape=box]\n}\n\n");

    std::string packs = command("list packs");
    EXPECT_NE(packs.find("game_version=192 folder/id=qv_basics192 name="), std::string::npos) << packs;
    EXPECT_NE(packs.find("game_version=20 folder/id=qv_basics20 name="), std::string::npos) << packs;
    EXPECT_NE(packs.find("game_version=21 folder=qv_core21 id=qvexamples_Quorvane_examples_Core_Patterns_1 "
                         "name=Core Patterns levels=1\n"),
              std::string::npos)
        << packs;
    EXPECT_TRUE(std::regex_search(packs, std::regex("game_version=21 folder=qv_showcase21 id=\\S+ name=Showcase levels=3\n")))
        << packs;
    EXPECT_EQ(std::count(packs.begin(), packs.end(), '\n'), 4) << packs;

    // The register is mirrored now: a reload of it goes on, and one that fails says so.
    EXPECT_EQ(command("reload pack_level_data"), "");
    // The graph is asked for by the asset id, pack.load_register(), whereas the reload above took
    // the key pack_level_data.
    std::string graph = command("inspect-asset-dependencies pack.load_register()");
    EXPECT_NE(graph.find("[label=<pack.load_register()>]"), std::string::npos) << graph;
    std::string failed = command("reload nosuch");
    EXPECT_NE(failed.find("no asset with the id or key 'nosuch'\n"), std::string::npos) << failed;
    // As a resource id, a name that matches nothing is accepted silently, unlike the unknown asset
    // id just before.
    EXPECT_EQ(command("reload nosuch --resource"), "");
    EXPECT_EQ(command("reload packs21 --resource --recursive"), "");
    // --recursive alone is a plain reload.
    EXPECT_NE(command("reload nosuch --recursive").find("no asset with the id or key 'nosuch'"), std::string::npos);
}

TEST_F(Console, SilentAndOversizedClientsAreDroppedAndTheNextIsServed) {
    std::uint16_t port = server().console_port();
    ConsoleClient oversized(port);
    // One byte over the cap and no line feed: the refusal has to come without waiting for the end
    // of the line.
    oversized.send(std::string(control::max_line_bytes + 1, 'a'));
    auto refused = oversized.read_all();
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, "command line longer than 4096 bytes\n");

    ConsoleClient at_cap(port);
    // "list players" has 12 characters, so with a cap of 4096 the 4084 spaces fill the line to
    // exactly the cap. The line feed does not count towards it, and the trailing spaces add no
    // words.
    at_cap.send("list players" + std::string(control::max_line_bytes - 12, ' ') + "\n");
    EXPECT_EQ(at_cap.read_all().value_or("?"), "");

    // A client that closes before its line ends: nothing runs.
    {
        ConsoleClient partial(port);
        partial.send("exit 9");
    }
    // Clients are served one after another, so once this answer arrives the partial one has been
    // dealt with and running() can tell whether its exit was carried out.
    EXPECT_EQ(command("list banned_players").find("invalid"), std::string::npos);
    EXPECT_TRUE(server().running());
}

TEST(ConsoleTimeout, ASilentClientIsDroppedAndTheNextClientsCommandRuns) {
    ServerProcess server({"QVANE_CONSOLE_TIMEOUT=0.5"});
    ASSERT_NE(server.console_port(), 0) << server.output();
    ConsoleClient silent(server.console_port());
    // The order of connecting matters: the silent client is served first, while this one waits in
    // the listen queue with its line already sent until the 0.5 seconds are over.
    ConsoleClient next(server.console_port());
    next.send("list players\n");
    auto dropped = silent.read_all();
    ASSERT_TRUE(dropped);
    EXPECT_EQ(*dropped, "no command line within 0.5 seconds\n");
    EXPECT_EQ(next.read_all().value_or("?"), "");
}

TEST(ConsoleExit, ExitEndsTheServerWithTheCode) {
    struct Case {
        const char* line;
        // An immediate exit whose code is not a number still ends the server, with 0; the
        // scheduled form refuses such a code.
        int code;
    } cases[] = {{"exit 3", 3}, {"exit", 0}, {"exit x", 0}};
    for (const auto& c : cases) {
        // Each case needs a server of its own, because the command ends it.
        ServerProcess server;
        ConsoleClient client(server.console_port());
        client.send(std::string(c.line) + "\n");
        EXPECT_EQ(client.read_all().value_or("?"), "") << c.line;
        EXPECT_EQ(server.wait_exit(), c.code) << c.line;
    }
}

// A protocol round trip: the main thread has run at least one more frame when it is answered.
void round_trip(ServerProcess& server) {
    wire::Client c(server.port());
    c.key_exchange();
}

TEST(ConsoleExit, AScheduledExitWaitsUntilNobodyIsOnline) {
    ServerProcess server;
    auto send = [&](const std::string& line) {
        ConsoleClient c(server.console_port());
        c.send(line + "\n");
        return c.read_all().value_or("?");
    };
    // Held by pointer so that reset() can close the connection in the middle of the test, which is
    // how the player goes offline.
    auto player = std::make_unique<wire::Client>(server.port());
    ASSERT_EQ(register_and_log_in(*player, 501, "stays"), wire::down_login_success);

    EXPECT_EQ(send("exit 2 --schedule"), "");
    // Gives the server a frame in which it could have exited; with a player online it must not.
    round_trip(server);
    EXPECT_TRUE(server.running());
    // This has to happen before the player leaves, or the pending exit would end the server at the
    // reset below.
    EXPECT_EQ(send("exit --unschedule"), "");
    player.reset();
    // Gone from the online map, and the frame that noticed it has passed.
    for (int i = 0; i < 200 && send("list players") != ""; ++i) round_trip(server);
    round_trip(server);
    // Nobody is online any more and the server still runs, so the pending exit is really gone.
    EXPECT_TRUE(server.running());

    player = std::make_unique<wire::Client>(server.port());
    player->key_exchange();
    // The account exists from the first half of the test, so logging in is enough.
    player->send_sealed(wire::up_login, account(501, "stays", "pw"));
    ASSERT_TRUE(player->read_sealed());
    EXPECT_EQ(send("exit 2 --schedule"), "");
    // Now two exits are pending, 2 and then 4. When the player leaves, the one queued first
    // decides, and the process ends with 2.
    EXPECT_EQ(send("exit 4 --schedule"), "");
    round_trip(server);
    EXPECT_TRUE(server.running());
    player.reset();
    EXPECT_EQ(server.wait_exit(), 2) << server.output();
}

}  // namespace
}  // namespace qv::test
