// The pack register built from the example packs and from small packs written here.
#include <gtest/gtest.h>

#include "asset_system/loaders/pack.hpp"
#include "asset_system/loaders/pack/compat.hpp"
#include <sys/stat.h>

#include <mutex>
#include <set>

#include "pack_support.hpp"

using namespace qv::test::packs;
namespace pack = qv::asset_system::loaders::pack;
using qv::platform::Value;

namespace {

// Builds the pack register from mounted version folders and checks which packs and levels it
// holds, in what order, and what is logged about the rest. The register lives under one key shared
// by the whole process: mounting a folder reloads it, and the following request reads the result.
// A file changed after the mount has to be reported to the index before the register is requested
// again. Tests that look at log lines start listening before they mount, since the mount already
// builds the register.
const char* core_id = "qvexamples_Quorvane_examples_Core_Patterns_1";
// The id of a 2.1 pack joins disambiguator, author, name and version with underscores, and spaces
// become underscores too. The 1.92 and 2.0 packs go by their folder name.
const char* showcase_id = "qvexamples_Quorvane_examples_Showcase_2";

struct RegisterTest : PackTest {};

}  // namespace

TEST_F(RegisterTest, ExamplePacksWithTheirLevelsInMenuOrder) {
    mount_examples();
    Value reg = get("pack_level_data", "pack.load_register");
    std::vector<pack::PackRecord> packs = pack::register_from_value(reg);
    std::vector<std::string> ids;
    for (const auto& p : packs) ids.push_back(p.id);
    // Versions in root listing order, packs in the listing of their folder.
    EXPECT_EQ(ids, (std::vector<std::string>{"qv_basics192", "qv_basics20", core_id, showcase_id}));
    // Stops the test here on a wrong count, as the packs are reached by index below.
    ASSERT_EQ(packs.size(), 4u);

    struct Level {
        std::string id;
        std::vector<double> mults;
    };
    auto levels = [](const pack::PackRecord& p) {
        std::vector<Level> out;
        for (const auto& l : p.levels) out.push_back({l.id, l.options.difficulty_mult});
        return out;
    };
    // The fatal check on the size leaves only this lambda, so a wrong level count in one pack does
    // not keep the others from being checked.
    auto expect_levels = [&](const pack::PackRecord& p, const std::vector<Level>& want) {
        auto got = levels(p);
        ASSERT_EQ(got.size(), want.size()) << p.id;
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].id, want[i].id) << p.id << " level " << i;
            EXPECT_EQ(got[i].mults, want[i].mults) << p.id << " " << want[i].id;
        }
        // The count is a field of its own in the record and must agree with the list.
        EXPECT_EQ(p.level_count, want.size()) << p.id;
    };

    const auto& p192 = packs[0];
    EXPECT_EQ(p192.name, "Quorvane Basics (1.92)");
    EXPECT_EQ(p192.folder_name, "qv_basics192");
    EXPECT_EQ(p192.game_version, 192);
    EXPECT_TRUE(p192.dependency_ids.empty());
    // The bonus level is not selectable: it stays out of the register.
    expect_levels(p192, {{"first_steps", {0.8, 1, 1.5}}, {"event_driven", {1, 1.25}}});
    EXPECT_EQ(p192.levels[0].name, "First Steps");
    EXPECT_EQ(p192.levels[0].author, "Quorvane examples");
    EXPECT_FALSE(p192.levels[0].description.empty());

    const auto& p20 = packs[1];
    EXPECT_EQ(p20.game_version, 20);
    EXPECT_EQ(p20.name, "Quorvane Basics (2.0)");
    // Swap Dance and Accelerate share a priority: the one visited later comes first. The
    // multipliers 2 and 0.5 are sorted and gain 1.
    expect_levels(p20, {{"spiral", {0.5, 1, 2}}, {"swap_dance", {1, 1.5}}, {"accelerate", {1}}});

    const auto& core = packs[2];
    EXPECT_EQ(core.name, "Core Patterns");
    EXPECT_EQ(core.folder_name, "qv_core21");
    EXPECT_EQ(core.game_version, 21);
    EXPECT_TRUE(core.dependency_ids.empty());
    expect_levels(core, {{"drill", {0.5, 1, 1.5}}});

    const auto& showcase = packs[3];
    // A dependency is stored as the id of the pack that was found for it, not as the name and
    // author written in the file.
    EXPECT_EQ(showcase.dependency_ids, (std::vector<std::string>{core_id}));
    expect_levels(showcase, {{"orbit", {0.5, 1, 1.5, 2}}, {"glow", {1, 1.25}}, {"echo", {1}}});

    {
        // Requests are answered through the calling thread's mirror, so the same request is
        // repeated on another thread and its value compared with this one.
        qv::test::assets::ClientThread other("other");
        bool ok = false;
        other.run([&] {
            Value r = get("pack_level_data", "pack.load_register");
            ok = r == reg;
        });
        EXPECT_TRUE(ok) << "a second thread receives the same register";
    }
}

TEST_F(RegisterTest, VersionFoldersAreNamedPacksAndAPlainNumber) {
    struct Case {
        const char* name;
        std::optional<double> version;
    } cases[] = {
        {"packs192", 192}, {"packs20", 20}, {"packs21", 21}, {"packs3", 3}, {"packs2.5", 2.5},
        {"packs", std::nullopt}, {"packs021", std::nullopt}, {"xpacks21", std::nullopt},
        {"packs21.zip", std::nullopt}, {"packs 21", std::nullopt}, {"packs+21", std::nullopt},
        {"packsinf", std::nullopt}, {"packs21x", std::nullopt}, {"Packs21", std::nullopt},
    };
    // What follows "packs" must be the number in its plain spelling: 2.5 passes, while a leading
    // zero, a sign, a blank or a suffix does not. The prefix is case sensitive.
    for (const auto& c : cases) EXPECT_EQ(pack::version_of_folder(c.name), c.version) << c.name;

    // Any other number passes through as the version; the other names are no version folders.
    std::string root = qv::test::make_temp_dir();
    write_file(root, "p3/pack.json", R"({"name": "three"})");
    write_file(root, "p3/Levels/a.json", R"({"id": "a"})");
    mount("3", root);
    // The two copies hold the same pack p3 under folder names that are no versions. If either were
    // taken for one, the count at the end would exceed 1.
    mount("021", copy_of(root));
    mount("x", copy_of(root));
    Value reg = get("pack_level_data", "pack.load_register");
    Value p3 = find_by(reg, "folder_name", Value("p3"));
    ASSERT_TRUE(p3.is_table());
    EXPECT_EQ(p3.get(Value("game_version")), Value(3));
    // Only the 2.1 form of the id is put together from the pack's fields; here it is the folder
    // name.
    EXPECT_EQ(p3.get(Value("id")), Value("p3"));
    EXPECT_EQ(texts_of(p3.get(Value("levels")), "id"), (std::vector<std::string>{"a"}));
    int count = 0;
    for (const Value& p : reg.as_table().array) count += p.get(Value("folder_name")) == Value("p3");
    EXPECT_EQ(count, 1);
}

TEST_F(RegisterTest, TwoPointOneDependencies) {
    std::string root = qv::test::make_temp_dir();
    // Version and dependencies are pasted in as raw JSON, and an empty dependency text leaves the
    // field out altogether.
    auto pack_json = [](const std::string& name, const std::string& version, const std::string& deps) {
        return R"({"disambiguator": "d", "author": "a", "name": ")" + name + R"(", "version": )" + version +
               (deps.empty() ? "" : R"(, "dependencies": )" + deps) + "}";
    };
    // "self" names itself; "newer" needs base, which exists in version 3; "lost" needs a pack
    // that is not there; "nameless" has a dependency record without its author.
    write_file(root, "base/pack.json", pack_json("base", "3", ""));
    write_file(root, "self/pack.json", pack_json("self", "1", R"([{"disambiguator": "d", "author": "a", "name": "self"}])"));
    // Asks for version 1 of base while version 3 is there. The higher version satisfies it, and
    // the stored dependency is d_a_base_3.
    write_file(root, "newer/pack.json", pack_json("newer", "1", R"([{"disambiguator": "d", "author": "a", "name": "base", "version": 1}])"));
    write_file(root, "lost/pack.json", pack_json("lost", "1", R"([{"disambiguator": "d", "author": "a", "name": "gone"}])"));
    write_file(root, "nameless/pack.json", pack_json("nameless", "1", R"([{"disambiguator": "d", "name": "base"}])"));
    mount("21", root);
    Value reg = get("pack_level_data", "pack.load_register");
    // "lost" and "nameless" are left out whole: one dependency that cannot be resolved is enough
    // to drop a pack.
    EXPECT_EQ(texts_of(reg, "id"), (std::vector<std::string>{"d_a_base_3", "d_a_newer_1", "d_a_self_1"}));
    // A pack that names itself counts as resolved, and its own id stays in the list.
    EXPECT_EQ(texts_of(find_by(reg, "id", Value("d_a_self_1")).get(Value("dependency_ids"))),
              (std::vector<std::string>{"d_a_self_1"}));
    EXPECT_EQ(texts_of(find_by(reg, "id", Value("d_a_newer_1")).get(Value("dependency_ids"))),
              (std::vector<std::string>{"d_a_base_3"}));

    // Adding the missing pack and reporting the version folder changed brings "lost" in.
    write_file(root, "gone/pack.json", pack_json("gone", "1", ""));
    // The new folder was not there when the register was built, so the version folder above it is
    // what gets reported.
    index_call("changed", {Value("packs21")});
    Value after = get("pack_level_data", "pack.load_register");
    EXPECT_TRUE(find_by(after, "id", Value("d_a_lost_1")).is_table());
    EXPECT_TRUE(find_by(after, "id", Value("d_a_gone_1")).is_table());
    // Base is present all along, so "nameless" stays out because its dependency record is
    // incomplete, not because a pack is absent.
    EXPECT_FALSE(find_by(after, "folder_name", Value("nameless")).is_table());
}

TEST_F(RegisterTest, AMalformedPackIsLeftOutAndTheRestLoad) {
    std::string root192 = qv::test::make_temp_dir(), root21 = qv::test::make_temp_dir();
    write_file(root192, "good/pack.json", R"({"name": "good"})");
    write_file(root192, "good/Levels/l.json", R"({"id": "l"})");
    write_file(root192, "text_priority/pack.json", R"({"name": "tp"})");
    // A priority that is text makes the whole pack fall out, not just this level.
    write_file(root192, "text_priority/Levels/l.json", R"({"id": "l", "menuPriority": "first"})");
    write_file(root192, "table_name/pack.json", R"({"name": {"en": "x"}})");
    write_file(root192, "level_name/pack.json", R"({"name": "ln"})");
    write_file(root192, "level_name/Levels/l.json", R"({"id": "l", "name": [1]})");
    write_file(root192, "stray.txt", "not a pack");
    write_file(root21, "ok/pack.json", R"({"name": "ok"})");
    write_file(root21, "list_name/pack.json", R"({"name": ["n"], "author": "a"})");
    // The dependency gives the name and author that "ok" ends up with, but no disambiguator.
    // Defaults fill gaps in a pack's own fields, not in a dependency record, so this pack is left
    // out.
    write_file(root21, "no_field/pack.json", R"({"name": "nf", "dependencies": [{"name": "ok", "author": "unkown author"}]})");
    mount("192", root192);
    mount("21", root21);
    Value reg = get("pack_level_data", "pack.load_register");
    // A stray file is registered with the defaults and no levels.
    EXPECT_EQ(texts_of(reg, "folder_name"), (std::vector<std::string>{"good", "stray.txt", "ok"}));
    Value stray = find_by(reg, "folder_name", Value("stray.txt"));
    EXPECT_EQ(stray.get(Value("name")), Value(""));
    EXPECT_EQ(stray.get(Value("level_count")), Value(0));
    // "ok" gives only its name, so the other three parts of the id are defaults, with 0 as the
    // version.
    EXPECT_EQ(find_by(reg, "folder_name", Value("ok")).get(Value("id")),
              Value("no_disambiguator_unkown_author_ok_0"));

    // Mending the file brings the pack in at the next change.
    write_file(root192, "text_priority/Levels/l.json", R"({"id": "l", "menuPriority": 4})");
    // Reports the level file alone. The register has to depend on the files of packs it left out
    // as well, or the mended pack would not appear.
    index_call("changed", {Value("packs192/text_priority/Levels/l.json")});
    Value after = get("pack_level_data", "pack.load_register");
    EXPECT_TRUE(find_by(after, "folder_name", Value("text_priority")).is_table());
}

namespace {

// The lines logged while it lives, from every thread.
struct LogLines {
    // Guards the lines, because the listener runs on whichever thread logs.
    std::mutex mutex;
    std::vector<std::string> lines;
    LogLines() {
        // The listener holds a pointer to this object, so the object has to stay where it is for
        // as long as it is registered.
        qv::log::set_listener([this](std::string_view module, const std::string& text) {
            std::lock_guard lock(mutex);
            lines.push_back(std::string(module) + ": " + text);
        });
    }
    // Takes the listener away before the members it writes to are destroyed. It clears the slot
    // and does not bring back an earlier listener, so these objects should not be nested.
    ~LogLines() { qv::log::set_listener(nullptr); }
    // Returns copies made under the lock, so the caller can go through them while other threads
    // keep logging.
    std::vector<std::string> containing(const std::string& part) {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& l : lines) {
            if (l.find(part) != std::string::npos) out.push_back(l);
        }
        return out;
    }
};

// Gives each pack one plain level, so that a pack's fault lies in its pack.json or in what the
// test changes afterwards.
void write_pack21(const std::string& root, const std::string& folder, const std::string& pack_json) {
    write_file(root, folder + "/pack.json", pack_json);
    write_file(root, folder + "/Levels/l.json", R"({"id": "l"})");
}

}  // namespace

// Whatever is wrong with a pack costs that pack (or that file) alone, and says so in one line
// that names its folder.
TEST_F(RegisterTest, EveryFaultyPackGetsOneLineNamingItsFolder) {
    std::string root = qv::test::make_temp_dir();
    write_pack21(root, "good", R"({"disambiguator": "d", "author": "a", "name": "good", "version": 1})");
    // Same fields and so the same id as "good". Both folders stay in the register, and the line is
    // about "good", the one that is hidden.
    write_pack21(root, "good_copy", R"({"disambiguator": "d", "author": "a", "name": "good", "version": 1})");
    write_pack21(root, "cut", R"({"disambiguator": "d", "author": "a", "name": "cu)");
    // In UTF-8 the byte E9 opens a sequence of three bytes, and the letter after it cannot
    // continue one, so the text is invalid.
    write_pack21(root, "latin", "{\"disambiguator\": \"d\", \"author\": \"\xe9t\xe9\", \"name\": \"latin\"}");
    write_pack21(root, "empty", "{}");
    write_pack21(root, "list", "[1, 2]");
    // Puts pack.json one folder too deep, so "nested" has none of its own.
    write_pack21(root, "nested/inner", R"({"disambiguator": "d", "author": "a", "name": "nested"})");
    write_pack21(root, "linked", R"({"disambiguator": "d", "author": "a", "name": "linked"})");
    // The real folder has to go first, since a link cannot be created where something already
    // exists.
    std::filesystem::remove_all(root + "/linked/Levels");
    std::filesystem::create_directory_symlink(root + "/good/Levels", root + "/linked/Levels");
    std::filesystem::create_directory_symlink(root + "/good", root + "/linked_pack");
    // Written only to create the folder: mkfifo makes no parent folders and fails if the name is
    // taken, so the file is removed again before the FIFO takes its place.
    write_file(root, "fifo/pack.json", "{}");
    ASSERT_EQ(std::filesystem::remove(root + "/fifo/pack.json"), true);
    ASSERT_EQ(mkfifo((root + "/fifo/pack.json").c_str(), 0644), 0);

    // Links must be refused before the mount, which already builds the register. The switch is not
    // tied to this fixture, so it is turned back on right after the request, with no fatal check
    // in between that could skip it.
    qv::platform::fs::set_symlinks_allowed(false);
    LogLines log;
    mount("21", root);
    Value reg = get("pack_level_data", "pack.load_register");
    qv::platform::fs::set_symlinks_allowed(true);

    struct Case {
        const char* folder;
        const char* reason;  // part of the line
    } cases[] = {
        {"good", "is hidden by the pack at packs21/good_copy/, which has the same id 'd_a_good_1'"},
        {"cut", "breaks off"},
        {"latin", "not UTF-8"},
        {"empty", "names no disambiguator, author, name"},
        {"list", "holds a list"},
        {"nested", "missing pack.json (there is one in 'inner/', a folder too deep)"},
        {"linked/Levels", "symbolic link"},
        {"linked_pack", "symbolic link"},
        {"fifo", "not a regular file"},
    };
    for (const auto& c : cases) {
        // One line (the register was built twice here, as the mount reloads it: a pack that is
        // left out is looked at again at each build, so says it again).
        auto lines = log.containing(std::string("packs21/") + c.folder + (c.folder == std::string("linked/Levels") ? "'" : "/"));
        // A set folds the identical lines of repeated builds into one, while two differently
        // worded lines for the same fault would still count as 2.
        std::set<std::string> with_reason;
        for (const auto& l : lines) {
            if (l.find(c.reason) != std::string::npos) with_reason.insert(l);
        }
        EXPECT_EQ(with_reason.size(), 1u) << c.folder << ": " << testing::PrintToString(lines);
    }
    // The line about "good" mentions good_copy followed by a comma. With the colon this looks for
    // a line about good_copy itself, and there must be none.
    EXPECT_TRUE(log.containing("packs21/good_copy/:").empty());

    // The good pack and the readable faulty ones are there; the FIFO's and the linked pack are not.
    auto folders = texts_of(reg, "folder_name");
    // A line in the log does not mean exclusion: packs with a broken or incomplete pack.json are
    // registered all the same.
    for (const char* f : {"good", "good_copy", "cut", "latin", "empty", "list", "linked"}) {
        EXPECT_NE(std::find(folders.begin(), folders.end(), f), folders.end()) << f;
    }
    for (const char* f : {"fifo", "linked_pack"}) {
        EXPECT_EQ(std::find(folders.begin(), folders.end(), f), folders.end()) << f;
    }
}

// A FIFO would block the index for good, and an archive entry may inflate to gigabytes: such
// level files are skipped with a line, and the pack's other levels load.
TEST_F(RegisterTest, AFifoAndAnOversizedLevelAreSkipped) {
    std::string root = qv::test::make_temp_dir();
    write_file(root, "p/pack.json", R"({"name": "p"})");
    write_file(root, "p/Levels/fine.json", R"({"id": "fine"})");
    ASSERT_EQ(mkfifo((root + "/p/Levels/fifo.json").c_str(), 0644), 0);
    // A folder whose name ends in .json, so going by the name alone would take it for a level.
    std::filesystem::create_directory(root + "/p/Levels/folder.json");
    {
        // The inner block closes the stream, so the whole file is on disk before the mount reads
        // it.
        std::ofstream big(root + "/p/Levels/big.json", std::ios::binary);
        // The filler alone is 16 * 1,048,576 + 1 = 16,777,217 bytes, one over the limit before the
        // rest is added. The JSON is otherwise well formed, so size is the only reason to skip it.
        big << R"({"id": "big", "filler": ")" << std::string((std::size_t{16} << 20) + 1, 'x') << "\"}";
    }
    LogLines log;
    mount("192", root);
    Value reg = get("pack_level_data", "pack.load_register");
    Value pack = find_by(reg, "folder_name", Value("p"));
    ASSERT_TRUE(pack.is_table());
    // The pack keeps its one readable level; the three skipped entries do not cost it its place in
    // the register.
    EXPECT_EQ(texts_of(pack.get(Value("levels")), "id"), std::vector<std::string>{"fine"});
    auto fifo = log.containing("Skipping 'packs192/p/Levels/fifo.json': it is not a regular file");
    auto big = log.containing("Skipping 'packs192/p/Levels/big.json': it is larger than 16 MiB");
    auto folder = log.containing("Skipping 'packs192/p/Levels/folder.json'");
    // Only presence is checked, not the number of lines, because each build of the register may
    // log them again.
    EXPECT_FALSE(fifo.empty());
    EXPECT_FALSE(big.empty());
    EXPECT_FALSE(folder.empty());
}
