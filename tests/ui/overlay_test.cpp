// Overlays: the list ordered by opening, modal routing, outside clicks, focus and the backdrop.
#include "ui/overlay.hpp"

#include <gtest/gtest.h>

#include "platform/canvas.hpp"
#include "platform/graphics.hpp"
#include "platform/window.hpp"
#include "ui/overlay/overlay_support.hpp"

namespace {

using namespace qv::test::ui;
namespace ov = qv::ui::overlay;
namespace ui = qv::ui;
namespace kn = qv::ui::keyboard_navigation;
namespace gfx = qv::platform::graphics;

// An element root recording the events it gets; `stop` makes it take them.
class recording_root : public fixed_element {
public:
    recording_root(double w, double h) : fixed_element(w, h) {}
    // The event is recorded and passed on to the base, but the base's answer is dropped: `stop`
    // alone decides what is returned, so a test controls whether the event counts as taken.
    bool process_event(const std::string& name, const nd::Args& args) override {
        events.push_back(name);
        fixed_element::process_event(name, args);
        return stop;
    }
    std::vector<std::string> events;
    bool stop = false;
};

std::shared_ptr<recording_root> root_of(const ov::OverlayPtr& o, double w = 100, double h = 100) {
    auto r = el::create<recording_root>(w, h);
    // The overlay shares ownership of the root, while the returned pointer lets the test read the
    // recorded events.
    o->layout = r;
    return r;
}

using Overlay = OverlayTest;

TEST_F(Overlay, OnlyTheLastOpenedGetsEventsUntilItCloses) {
    auto a = ov::create(), b = ov::create();
    auto ra = root_of(a), rb = root_of(b);
    a->open();
    b->open();
    // The list runs from the last opened to the first, so its front is the overlay that gets the
    // events.
    EXPECT_EQ(ov::list().front(), b);
    ui::process_event("customkeydown", key("x"));
    // The root of `b` leaves `stop` at false and so doesn't take the key, yet neither the overlay
    // below nor the screen may see it.
    EXPECT_TRUE(ra->events.empty());
    EXPECT_EQ(rb->events, std::vector<std::string>{"customkeydown"});
    EXPECT_TRUE(screen->events.empty());
    b->close();
    // With `b` gone, `a` is next in line, and the screen still gets nothing until the last overlay
    // is closed.
    ui::process_event("customkeydown", key("y"));
    EXPECT_EQ(ra->events.size(), 1u);
    EXPECT_EQ(rb->events.size(), 1u);
    EXPECT_TRUE(screen->events.empty());
    a->close();
    ui::process_event("customkeydown", key("z"));
    EXPECT_EQ(screen->events, std::vector<std::string>{"customkeydown"});
}

TEST_F(Overlay, OpeningAnOpenOverlayChangesNothing) {
    auto a = ov::create(), b = ov::create();
    root_of(a);
    root_of(b);
    int opened = 0, closed = 0;
    a->onopen = [&] { ++opened; };
    a->onclose = [&] { ++closed; };
    a->open();
    b->open();
    // `a` is open already, below `b`. Opening it again must neither call onopen a second time nor
    // move it to the front.
    a->open();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(ov::list().front(), b);
    a->close();
    // The second close finds the overlay closed and must not call onclose again.
    a->close();
    EXPECT_EQ(closed, 1);
    // A real reopening after a close does count: onopen runs again and `a` moves in front of `b`,
    // which has stayed open.
    a->open();
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(ov::list().front(), a);
}

TEST_F(Overlay, AMouseReleaseOutsideTheRootClosesOnlyWhereAllowed) {
    struct Case {
        // A release closes the overlay when three things come together: a backdrop, permission to
        // close by an outside click, and a position outside the 100 x 100 root. Each of the other
        // cases takes away one of them.
        bool backdrop, closable;
        double x, y;
        bool closes;
    } cases[] = {
        {true, true, 500, 500, true},   {true, true, 50, 50, false},
        {false, true, 500, 500, false},  // the death overlay's settings
        {true, false, 500, 500, false},  // the capture prompt's
    };
    for (const auto& c : cases) {
        auto o = ov::create();
        root_of(o);
        o->backdrop = c.backdrop;
        o->closable_by_outside_click = c.closable;
        o->open();
        click(c.x, c.y);
        EXPECT_EQ(o->is_open, !c.closes) << c.backdrop << c.closable << " " << c.x;
        // Cases that leave the overlay open have to close it here, or it would stay in the list
        // and get the events of the next case.
        o->close();
    }
    // The screen gets no click in any of the cases, including those where the release closed the
    // overlay.
    EXPECT_TRUE(screen->events.empty());
}

TEST_F(Overlay, AContainerRootWithoutABoxIsNotLeftByClicks) {
    auto o = ov::create();
    o->open();  // the default root, an empty row
    // A container root has no box of its own to be outside of, so without mouse_over_box no
    // position counts as outside.
    click(500, 500);
    EXPECT_TRUE(o->is_open);
    auto box = fixed(50, 50);
    o->layout = make_line("row", {box});
    // From here on this box decides what is inside, not the row around it: (20, 20) is within its
    // 50 x 50 and (200, 200) is not.
    o->mouse_over_box = box;
    // The layout was replaced while the overlay is open, so it has to be laid out again before
    // clicks can find the box.
    o->update_layout();
    click(20, 20);
    EXPECT_TRUE(o->is_open);
    click(200, 200);
    EXPECT_FALSE(o->is_open);
}

TEST_F(Overlay, AButtonThatClosesItsOverlayEndsTheEvent) {
    auto o = ov::create();
    el::options bo;
    // The handler closes the overlay in the middle of an event and reports it as not taken. That
    // is the hard case, as the event could then travel on to the screen below.
    bo.click_handler = [&](el::element&) {
        o->close();
        return false;  // does not stop the event itself
    };
    auto button = fixed(50, 50, bo);
    int other_closes = 0;
    o->layout = make_line("row", {button});
    o->mouse_over_box = button;
    o->onclose = [&] { ++other_closes; };
    o->open();
    click(20, 20);
    EXPECT_FALSE(o->is_open);
    // Exactly one: the release that closed the overlay through the button must not be handled as
    // an outside click as well.
    EXPECT_EQ(other_closes, 1);
    // The release went nowhere else.
    EXPECT_EQ(screen->events, std::vector<std::string>{});
    // The same click again, now with no overlay open, reaches the screen, which shows that the
    // first one was really held back.
    click(20, 20);
    EXPECT_EQ(screen->events, (std::vector<std::string>{"mousepressed", "mousereleased"}));
}

TEST_F(Overlay, FocusGoesBackOnlyWhileTheRootIsStillServed) {
    auto o = ov::create();
    auto r = root_of(o);
    o->open();
    EXPECT_EQ(kn::get_screen(), r);
    // Opening moves the focus to the overlay's root and stores the screen that had it, so that
    // closing can give it back.
    EXPECT_EQ(o->last_screen, screen);
    o->close();
    EXPECT_EQ(kn::get_screen(), screen);

    // Another screen took the focus meanwhile (the level select opened from a button).
    auto other = fixed(10, 10);
    ui::register_screen("other", [other] { return other; });
    o->open();
    ui::open_screen("other");
    o->close();
    // The focus had left the root before the close. Giving it back to last_screen would take it
    // away from the screen that was just opened.
    EXPECT_EQ(kn::get_screen(), other);
}

TEST_F(Overlay, KeyboardNavigationMovesInsideTheOpenOverlay) {
    auto o = ov::create();
    el::options so;
    so.selectable = true;
    auto first = fixed(20, 20, so), second = fixed(20, 20, so);
    o->layout = make_line("row", {first, second});
    o->open();
    kn::select_element(first);
    // The key travels the normal event path, so this covers the routing to the overlay as well as
    // the step inside its row.
    ui::process_event("customkeydown", key("ui_right"));
    EXPECT_TRUE(second->selected);
    EXPECT_TRUE(screen->events.empty());
}

TEST_F(Overlay, TheTransitionStartStateIsResetAtTheFirstOpeningOnly) {
    auto o = ov::create();
    root_of(o);
    o->transition = &qv::ui::anim::transitions::scale;
    o->open();
    EXPECT_TRUE(o->has_opened_before);
    // The first opening puts the scale at 0, the state from which the transition grows.
    EXPECT_EQ(o->layout->transform.scaling.x->read(), 0);
    qv::ui::anim::signal::update(0);  // the next frame starts the animations
    qv::ui::anim::signal::update(0.05);
    o->close();
    // The close comes after 0.05 s of growing, so the scale lies between 0 and 1. It can be read
    // here unchanged, as the closing animation starts with the next frame.
    const double halfway = o->layout->transform.scaling.x->read();
    EXPECT_GT(halfway, 0);
    o->open();  // from where the close left it, not from 0
    // An exact comparison is right, as no time has passed since the value was read. A reset to 0
    // would make the overlay jump.
    EXPECT_EQ(o->layout->transform.scaling.x->read(), halfway);
    settle();
    EXPECT_EQ(o->layout->transform.scaling.x->read(), 1);
}

TEST_F(Overlay, TheBackdropFadesWithATransitionAndSwitchesWithout) {
    auto with = ov::create(), without = ov::create();
    root_of(with);
    root_of(without);
    with->transition = &qv::ui::anim::transitions::scale;
    with->open();
    without->open();
    // Without a transition the backdrop has its full 0.7 at once; with one it begins at 0 and
    // waits for the first update.
    EXPECT_EQ(without->backdrop_alpha->read(), 0.7);
    EXPECT_EQ(with->backdrop_alpha->read(), 0);
    qv::ui::anim::signal::update(0);  // the next frame starts the fade
    qv::ui::anim::signal::update(0.05);
    EXPECT_GT(with->backdrop_alpha->read(), 0);
    EXPECT_LT(with->backdrop_alpha->read(), 0.7);
    // The second 0.05 s brings the total to 0.1 s, where the fade ends at 0.7.
    qv::ui::anim::signal::update(0.05);
    EXPECT_DOUBLE_EQ(with->backdrop_alpha->read(), 0.7);
    with->close();
    without->close();
    EXPECT_EQ(without->backdrop_alpha->read(), 0);
    qv::ui::anim::signal::update(0);
    // A single step of 0.1 s covers the whole fade back to 0.
    qv::ui::anim::signal::update(0.1);
    EXPECT_DOUBLE_EQ(with->backdrop_alpha->read(), 0);
}

// Drawn on llvmpipe over a white screen.
class OverlayDraw : public OverlayTest {
protected:
    std::shared_ptr<qv::platform::Canvas> canvas;
    std::vector<std::uint8_t> pixels;

    void SetUp() override {
        OverlayTest::SetUp();
        qv::platform::window::use_offscreen_driver();
        if (!qv::platform::window::ensure_gl_context()) GTEST_SKIP() << "no GL context";
        canvas = std::make_shared<qv::platform::Canvas>(200, 100);
        // Window, canvas and the screen's inner size have to agree at 200 x 100, and the padding
        // has to be 0, so that the white screen fills every pixel that is read.
        window = {200, 100};
        screen->color = {1, 1, 1, 1};
        screen->inner_w = 200;
        screen->inner_h = 100;
        screen->set_padding(0);
        // The sizes were changed after the base set up its layout, so a resize event has the
        // interface laid out again.
        ui::process_event("resize");
    }
    std::array<int, 3> frame(int x, int y) {
        // Draws one frame without advancing time and returns the red, green and blue of one pixel.
        // An animation therefore stays where the last signal update left it.
        gfx::set_canvas(canvas);
        gfx::clear(0, 0, 0, 1);
        gfx::set_color(1, 1, 1, 1);
        ui::draw();
        gfx::set_canvas(nullptr);
        canvas->read_pixels(pixels);
        // There are four bytes per pixel, row after row: for (150, 80) on the 200 wide canvas the
        // offset is (80 * 200 + 150) * 4 = 64600.
        const std::size_t i = (static_cast<std::size_t>(y) * canvas->width() + x) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2]};
    }
};

TEST_F(OverlayDraw, TheBackdropDimsTheScreenTo30PercentOfWhite) {
    auto o = ov::create();
    auto r = root_of(o, 10, 10);
    r->color = {1, 0, 0, 1};
    EXPECT_EQ(frame(150, 80), (std::array<int, 3>{255, 255, 255}));
    o->open();
    auto dimmed = frame(150, 80);
    // Black with an alpha of 0.7 over white leaves 0.3 * 255 = 76.5, so 77 with a tolerance of 2
    // for rounding.
    EXPECT_NEAR(dimmed[0], 77, 2);
    EXPECT_EQ(dimmed[0], dimmed[2]);
    // The root keeps its pure red, which shows that the backdrop is drawn below the overlay's
    // content.
    EXPECT_EQ(frame(12, 12), (std::array<int, 3>{255, 0, 0}));
    o->close();
    EXPECT_EQ(frame(150, 80), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(frame(12, 12), (std::array<int, 3>{255, 255, 255}));

    o->transition = &qv::ui::anim::transitions::scale;
    o->open();
    // With a transition the first frame is still undimmed, as the backdrop starts at an alpha of
    // 0.
    EXPECT_EQ(frame(150, 80), (std::array<int, 3>{255, 255, 255}));
    qv::ui::anim::signal::update(0);
    qv::ui::anim::signal::update(0.05);
    const int mid = frame(150, 80)[0];
    EXPECT_GT(mid, 80);
    EXPECT_LT(mid, 250);
    qv::ui::anim::signal::update(0.05);
    EXPECT_NEAR(frame(150, 80)[0], 77, 2);
}

TEST_F(OverlayDraw, TheLastOpenedIsDrawnOnTopAndAClosingOneUntilItsAnimationEnds) {
    auto a = ov::create(), b = ov::create();
    auto ra = root_of(a, 30, 30), rb = root_of(b, 30, 30);
    ra->color = {1, 0, 0, 1};
    rb->color = {0, 0, 1, 1};
    // Without backdrops the pixel shows the pure colour of whichever overlay is on top, unmixed.
    a->backdrop = b->backdrop = false;
    b->open();
    a->open();
    EXPECT_EQ(frame(15, 15), (std::array<int, 3>{255, 0, 0}));
    b->close();
    // Closing and reopening puts `b` on top; both roots cover (15, 15), so the colour tells the
    // order.
    b->open();
    EXPECT_EQ(frame(15, 15), (std::array<int, 3>{0, 0, 255}));
    // The transition is set only now, so that `b` has opened at full size and just its closing is
    // animated.
    b->transition = &qv::ui::anim::transitions::scale;
    b->close();
    EXPECT_EQ(frame(15, 15), (std::array<int, 3>{0, 0, 255}));  // shrinking from full size
    // Once the animation has ended `b` is no longer drawn, and the red of `a` below it appears.
    settle();
    EXPECT_EQ(frame(15, 15), (std::array<int, 3>{255, 0, 0}));
}

}  // namespace
