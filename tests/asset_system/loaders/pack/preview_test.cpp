// The pack preview loader: side counts and rotations from level files and scripts, colours from
// the style of each version, the plain scans of level scripts, and reloads of an edited script.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "../pack_support.hpp"
#include "asset_system/loaders/pack/preview.hpp"
#include "asset_system/loaders/pack/preview_styles.hpp"

using namespace qv::test::packs;
namespace pv = qv::asset_system::loaders::pack::preview;
using qv::platform::Value;
using Color = pv::Color;

namespace {

// Checks level previews at two depths: the script scanner and number reader are called directly on
// strings, while the other tests build whole packs. A pack test writes its files into a temporary
// folder, mounts that as a version folder and requests the preview asset, whose table of records
// it reads back by level id. Files written after the mount count only once their path is reported
// to the index as changed. The table of style modules is shared by the whole process, so a test
// that depends on a particular module registers it first.
constexpr const char* pack21_json =
    R"({"disambiguator": "d", "author": "a", "name": "Preview", "version": 1})";

// Three panel colours, of which the second is half transparent, and a main colour.
constexpr const char* colored_style =
    R"({"id": "colored", "main": {"value": [10, 20, 30, 40]},
        "colors": [{"value": [255, 0, 0, 255]}, {"value": [0, 255, 0, 128]}, {"value": [0, 0, 140, 255]}]})";

// The arguments are pasted into the JSON unescaped, so they must hold no quotes or backslashes.
// The id doubles as the level's name.
std::string level_json(const std::string& id, const std::string& script, const std::string& style = "colored",
                       int priority = 0) {
    return R"({"id": ")" + id + R"(", "name": ")" + id + R"(", "menuPriority": )" + std::to_string(priority) +
           R"(, "styleId": ")" + style + R"(", "luaFile": ")" + script + R"("})";
}

// The line breaks keep the closing word apart from the body, and let two results be joined into
// one script with two callbacks.
std::string on_init(const std::string& body) { return "function onInit()\n" + body + "\nend\n"; }

// A panel colour in 0..255 as the record holds it.
Color panel(Color c, bool darkened) {
    // Darkening divides red, green and blue by 1.4 and leaves alpha alone: the blue of 140 becomes
    // about 100, then 100 / 255 = 0.39.
    if (darkened) {
        for (int i = 0; i < 3; ++i) c[i] /= 1.4;
    }
    // Alpha is multiplied into the colour and the result is opaque: green 255 with alpha 128 gives
    // 1 * 128 / 255 = 0.502. The tests compare these doubles exactly, so the order of the
    // divisions and multiplications matters.
    return {c[0] / 255 * c[3] / 255, c[1] / 255 * c[3] / 255, c[2] / 255 * c[3] / 255, 1};
}

// For colours worked out from a hue, whose last bits may depend on the order of the arithmetic.
// Other colours are compared exactly.
void expect_near(const Color& got, const Color& want) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << "component " << i;
}

// The panel colours of colored_style in the same order; change both together.
const Color red{255, 0, 0, 255}, green{0, 255, 0, 128}, blue{0, 0, 140, 255};

struct PreviewTest : PackTest {
    std::string root;
    // The folder is created but not mounted, so that each test can write its files first and have
    // the mount pick them up.
    void SetUp() override {
        PackTest::SetUp();
        root = qv::test::make_temp_dir();
    }
    void write(const std::string& rel, const std::string& contents) { write_file(root, rel, contents); }
    // Reads one folder's previews through a key that the fixture unloads at the end. A record
    // whose key is not a string is kept under the key's log text, so it still shows up in the size
    // checks.
    std::map<std::string, pv::PreviewRecord> previews(double version, const std::string& folder) {
        Value map = get(pv::preview_key(version, folder), "pack.compat.preview_data", {Value(version), Value(folder)});
        std::map<std::string, pv::PreviewRecord> out;
        EXPECT_TRUE(map.is_table());
        // The expectation above records a failure but does not stop the function, and the fatal
        // kind cannot be used in a function that returns a value. This return keeps the loop off a
        // value that is no table.
        if (!map.is_table()) return out;
        for (const auto& [k, v] : map.as_table().hash) out[k.is_string() ? k.as_string() : qv::log::to_text(k)] = pv::PreviewRecord::from_value(v);
        return out;
    }
};

}  // namespace

// The scan works on text, not on parsed Lua: it looks for a callback start, the shortest run to
// the call, and then an "end". In "end inside a word" the letters inside sendMessage close the
// stretch, so 9 is read and the later 3 lies outside. Without any "end" nothing is read.
TEST(PreviewScan, OnlyPlainNumbersInOnInitCount) {
    struct Case {
        const char* what;
        std::string script;
        std::optional<double> sides, rotation;
    } cases[] = {
        {"both", on_init("l_setSides(5)\nl_setRotationSpeed(0.1)"), 5, 0.1},
        {"blanks around", on_init("l_setSides(  7\t)"), 7, std::nullopt},
        {"no space before onInit", "functiononInit() l_setSides(4) end", 4, std::nullopt},
        {"a sum", on_init("l_setSides(2 + 3)"), std::nullopt, std::nullopt},
        {"a call", on_init("l_setSides(math.floor(5))"), std::nullopt, std::nullopt},
        {"a name", on_init("l_setSides(sides)"), std::nullopt, std::nullopt},
        {"other callback", "function onLoad() l_setSides(4) end", std::nullopt, std::nullopt},
        {"no call", on_init("l_setSpeedMult(2)"), std::nullopt, std::nullopt},
        {"no end", "function onInit() l_setSides(4)", std::nullopt, std::nullopt},
        // The shortest run up to the call may run past the callback's own end.
        {"a later function", "function onInit() end\nfunction onLoad() l_setSides(4) end", 4, std::nullopt},
        // Every stretch in turn; the last number read wins.
        {"two callbacks", on_init("l_setSides(4)") + on_init("l_setSides(8)"), 8, std::nullopt},
        {"a later expression keeps the number", on_init("l_setSides(4)") + on_init("l_setSides(n)"), 4, std::nullopt},
        {"end inside a word", "function onInit() l_setSides(9) sendMessage() l_setSides(3) end", 9, std::nullopt},
        {"hexadecimal", on_init("l_setSides(0x10)"), 16, std::nullopt},
        {"negative rotation", on_init("l_setRotationSpeed(-0.25)"), std::nullopt, -0.25},
    };
    // Sides and rotation are read independently, so a script may give one and leave the other
    // unset.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pv::ScriptValues v = pv::scan_script(c.script);
        EXPECT_EQ(v.sides, c.sides);
        EXPECT_EQ(v.rotation, c.rotation);
    }
    struct NumberCase {
        const char* text;
        std::optional<double> value;
    } numbers[] = {
        {"5", 5}, {" 5 ", 5}, {"\n1.5\t", 1.5}, {".5", 0.5}, {"5.", 5}, {"1e2", 100}, {"-3", -3}, {"0X1f", 31},
        {"0x1p4", 16}, {"", std::nullopt}, {" ", std::nullopt}, {"5 5", std::nullopt}, {"inf", std::nullopt},
        {"nan", std::nullopt}, {"1e", std::nullopt}, {"0x", std::nullopt}, {"--5", std::nullopt}, {"5a", std::nullopt},
    };
    // Blanks around the number are dropped, but the rest must be one complete number. Hexadecimal
    // may carry a binary exponent: 0x1p4 is 1 * 2^4 = 16. The words inf and nan are refused.
    for (const auto& n : numbers) EXPECT_EQ(pv::script_number(n.text), n.value) << "'" << n.text << "'";
    // A number too large for a double is still a number and becomes infinity, not an unset value.
    EXPECT_TRUE(std::isinf(*pv::script_number("1e999")));
}

TEST(PreviewScan, ManyCallbacksWithoutACallScanOnce) {
    // Each start would otherwise search the rest of a megabyte text again.
    std::string script;
    while (script.size() < (4u << 20)) script += "function onInit() l_setSpeedMult(1) end\n";
    // Each line is 40 bytes, so 4 MiB hold about 105,000 callback starts. Searching on average 2
    // MiB from each would read some 2 * 10^11 bytes; no time is asserted, a quadratic scan would
    // show as a test that hardly ends.
    EXPECT_EQ(pv::scan_script(script).sides, std::nullopt);
    // One call at the very end must still be found, so giving up early on a long text would fail
    // here.
    script += "function onInit() l_setSides(7) end\n";
    EXPECT_EQ(pv::scan_script(script).sides, 7);
}

TEST_F(PreviewTest, TwoPointOneLevelsBySidesRotationAndStyle) {
    write("p/pack.json", pack21_json);
    write("p/Styles/colored.json", colored_style);
    write("p/Styles/empty.json", R"({"id": "empty"})");
    write("p/Levels/five.json", level_json("five", "Scripts/five.lua"));
    write("p/Scripts/five.lua", on_init("l_setSides(5)\nl_setRotationSpeed(0.1)"));
    write("p/Levels/six.json", level_json("six", "Scripts/six.lua"));
    write("p/Scripts/six.lua", on_init("l_setSides(6)"));
    write("p/Levels/three.json", level_json("three", "Scripts/three.lua"));
    write("p/Scripts/three.lua", on_init("l_setSides(2)"));
    write("p/Levels/expr.json", level_json("expr", "Scripts/expr.lua"));
    write("p/Scripts/expr.lua", on_init("l_setSides(2 + 3)"));
    write("p/Levels/plain.json", level_json("plain", "Scripts/missing.lua", "empty"));
    // From packs21/p/ this path climbs two folders and comes back to the real five.lua. If it were
    // followed, the level would have 5 sides; the 6 expected below shows that it is refused.
    write("p/Levels/nostyle.json", level_json("nostyle", "../../packs21/p/Scripts/five.lua", "absent"));
    mount("21", root);

    auto p = previews(21, "p");
    // Must stop the test on a wrong count, because p[...] below quietly adds a default record for
    // an id that is not there.
    ASSERT_EQ(p.size(), 6u);
    const pv::PreviewRecord& five = p["five"];
    EXPECT_EQ(five.sides, 5);
    // The script's 0.1 is multiplied by 10 * pi / 3, about 10.472.
    EXPECT_EQ(five.rotation_speed, 1.0471975511965976);
    // Panel j takes colour j - 1, around the list; only the last of an odd count is darkened.
    EXPECT_EQ(five.background_colors,
              (std::vector<Color>{panel(red, false), panel(green, false), panel(blue, false), panel(red, false), panel(green, true)}));
    // Unlike the panels, the main colour is only divided by 255: its alpha of 40 is kept and not
    // multiplied in.
    EXPECT_EQ(five.pivot_color, (Color{10 / 255.0, 20 / 255.0, 30 / 255.0, 40 / 255.0}));
    // No cap colour: the first panel's, not multiplied by its alpha.
    EXPECT_EQ(five.cap_color, (Color{1, 0, 0, 1}));

    EXPECT_EQ(p["six"].sides, 6);
    EXPECT_EQ(p["six"].rotation_speed, 0);
    // Panel 6 takes the third colour, as (6 - 1) mod 3 = 2. The count is even, so it is not
    // darkened.
    EXPECT_EQ(p["six"].background_colors.back(), panel(blue, false));
    // The script asks for 2 sides, which is raised to 3, the fewest that make a polygon.
    EXPECT_EQ(p["three"].sides, 3);
    EXPECT_EQ(p["three"].background_colors,
              (std::vector<Color>{panel(red, false), panel(green, false), panel(blue, true)}));
    // The sum is not evaluated, so the level falls back to 6 sides and not 5.
    EXPECT_EQ(p["expr"].sides, 6);

    // A style without colours, a missing script; a missing style; a script outside the pack.
    for (const char* id : {"plain", "nostyle"}) {
        SCOPED_TRACE(id);
        const pv::PreviewRecord& r = p[id];
        EXPECT_EQ(r.sides, 6);
        EXPECT_EQ(r.rotation_speed, 0);
        // Without a usable colour the panels are opaque black, and there is still one for each of
        // the 6 sides.
        EXPECT_EQ(r.background_colors, std::vector<Color>(6, Color{0, 0, 0, 1}));
        EXPECT_EQ(r.cap_color, (Color{0, 0, 0, 1}));
    }
}

TEST_F(PreviewTest, EditingAScriptMirrorsANewRecord) {
    write("p/pack.json", pack21_json);
    write("p/Styles/colored.json", colored_style);
    write("p/Levels/lvl.json", level_json("lvl", "Scripts/lvl.lua"));
    write("p/Levels/later.json", level_json("later", "Scripts/later.lua", "colored", 1));
    write("p/Scripts/lvl.lua", on_init("l_setSides(5)"));
    mount("21", root);
    const std::string key = pv::preview_key(21, "p");
    EXPECT_EQ(previews(21, "p")["lvl"].sides, 5);
    // This level's script does not exist yet, so it starts with the default of 6.
    EXPECT_EQ(previews(21, "p")["later"].sides, 6);

    write("p/Scripts/lvl.lua", on_init("l_setSides(8)"));
    index_call("changed", {Value("packs21/p/Scripts/lvl.lua")});
    // Reads the mirror directly instead of requesting again, so the new value can only have come
    // from the reload that the change set off.
    EXPECT_EQ(pv::PreviewRecord::from_value(qv::asset_system::mirror().get(Value(key)).get(Value("lvl"))).sides, 8);

    // A script that was missing is watched too.
    write("p/Scripts/later.lua", on_init("l_setSides(4)"));
    index_call("changed", {Value("packs21/p/Scripts/later.lua")});
    const Value& later = qv::asset_system::mirror().get(Value(key)).get(Value("later"));
    EXPECT_EQ(pv::PreviewRecord::from_value(later).sides, 4);
    // The colours are worked out again with the sides: 4 panels where there were 6.
    EXPECT_EQ(pv::PreviewRecord::from_value(later).background_colors.size(), 4u);
}

TEST_F(PreviewTest, FoldersWithoutPackAndOtherVersions) {
    mount("21", root);
    // A folder that does not exist gives an empty table, not an error.
    EXPECT_TRUE(previews(21, "nothing_here").empty());
    // An unknown version is an error, and its text names the version.
    EXPECT_NE(rejected("preview_data_19_x", "pack.compat.preview_data", {Value(19), Value("x")}).find("unsupported game version 19"),
              std::string::npos);
    // A 1.92 level without a style of its pack still gets a preview from the 1.92 style module.
    std::string old = qv::test::make_temp_dir();
    write_file(old, "old/pack.json", R"({"name": "Old"})");
    write_file(old, "old/Levels/a.json", R"({"id": "a"})");
    mount("192", old);
    auto p = previews(192, "old");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_GE(p["a"].sides, 3);
}

// The legacy versions with a stand-in style module that gives colour j for panel j.
TEST_F(PreviewTest, LegacyVersionsTakeLevelFieldsAndScriptsThroughTheirStyleModule) {
    // The modules below keep a reference to this list, so they have to be taken out again before
    // the test returns.
    std::vector<std::string> selected;
    auto stand_in = [&](double cap) {
        pv::StyleModule m;
        // A level whose style is not found still selects a style, one without a string id, which
        // is noted as "(empty)".
        m.select = [&](const Value& s) {
            const Value& id = s.get(Value("id"));
            selected.push_back(id.is_string() ? id.as_string() : "(empty)");
        };
        m.compute_colors = [] {};
        m.main_color = [] { return Color{255, 255, 255, 255}; };
        // Panels count from 1, so the red component tells which panel was asked for.
        m.panel_color = [](int j) { return Color{double(j), 0, 0, 255}; };
        // The cap is captured by value because the parameter is gone once stand_in returns. Its
        // red is the version number, which shows whose module was used.
        m.cap_color = [cap] { return Color{cap, 0, 0, 255}; };
        return m;
    };
    pv::set_style_module(192, stand_in(192));
    pv::set_style_module(20, stand_in(20));
    std::string root192 = qv::test::make_temp_dir();
    write_file(root192, "old/pack.json", R"({"name": "Old"})");
    write_file(root192, "old/Styles/s.json", R"({"id": "s"})");
    write_file(root192, "old/Levels/two.json", R"({"id": "two", "styleId": "s", "sides": 2, "rotationSpeed": 0.3})");
    write_file(root192, "old/Levels/plain.json", R"({"id": "plain", "styleId": "gone", "menuPriority": 1})");
    mount("192", root192);
    write("mid/pack.json", R"({"name": "Mid"})");
    write("mid/Levels/l.json", level_json("l", "Scripts/l.lua", "s"));
    write("mid/Scripts/l.lua", on_init("l_setSides(7)\nl_setRotationSpeed(0.15)"));
    mount("20", root);

    auto old = previews(192, "old");
    EXPECT_EQ(old["two"].sides, 3);
    // The level's own field gets the same factor as a script value: 0.3 * 10 * pi / 3 is pi.
    EXPECT_EQ(old["two"].rotation_speed, 0.3 * M_PI * 10 / 3);
    EXPECT_EQ(old["two"].background_colors,
              (std::vector<Color>{panel({1, 0, 0, 255}, false), panel({2, 0, 0, 255}, false), panel({3, 0, 0, 255}, true)}));
    EXPECT_EQ(old["plain"].sides, 6);
    EXPECT_EQ(old["two"].cap_color, (Color{192 / 255.0, 0, 0, 1}));
    // Each level selects its style once, by menuPriority: "two" comes before "plain", against the
    // order of their names. This has to be checked before the 2.0 request below, which uses the
    // same list.
    EXPECT_EQ(selected, (std::vector<std::string>{"s", "(empty)"}));

    auto mid = previews(20, "mid");
    EXPECT_EQ(mid["l"].sides, 7);
    EXPECT_EQ(mid["l"].rotation_speed, 0.15 * M_PI * 10 / 3);
    // Index 6 is panel 7, the last of an odd count, hence darkened.
    EXPECT_EQ(mid["l"].background_colors[6], panel({7, 0, 0, 255}, true));
    EXPECT_EQ(mid["l"].cap_color, (Color{20 / 255.0, 0, 0, 1}));
    pv::set_style_module(192, {});
    pv::set_style_module(20, {});
}

// The 2.0 game's own style module, as the asset system registers it.
TEST_F(PreviewTest, ExamplePackOfTwoPointZero) {
    // Registered here because an earlier test in the process may have left version 20 with an
    // empty module.
    pv::set_style_module(20, pv::style_module20());
    mount_examples({"20"});
    auto levels = previews(20, "qv_basics20");
    ASSERT_EQ(levels.size(), 3u);
    const pv::PreviewRecord& spiral = levels["spiral"];
    EXPECT_EQ(spiral.sides, 6);
    ASSERT_EQ(spiral.background_colors.size(), 6u);
    // The cap is the second colour (a dynamic colour darkened by 9 at hue_min 250), as panel 2.
    EXPECT_EQ(spiral.background_colors[1], spiral.cap_color);
    expect_near(spiral.cap_color, Color{42 / 9.0 / 255, 0, 255 / 9.0 / 255, 1});
    // The main colour takes the hue whole: (42, 0, 255).
    expect_near(spiral.pivot_color, Color{42 / 255.0, 0, 1, 1});
}

TEST_F(PreviewTest, ExamplePacksOfTwoPointOne) {
    mount_examples({"21"});
    auto core = previews(21, "qv_core21");
    auto showcase = previews(21, "qv_showcase21");
    ASSERT_EQ(core.size(), 1u);
    ASSERT_EQ(showcase.size(), 3u);
    struct Case {
        pv::PreviewRecord record;
        double rotation;
    } cases[] = {{core["drill"], 0.08}, {showcase["echo"], 0.07}, {showcase["glow"], 0.12}, {showcase["orbit"], 0.1}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.record.sides, 6);
        // The product is written in this order because the doubles are compared exactly.
        EXPECT_EQ(c.record.rotation_speed, c.rotation * M_PI * 10 / 3);
        EXPECT_EQ(c.record.background_colors.size(), 6u);
    }
    // The cap colours of the three kinds: a panel (the second), the darkened main colour and a
    // record of its own.
    EXPECT_EQ(core["drill"].cap_color, (Color{18 / 255.0, 22 / 255.0, 30 / 255.0, 1}));
    EXPECT_EQ(core["drill"].background_colors[1], core["drill"].cap_color);
    const pv::PreviewRecord& echo = showcase["echo"];
    // The main colour follows the hue at hue_min 260: (85, 0, 255).
    expect_near(echo.pivot_color, Color{85 / 255.0, 0, 1, 1});
    // A third of the way from blue to magenta gives red 85; divided by 1.4 the cap is about (60.7,
    // 0, 182.1).
    expect_near(echo.cap_color, Color{85 / 1.4 / 255, 0, 255 / 1.4 / 255, 1});
    EXPECT_EQ(showcase["glow"].cap_color, (Color{12 / 255.0, 12 / 255.0, 20 / 255.0, 1}));
}
