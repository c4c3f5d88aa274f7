// The element base: layout with padding and scale, its cache, style precedence, pointer
// routing through the drawing transforms, holding and clicking, and update_size.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/graphics.hpp"
#include "ui/keyboard_navigation.hpp"
#include "ui/theme.hpp"
#include "ui/ui_test_support.hpp"

namespace {

using namespace qv::test::ui;
namespace gfx = qv::platform::graphics;
namespace kn = qv::ui::keyboard_navigation;
using qv::platform::Value;

// Exercises the element base through fixed-size leaves and simple lines: measuring, styling,
// pointer and key events, and the way a size change travels up the tree. Pointer tests lay the
// element out first, because hits are judged against the measured size, and then send events
// through process_event. Held and selected elements, the theme and the graphics transform are
// shared state outside the element, so tests read it through its own functions or reset it. The
// update_size tests change a leaf's inner size and count layouts and mutated calls to see which
// ancestor dealt with it.
class Element : public UiTest {};

nd::Args at(double x, double y) { return {Value(x), Value(y), Value(1)}; }

TEST_F(Element, PaddingAndScaleAroundTheHook) {
    auto e = fixed(100, 20);
    e->set_scale(1.5);
    auto [w, h] = e->calculate_layout(500, 300);
    // Padding is scaled, the hook's own size is not: 8 * 1.5 = 12 on each side, so 100 + 24 = 124
    // and 20 + 24 = 44.
    EXPECT_EQ(w, 124);
    EXPECT_EQ(h, 44);
    EXPECT_EQ(e->offered_w, 500 - 24);
    EXPECT_EQ(e->offered_h, 300 - 24);
    // What the hook leaves of its offer: 476 - 100 = 376 across and 276 - 20 = 256 down.
    EXPECT_EQ(e->expandable_x, 376);
    EXPECT_EQ(e->expandable_y, 256);
    EXPECT_FALSE(e->changed);

    // The same area without a change: the cache answers.
    e->calculate_layout(500, 300);
    EXPECT_EQ(e->layouts, 1);
    // A different available width misses the cache, so the hook runs a second time.
    e->calculate_layout(400, 300);
    EXPECT_EQ(e->layouts, 2);
}

TEST_F(Element, ChangeMappedPropertiesMarkOnlyADifferentValue) {
    auto e = fixed(10, 10);
    e->calculate_layout(100, 100);
    // A new element already has scale 1 and padding 8, so these three calls set equal values and
    // must leave the cached layout valid.
    e->set_scale(1);
    e->set_padding(8);
    e->set_style({{"padding", 8.0}});
    EXPECT_FALSE(e->changed);
    e->set_padding(4);
    EXPECT_TRUE(e->changed);
    // Layout clears the flag, so the next check can only be answered by set_scale.
    e->calculate_layout(100, 100);
    e->set_scale(2);
    EXPECT_TRUE(e->changed);
}

// An element's own style beats the passed one for padding and colour, but disabled works the other
// way round: a passed value wins, even false over an own true. Where neither style has a key, the
// current value stays.
TEST_F(Element, StylePrecedence) {
    struct Case {
        const char* what;
        // Empty means the element was created without a style, which differs from a style that
        // sets a key to zero.
        std::optional<nd::Style> own;
        nd::Style passed;
        double padding;
        bool disabled;
        nd::Color color;
    };
    const nd::Color white{1, 1, 1, 1}, red{1, 0, 0, 1}, blue{0, 0, 1, 1};
    const Case cases[] = {
        {"own padding 0 wins over passed 8", nd::Style{{"padding", 0.0}}, {{"padding", 8.0}}, 0, false, white},
        {"passed padding without an own one", std::nullopt, {{"padding", 3.0}}, 3, false, white},
        {"neither keeps the current padding", std::nullopt, {}, 8, false, white},
        {"passed disabled false beats own true", nd::Style{{"disabled", true}}, {{"disabled", false}}, 8, false, white},
        {"own disabled when none is passed", nd::Style{{"disabled", true}}, {}, 8, true, white},
        {"own colour wins", nd::Style{{"color", red}}, {{"color", blue}}, 8, false, red},
        {"passed colour without an own one", std::nullopt, {{"color", blue}}, 8, false, blue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        el::options o;
        o.style = c.own;
        auto e = fixed(10, 10, o);
        e->set_style(c.passed);
        EXPECT_EQ(e->padding(), c.padding);
        EXPECT_EQ(e->disabled, c.disabled);
        EXPECT_EQ(e->color, c.color);
    }
}

// Disabling takes selectable away and enabling gives it back, so the element must remember that it
// was selectable. While disabled it neither clicks nor consumes the release, and keyboard
// navigation finds nothing to select.
TEST_F(Element, DisabledSelectableElementStopsBeingSelectableUntilEnabled) {
    el::options o;
    o.selectable = true;
    int clicks = 0;
    o.click_handler = [&](el::element&) { ++clicks; return true; };
    auto e = fixed(10, 10, o);
    e->calculate_layout(100, 100);
    e->set_style({{"disabled", true}});
    EXPECT_FALSE(e->selectable);
    EXPECT_FALSE(e->process_event("mousereleased", at(5, 5)));
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(kn::first_selectable(e), nullptr);
    e->set_style({{"disabled", false}});
    EXPECT_TRUE(e->selectable);
    EXPECT_TRUE(e->process_event("mousereleased", at(5, 5)));
    EXPECT_EQ(clicks, 1);
}

TEST_F(Element, PointerOverIncludesTheEdgesThroughEveryTransform) {
    auto e = fixed(34, 14);  // 50 x 30 with the padding
    e->calculate_layout(500, 500);
    // Two transforms stack here: the element's drawing offset and the current graphics transform
    // set below. The hit test has to undo both.
    e->_transform = nd::Transform{1, 0, 0, 1, 100, 10};
    gfx::origin();
    gfx::translate(20, 0);
    gfx::scale(2, 2);
    // Element space (x, y) is at screen 20 + 2 * (100 + x), 2 * (10 + y).
    struct Case {
        double sx, sy;
        bool over;
    };
    // With a 50 × 30 box the corners map to (220, 20) and (320, 80), both inside. Half a screen
    // pixel further is a quarter of a unit outside: 320.5 gives x = 50.25. At 219, x is -0.5.
    const Case cases[] = {
        {220, 20, true}, {320, 80, true}, {320.5, 50, false}, {300, 80.5, false}, {219, 50, false},
    };
    for (const auto& c : cases) {
        e->process_event("mousemoved", at(c.sx, c.sy));
        EXPECT_EQ(e->is_mouse_over, c.over) << c.sx << ", " << c.sy;
    }
    // The release works out the local position itself; the last point in the table would have
    // given (-0.5, 15).
    e->process_event("mousereleased", at(320, 80));
    EXPECT_EQ(e->local_mouse_x, 50);
    EXPECT_EQ(e->local_mouse_y, 30);
    // The graphics transform is global, so it is put back to keep it from shifting later hit
    // tests.
    gfx::origin();
}

TEST_F(Element, TransformThatCannotBeInvertedMeansNotOver) {
    auto e = fixed(10, 10);
    e->calculate_layout(100, 100);
    e->process_event("mousemoved", at(5, 5));
    // The element must be over first, or the later false would prove nothing.
    ASSERT_TRUE(e->is_mouse_over);
    e->transform.scaling.x->set_immediate_value(0);
    e->process_event("mousemoved", at(5, 5));
    EXPECT_FALSE(e->is_mouse_over);
    // A zero scale has no inverse; dividing by it anyway would leave infinities or NaN in the
    // local position.
    EXPECT_TRUE(std::isfinite(e->local_mouse_x));
    EXPECT_TRUE(std::isfinite(e->local_mouse_y));
    gfx::origin();
    gfx::scale(0, 0);
    // The element's own scale is restored, so now only the graphics scale of 0 stands in the way
    // of an inverse.
    e->transform.scaling.x->set_immediate_value(1);
    e->process_event("mousemoved", at(0, 0));
    EXPECT_FALSE(e->is_mouse_over);
    gfx::origin();
}

// The hold begins on the press and ends on any release, even one outside the element. Only a
// release inside also clicks, so dragging off cancels the click.
TEST_F(Element, PressThenReleaseElsewhereHoldsAndLetsGo) {
    std::vector<bool> holds;
    int clicks = 0;
    el::options o;
    o.hold_handler = [&](el::element&, bool h) { holds.push_back(h); };
    o.click_handler = [&](el::element&) { ++clicks; return false; };
    auto e = fixed(10, 10, o);
    e->calculate_layout(100, 100);
    e->process_event("mousepressed", at(5, 5));
    EXPECT_EQ(el::get_held(), e);
    e->process_event("mousereleased", at(90, 90));
    EXPECT_EQ(holds, (std::vector<bool>{true, false}));
    EXPECT_EQ(el::get_held(), nullptr);
    EXPECT_EQ(clicks, 0);
}

TEST_F(Element, ReleaseSelectsThenClicksAndReleaseOutsideDeselects) {
    std::vector<std::string> log;
    el::options o;
    o.selectable = true;
    o.selection_handler = [&](el::element& e) { log.push_back(e.selected ? "selected" : "deselected"); };
    o.click_handler = [&](el::element&) {
        log.push_back("click");
        return false;
    };
    auto e = fixed(10, 10, o);
    e->calculate_layout(100, 100);
    e->process_event("mousereleased", at(5, 5));
    EXPECT_EQ(kn::get_selected_element(), e);
    // The box measures 26 × 26, so (50, 50) is outside: the release drops the selection and does
    // not click.
    e->process_event("mousereleased", at(50, 50));
    EXPECT_EQ(kn::get_selected_element(), nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"selected", "click", "deselected"}));
}

// The key acts only on the selected element. Pressing it both starts the hold and clicks; letting
// go only ends the hold. No layout is needed, since key events carry no position.
TEST_F(Element, UiClickKeyHoldsAndClicksTheSelectedElement) {
    std::vector<bool> holds;
    int clicks = 0;
    el::options o;
    o.selectable = true;
    o.hold_handler = [&](el::element&, bool h) { holds.push_back(h); };
    o.click_handler = [&](el::element&) {
        ++clicks;
        return true;
    };
    auto e = fixed(10, 10, o);
    EXPECT_FALSE(e->process_event("customkeydown", {Value("ui_click")}));
    kn::select_element(e);
    EXPECT_TRUE(e->process_event("customkeydown", {Value("ui_click")}));
    EXPECT_EQ(clicks, 1);
    e->process_event("customkeyup", {Value("ui_click")});
    EXPECT_EQ(holds, (std::vector<bool>{true, false}));
}

// A box that passes events to its child first, as boxes do.
class box : public fixed_element {
public:
    explicit box(std::shared_ptr<fixed_element> c, const el::options& o) : fixed_element(20, 20, o), child(std::move(c)) {}
    // A child that consumes the event hides it from the box. When it returns false, the box
    // handles the same event as an ordinary element, so both can react to one press.
    bool process_event(const std::string& name, const nd::Args& args) override {
        if (child->process_event(name, args)) return true;
        return fixed_element::process_event(name, args);
    }
    std::shared_ptr<fixed_element> child;
};

// Only one element is held at a time. The press reaches the child, which takes the hold without
// consuming the event; the box then takes it over, which ends the child's hold. The release
// therefore reports only to the box.
TEST_F(Element, BoxAroundAnElementIsHeldAfterItsChild) {
    std::vector<std::string> log;
    el::options co, bo;
    co.hold_handler = [&](el::element&, bool h) { log.push_back(std::string("child ") + (h ? "true" : "false")); };
    bo.hold_handler = [&](el::element&, bool h) { log.push_back(std::string("box ") + (h ? "true" : "false")); };
    auto child = fixed(20, 20, co);
    auto b = el::create<box>(child, bo);
    child->calculate_layout(100, 100);
    b->calculate_layout(100, 100);
    b->process_event("mousepressed", at(5, 5));
    b->process_event("mousereleased", at(5, 5));
    EXPECT_EQ(log, (std::vector<std::string>{"child true", "child false", "box true", "box false"}));
}

TEST_F(Element, ClickSelectsFirstAndIgnoresTheHandlersResult) {
    int clicks = 0;
    el::options o;
    o.selectable = true;
    o.click_handler = [&](el::element&) {
        ++clicks;
        return true;
    };
    auto e = fixed(10, 10, o);
    // With false the handler runs but the selection is left alone; by default click selects the
    // element as well. Both calls count, hence 2.
    e->click(false);
    EXPECT_EQ(kn::get_selected_element(), nullptr);
    e->click();
    EXPECT_EQ(kn::get_selected_element(), e);
    EXPECT_EQ(clicks, 2);
}

TEST_F(Element, ThemeSelectionHandlerSetsTheBorder) {
    el::options o;
    o.selectable = true;
    auto e = fixed(10, 10, o);
    kn::select_element(e);
    EXPECT_EQ(e->border_color, qv::ui::theme::get_color("selection_color"));
    EXPECT_EQ(e->border_thickness, 4);
    kn::select_element(nullptr);
    EXPECT_EQ(e->border_thickness, 2);
    qv::ui::theme::set("old_default");
    EXPECT_EQ(qv::ui::theme::get_color("background_color"), (nd::Color{0, 0, 0, 1}));
    // An unknown theme name is ignored and the current theme stays.
    qv::ui::theme::set("nothing");
    EXPECT_EQ(qv::ui::theme::current_theme(), "old_default");
}

TEST_F(Element, RootIsItsOwnRoot) {
    auto e = fixed(1, 1);
    EXPECT_EQ(e->get_root(), e);
    auto l = make_line("column", {e});
    // The root follows the parent links as they are now: once the line has adopted the element,
    // the answer changes.
    EXPECT_EQ(e->get_root(), l);
}

TEST_F(Element, LimitAreaFiltersTheOfferedArea) {
    el::options o;
    o.limit_area = [](double w, double h) { return std::make_pair(std::min(w, 50.0), h); };
    auto e = fixed(10, 10, o);
    e->calculate_layout(500, 100);
    // The filtered area is what gets remembered and used: 500 is cut to 50, less 16 of padding
    // offers 34, and the hook's 10 leaves 24 to expand into.
    EXPECT_EQ(e->last_available_width, 50);
    EXPECT_EQ(e->offered_w, 34);
    EXPECT_EQ(e->expandable_x, 24);
}

class UpdateSize : public UiTest {};

// A leaf whose size grows: the growth goes up to the stand-in with unlimited room along its
// axis, a shrink goes back to it, a growth across its axis goes on to the root.
TEST_F(UpdateSize, GrowthFindsTheNodeWithRoomAndShrinkGoesBackToIt) {
    auto row = fixed(100, 20);
    auto other = fixed(100, 20);
    // The last argument gives the column unlimited room along its axis, downwards; its width stays
    // bounded.
    auto list = make_line("column", {row, other}, true);
    auto root = make_line("row", {list});
    root->calculate_layout(1000, 1000);
    ASSERT_EQ(row->height, 36);
    // Taken after the first layout, so any later difference comes from update_size.
    const int root_layouts = root->layouts;

    row->inner_h = 40;
    row->update_size();
    // The node that made room is remembered in the leaf through a weak reference, so it is not
    // kept alive by it.
    EXPECT_EQ(row->last_space_maker.lock(), list);
    EXPECT_EQ(list->mutations, 1);
    EXPECT_EQ(list->height, 56 + 36);
    // The column absorbed the growth, so nothing above it was laid out again.
    EXPECT_EQ(root->layouts, root_layouts);

    // Shrinking from 56 to 46 goes straight to the remembered column, which mutates a second time.
    row->inner_h = 30;
    row->update_size();
    EXPECT_EQ(list->mutations, 2);
    EXPECT_EQ(list->height, 46 + 36);

    // Growth in width runs across the column's axis, where it has no spare room, so the search
    // goes on to the root: 200 + 16 = 216.
    row->inner_w = 200;
    row->update_size();
    EXPECT_EQ(row->last_space_maker.lock(), root);
    EXPECT_EQ(root->mutations, 1);
    EXPECT_EQ(root->width, 216);
}

// Nothing has grown yet, so no space maker is remembered and the shrink climbs parent by parent.
// It stops at the first ancestor whose size comes out the same, since nothing above that one can
// be affected.
TEST_F(UpdateSize, ShrinkWithoutGrowthRelaysAncestorsUntilOneKeepsItsSize) {
    auto a = fixed(100, 20);
    auto b = fixed(200, 20);
    auto inner = make_line("column", {a, b});
    auto outer = make_line("column", {inner});
    auto top = make_line("column", {outer});
    top->calculate_layout(1000, 1000);
    const int outer_layouts = outer->layouts, top_layouts = top->layouts;
    a->inner_w = 50;  // the column keeps b's width
    a->update_size();
    // Now a is 66 wide, but b still needs 216.
    EXPECT_EQ(inner->width, 216);
    EXPECT_EQ(outer->layouts, outer_layouts);
    EXPECT_EQ(top->layouts, top_layouts);

    b->inner_w = 150;
    b->update_size();
    // With b at 166 the widest child has shrunk, so each column up to the top changes size.
    EXPECT_EQ(outer->width, 166);
    EXPECT_EQ(top->width, 166);
}

TEST_F(UpdateSize, NoRoomAnywhereTakesTheRootAndALeafSpaceMakerEndsIt) {
    auto a = fixed(100, 20);
    auto root = make_line("column", {a});
    // Exactly the size of a, so there is no spare room in either direction.
    root->calculate_layout(116, 36);
    a->inner_h = 30;
    a->update_size();
    EXPECT_EQ(a->last_space_maker.lock(), root);
    // The root is the last resort and takes the growth although 46 exceeds the 36 it was offered.
    EXPECT_EQ(root->height, 46);

    // A lone element with room of its own is its own space maker and has no mutated.
    auto lone = fixed(10, 10);
    lone->calculate_layout(100, 100);
    lone->inner_w = 20;
    lone->update_size();
    // It was laid out again, 20 + 16 = 36, but no space maker was recorded.
    EXPECT_EQ(lone->last_space_maker.lock(), nullptr);
    EXPECT_EQ(lone->width, 36);
}

}  // namespace
