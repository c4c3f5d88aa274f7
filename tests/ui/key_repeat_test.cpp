// Key repeat: edges and repeats of the UI inputs by frame, the order of repeat and edge, the
// first update, and UI keys that a recording stores and its replay plays back.
#include <gtest/gtest.h>

#include <set>

#include "input.hpp"
#include "replay.hpp"
#include "ui/key_repeat.hpp"
#include "ui/ui_test_support.hpp"

namespace {

using namespace qv::test::ui;
namespace kr = qv::ui::key_repeat;
namespace input = qv::input;

class KeyRepeat : public UiTest {
protected:
    // Holds the inputs that are down, as scheme and id joined by an underscore. A test presses or
    // releases a key by changing this set between updates.
    std::set<std::string> down;
    std::vector<input::Binding> ui_down_binding{input::Binding("keyboard", {"down"})};
    struct Sent {
        int frame;
        std::string to, name, key;
        bool operator==(const Sent& o) const { return frame == o.frame && to == o.to && name == o.name && key == o.key; }
    };
    std::vector<Sent> sent;
    // Advanced by the tests and not by the update. The receivers stamp each event with its value
    // at the moment of the call, so it must be set before kr::update runs.
    int frame = 0;

    void SetUp() override {
        input::Sources s;
        // Only ui_down has a binding here. Every other name gets null and therefore stays up
        // throughout the tests.
        s.bindings = [this](const std::string& name) -> const std::vector<input::Binding>* {
            return name == "ui_down" ? &ui_down_binding : nullptr;
        };
        s.is_down = [this](const std::string& scheme, const std::string& id) { return down.count(scheme + "_" + id) > 0; };
        input::set_sources(std::move(s));
        kr::set_receivers(
            [this](const std::string& n, const nd::Args& a) { sent.push_back({frame, "ui", n, a[0].as_string()}); },
            [this](const std::string& n, const nd::Args& a) { sent.push_back({frame, "game", n, a[0].as_string()}); });
    }

    // Keeps the order of sending, so callers can compare positions as well as contents.
    std::vector<Sent> of(const std::string& to, const std::string& key) const {
        std::vector<Sent> r;
        for (const auto& s : sent)
            if (s.to == to && s.key == key) r.push_back(s);
        return r;
    }
};

TEST_F(KeyRepeat, FirstUpdateReportsEveryInputUpToBothReceivers) {
    frame = 1;
    kr::update(1.0 / 60);
    // Nine inputs times two receivers. For each input the ui receiver is called before the game
    // receiver, hence the pairs at 2i and 2i + 1 below. The second update finds no change and must
    // send nothing.
    ASSERT_EQ(sent.size(), 18u);
    for (std::size_t i = 0; i < kr::inputs.size(); ++i) {
        EXPECT_EQ(sent[2 * i], (Sent{1, "ui", "customkeyup", kr::inputs[i]}));
        EXPECT_EQ(sent[2 * i + 1], (Sent{1, "game", "customkeyup", kr::inputs[i]}));
    }
    sent.clear();
    kr::update(1.0 / 60);
    EXPECT_TRUE(sent.empty());
}

TEST_F(KeyRepeat, HeldDownRepeatsFasterDownToATenth) {
    down.insert("keyboard_down");
    for (frame = 1; frame <= 140; ++frame) kr::update(1.0 / 60);
    std::vector<int> repeats;
    for (const auto& s : of("ui", "ui_down")) {
        if (s.name == "customkeyrepeat") repeats.push_back(s.frame);
        else EXPECT_EQ(s, (Sent{1, "ui", "customkeydown", "ui_down"}));
    }
    // The down edge is in frame 1 and the first repeat 24 frames later, which is 0.4 s at 60
    // updates a second. The gaps then shrink through 22, 19, 16, 13 and 10 frames to 7, where they
    // stay.
    std::vector<int> expected{25, 47, 66, 82, 95, 105, 112};
    for (int f = 119; f <= 140; f += 7) expected.push_back(f);
    EXPECT_EQ(repeats, expected);
    for (const auto& s : of("game", "ui_down")) EXPECT_NE(s.name, "customkeyrepeat");

    // Released: an up edge, and the next hold starts again at 0.4 s.
    down.clear();
    sent.clear();
    kr::update(1.0 / 60);
    EXPECT_EQ(of("ui", "ui_down"), (std::vector<Sent>{{frame, "ui", "customkeyup", "ui_down"}}));
    down.insert("keyboard_down");
    sent.clear();
    // The loop above left frame at 141, which stamped the up edge, so the new hold starts at 142.
    // Its 30 updates reach the first repeat at 142 + 24 = 166 but end before a second, which would
    // need another 22 frames.
    const int start = ++frame;
    for (; frame < start + 30; ++frame) kr::update(1.0 / 60);
    auto again = of("ui", "ui_down");
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1].name, "customkeyrepeat");
    EXPECT_EQ(again[1].frame, start + 24);
}

TEST_F(KeyRepeat, LongFirstFrameSendsTheRepeatBeforeTheEdge) {
    down.insert("keyboard_down");
    frame = 1;
    // One step of 0.5 s is already longer than the 0.4 s delay, so a single update yields both
    // events, with the repeat ahead of its own down edge.
    kr::update(0.5);
    auto s = of("ui", "ui_down");
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].name, "customkeyrepeat");
    EXPECT_EQ(s[1].name, "customkeydown");
}

TEST_F(KeyRepeat, UiKeysHeldWhileRecordingReplayAsTheSameEvents) {
    auto replay = std::make_shared<qv::replay::Replay>();
    input::set_replay(replay);
    input::record_start();
    // A tap of four frames and a hold of 41. The hold is long enough for one repeat, at frame 64,
    // so the recording covers both edges and a repeat.
    const std::set<int> held{3, 4, 5, 6, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60,
                             61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80};
    for (frame = 1; frame <= 90; ++frame) {
        input::update();
        if (held.count(frame)) down.insert("keyboard_down");
        else down.clear();
        kr::update(1.0 / 60);
        input::end_tick();
    }
    input::record_stop();
    const auto recorded = of("ui", "ui_down");
    ASSERT_GE(recorded.size(), 5u);

    sent.clear();
    // The key set stays empty during the playback, so whatever ui_down events arrive must come
    // from the recording. Frames count from 1 again so that the stamps can be compared directly.
    down.clear();
    input::replay_start();
    for (frame = 1; frame <= 90; ++frame) {
        input::update();
        kr::update(1.0 / 60);
        input::end_tick();
    }
    input::replay_stop();
    // The same events in the same frames, but the first frame's up edge: the input was up
    // already when the replay began.
    auto rec = recorded;
    ASSERT_EQ(rec[0].name, "customkeyup");
    rec.erase(rec.begin());
    EXPECT_EQ(of("ui", "ui_down"), rec);
}

}  // namespace
