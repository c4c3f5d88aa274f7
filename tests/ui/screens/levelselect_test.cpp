// The level select over a fake game runtime: pack order, the first choice at build time,
// re-clicking the shown pack, switching packs under a search, the background preview modes, the
// difficulty ends and the best score.
#include <gtest/gtest.h>

#include "config.hpp"
#include "log.hpp"
#include "ui/overlay/overlay_support.hpp"
#include "ui/screens/levelselect.hpp"
#include "ui/screens/levelselect/level.hpp"
#include "ui/screens/levelselect/options.hpp"
#include "ui/screens/levelselect/packs.hpp"
#include "ui/screens/levelselect/score.hpp"

namespace qv::test::ui {
namespace {

namespace ls = qv::ui::screens::levelselect;
using platform::Value;

// Builds a pack with levels named id_level1, id_level2 and so on, each with its own options table
// holding the multiplier list. With the default multipliers the value 1 sits second, which is why
// the tests expect the one-based index 2 after a level is chosen. Passing 0 levels gives a pack
// with an empty level list.
ls::PackPtr pack(const std::string& id, const std::string& name, int version, int levels,
                 std::vector<double> mults = {0.5, 1, 2}) {
    auto p = std::make_shared<ls::PackRecord>();
    p->id = id;
    p->name = name;
    p->folder_name = id;
    p->game_version = version;
    for (int i = 1; i <= levels; ++i) {
        ls::LevelRecord l;
        l.id = id + "_level" + std::to_string(i);
        l.name = "Level " + std::to_string(i) + " of " + name;
        l.author = "someone";
        l.description = "";
        l.options = Value::table();
        Value list = Value::table();
        for (double m : mults) list.as_table().push_back(Value(m));
        l.options.set(Value("difficulty_mult"), list);
        p->levels.push_back(l);
    }
    p->level_count = p->levels.size();
    return p;
}

// Replaces the screen's environment with lambdas that log into calls or answer from the fields
// below, so a test steers the screen by changing fields and reads back the exact order of what it
// asked for.
class LevelSelect : public OverlayTest {
protected:
    // get_packs hands out this vector by reference. Fill it before build(), because the first pack
    // and level are chosen while the screen is being built.
    std::vector<ls::PackPtr> packs;
    // One entry per logged call, in order. Tests clear it to drop what building or an earlier
    // click left there.
    std::vector<std::string> calls;
    std::optional<std::string> profile = std::string("default");
    std::vector<double> scores;

    void SetUp() override {
        OverlayTest::SetUp();
        ls::Environment env;
        env.get_packs = [this]() -> const std::vector<ls::PackPtr>& { return packs; };
        env.set_version = [this](int v) { calls.push_back("set_version " + std::to_string(v)); };
        // The returned promise is already resolved, so a start goes through without the test
        // having to settle anything.
        env.preview_start = [this](std::string p, std::string l, Value) {
            calls.push_back("preview_start " + p + " " + l);
            return async::resolved();
        };
        // The multiplier is logged as text, so a start at 1 ends in " 1" and shows which
        // difficulty reached the game.
        env.record_start = [this](std::string p, std::string l, Value o) {
            calls.push_back("record_start " + p + " " + l + " " + log::to_text(o.get(Value("difficulty_mult"))));
            return async::resolved();
        };
        env.stop = [this] { calls.push_back("stop"); };
        env.current_profile = [this] { return profile; };
        // Ignores pack, level and options and reads scores at call time, so a test changes the
        // field and calls refresh() to see the effect.
        env.get_scores = [this](const std::string&, const std::string&, const Value&) {
            std::vector<game_handler::profile::ScoreRow> rows;
            for (double s : scores) {
                game_handler::profile::ScoreRow r;
                r.score = s;
                rows.push_back(r);
            }
            return rows;
        };
        env.open_screen = [this](const std::string& n) { calls.push_back("open " + n); };
        env.alert = [this](const std::string& t) { calls.push_back("alert " + t); };
        ls::set_environment(env);
    }

    // The registered factory returns the same root each time, so reopening the screen by name
    // shows the state that was built here.
    ls::State& build() {
        auto root = ls::create();
        qv::ui::register_screen("levelselect", [root] { return root; });
        qv::ui::open_screen("levelselect");
        return *ls::state();
    }
    std::vector<std::string> pack_names() {
        std::vector<std::string> out;
        for (auto& e : ls::packs::pack_elements().elements) out.push_back(e->pack->name);
        return out;
    }
    // Looks up the list currently in the scroll container. Switching packs puts another list
    // there, so call it again after a switch; a pointer taken earlier still refers to the old
    // list.
    std::shared_ptr<qv::ui::layout::flex::flex> shown_list(ls::State& st) {
        return std::dynamic_pointer_cast<qv::ui::layout::flex::flex>(st.levels->element);
    }
};

TEST_F(LevelSelect, PacksByVersionNumberThenNameAndNoneWithoutLevels) {
    packs = {pack("b20", "B", 20, 1), pack("a21", "Z", 21, 1), pack("c192", "C", 192, 1), pack("a20", "A", 20, 2),
             pack("y21", "Y", 21, 1), pack("empty", "Empty", 21, 0)};
    build();
    // Versions compare as plain numbers, highest first: 192, then 21 (Y, Z), then 20 (A, B). The
    // pack without levels gets no entry.
    EXPECT_EQ(pack_names(), (std::vector<std::string>{"C", "Y", "Z", "A", "B"}));
    // The first pack and its first level are chosen at once.
    ASSERT_TRUE(ls::level::selected_row());
    EXPECT_EQ(ls::level::selected_row()->level->id, "c192_level1");
    EXPECT_EQ(ls::options::options().index, 2);
}

TEST_F(LevelSelect, APackInstalledAgainKeepsOneEntry) {
    packs = {pack("a21", "A", 21, 1), pack("b21", "B", 21, 1)};
    build();
    auto& pe = ls::packs::pack_elements();
    auto again = pack("a21", "A", 21, 2);
    // The same id with a new record: the existing entry must take over the new record, and no
    // second "A" may appear in the list.
    auto entry = pe.make_pack_element(again, true);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->pack, again);
    EXPECT_EQ(pack_names(), (std::vector<std::string>{"A", "B"}));
    auto fresh = pe.make_pack_element(pack("c21", "C", 21, 1), true);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(pack_names(), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(LevelSelect, NoPackWithLevelsClicksNothing) {
    packs = {pack("empty", "Empty", 21, 0)};
    auto& st = build();
    EXPECT_TRUE(pack_names().empty());
    EXPECT_FALSE(ls::level::selected_row());
    // The list itself still exists without a pack; it is just empty.
    EXPECT_TRUE(shown_list(st)->elements->empty());
    EXPECT_TRUE(calls.empty());
}

TEST_F(LevelSelect, FirstClickSelectsSecondStarts) {
    packs = {pack("p", "P", 21, 3)};
    auto& st = build();
    // Elements count from zero, so this is the row of p_level2. Level 1 was already selected by
    // build().
    auto second = std::static_pointer_cast<ls::level::level_row>((*shown_list(st)->elements)[1]);
    calls.clear();
    second->click(false);
    EXPECT_EQ(ls::level::selected_row(), second);
    // "minimal": any background game stops and the static preview shows.
    EXPECT_EQ(calls, (std::vector<std::string>{"stop"}));
    EXPECT_TRUE(ls::level::current_preview_active());
    EXPECT_EQ(ls::level::current_preview().key, "preview_data_21_p");
    second->click(false);
    // The log was not cleared between the clicks, so "stop" is still the first click's entry. The
    // second click opens the loading screen first, then sets the version, starts the level and
    // opens the game.
    EXPECT_EQ(calls, (std::vector<std::string>{"stop", "open loading", "set_version 21", "record_start p p_level2 1",
                                               "open game"}));
}

TEST_F(LevelSelect, FullPreviewStartsTheLevelAsBackground) {
    // Must be set before build(), since the preview of the first level starts during the build.
    config::set("background_preview", Value("full"));
    packs = {pack("p", "P", 20, 2)};
    build();
    EXPECT_EQ(calls, (std::vector<std::string>{"set_version 20", "preview_start p p_level1"}));
}

TEST_F(LevelSelect, AFailedStartIsShownAndTheLevelSelectComesBack) {
    packs = {pack("p", "P", 192, 1)};
    // A copy with one function replaced; it has no effect until set_environment is called with it.
    auto env = ls::environment();
    env.set_version = [](int v) {
        throw std::runtime_error("Game with version '" + std::to_string(v) + "' does not exist or is unsupported.");
    };
    ls::set_environment(env);
    build();
    calls.clear();
    // Level 1 is already selected after the build, so this single click is a start.
    ls::level::selected_row()->click(false);
    // The throw comes after the loading screen has opened, so the screen must be switched back
    // before the alert. No record_start appears because the version was never set.
    EXPECT_EQ(calls, (std::vector<std::string>{"open loading", "open levelselect",
                                               "alert Game with version '192' does not exist or is unsupported."}));
    // A start whose promise rejects later goes the same way.
    env.set_version = [](int) {};
    async::promise::Settle reject;
    env.record_start = [&reject](std::string, std::string, Value) {
        // Keeps the reject function instead of settling, which leaves the start pending until the
        // test calls it.
        return async::promise([&reject](async::promise::Settle, async::promise::Settle r) { reject = r; });
    };
    ls::set_environment(env);
    calls.clear();
    ls::level::selected_row()->click(false);
    ASSERT_TRUE(reject);
    // Only the first line of the error reaches the alert; the stack traceback is cut off.
    reject({Value("Error: broken level\nstack traceback:\n\tsomewhere")});
    EXPECT_EQ(calls, (std::vector<std::string>{"open loading", "open levelselect", "alert Error: broken level"}));
}

TEST_F(LevelSelect, ClickingTheShownPackKeepsListSelectionAndScroll) {
    packs = {pack("p", "P", 21, 30), pack("q", "Q", 21, 2)};
    auto& st = build();
    auto list = shown_list(st);
    auto row = std::static_pointer_cast<ls::level::level_row>((*list->elements)[4]);
    row->click(false);
    st.levels->set_pos(200, true);
    // Reads back the position that set_pos really left, so the comparison below does not depend on
    // 200 being reachable.
    const double pos = st.levels->scroll_pos->value;
    ls::packs::pack_elements().elements[0]->click(false);
    // Compares pointers: the list must be the same object, not a rebuilt one with equal rows.
    EXPECT_EQ(shown_list(st), list);
    EXPECT_EQ(ls::level::selected_row(), row);
    EXPECT_EQ(st.levels->scroll_pos->value, pos);
}

TEST_F(LevelSelect, SwitchingPacksKeepsTheSearchAndSelectsLevelOne) {
    packs = {pack("p", "P", 21, 3), pack("q", "Q", 21, 3)};
    auto& st = build();
    auto p_list = shown_list(st);
    std::static_pointer_cast<ls::level::level_row>((*p_list->elements)[2])->click(false);
    // Moves from index 2 to 3, away from the default, so that the reset after the pack switch can
    // be seen.
    ls::options::options().change(1);
    EXPECT_EQ(ls::options::options().index, 3);
    st.search->set_text("Level 2");
    // Runs the change handler by hand with the new text, as typing would; only "Level 2 of P" is
    // left of the three rows.
    st.search->entry_options.change_handler("Level 2");
    EXPECT_EQ(p_list->elements->size(), 1u);
    ls::packs::pack_elements().elements[1]->click(false);
    auto q_list = shown_list(st);
    ASSERT_NE(q_list, p_list);
    EXPECT_EQ(q_list->search_pattern, std::optional<std::string>("Level 2"));
    EXPECT_EQ(q_list->elements->size(), 1u);
    // The list being left gets all its rows and an empty pattern back, so the filter does not
    // stick to it.
    EXPECT_EQ(p_list->elements->size(), 3u);
    EXPECT_FALSE(p_list->search_pattern);
    // Level 1 is selected even though the search hides its row: the list shows only "Level 2 of
    // Q".
    EXPECT_EQ(ls::level::selected_row()->level->id, "q_level1");
    EXPECT_EQ(ls::options::options().index, 2);
    EXPECT_EQ(ls::options::options().current.get(Value("difficulty_mult")), Value(1.0));
}

TEST_F(LevelSelect, MultiplierEndsAreDisabledAndTheIndexStaysInTheList) {
    // Here 1 is the first multiplier, so the starting index is 1 and the left end is reached from
    // the beginning.
    packs = {pack("p", "P", 21, 1, {1, 2})};
    build();
    auto& o = ls::options::options();
    EXPECT_TRUE(o.left->disabled);
    EXPECT_FALSE(o.right->disabled);
    o.change(1);
    // The second step would give 3 in a list of two; the index is held at 2.
    o.change(1);
    EXPECT_EQ(o.index, 2);
    EXPECT_FALSE(o.left->disabled);
    EXPECT_TRUE(o.right->disabled);
    EXPECT_EQ(o.current.get(Value("difficulty_mult")), Value(2.0));
    EXPECT_EQ(o.label->text_value(), "2");
    // A step far past the start, 2 - 5 = -3, is held at 1.
    o.change(-5);
    EXPECT_EQ(o.index, 1);
    EXPECT_TRUE(o.left->disabled);
}

TEST_F(LevelSelect, AListWithoutOneFails) {
    // The screen is built with a valid list, so the error can only come from the set_level call
    // below.
    packs = {pack("p", "P", 21, 1, {1})};
    build();
    auto bad = pack("b", "B", 21, 1, {0.5, 2});
    try {
        ls::options::options().set_level(bad, bad->levels[0]);
        // FAIL returns from the test rather than throwing, so the catch sees only what set_level
        // throws.
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "difficulty mult 1 not in compat level's options!");
    }
}

TEST_F(LevelSelect, BestScore) {
    packs = {pack("p", "P", 21, 1)};
    build();
    auto& s = ls::score::score();
    scores = {-1, 12.3456};
    s.refresh();
    // The highest score wins and is cut, not rounded, to three decimals; rounding would give
    // 12.346.
    EXPECT_EQ(s.label->text_value(), "12.345");
    scores = {-1, -3};
    s.refresh();
    // The best never drops below 0, even when all the scores are negative.
    EXPECT_EQ(s.label->text_value(), "0");
    scores = {12.5};
    s.refresh();
    EXPECT_EQ(s.label->text_value(), "12.5");
    // With no game profile open the best is 0.
    profile.reset();
    // The scores still hold 12.5, so the 0 comes from the missing profile alone.
    s.refresh();
    EXPECT_EQ(s.label->text_value(), "0");
}

TEST(LevelSelectScore, Format) {
    EXPECT_EQ(ls::score::format(0), "0");
    EXPECT_EQ(ls::score::format(12.3456), "12.345");
    // Rounding would turn this into 2.
    EXPECT_EQ(ls::score::format(1.9999), "1.999");
    EXPECT_EQ(ls::score::format(7), "7");
}

TEST_F(LevelSelect, BackgroundPreviewSettingSwitches) {
    packs = {pack("p", "P", 21, 1)};
    build();
    ls::level::install_setting_handler();
    calls.clear();
    config::set("background_preview", Value("full"));
    // The handler is run explicitly after the value is stored, and it acts on the level already
    // selected, without another click.
    config::run_change_handler("background_preview", Value("full"));
    EXPECT_FALSE(ls::level::current_preview_active());
    EXPECT_EQ(calls, (std::vector<std::string>{"set_version 21", "preview_start p p_level1"}));
    calls.clear();
    config::set("background_preview", Value("minimal"));
    config::run_change_handler("background_preview", Value("minimal"));
    EXPECT_TRUE(ls::level::current_preview_active());
    EXPECT_EQ(calls, (std::vector<std::string>{"stop"}));
}

}  // namespace
}  // namespace qv::test::ui
