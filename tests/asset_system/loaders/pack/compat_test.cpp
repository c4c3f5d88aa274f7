// The legacy pack loaders: information, levels, music, the persistent overlay, full packs of each
// version headless and with a window, reloads of a changed pack in every thread, and cycles.
#include <gtest/gtest.h>

#include <filesystem>

#include "../pack_support.hpp"
#include "asset_system/loaders/pack.hpp"
#include "asset_system/loaders/pack/compat.hpp"
#include "compat/legacy/virtual_filesystem.hpp"
#include "platform/window.hpp"

using namespace qv::test::packs;
namespace pc = qv::asset_system::loaders::pack::compat;
namespace vfs = qv::compat::legacy::virtual_filesystem;
using qv::platform::Value;

namespace {

// A 2.1 pack id is its disambiguator, author, name and version joined by underscores, so the
// closing "_1" here and "_2" below are versions. Dependencies are looked up by the same id without
// that ending.
const char* core_id = "qvexamples_Quorvane_examples_Core_Patterns_1";
const char* showcase_id = "qvexamples_Quorvane_examples_Showcase_2";

Value parse_object(std::initializer_list<std::pair<const char*, Value>> fields) { return table_of(fields); }

// Items go into the array part of the table, so a loader reads the first one with index 1, not 0.
Value list_of(std::initializer_list<Value> items) {
    Value t = Value::table();
    for (const auto& v : items) t.as_table().push_back(v);
    return t;
}

struct CompatTest : PackTest {
    // A key of its own for each asset a test looks at directly.
    Value load(const std::string& loader, std::vector<Value> args) {
        // The key is built from the loader and its arguments, so two calls with equal arguments
        // share one key. It has to be computed before the next line moves args away. The prefix
        // keeps these keys apart from real ones such as "pack_level_data".
        std::string key = "test:" + qv::asset_system::index::generate_asset_id(loader, args);
        return get(key, loader, std::move(args));
    }
};

}  // namespace

// Blanks become underscores and numbers are written as text, so 7 and 1.5 appear unchanged. A
// version loses its fraction, whether it is the number 2.7 (giving 2) or the text "3.9" (giving
// 3). A record without a version gets an id without that part, even when the version is asked for.
TEST(PackIdTest, TwoPointOneIdsWithAndWithoutVersion) {
    struct Case {
        Value record;
        bool with_version;
        std::string id;
    } cases[] = {
        {parse_object({{"disambiguator", Value("no disambiguator")}, {"author", Value("unkown author")},
                       {"name", Value("unkown name")}, {"version", Value(0)}}),
         true, "no_disambiguator_unkown_author_unkown_name_0"},
        {parse_object({{"disambiguator", Value("d")}, {"author", Value("a b")}, {"name", Value("My Pack")}, {"version", Value(2.7)}}),
         true, "d_a_b_My_Pack_2"},
        {parse_object({{"disambiguator", Value("d")}, {"author", Value("a")}, {"name", Value("n")}, {"version", Value(2.7)}}),
         false, "d_a_n"},
        {parse_object({{"disambiguator", Value("d")}, {"author", Value("a")}, {"name", Value("n")}}), true, "d_a_n"},
        {parse_object({{"disambiguator", Value(7)}, {"author", Value("a")}, {"name", Value(1.5)}, {"version", Value("3.9")}}),
         true, "7_a_1.5_3"},
    };
    for (const auto& c : cases) EXPECT_EQ(pc::build_pack_id21(c.record, c.with_version), c.id);
    // Only the version may be absent. A missing disambiguator, a list as the name, a boolean
    // version and a value that is no table at all each have to throw instead of giving a partial
    // id.
    for (const Value& bad : {parse_object({{"author", Value("a")}, {"name", Value("n")}}),
                             parse_object({{"disambiguator", Value("d")}, {"author", Value("a")}, {"name", list_of({Value("n")})}}),
                             parse_object({{"disambiguator", Value("d")}, {"author", Value("a")}, {"name", Value("n")}, {"version", Value(true)}}),
                             Value("text")}) {
        EXPECT_THROW(pc::build_pack_id21(bad, true), pc::Error);
    }
}

TEST(LevelDataTest, SnakeCaseTwinsDefaultsAndDifficulties) {
    // Upper-case letters that follow each other or a digit get no underscore between them: "ABC"
    // gives "abc" and "3D_depth" gives "3d_depth". Both spellings of the difficulty multipliers
    // lead to the shorter "difficulty_mults", which is more than a change of case.
    struct KeyCase {
        const char* key;
        const char* twin;
    } keys[] = {
        {"menuPriority", "menu_priority"}, {"difficulty_multipliers", "difficulty_mults"},
        {"difficultyMultipliers", "difficulty_mults"}, {"3D_depth", "3d_depth"}, {"luaFile", "lua_file"},
        {"already_snake", "already_snake"}, {"ABC", "abc"}, {"rotationSpeedMax", "rotation_speed_max"},
    };
    for (const auto& k : keys) EXPECT_EQ(pc::snake_case_key(k.key), k.twin) << k.key;

    // The record holds both musicId and music_id so that the two compete for one snake_case key.
    // The events are each incomplete in a different way, to show that defaults fill gaps per
    // event.
    Value level = parse_object({{"menuPriority", Value(4)},
                                {"difficultyMultipliers", list_of({Value(2), Value(0.5)})},
                                {"3D_depth", Value(3)},
                                {"musicId", Value("m")},
                                {"music_id", Value("own")},
                                {"selectable", Value(false)},
                                {"events", list_of({parse_object({{"time", Value(2)}}), parse_object({{"type", Value("x")}})})}});
    pc::apply_level_defaults(level);
    EXPECT_EQ(level.get(Value("menu_priority")), Value(4));
    EXPECT_EQ(level.get(Value("menuPriority")), Value(4));  // every key of the file stays
    EXPECT_EQ(level.get(Value("3d_depth")), Value(3));
    EXPECT_EQ(level.get(Value("music_id")), Value("own"));  // the file's own spelling wins
    // The multipliers are sorted and a missing 1 is added, so {2, 0.5} becomes {0.5, 1, 2}. That
    // happens in a list of its own: the one under the file's camelCase key keeps its order and its
    // two entries.
    EXPECT_EQ(numbers_of(level.get(Value("difficulty_mults"))), (std::vector<double>{0.5, 1, 2}));
    EXPECT_EQ(numbers_of(level.get(Value("difficultyMultipliers"))), (std::vector<double>{2, 0.5}));
    EXPECT_EQ(level.get(Value("selectable")), Value(false));
    // None of these keys is in the record above, so the defaults alone must make them text.
    for (const char* k : {"id", "name", "style_id", "sound_id", "lua_file", "author", "description"}) {
        EXPECT_TRUE(level.get(Value(k)).is_string()) << k;
    }
    EXPECT_EQ(level.get(Value("id")), Value("nullId"));
    EXPECT_EQ(level.get(Value("lua_file")), Value("nullLuaPath"));
    // Events are indexed from 1. The first has only a time, which must survive while type,
    // value_name and duration are filled in; the second has only a type, and an empty default must
    // not replace it.
    const Value& e1 = level.get(Value("events")).get(Value(1));
    EXPECT_EQ(e1.get(Value("time")), Value(2));
    EXPECT_EQ(e1.get(Value("type")), Value(""));
    EXPECT_EQ(e1.get(Value("value_name")), Value(""));
    EXPECT_EQ(e1.get(Value("duration")), Value(0));
    EXPECT_EQ(level.get(Value("events")).get(Value(2)).get(Value("type")), Value("x"));

    // A missing list, an empty one and a value that is no list all end as {1}. A 1 that is already
    // there is not added again, and {"2", 2} ends as {1, 2}, so the text entry contributes no
    // value of its own.
    struct MultCase {
        Value given;
        std::vector<double> mults;
    } mults[] = {
        {Value(), {1}}, {list_of({}), {1}}, {list_of({Value(1), Value(1.5)}), {1, 1.5}},
        {list_of({Value(3), Value(1), Value(0.25)}), {0.25, 1, 3}}, {list_of({Value("2"), Value(2)}), {1, 2}},
        {Value("not a list"), {1}},
    };
    for (const auto& m : mults) {
        Value l = Value::table();
        // A nil case leaves the key out altogether, which tests a level that never mentions
        // multipliers.
        if (!m.given.is_nil()) l.set(Value("difficulty_mults"), m.given);
        pc::apply_level_defaults(l);
        EXPECT_EQ(numbers_of(l.get(Value("difficulty_mults"))), m.mults);
        EXPECT_EQ(l.get(Value("selectable")), Value(true));
        EXPECT_EQ(l.get(Value("menu_priority")), Value(0));
    }
}

// The same four folders are mounted as 2.1 and as 2.0 packs, because the two versions fall back
// differently when pack.json gives nothing usable.
TEST_F(CompatTest, PackInformationWithItsDefaults) {
    std::string root = qv::test::make_temp_dir();
    write_file(root, "bare/pack.json", "{}");
    write_file(root, "versioned/pack.json", R"({"name": "Pack With Blanks", "version": 2.7, "extra": [1]})");
    write_file(root, "broken/pack.json", "{ this is not json");
    std::filesystem::create_directories(root + "/missing");
    mount("21", root);
    mount("20", copy_of(root));

    Value bare = load("pack.compat.info", {Value("bare"), Value(21)});
    EXPECT_EQ(bare.get(Value("id")), Value("no_disambiguator_unkown_author_unkown_name_0"));
    EXPECT_EQ(bare.get(Value("name")), Value("unkown name"));
    EXPECT_EQ(bare.get(Value("description")), Value("no description"));
    EXPECT_EQ(bare.get(Value("priority")), Value(100));
    EXPECT_EQ(bare.get(Value("path")), Value("packs21/bare/"));
    EXPECT_EQ(bare.get(Value("folder_name")), Value("bare"));
    EXPECT_EQ(bare.get(Value("game_version")), Value(21));

    // The name's blanks turn into underscores and 2.7 is cut to 2 inside the id, while a key the
    // loader has no use for, "extra", is still carried along.
    Value versioned = load("pack.compat.info", {Value("versioned"), Value(21)});
    EXPECT_EQ(versioned.get(Value("id")), Value("no_disambiguator_unkown_author_Pack_With_Blanks_2"));
    EXPECT_TRUE(versioned.get(Value("extra")).is_table());
    // Missing or unparsable: the defaults.
    for (const char* folder : {"broken", "missing"}) {
        EXPECT_EQ(load("pack.compat.info", {Value(folder), Value(21)}).get(Value("id")),
                  Value("no_disambiguator_unkown_author_unkown_name_0"));
    }
    // A 2.0 pack without information takes its folder name as id, has an empty name and gets no
    // author, where 2.1 would fill in its placeholder texts.
    Value v20 = load("pack.compat.info", {Value("missing"), Value(20)});
    EXPECT_EQ(v20.get(Value("id")), Value("missing"));
    EXPECT_EQ(v20.get(Value("name")), Value(""));
    EXPECT_TRUE(v20.get(Value("author")).is_nil());
}

TEST_F(CompatTest, MusicSegmentsAndTheSoundFile) {
    std::string root = qv::test::make_temp_dir();
    // The file_path points into another pack on purpose. The segments cover a fractional time, a
    // missing one, a time given as text and an entry that is not a record.
    const std::string music = R"({"id": "m", "file_path": "packs192/other/secret.ogg",
        "segments": [{"time": 12.9}, {"beat_pulse_delay_offset": 2}, {"time": "3.5"}, 5]})";
    write_file(root, "p/Music/m.json", music);
    write_file(root, "p/Music/m.ogg", "not really a sound");
    mount("192", root);
    mount("21", copy_of(root));
    // Turns each segment's time into text, so that a missing time shows up as "nil" and can be
    // told from 0.
    auto segments = [](const Value& m) {
        std::vector<std::string> out;
        for (const Value& s : m.get(Value("segments")).as_table().array) {
            out.push_back(s.is_table() ? qv::log::to_text(s.get(Value("time"))) : "not a record");
        }
        return out;
    };
    // For 1.92 the times are cut to whole numbers: 12.9 gives 12, the text "3.5" gives 3 and a
    // missing time gives 0. The bare 5 is dropped, which leaves three segments of the four.
    Value m192 = load("pack.compat.music", {Value("packs192/p/Music/m.json"), Value(false), Value("m.json"), Value(192), Value("p")});
    EXPECT_EQ(segments(m192), (std::vector<std::string>{"12", "0", "3"}));
    // Headless: the sound is not even looked for, and a path from the file is never taken.
    EXPECT_TRUE(m192.get(Value("file_path")).is_nil());
    // For 2.1 the segments pass through as written: fractions stay, a missing time stays nil and
    // the bare 5 keeps its place.
    Value m21 = load("pack.compat.music", {Value("packs21/p/Music/m.json"), Value(false), Value("m.json"), Value(21), Value("p")});
    EXPECT_EQ(segments(m21), (std::vector<std::string>{"12.9", "nil", "3.5", "not a record"}));

    // The next load repeats the loader and arguments of the first one and so has the same key; its
    // answer has to change with the headless setting alone.
    publish_command_line(false);
    refresh();
    Value windowed = load("pack.compat.music", {Value("packs192/p/Music/m.json"), Value(false), Value("m.json"), Value(192), Value("p")});
    // The path is derived from the JSON file's own place and name, m.json to m.ogg in the same
    // folder. The sound file holds plain text, so finding the path does not depend on the sound
    // being decodable.
    EXPECT_EQ(windowed.get(Value("file_path")), Value("packs192/p/Music/m.ogg"));
    auto record = pc::music_data_from_value(windowed);
    EXPECT_EQ(record->file_path, std::optional<std::string>("packs192/p/Music/m.ogg"));
    // Stops the test here on a wrong count, since the next line would otherwise index past the end
    // of an empty list.
    ASSERT_EQ(record->segments.size(), 3u);
    EXPECT_EQ(record->segments[0].time, 12.0);
}

TEST_F(CompatTest, PersistentFilesLieOverThePackForOldVersionsOnly) {
    // A copy of the 1.92 example with a pack sound, so that an overlay sound has one to hide.
    std::string root = qv::test::make_temp_dir();
    std::filesystem::copy(example_folder("192"), root, std::filesystem::copy_options::recursive);
    // The folder qv_core21 is put under the 1.92 root as well as the 2.1 root below. With one
    // folder name in both versions, the test can tell which of the two an overlay reaches.
    std::filesystem::copy(example_folder("21") + "/qv_core21", root + "/qv_core21", std::filesystem::copy_options::recursive);
    mount("192", root);
    std::string root21 = qv::test::make_temp_dir();
    std::filesystem::copy(example_folder("21") + "/qv_core21", root21 + "/qv_core21", std::filesystem::copy_options::recursive);
    mount("21", root21);
    publish_command_line(false);
    refresh();

    // The state before any overlay: bonus is missing from the register because its file says it is
    // not selectable.
    Value reg = get("pack_level_data", "pack.load_register");
    EXPECT_EQ(texts_of(find_by(reg, "id", Value("qv_basics192")).get(Value("levels")), "id"),
              (std::vector<std::string>{"first_steps", "event_driven"}));

    std::string bonus = qv::platform::fs::read("packs192/qv_basics192/Levels/bonus.json");
    std::string unlocked = bonus;
    // 19 is the length of the searched text, 14 characters up to the value and 5 for "false". If
    // the example file no longer holds that text, find returns npos and replace throws, so the
    // test cannot go on with an unchanged level.
    unlocked.replace(unlocked.find("\"selectable\": false"), 19, "\"selectable\": true");
    // Paths begin with "Packs/" and the folder name, not with the mounted "packs192/". The same
    // data is published for two folders below, so each pack must pick out the entries under its
    // own folder: neither may show the other's levels or the one of other_pack.
    vfs::PersistentData data = {
        {"Packs/qv_basics192/Levels/bonus.json", unlocked},
        {"Packs/qv_basics192/Levels/extra.json", R"({"id": "extra", "menu_priority": 9})"},
        {"Packs/qv_basics192/Sounds/chime.ogg", "written by a script"},
        {"Packs/qv_core21/Levels/drill.json", R"({"id": "replaced"})"},
        {"Packs/other_pack/Levels/x.json", R"({"id": "x"})"},
    };
    publish_persistent("qv_basics192", vfs::to_json(data));
    publish_persistent("qv_core21", vfs::to_json(data));

    Value after = get("pack_level_data", "pack.load_register");
    // The unlocked bonus level replaces the pack's file, once; the new file joins the list.
    EXPECT_EQ(texts_of(find_by(after, "id", Value("qv_basics192")).get(Value("levels")), "id"),
              (std::vector<std::string>{"first_steps", "event_driven", "bonus", "extra"}));
    // The record published for the folder name "qv_core21" lies over the 1.92 pack of that
    // folder name, never over the 2.1 pack: only 1.92 and 2.0 packs take an overlay.
    EXPECT_EQ(texts_of(find_by(after, "id", Value("qv_core21")).get(Value("levels")), "id"),
              (std::vector<std::string>{"replaced"}));
    // The 2.1 pack still lists drill, although the published data holds a file with exactly that
    // folder, directory and name.
    EXPECT_EQ(texts_of(find_by(after, "id", Value(core_id)).get(Value("levels")), "id"),
              (std::vector<std::string>{"drill"}));

    // With a window the overlay's sound would have to be decoded from memory: it is skipped and
    // the pack's own sound stays.
    Value full = get("192_qv_basics192", "pack.compat.full_load", {Value(192), Value("qv_basics192")});
    pc::FullPack pack(full);
    EXPECT_TRUE(pack.sound("chime.ogg"));
    // Skipping the overlay's sound does not discard the rest of the overlay: the full pack has the
    // unlocked level too, in agreement with the register.
    EXPECT_EQ(pack.level(Value("bonus")).get(Value("selectable")), Value(true));
}

namespace {

// Checks what a full pack must contain for its version and mode. Levels, music and styles are
// keyed by id, so their entries are in the hash part of the tables and an empty hash means that
// nothing was loaded.
void expect_full_pack_basics(const pc::FullPack& p, bool headless) {
    SCOPED_TRACE(p.id());
    const Value& v = p.value();
    EXPECT_TRUE(v.get(Value("info")).is_table());
    EXPECT_FALSE(v.get(Value("levels")).as_table().hash.empty());
    EXPECT_FALSE(v.get(Value("music")).as_table().hash.empty());
    EXPECT_FALSE(v.get(Value("styles")).as_table().hash.empty());
    for (const auto& [id, m] : v.get(Value("music")).as_table().hash) {
        // Headless packs keep their music records but without a sound path; with a window each
        // record must have one, and it must name an existing file.
        EXPECT_EQ(m.get(Value("file_path")).is_nil(), headless) << qv::log::to_text(id);
        if (!headless) EXPECT_TRUE(qv::platform::fs::is_file(m.get(Value("file_path")).as_string()));
    }
    const auto& sounds = v.get(Value("sounds")).as_table();
    // Without a window the sounds table is still there but empty, so code may walk it without
    // asking for the mode first.
    EXPECT_EQ(sounds.hash.empty(), headless);
    for (const auto& [name, s] : sounds.hash) EXPECT_TRUE(s.is_handle()) << qv::log::to_text(name);
    // Unlike sounds, these sections are absent where they do not apply: shaders need both a window
    // and version 2.1, events belong to 1.92 and dependencies to 2.1.
    EXPECT_EQ(v.get(Value("shaders")).is_table(), !headless && p.version() == 21);
    EXPECT_EQ(v.get(Value("events")).is_table(), p.version() == 192);
    EXPECT_EQ(v.get(Value("dependencies")).is_table(), p.version() == 21);
}

}  // namespace

TEST_F(CompatTest, FullPacksOfEveryVersionHeadless) {
    mount_examples();
    Value p192 = get("192_qv_basics192", "pack.compat.full_load", {Value(192), Value("qv_basics192")});
    Value p20 = get("20_qv_basics20", "pack.compat.full_load", {Value(20), Value("qv_basics20")});
    // A 2.1 pack is requested by its built id, while the 1.92 and 2.0 packs above go by a name
    // that is both folder and id.
    Value p21 = get(pc::full_pack_key(21, showcase_id), "pack.compat.full_load", {Value(21), Value(showcase_id)});
    for (const Value& v : {p192, p20, p21}) expect_full_pack_basics(pc::FullPack(v), true);

    pc::FullPack basics(p192);
    EXPECT_EQ(basics.id(), "qv_basics192");
    // Every level of the pack, selectable or not.
    EXPECT_TRUE(basics.level(Value("bonus")).is_table());
    const Value& countdown = basics.events(Value("countdown"));
    // The entries below are read from this table, so the test must end here if the event list is
    // missing.
    ASSERT_TRUE(countdown.is_table());
    const Value& first = countdown.get(Value(1));
    EXPECT_EQ(first.get(Value("type")), Value("increment_stop"));
    EXPECT_EQ(first.get(Value("message")), Value(""));
    auto pulse = basics.music(Value("pulse192"));
    ASSERT_TRUE(pulse);
    EXPECT_EQ(pulse->segments.size(), 4u);
    EXPECT_TRUE(basics.style(Value("cyan192")).is_table());

    pc::FullPack showcase(p21);
    EXPECT_EQ(showcase.id(), showcase_id);
    // The dependency is asked for without a version and resolves to the installed pack whose id
    // ends in "_1". The result is a full pack itself, with its own music.
    auto core = showcase.dependency("qvexamples_Quorvane_examples_Core_Patterns");
    ASSERT_TRUE(core);
    EXPECT_EQ(core->id(), core_id);
    EXPECT_TRUE(core->music(Value("core21")));
    auto dusk = showcase.style21(Value("dusk21"));
    ASSERT_TRUE(dusk);
    EXPECT_EQ(dusk->id, Value("dusk21"));

    // An unknown id has to reject the request with a message naming it, not deliver an empty pack.
    EXPECT_EQ(rejected("21_nope", "pack.compat.full_load", {Value(21), Value("nope")}),
              "pack with id 'nope' does not exist.");
}

TEST_F(CompatTest, FullPacksOfEveryVersionWithAWindow) {
    // Shaders are compiled during the load and need a GL context, so a machine without one skips
    // the test instead of failing it.
    if (!qv::platform::window::ensure_gl_context()) GTEST_SKIP() << "no GL context";
    // Set before the packs are mounted and requested, so that the loads below run in window mode
    // from the start.
    publish_command_line(false);
    mount_examples();
    Value p192 = get("192_qv_basics192", "pack.compat.full_load", {Value(192), Value("qv_basics192")});
    Value p20 = get("20_qv_basics20", "pack.compat.full_load", {Value(20), Value("qv_basics20")});
    Value p21 = get(pc::full_pack_key(21, showcase_id), "pack.compat.full_load", {Value(21), Value(showcase_id)});
    for (const Value& v : {p192, p20, p21}) expect_full_pack_basics(pc::FullPack(v), false);

    pc::FullPack showcase(p21);
    auto glow = showcase.shader("glow.frag");
    ASSERT_TRUE(glow) << "glow.frag compiles";
    // One shader file yields a variant for instanced drawing and one for text, and both must
    // exist.
    EXPECT_TRUE(glow->instance_shader && glow->text_shader);
    EXPECT_EQ(glow->uniforms.count("time"), 1u);
    auto core = showcase.dependency("qvexamples_Quorvane_examples_Core_Patterns");
    ASSERT_TRUE(core);
    EXPECT_TRUE(core->shader("scanlines.frag")) << "scanlines.frag compiles";
    EXPECT_TRUE(core->sound("blip.ogg"));
    EXPECT_TRUE(showcase.sound("ding.ogg"));
    // A dependency's sounds are not merged into the pack that names it: blip.ogg is found through
    // core, as checked above, but not through the showcase itself.
    EXPECT_FALSE(showcase.sound("blip.ogg"));
}

TEST_F(CompatTest, AChangedLevelFileRebuildsRegisterAndFullPackInEveryThread) {
    std::string root = qv::test::make_temp_dir();
    std::filesystem::copy(example_folder("20"), root, std::filesystem::copy_options::recursive);
    mount("20", root);
    const std::string key = "20_qv_basics20";
    // Joins the level's name from the register and from the full pack, so one comparison shows
    // that both were rebuilt and neither lags behind.
    auto spiral_name = [&](const Value& reg, const Value& full) {
        std::string a = qv::log::to_text(find_by(find_by(reg, "id", Value("qv_basics20")).get(Value("levels")), "id", Value("spiral")).get(Value("name")));
        std::string b = qv::log::to_text(full.get(Value("levels")).get(Value("spiral")).get(Value("name")));
        return a + "|" + b;
    };
    get("pack_level_data", "pack.load_register");
    get(key, "pack.compat.full_load", {Value(20), Value("qv_basics20")});
    EXPECT_EQ(spiral_name(qv::asset_system::mirror().get(Value("pack_level_data")), qv::asset_system::mirror().get(Value(key))),
              "Spiral|Spiral");

    // The second thread requests both assets before the file changes. Its mirror then holds the
    // old values, and the check at the end can show that they were replaced.
    ClientThread other("other");
    other.run([&] {
        get("pack_level_data", "pack.load_register");
        get(key, "pack.compat.full_load", {Value(20), Value("qv_basics20")});
    });

    std::string text = qv::platform::fs::read("packs20/qv_basics20/Levels/spiral.json");
    // The search includes the quotes, which makes 8 characters, and the capital S, so it hits the
    // name and not the lower-case id "spiral".
    text.replace(text.find("\"Spiral\""), 8, "\"Spiral Two\"");
    write_file(root, "qv_basics20/Levels/spiral.json", text);
    // The file is written under the temporary root, but the index is told the path as mounted,
    // which is the one the loaders read.
    index_call("changed", {Value("packs20/qv_basics20/Levels/spiral.json")});

    // The index has waited for every thread to take its update before answering.
    EXPECT_EQ(spiral_name(qv::asset_system::mirror().get(Value("pack_level_data")), qv::asset_system::mirror().get(Value(key))),
              "Spiral Two|Spiral Two");
    std::string seen;
    // The mirror read here is the other thread's, so it has to be updated and read inside the
    // closure. The result is compared right after run, which therefore must have finished the
    // closure by then.
    other.run([&] {
        qv::asset_system::mirror_client::update(true, 0);
        seen = spiral_name(qv::asset_system::mirror().get(Value("pack_level_data")), qv::asset_system::mirror().get(Value(key)));
    });
    EXPECT_EQ(seen, "Spiral Two|Spiral Two");
}

TEST_F(CompatTest, DependencyCyclesEndWithAClearError) {
    std::string root = qv::test::make_temp_dir();
    // In the raw strings the quote before each closing parenthesis belongs to the JSON text,
    // opening the name that is inserted next. The dependency entry carries no version, so it is
    // matched by an id such as "d_a_b", which finds "d_a_b_1".
    auto pack_json = [](const std::string& name, const std::string& dep) {
        return R"({"disambiguator": "d", "author": "a", "name": ")" + name + R"(", "version": 1, "dependencies": [{"disambiguator": "d", "author": "a", "name": ")" +
               dep + R"("}]})";
    };
    write_file(root, "a/pack.json", pack_json("a", "b"));
    write_file(root, "b/pack.json", pack_json("b", "a"));
    write_file(root, "self/pack.json", pack_json("self", "self"));
    write_file(root, "user/pack.json", pack_json("user", "self"));
    mount("21", root);
    // The register lists all four packs, cycle or not: dependencies are followed when a full pack
    // is loaded, not when packs are registered.
    Value reg = get("pack_level_data", "pack.load_register");
    EXPECT_EQ(texts_of(reg, "id"), (std::vector<std::string>{"d_a_a_1", "d_a_b_1", "d_a_self_1", "d_a_user_1"}));

    // Loading a needs b, and b needs a again, which is still being loaded. The message gives the
    // whole chain and closes it with the pack it started from; without this check the two loads
    // would wait for each other.
    EXPECT_EQ(rejected("21_d_a_a_1", "pack.compat.full_load", {Value(21), Value("d_a_a_1")}),
              "Dependency cycle between packs: d_a_a_1 -> d_a_b_1 -> d_a_a_1");

    // A pack naming itself loads without itself among its dependencies.
    Value self = get("21_d_a_self_1", "pack.compat.full_load", {Value(21), Value("d_a_self_1")});
    // The reference to itself is left out, but the table of dependencies still exists, as for
    // other 2.1 packs.
    EXPECT_TRUE(self.get(Value("dependencies")).as_table().hash.empty());
    // The self-reference must also do no harm one step down: user depends on self, and loading it
    // may not be taken for a cycle.
    Value user = get("21_d_a_user_1", "pack.compat.full_load", {Value(21), Value("d_a_user_1")});
    EXPECT_EQ(pc::FullPack(user).dependency("d_a_self")->id(), "d_a_self_1");
}
