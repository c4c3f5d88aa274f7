// The question and message dialogs.
#include "ui/overlay/dialog.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "platform/window.hpp"
#include "ui/overlay/overlay_support.hpp"

namespace {

using namespace qv::test::ui;
namespace dialog = qv::ui::overlay::dialog;
namespace ui = qv::ui;

using Dialog = OverlayTest;

// Drawing records the window positions of the elements, which the mouse tests aim at.
class DialogMouse : public OverlayTest {
protected:
    // The base class goes first, as it loads the UI and opens the recording screen that these
    // tests draw and inspect.
    void SetUp() override {
        OverlayTest::SetUp();
        qv::platform::window::use_offscreen_driver();
        if (!qv::platform::window::ensure_gl_context()) GTEST_SKIP() << "no GL context";
    }
    // The centre of an element in window coordinates, after the open animation.
    std::pair<double, double> centre_of(const el::ElementPtr& e) {
        // The order matters: the animation has to end before the draw, because x and y are
        // recorded by drawing and would otherwise belong to a box still on its way.
        ui::update(0);
        settle();
        ui::draw();
        return {e->x + e->width / 2, e->y + e->height / 2};
    }
};

// An open question gives nullopt, so a comparison with false passes only for a real "no", not for
// a missing answer.
std::optional<bool> answer(const qv::async::promise& p) {
    if (!p.resolved()) return std::nullopt;
    return p.result().at(0).as_bool();
}

TEST_F(Dialog, YesNoAnswersOncePerQuestion) {
    struct Case {
        const char* how;
        bool expected;
    } cases[] = {{"yes", true}, {"no", false}, {"outside", false}, {"keys", true}};
    // Each round asks through the same dialog object. The settle() at the end of a round finishes
    // the closing animation before the next question opens it again.
    for (const auto& c : cases) {
        int answers = 0;
        auto p = dialog::yes_no("Really?");
        p.done([&](const qv::async::Values&) { ++answers; });
        auto& d = dialog::question_dialog();
        EXPECT_TRUE(d.overlay->is_open);
        EXPECT_EQ(d.text->text_value(), "Really?");
        const std::string how = c.how;
        if (how == "yes") d.yes->click();
        else if (how == "no") d.no->click();
        else if (how == "outside") click(2, 2);
        else {
            // The key acts on the selected element, so the button has to be selected first.
            qv::ui::keyboard_navigation::select_element(d.yes);
            press("ui_click");
        }
        EXPECT_FALSE(d.overlay->is_open) << how;
        EXPECT_EQ(answer(p), c.expected) << how;
        EXPECT_EQ(answers, 1) << how;
        settle();
    }
    // Only the key release after the dialog had closed.
    EXPECT_EQ(screen->events, std::vector<std::string>{"customkeyup"});
}

TEST_F(DialogMouse, AClickOnTheBoxOrAButtonIsInside) {
    auto p = dialog::yes_no("Sure?");
    auto& d = dialog::question_dialog();
    // Called for its draw, which records the box's position; the returned centre is not needed.
    // Two pixels in from the corner is on the box but on no button.
    centre_of(d.box);
    click(d.box->x + 2, d.box->y + 2);
    EXPECT_TRUE(d.overlay->is_open);
    auto [nx, ny] = centre_of(d.no);
    click(nx, ny);
    EXPECT_FALSE(d.overlay->is_open);
    EXPECT_EQ(answer(p), false);
    // Neither the click that left the dialog open nor the one that closed it got through to the
    // screen, releases included.
    EXPECT_TRUE(screen->events.empty());
}

TEST_F(DialogMouse, AlertShowsTheTextUntilOk) {
    dialog::alert("Can't do that.");
    auto& d = dialog::message_dialog();
    EXPECT_TRUE(d.overlay->is_open);
    EXPECT_EQ(d.text->text_value(), "Can't do that.");
    dialog::alert("Second.");  // replaces the text of the open dialog
    EXPECT_EQ(d.text->text_value(), "Second.");
    auto [x, y] = centre_of(d.ok);
    click(x, y);
    EXPECT_FALSE(d.overlay->is_open);
    EXPECT_TRUE(screen->events.empty());
}

TEST_F(Dialog, AnAlertOverAQuestionTakesTheEventsFirst) {
    auto p = dialog::yes_no("Delete?");
    dialog::alert("Oops");
    auto& m = dialog::message_dialog();
    auto& q = dialog::question_dialog();
    // The clicks go straight to the buttons. Closing the message must leave the question, a
    // separate dialog, open and unanswered.
    m.ok->click();
    EXPECT_FALSE(m.overlay->is_open);
    EXPECT_TRUE(q.overlay->is_open);
    EXPECT_FALSE(p.resolved());
    q.no->click();
    EXPECT_EQ(answer(p), false);
}

TEST_F(Dialog, ANewQuestionAnswersTheOpenOneNo) {
    auto first = dialog::yes_no("One?");
    // There is one question dialog, so a second question takes it over. The first promise is
    // resolved with false, so its caller is not left waiting, and the yes below reaches only the
    // second.
    auto second = dialog::yes_no("Two?");
    EXPECT_EQ(answer(first), false);
    EXPECT_FALSE(second.resolved());
    dialog::question_dialog().yes->click();
    EXPECT_EQ(answer(second), true);
}

}  // namespace
