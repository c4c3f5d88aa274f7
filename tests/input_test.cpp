/*
 * Drives the input gate between the game and its devices while it is idle, recording or replaying.
 * World fakes the bindings, devices and on-screen buttons behind the callbacks in Sources, and the
 * Gate fixture installs them and can start a fresh recording. A tick runs as update, then the
 * game's get calls, then end_tick where the interface reads in between. While recording, key
 * changes and seeds go into the Replay; while replaying, the same calls are answered from it. The
 * replay has to be handed over with set_replay before recording or replaying starts.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "context.hpp"
#include "input.hpp"
#include "replay.hpp"

using qv::replay::Replay;
using qv::platform::Value;

namespace {

// Devices, settings and on-screen buttons the gate reads, faked.
struct World {
    std::map<std::string, bool> down;  // key name -> held
    bool buttons_enabled = true;
    std::set<std::string> buttons;     // buttons taken or added
    std::set<std::string> pressing;    // buttons held on screen
    // The last state the gate sent for each button through set_button_state.
    std::map<std::string, bool> shown;

    // The callbacks capture this, so the World has to stay alive and in place for as long as the
    // gate may call them.
    qv::input::Sources sources() {
        qv::input::Sources s;
        s.bindings = [](const std::string& name) -> const std::vector<qv::input::Binding>* {
            // Static because the callback returns a pointer into this map, which must stay valid
            // after the call. A name without an entry gives null, which the gate takes as having
            // no setting.
            static const std::map<std::string, std::vector<qv::input::Binding>> settings{
                {"left", {{"keyboard", {"left", "a"}}, {"mouse", {"1"}}}},
                {"right", {{"keyboard", {"right", "d"}}, {"mouse", {"2"}}}},
                {"focus", {{"keyboard", {"lshift", "rshift"}}}},
                {"swap", {{"keyboard", {"space"}}, {"mouse", {"3"}}}},
                {"ui_left", {{"keyboard", {"left"}}}},
            };
            auto it = settings.find(name);
            return it == settings.end() ? nullptr : &it->second;
        };
        s.is_down = [this](const std::string& scheme, const std::string& id) {
            // Looks the key up without inserting it, so a mere query leaves the map as it was; a
            // key that was never set counts as up.
            auto it = down.find(scheme + "_" + id);
            return it != down.end() && it->second;
        };
        s.buttons_enabled = [this] { return buttons_enabled; };
        s.button_pressing = [this](const std::string& name) {
            // Noted on each query, whatever the answer, so a test can see whether the gate asked
            // for a button at all.
            buttons.insert(name);
            return pressing.count(name) > 0;
        };
        s.set_button_state = [this](const std::string& name, bool state) { shown[name] = state; };
        return s;
    }
};

class Gate : public ::testing::Test {
protected:
    // Must precede scope, which is constructed from it.
    qv::Context ctx;
    qv::Context::Scope scope{ctx};
    World world;

    void SetUp() override { qv::input::set_sources(world.sources()); }

    // Sets the replay before record_start, since reads while recording fail without one. The
    // returned pointer lets a test inspect what the gate wrote.
    std::shared_ptr<Replay> new_recording() {
        auto r = std::make_shared<Replay>();
        r->set_game_data(21, Value::table(), true, "me", "pack", "level", Value::table());
        qv::input::set_replay(r);
        qv::input::record_start();
        return r;
    }
};

using Changes = std::vector<std::pair<std::string, bool>>;

// What a game reads in one tick.
std::vector<bool> game_reads() {
    // A braced list is evaluated left to right, so the gate gets the reads in the same order when
    // recording and when replaying. "lshift" goes through the bindings of focus, and "x" has no
    // setting, so it means keyboard_x.
    return {qv::input::get("left", false), qv::input::get("right", false), qv::input::get("focus"),
            qv::input::get("swap"), qv::input::get("lshift"), qv::input::get("x")};
}

}  // namespace

// Records 400 ticks of changing keys, passes the replay through its compressed form and plays it
// back, comparing the reads tick by tick.
TEST_F(Gate, RecordedAttemptReplaysTheSameStatesAndSeeds) {
    const std::vector<std::string> keys{"keyboard_left", "keyboard_a", "mouse_1", "keyboard_right", "mouse_2",
                                        "keyboard_lshift", "keyboard_space", "keyboard_x"};
    // A fixed start value repeats the same flips on each run, and the unsigned arithmetic wraps at
    // 32 bits without undefined behavior.
    std::uint32_t lcg = 12345;
    auto flip_some = [&] {
        for (int i = 0; i < 2; ++i) {
            lcg = lcg * 1103515245u + 12345u;
            // Takes the upper half of the state, because the low bits of such a generator repeat
            // after short periods. Both rounds may pick the same key, which then ends up
            // unchanged.
            const std::string& k = keys[(lcg >> 16) % keys.size()];
            world.down[k] = !world.down[k];
        }
    };
    const int ticks = 400;

    world.down["keyboard_left"] = true;  // held when the attempt starts
    auto rec = new_recording();
    // Read before the first update, so the state is stored under tick 0; the playback below reads
    // it at the same point.
    std::vector<bool> ui_before_start{qv::input::get("ui_left", false)};
    std::optional<Value> s1 = qv::input::next_seed(Value(1234.5));
    // The largest 64-bit number. A double would round it up to 18446744073709551616, so the seed
    // has to keep its integer type through the file.
    std::optional<Value> s2 = qv::input::next_seed(Value(std::uint64_t(18446744073709551615u)));
    ASSERT_TRUE(s1 && s2);
    EXPECT_EQ(s1->as_number(), 1234.5);

    std::vector<std::vector<bool>> recorded;
    for (int t = 1; t <= ticks; ++t) {
        qv::input::update();
        recorded.push_back(game_reads());
        qv::input::end_tick();
        // Keys flip before and after the interface read, so that read can see a state of
        // keyboard_left that has changed back by the time the game reads it.
        flip_some();
        // The interface reads between ticks; "left" is bound to both.
        qv::input::get("ui_left", false);
        flip_some();
    }
    qv::input::record_stop();
    EXPECT_EQ(rec->input_tick_length, static_cast<std::uint64_t>(ticks));

    // Through the file format, with devices that now say something else entirely.
    auto played = std::make_shared<Replay>(Replay::new_from_data(rec->get_compressed()));
    // With these keys all held, an answer taken from the devices would be true; each recorded
    // false therefore has to come from the replay.
    for (const auto& k : keys) world.down[k] = true;
    qv::input::set_replay(played);
    qv::input::replay_start();
    EXPECT_TRUE(qv::input::is_replaying());
    // The argument is ignored during playback. The two recorded seeds come back in order, and a
    // third request yields an empty optional.
    EXPECT_EQ(qv::input::next_seed(Value(0.0))->as_number(), 1234.5);
    Value second = *qv::input::next_seed(Value(0.0));
    ASSERT_TRUE(second.is_uint64());
    EXPECT_EQ(second.as_uint64(), 18446744073709551615u);
    EXPECT_FALSE(qv::input::next_seed(Value(0.0)).has_value());

    EXPECT_EQ(std::vector<bool>{qv::input::get("ui_left", false)}, ui_before_start);
    for (int t = 1; t <= ticks; ++t) {
        qv::input::update();
        // Playback counts as done from the update that begins the last recorded tick: false at
        // 399, true at 400, before that tick's reads.
        EXPECT_EQ(qv::input::is_done_replaying(), t == ticks) << t;
        ASSERT_EQ(game_reads(), recorded[t - 1]) << "tick " << t;
        qv::input::end_tick();
        // A change the interface saw between ticks takes effect with the next tick, when the
        // game first read it.
        qv::input::get("ui_left", false);
    }
    // Past the end the last states hold.
    qv::input::update();
    EXPECT_TRUE(qv::input::is_done_replaying());
    EXPECT_EQ(game_reads(), recorded.back());
    qv::input::replay_stop();
    EXPECT_FALSE(qv::input::is_replaying());
}

TEST_F(Gate, FirstReadOfEveryBoundKeyIsRecorded) {
    auto rec = new_recording();
    // Nothing is held, yet the first read in tick 1 writes an entry for each of the three keys
    // bound to left: a key not seen before is recorded even when it is up. Tick 2 finds the same
    // states and adds nothing.
    qv::input::update();
    EXPECT_FALSE(qv::input::get("left", false));
    EXPECT_FALSE(qv::input::get("ui_left", false));  // shares keyboard_left: no second entry
    qv::input::update();
    EXPECT_FALSE(qv::input::get("left", false));
    EXPECT_EQ(rec->get_key_state_changes(1),
              (Changes{{"keyboard_left", false}, {"keyboard_a", false}, {"mouse_1", false}}));
    EXPECT_TRUE(rec->get_key_state_changes(2).empty());

    // A read before the first tick goes under 0; "lshift" reads the bindings of focus; a key
    // without a setting is the keyboard key of that name.
    auto early = new_recording();
    world.down["keyboard_rshift"] = true;
    world.down["keyboard_a"] = true;
    // The right shift alone is held, but the read covers both keys of focus. Both states are
    // recorded, the one that is up as well.
    EXPECT_TRUE(qv::input::get("lshift"));
    qv::input::update();
    EXPECT_TRUE(qv::input::get("a"));
    EXPECT_EQ(early->get_key_state_changes(0), (Changes{{"keyboard_lshift", false}, {"keyboard_rshift", true}}));
    // "a" is also bound to left, but asking for it by its own name reads that one key, so left's
    // other keys are not recorded.
    EXPECT_EQ(early->get_key_state_changes(1), (Changes{{"keyboard_a", true}}));
}

TEST_F(Gate, OnScreenButtons) {
    new_recording();
    qv::input::update();
    // With buttons disabled the gate does not even ask whether one is pressed, so the set stays
    // empty.
    world.buttons_enabled = false;
    qv::input::get("focus");
    qv::input::get("swap");
    EXPECT_TRUE(world.buttons.empty());

    world.buttons_enabled = true;
    // For left and right the second argument decides: left out, no button is asked for; given as
    // true, one is. For swap below, the button is used without it.
    qv::input::get("left");
    qv::input::get("right");
    EXPECT_TRUE(world.buttons.empty());
    qv::input::get("left", true);
    EXPECT_EQ(world.buttons, (std::set<std::string>{"left"}));

    // A held button makes its input true and is shown, but is not a key change.
    world.pressing.insert("swap");
    EXPECT_TRUE(qv::input::get("swap"));
    EXPECT_TRUE(world.shown.at("swap"));
    world.pressing.clear();
    EXPECT_FALSE(qv::input::get("swap"));
    EXPECT_FALSE(world.shown.at("swap"));
    // Makes sure that something was recorded at all. The loop then finds only false states in tick
    // 1, although swap had read true through its button.
    EXPECT_FALSE(qv::input::get_replay()->data.get("keys").as_table().array.empty());
    for (const auto& [key, state] : qv::input::get_replay()->get_key_state_changes(1)) EXPECT_FALSE(state) << key;
}

TEST_F(Gate, IdleAndErrors) {
    // Idle: devices answer, seeds pass through, nothing is written.
    world.down["keyboard_space"] = true;
    EXPECT_TRUE(qv::input::get("swap"));
    EXPECT_EQ(qv::input::next_seed(Value(5.0))->as_number(), 5.0);
    EXPECT_FALSE(qv::input::is_done_replaying());

    qv::input::set_replay(nullptr);
    // Starting without a replay is accepted; the error comes with the next read or seed that would
    // have to be written.
    qv::input::record_start();
    EXPECT_TRUE(qv::input::is_done_replaying());
    try {
        qv::input::get("left");
        FAIL();
    } catch (const qv::input::Error& e) {
        EXPECT_STREQ(e.what(), "attempted to record input without active replay");
    }
    EXPECT_THROW(qv::input::next_seed(Value(1.0)), qv::input::Error);

    // replay_start ends a recording, record_start ends a replay.
    auto r = new_recording();
    // Works on the replay that new_recording has already set, so neither switch needs another
    // set_replay.
    qv::input::replay_start();
    EXPECT_FALSE(qv::input::is_recording());
    qv::input::record_start();
    EXPECT_FALSE(qv::input::is_replaying());
    EXPECT_TRUE(qv::input::is_recording());
}
