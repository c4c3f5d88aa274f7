// Runs the built program as a user would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/value.hpp"
#include "replay.hpp"
#include "support/spawn.hpp"
#include "support/test_support.hpp"

// Starts the built program as a child process and checks its exit code and the text it prints,
// from command line errors through replays, signals and damaged files to the client's window.
// Process owns the child and its output pipe; run() wraps it for commands that end by themselves,
// while tests that send a signal first wait for a known log line. CalmPack writes a small level
// pack and replay files into temporary folders, so the replay tests make their own input.
extern char** environ;

namespace qv::test {
namespace {

class Process {
public:
    // The program gets a fresh data folder unless the caller gives one, so profiles and settings
    // left by one run cannot change the next.
    Process(const std::vector<std::string>& arguments, const std::vector<std::string>& env_overrides = {},
            const std::string& data_home = "") {
        std::vector<std::string> argv_s{qvane_exe()};
        argv_s.insert(argv_s.end(), arguments.begin(), arguments.end());
        data_home_ = data_home.empty() ? make_temp_dir() : data_home;
        std::vector<std::string> overrides = env_overrides;
        overrides.push_back("XDG_DATA_HOME=" + data_home_);
        Spawned child = spawn_with_output(std::move(argv_s), overrides);
        pid_ = child.pid;
        out_fd_ = child.out_fd;
    }
    ~Process() {
        // pid_ is positive only while the child has not been reaped. Without this test, kill(-1)
        // would signal every process the user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_fd_ >= 0) close(out_fd_);
    }

    // Reads until `text` appears in the output (true) or the output ends (false).
    bool wait_for(const std::string& text) {
        // Searches all output since the start, so a text that came earlier counts at once and one
        // split over two reads is still found. There is no time limit: a silent child that keeps
        // running blocks here.
        while (output_.find(text) == std::string::npos) {
            if (!read_some()) return false;
        }
        return true;
    }
    // Call this before finish() or a successful finish_within(): both set pid_ to -1, which kill()
    // takes to mean every process.
    void interrupt(int signal = SIGINT) { kill(pid_, signal); }
    // Waits for the end; a process still running after `limit` seconds (a hang: the waits of
    // these tests are not measurements) is killed and gives -1.
    int finish_within(double limit) {
        // Time is counted in rounds, not by a clock: each adds 0.01 whatever it really took, so a
        // limit of 20 means about 2000 rounds.
        for (double waited = 0; waited < limit; waited += 0.01) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                // The child is reaped, so its number may be given to another process; clearing it
                // keeps the destructor from signalling that one.
                pid_ = -1;
                // What the child wrote just before it ended can still be in the pipe.
                while (read_some()) {
                }
                // A death by signal is given as the shell gives it: SIGTERM, 15, becomes 143. So a
                // plain 0 or 1 after a signal means that the program ended itself.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            pollfd p{out_fd_, POLLIN, 0};
            // Polling also empties the pipe, so a child with much to say does not block on a full
            // one. Once the output is closed poll returns at once, and without the sleep the
            // rounds would be used up in a moment.
            if (poll(&p, 1, 10) > 0 && !read_some()) usleep(10000);  // output closed, not yet reaped
        }
        // pid_ stays set here, so it is the destructor that kills and reaps the child.
        return -1;
    }
    // Reads everything and gives the exit code.
    int finish() {
        // Reading comes before waiting: a child blocked on a full pipe would never end, and
        // waitpid would never return.
        while (read_some()) {
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const std::string& output() const { return output_; }

private:
    // Blocks until there is something to read, then adds at most 4096 bytes. The end of the output
    // and a read error both give false; a read broken off by a signal is tried again.
    bool read_some() {
        char buf[4096];
        ssize_t n;
        do n = read(out_fd_, buf, sizeof buf);
        while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        output_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string output_;
    std::string data_home_;
};

struct Outcome {
    int code;
    std::string out;
};
// Waits without a limit, so it suits only command lines that end by themselves.
Outcome run(const std::vector<std::string>& arguments, const std::vector<std::string>& env = {},
            const std::string& data_home = "") {
    Process p(arguments, env, data_home);
    int code = p.finish();
    return {code, p.output()};
}

TEST(Qvane, HelpListsEveryOption) {
    Outcome r = run({"--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("Quorvane"), std::string::npos);
    EXPECT_NE(r.out.find("Usage: qvane [OPTIONS] [replay_file]"), std::string::npos) << r.out;
    for (const char* text :
         {"Path to replay file.", "--replay-viewer", "--headless", "--server", "--render", "--web", "--migrate <path>",
          "--mount-pack-folder <192|20|21> <path>", "--extract-working-replays",
          "Render a video of the given replay. Also enables server side replay rendering for #1 scores."}) {
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    }
}

TEST(Qvane, WrongCommandLinesFail) {
    // In turn: an unknown option, an option without its value, two replay files where one is
    // allowed, and a folder option with one of its two values.
    for (auto argv : std::vector<std::vector<std::string>>{{"--bogus"}, {"--migrate"}, {"a.bin", "b.bin"},
                                                           {"--mount-pack-folder", "21"}}) {
        Outcome r = run(argv);
        EXPECT_NE(r.code, 0) << testing::PrintToString(argv);
        EXPECT_NE(r.out.find("Run with --help for more information."), std::string::npos) << r.out;
    }
}

TEST(Qvane, HeadlessWithoutReplay) {
    Outcome r = run({"--headless"});
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.out.find("Started headless mode without replay"), std::string::npos) << r.out;
}

TEST(Qvane, MountPackFolderIsLoggedInTheLoggersFormat) {
    std::string dir = make_temp_dir();
    Outcome r = run({"--headless", "--mount-pack-folder", "7", dir});
    // The first brackets may hold any text, since that part is not what is tested. The version
    // goes straight into the folder name: 7 gives packs7.
    std::regex line("\\[[^\\]]+\\] \\[main\\]\tmounting " + dir + " to packs7\n");
    EXPECT_TRUE(std::regex_search(r.out, line)) << r.out;
    EXPECT_NE(r.code, 0);  // then: headless without replay

    // The counter-check: without the option no such line appears, so the match above comes from
    // the option.
    Outcome none = run({"--headless"});
    EXPECT_EQ(none.out.find("mounting"), std::string::npos);

    // A version with a path in it must be refused before anything is mounted.
    Outcome bad = run({"--headless", "--mount-pack-folder", "../21", dir});
    EXPECT_NE(bad.code, 0);
    EXPECT_NE(bad.out.find("must not contain"), std::string::npos) << bad.out;
    EXPECT_EQ(bad.out.find("mounting"), std::string::npos);
}

TEST(Qvane, MigrateRunsNothingElse) {
    // The server and mount options are given too, so the missing log lines show that neither was
    // acted on.
    Outcome r = run({"--migrate", "old.db", "--server", "--mount-pack-folder", "21", "/nowhere"});
    EXPECT_EQ(r.out.find("mounting"), std::string::npos) << r.out;
    // The migration ran first and only: its file is missing.
    EXPECT_NE(r.out.find("No legacy database at"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("listening on"), std::string::npos) << r.out;
    EXPECT_NE(r.code, 0);
}

TEST(Qvane, ClientOpensItsWindowAndEndsOnInterrupt) {
    Process p({}, {"SDL_VIDEODRIVER=offscreen"});
    // Logged once the window is open and the first screen is shown.
    ASSERT_TRUE(p.wait_for("[ui]\tOpened screen\tloading")) << p.output();
    p.interrupt();
    // Had SIGINT killed the process, this would be 130; 0 means it caught the signal and closed
    // down in order.
    EXPECT_EQ(p.finish(), 0) << p.output();
    EXPECT_EQ(p.output().find("Error"), std::string::npos) << p.output();
}

TEST(Qvane, ClientWithoutAVideoSystemFailsClearly) {
    Outcome r = run({}, {"SDL_VIDEODRIVER=no_such_driver"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("Error: Could not start the video system"), std::string::npos) << r.out;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The stream is a temporary, so the file is written out and closed when this statement ends,
    // before a child is started to read it.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A 2.1 pack whose one level sends no walls, so its player never dies, and replays of it.
struct CalmPack {
    std::string root = make_temp_dir();
    std::string replays = make_temp_dir();
    // Made of the disambiguator, author, name and version in pack.json, joined by underscores;
    // change both together.
    const std::string pack_id = "qvtest_e2e_calm_1";

    // Without music bytes the pack has no m.ogg, and the headless replays run all the same. Given
    // bytes are written as they are, valid or not.
    explicit CalmPack(const std::string& music_bytes = "") {
        write_file(root + "/calm/pack.json", R"({"disambiguator": "qvtest", "author": "e2e", "name": "calm", "version": 1})");
        write_file(root + "/calm/Levels/calm.json",
                   R"({"id": "calm", "musicId": "m", "styleId": "s", "luaFile": "Scripts/calm.lua"})");
        // The logged line tells a waiting test that the level is running.
        write_file(root + "/calm/Scripts/calm.lua", "function onInit() u_log('calm level started') end\nfunction onStep() end\n");
        write_file(root + "/calm/Music/m.json", R"({"id": "m"})");
        if (!music_bytes.empty()) write_file(root + "/calm/Music/m.ogg", music_bytes);
        write_file(root + "/calm/Styles/s.json", R"({"id": "s"})");
    }
    // A replay whose input lasts `input_ticks` ticks (of 240 a second); its path.
    std::string replay(const std::string& name, platform::Value difficulty, std::uint64_t input_ticks = 240,
                       const std::string& level = "calm", const std::string& pack = "") const {
        // No input is recorded, only its length is set: 240 ticks are 1 s, 24 are 0.1 s. The
        // difficulty is a Value so that a text or nan can be stored as well, and an empty pack
        // name means this pack.
        replay::Replay r;
        platform::Value settings = platform::Value::table();
        settings.set("difficulty_mult", difficulty);
        r.set_game_data(21, platform::Value::table(), true, "tester", pack.empty() ? pack_id : pack, level, settings);
        r.input_tick_length = input_ticks;
        std::string path = replays + "/" + name + ".qvr";
        write_file(path, r.get_compressed());
        return path;
    }
    std::vector<std::string> headless(const std::string& replay_path) const {
        // The mount option takes the two values after it, which leaves the replay path as the one
        // free argument.
        return {"--headless", "--mount-pack-folder", "21", root, replay_path};
    }
};

TEST(Qvane, ReplayWithAnUnplayableDifficultyIsRefused) {
    CalmPack pack;
    struct Case {
        const char* name;
        platform::Value difficulty;
        // How the message prints the value: numbers bare, a text in quotes.
        const char* shown;
    } cases[] = {
        {"nan", platform::Value(std::nan("")), "nan"},
        {"zero", platform::Value(0.0), "0"},
        {"negative", platform::Value(-1.5), "-1.5"},
        {"infinite", platform::Value(HUGE_VAL), "inf"},
        {"text", platform::Value("fast"), "'fast'"},
    };
    for (const auto& c : cases) {
        std::string path = pack.replay(c.name, c.difficulty);
        Outcome r = run(pack.headless(path));
        EXPECT_EQ(r.code, 1) << c.name << r.out;
        EXPECT_NE(r.out.find("Error: replay " + path + " is damaged: its difficulty_mult " + c.shown +
                             " is not a finite positive number\n"),
                  std::string::npos)
            << r.out;
        // No score means the replay was refused before it was simulated.
        EXPECT_EQ(r.out.find("Score:"), std::string::npos) << r.out;
    }
}

TEST(Qvane, ReplayThatNeverDiesEndsAMinuteAfterItsInput) {
    CalmPack pack;
    std::string path = pack.replay("calm", platform::Value(1.0));
    Outcome r = run(pack.headless(path));
    // Exit code 2 sets a replay that ran but had no death apart from the errors, which give 1.
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find("The replay " + path + " ended without a death: the player was still alive 60 s of game "
                         "time after its input ran out\n"),
              std::string::npos)
        << r.out;
    // Its input lasted 1 s; the run ended once 61 s of game time had passed.
    std::size_t at = r.out.find("Score: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    // "Score: " is 7 characters long, so the number starts at 7 past the match. The bounds leave
    // one second on each side of 61.
    double score = std::strtod(r.out.c_str() + at + 7, nullptr);
    EXPECT_GT(score, 60);
    EXPECT_LT(score, 62);
}

TEST(Qvane, TerminationEndsAStuckHeadlessRun) {
    CalmPack pack;
    // Input for half a year of game time: only a signal ends this run.
    std::string path = pack.replay("endless", platform::Value(1.0), 0xffffffffu);
    for (int signal : {SIGTERM, SIGINT}) {
        Process p(pack.headless(path));
        // The signal is sent only after the level has logged its start, so it meets the running
        // simulation and not the start-up.
        ASSERT_TRUE(p.wait_for("calm level started")) << p.output();
        p.interrupt(signal);
        // 1 is the program's own ending: 143 or 130 would be a death by the signal, -1 a hang.
        EXPECT_EQ(p.finish_within(20), 1) << p.output();
        EXPECT_NE(p.output().find("The re-simulation of " + path + " was interrupted before the player died"),
                  std::string::npos)
            << p.output();
    }
}

TEST(Qvane, DamagedReplayFilesAreNamedOnce) {
    CalmPack pack;
    std::string good = read_file(pack.replay("good", platform::Value(1.0)));
    std::string flipped = good;
    // The second last byte belongs to the checksum that ends a zlib stream, so the data still
    // unpacks and only the final comparison fails. The xor with 0xff makes sure that the byte
    // changes.
    flipped[flipped.size() - 2] = static_cast<char>(flipped[flipped.size() - 2] ^ 0xff);
    struct Case {
        const char* name;
        std::string bytes;
        const char* says;
    } cases[] = {
        {"check", flipped, "is damaged: incorrect data check"},
        {"cut", good.substr(0, good.size() / 2), "is damaged: unexpected end of compressed data"},
        {"text", "not a replay at all", "is damaged: incorrect header check"},
    };
    for (const auto& c : cases) {
        std::string path = pack.replays + "/" + c.name + ".qvr";
        write_file(path, c.bytes);
        Outcome r = run(pack.headless(path));
        EXPECT_EQ(r.code, 1);
        std::string line = "Error: replay " + path + " " + c.says + "\n";
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Error: Error:"), std::string::npos) << r.out;
        // The first and the last match are the same only if the line appears once.
        EXPECT_EQ(r.out.find(line), r.out.rfind(line)) << "said twice: " << r.out;
    }
}

TEST(Qvane, ReplayOfAMissingPackOrLevelSaysWhichReplay) {
    CalmPack pack;
    struct Case {
        std::string path;
        std::string says;
    } cases[] = {
        {pack.replay("no_level", platform::Value(1.0), 240, "nope"), "Error: level with id 'nope' not found"},
        {pack.replay("no_pack", platform::Value(1.0), 240, "calm", "gone_pack_1"),
         "Error: pack with id 'gone_pack_1' does not exist."},
    };
    for (const auto& c : cases) {
        Outcome r = run(pack.headless(c.path));
        EXPECT_EQ(r.code, 1);
        // The newline in front makes the message start its own line, with nothing put before
        // "Error:".
        EXPECT_NE(r.out.find("\n" + c.says + " (starting the replay " + c.path + ")\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Error: Error:"), std::string::npos) << r.out;
    }
}

TEST(Qvane, DamagedProfileDatabaseIsMovedAsideAndTheProgramStarts) {
    CalmPack pack;
    std::string home = make_temp_dir();
    std::string junk(8192, '\0');
    // The bytes are the same in every run and lack the header SQLite looks for, so the file is
    // refused as no database at all.
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 2654435761u) >> 11);
    write_file(home + "/qvane/profiles/default.db", junk);
    // Names the profile whose database was just spoiled, so that the program opens that file.
    write_file(home + "/qvane/config.json", R"({"game_profile": "default", "settings_profile": "default"})");
    std::string path = pack.replay("calm", platform::Value(1.0), 24);
    Outcome r = run(pack.headless(path), {}, home);
    EXPECT_EQ(r.code, 2) << r.out;  // it ran: the replay ended as such replays end
    std::string db = home + "/qvane/profiles/default.db";
    EXPECT_NE(r.out.find("The game profile database " + db + " cannot be used: file is not a database; moved to " +
                         db + ".broken and made anew"),
              std::string::npos)
        << r.out;
    // The spoiled file must be kept byte for byte, not emptied or replaced.
    EXPECT_EQ(read_file(db + ".broken"), junk);
    EXPECT_EQ(r.out.find("malformed"), std::string::npos) << r.out;
}

TEST(Qvane, ClientGoesOnWhenAReplaysMusicDoesNotDecode) {
    // The bytes begin with the mark of an Ogg page but no valid page follows, so the file is found
    // and fails only in decoding.
    CalmPack pack("OggS but not really an ogg file at all");
    std::string path = pack.replay("calm", platform::Value(1.0));
    // Run as the client, not with headless(): the failed start must leave a window that goes on.
    Process p({"--mount-pack-folder", "21", pack.root, path}, {"SDL_VIDEODRIVER=offscreen"});
    ASSERT_TRUE(p.wait_for("Could not start the replay " + path + ": Could not decode sound file packs21/calm/Music/m.ogg"))
        << p.output();
    p.interrupt();
    // The client was still there to take the interrupt, and 0 shows that the failed replay did not
    // count as a failure of the program.
    EXPECT_EQ(p.finish_within(20), 0) << p.output();
    EXPECT_EQ(p.output().find("Error:"), std::string::npos) << p.output();
}

}  // namespace
}  // namespace qv::test
