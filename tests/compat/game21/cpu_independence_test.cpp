// Recorded attempts re-simulate through the same states whatever the CPU's math variants: child
// processes started with and without the FMA/AVX2 variants masked digest every tick alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

#include "async.hpp"
#include "compat/game21.hpp"
#include "digest_trace.hpp"
#include "game_handler.hpp"
#include "game_handler/profile.hpp"
#include "platform/filesystem.hpp"
#include "settings_fixture.hpp"
#include "support/test_support.hpp"

namespace qv::test {
namespace {

namespace gh = game_handler;

// Lets the child process use the settings fixture outside a test run: the using lines make SetUp
// and TearDown callable, and the empty TestBody makes the type instantiable, as it is pure virtual
// in gtest.
struct Environment : SettingsTest {
    using SettingsTest::SetUp;
    using SettingsTest::TearDown;
    void TestBody() override {}
};

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string,
// which the size check in the test below catches for the digests.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes "<level> <tick> <digest> <fields fold>" for every tick of every example attempt.
const ChildRegistration digests_child("Game21.CorpusDigests", [](const std::vector<std::string>& args) {
    Environment env;
    env.SetUp();
    // The child needs QVANE_SOURCE_DIR in its environment, which it inherits from the parent.
    const std::string examples = std::string(std::getenv("QVANE_SOURCE_DIR")) + "/examples/packs21";
    platform::fs::mount(examples, "packs21");
    gh::load();
    gh::profile::open_or_new("tester");
    std::ofstream out(args.at(0));
    for (const char* level : {"drill", "echo", "glow", "orbit"}) {
        auto replay = std::make_shared<gh::replay::Replay>(
            gh::replay::Replay::new_from_data(read_file(fixture(std::string("replays21/") + level + ".qvr"))));
        async::busy_await(gh::replay_start(replay));
        std::size_t tick = 0;
        gh::run_until_death([&] {
            auto game = std::dynamic_pointer_cast<compat::game21::Game>(gh::current_game());
            TickDigest d = take_digest(*game);
            out << level << ' ' << ++tick << ' ' << d.digest << ' ' << fold({d}, true) << '\n';
            return false;
        });
        // The score line also covers what the attempt ends with, beyond its separate ticks.
        out << level << " score " << gh::get_score().score << '\n';
    }
    // Taken down in the reverse order of the setup: profile, mount, then the settings environment.
    gh::profile::close();
    platform::fs::unmount(examples);
    env.TearDown();
    return 0;
});

// glibc reads GLIBC_TUNABLES when a process starts, so changing it has no effect on the current
// process and the simulation has to run in a child.
std::string child_digests(const std::optional<std::string>& tunables) {
    std::string out = make_temp_dir() + "/digests";
    const char* old = std::getenv("GLIBC_TUNABLES");
    // Copied to a string, because the pointer from getenv may become invalid once setenv changes
    // the variable.
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    if (tunables) setenv("GLIBC_TUNABLES", tunables->c_str(), 1);
    else unsetenv("GLIBC_TUNABLES");
    int rc = run_child("Game21.CorpusDigests", {out});
    // Puts the caller's value back, or removes the variable if there was none, so that later
    // children are not affected.
    if (saved) setenv("GLIBC_TUNABLES", saved->c_str(), 1);
    else unsetenv("GLIBC_TUNABLES");
    EXPECT_EQ(rc, 0);
    return read_file(out);
}

TEST(Game21CpuIndependence, EveryTickDigestsAlikeWithAndWithoutMaskedMathVariants) {
    std::string plain = child_digests(std::nullopt);
    // The minus signs switch these CPU features off for glibc's choice of function variants, so
    // its math functions fall back to versions without them.
    std::string masked = child_digests("glibc.cpu.hwcaps=-AVX2,-FMA");
    // Two empty outputs would compare equal, so a minimum size is asked for first.
    ASSERT_GT(plain.size(), 1000u);
    if (plain == masked) return;
    std::size_t at = 0;
    while (at < plain.size() && at < masked.size() && plain[at] == masked[at]) ++at;
    // Goes back from the first differing byte to the start of its line. The same offset is valid
    // in masked, because the texts agree up to that byte.
    std::size_t line = plain.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    ADD_FAILURE() << "first difference: " << plain.substr(line, plain.find('\n', line) - line) << " vs "
                  << masked.substr(line, masked.find('\n', line) - line);
}

}  // namespace
}  // namespace qv::test
