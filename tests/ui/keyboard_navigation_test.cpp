// Keyboard navigation over small trees of rows and columns.
#include <gtest/gtest.h>

#include <functional>

#include "ui/keyboard_navigation.hpp"
#include "ui/ui_test_support.hpp"

namespace {

using namespace qv::test::ui;
namespace kn = qv::ui::keyboard_navigation;
using qv::platform::Value;

class KeyboardNavigation : public UiTest {};

// An element that can be selected. The tests use fixed() without options as a label, which
// navigation has to pass over.
std::shared_ptr<fixed_element> button() {
    el::options o;
    o.selectable = true;
    return fixed(10, 10, o);
}

// A single-child wrapper that hides its child while closed, like a collapse container.
class folder : public line {
public:
    // The child's parent is not set here. The cases set it themselves once a shared pointer to the
    // folder exists.
    folder(nd::NodePtr c, bool open) : line("vertical", {}), child(std::move(c)), open(open) {}
    nd::NodePtr child_element() const override { return child; }
    // Null, so the child can be found through child_element() alone, and hides_child() decides
    // whether navigation may enter.
    nd::NodeListPtr child_elements() const override { return nullptr; }
    bool hides_child() const override { return !open; }
    nd::NodePtr child;
    bool open;
};

// Each case builds a tree, selects a starting element, sends one key and checks where the
// selection ends up. A case in which the selection must stay has the same element as start and
// expectation.
TEST_F(KeyboardNavigation, StepsAsATable) {
    struct Case {
        const char* what;
        // Builds the tree, gives its root, the element selected first (or null) and the
        // expected selection after the key.
        std::function<std::tuple<nd::NodePtr, nd::NodePtr, nd::NodePtr>()> build;
        const char* key;
    };
    const Case cases[] = {
        {"down in a column selects the next", [] {
             auto a = button(), b = button(), c = button();
             auto col = make_line("column", {a, b, c});
             return std::make_tuple(nd::NodePtr(col), nd::NodePtr(b), nd::NodePtr(c));
         }, "ui_down"},
        {"down at the end of the last column stays", [] {
             auto a = button(), b = button(), c = button();
             auto col = make_line("column", {a, b, c});
             return std::make_tuple(nd::NodePtr(col), nd::NodePtr(c), nd::NodePtr(c));
         }, "ui_down"},
        {"left over a label finds nothing and stays", [] {
             // The label is the only thing to the left of b and cannot be selected, so the search
             // runs out and b keeps the selection.
             auto label = fixed(10, 10), b = button();
             auto row = make_line("row", {label, b});
             return std::make_tuple(nd::NodePtr(row), nd::NodePtr(b), nd::NodePtr(b));
         }, "ui_left"},
        {"right passes over an unselectable sibling", [] {
             auto a = button(), label = fixed(10, 10), b = button();
             auto row = make_line("row", {a, label, b});
             return std::make_tuple(nd::NodePtr(row), nd::NodePtr(a), nd::NodePtr(b));
         }, "ui_right"},
        {"right into a column at its first entry", [] {
             // The selection starts at b, the second entry on the left, yet lands on c and not on
             // d beside it. Without a remembered selection a column is entered at its first entry,
             // whatever the height of the element that was left.
             auto a = button(), b = button(), c = button(), d = button();
             auto left = make_line("column", {a, b}), right = make_line("column", {c, d});
             auto row = make_line("row", {left, right});
             return std::make_tuple(nd::NodePtr(row), nd::NodePtr(b), nd::NodePtr(c));
         }, "ui_right"},
        {"right into a column at its last selection", [] {
             auto a = button(), b = button(), c = button(), d = button();
             auto left = make_line("column", {a, b}), right = make_line("column", {c, d});
             auto row = make_line("row", {left, right});
             // Set by hand in place of an earlier visit, so the column is entered at d and not at
             // c.
             right->last_selection = d;
             return std::make_tuple(nd::NodePtr(row), nd::NodePtr(b), nd::NodePtr(d));
         }, "ui_right"},
        {"right into a column whose last selection left it: its first entry", [] {
             auto a = button(), c = button(), d = button(), gone = button();
             auto right = make_line("column", {c, d});
             // The parent link still names the column although its list lacks the element. A
             // parent check alone would accept it, so membership in the list has to decide.
             gone->parent = right;  // taken out of the list, as a search does
             right->last_selection = gone;
             auto row = make_line("row", {make_line("column", {a}), right});
             return std::make_tuple(nd::NodePtr(row), nd::NodePtr(a), nd::NodePtr(c));
         }, "ui_right"},
        {"down in a column inside a row leaves the row's axis", [] {
             // The innermost column already has a next entry, so the key is answered there. The
             // selection must not go to c, which is next along the row.
             auto a = button(), b = button(), c = button();
             auto col = make_line("column", {a, b});
             auto row = make_line("row", {col, c});
             auto outer = make_line("column", {row});
             return std::make_tuple(nd::NodePtr(outer), nd::NodePtr(a), nd::NodePtr(b));
         }, "ui_down"},
        {"nothing selected: the first selectable node, whatever the direction", [] {
             // Up does not start from the end of the column: the answer is a, the first entry that
             // can be selected, and not b.
             auto label = fixed(10, 10), a = button(), b = button();
             auto col = make_line("column", {label, a, b});
             return std::make_tuple(nd::NodePtr(col), nd::NodePtr(), nd::NodePtr(a));
         }, "ui_up"},
        {"a closed folder's child is never reached", [] {
             // The closed folder lies between a and b, so a search that ignored hides_child()
             // would stop at the hidden button.
             auto hidden = button(), a = button(), b = button();
             auto f = std::make_shared<folder>(hidden, false);
             hidden->parent = f;
             auto col = make_line("column", {a, f, b});
             return std::make_tuple(nd::NodePtr(col), nd::NodePtr(a), nd::NodePtr(b));
         }, "ui_down"},
        {"an open folder's child is reached", [] {
             auto inside = button(), a = button(), b = button();
             auto f = std::make_shared<folder>(inside, true);
             inside->parent = f;
             auto col = make_line("column", {a, f, b});
             return std::make_tuple(nd::NodePtr(col), nd::NodePtr(a), nd::NodePtr(inside));
         }, "ui_down"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case runs in a context of its own, made current for one pass of the loop. The case
        // that starts with nothing selected would otherwise be at the mercy of what the case
        // before it selected.
        qv::Context ctx;
        qv::Context::Scope scope(ctx);
        auto [root, first, expected] = c.build();
        kn::set_screen(root);
        // A null start means that no selection is made at all, so the key is handled with nothing
        // selected.
        if (first) kn::select_element(first);
        kn::process_event("customkeydown", {Value(c.key)});
        EXPECT_EQ(kn::get_selected_element(), expected);
        EXPECT_TRUE(expected->selected);
        // Left out where the selection has to stay, since start and expected are then the same
        // element and it must still be marked selected.
        if (first && first != expected) EXPECT_FALSE(first->selected);
    }
}

TEST_F(KeyboardNavigation, RepeatMovesAndOtherEventsDoNot) {
    auto a = button(), b = button(), c = button();
    auto col = make_line("column", {a, b, c});
    kn::set_screen(col);
    kn::select_element(a);
    kn::process_event("customkeyrepeat", {Value("ui_down")});
    EXPECT_EQ(kn::get_selected_element(), b);
    kn::process_event("customkeyup", {Value("ui_down")});
    // A down edge for a key that is not a direction. Neither it nor the up edge before it may move
    // the selection from b.
    kn::process_event("customkeydown", {Value("ui_click")});
    EXPECT_EQ(kn::get_selected_element(), b);
    // Two steps from b would lead past c. The move is dropped as a whole and not cut short to end
    // on c.
    kn::move(0, 2);
    EXPECT_EQ(kn::get_selected_element(), b);  // past the end: stays
    kn::move(0, -1);
    EXPECT_EQ(kn::get_selected_element(), a);
}

// The test sets no screen and selects nothing, so the arguments have to be checked before a tree
// is needed. Both axes are covered, and a fraction is refused even when it is larger than one
// step.
TEST_F(KeyboardNavigation, MoveErrors) {
    struct Case {
        double dx, dy;
        const char* text;
    };
    const Case cases[] = {
        {1, 1, "keyboard navigation can only move in one direction at a time"},
        {0, 0, "keyboard navigation move called without movement"},
        {0.5, 0, "keyboard navigation can only move whole elements at a time"},
        {0, -1.25, "keyboard navigation can only move whole elements at a time"},
    };
    for (const auto& c : cases) {
        try {
            kn::move(c.dx, c.dy);
            // Reached only when move() returned without throwing, which must count as a failure.
            ADD_FAILURE() << c.text;
        } catch (const kn::Error& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

TEST_F(KeyboardNavigation, EachRootGetsItsSelectionBackWithHandlers) {
    std::vector<std::string> log;
    auto named = [&](const char* name) {
        el::options o;
        o.selectable = true;
        // The handler reads selected when it is called, so the log shows that the flag has already
        // changed by then. A plus stands for gaining the selection and a minus for losing it.
        o.selection_handler = [&log, name](el::element& e) { log.push_back(std::string(name) + (e.selected ? "+" : "-")); };
        return fixed(10, 10, o);
    };
    auto s1 = named("s1"), s2 = named("s2"), o1 = named("o1");
    auto screen = make_line("column", {s1, s2});
    auto overlay = make_line("column", {o1});
    kn::set_screen(screen);
    kn::select_element(s2);
    EXPECT_EQ(screen->last_selection.lock(), s2);
    // The overlay has no earlier selection to give back, so s2 is deselected and nothing takes its
    // place.
    kn::set_screen(overlay);
    EXPECT_EQ(kn::get_selected_element(), nullptr);
    // A sideways move in a column still selects o1, because with nothing selected the direction
    // does not matter.
    kn::move(1, 0);
    EXPECT_EQ(kn::get_selected_element(), o1);
    kn::set_screen(screen);
    EXPECT_EQ(kn::get_selected_element(), s2);
    kn::set_screen(overlay);
    EXPECT_EQ(kn::get_selected_element(), o1);
    // On a switch between roots the old element is told of its loss before the new one is told of
    // its gain: o1- comes before s2+.
    EXPECT_EQ(log, (std::vector<std::string>{"s2+", "s2-", "o1+", "o1-", "s2+", "s2-", "o1+"}));
    // No root: the selection stays.
    kn::set_screen(nullptr);
    EXPECT_EQ(kn::get_selected_element(), o1);
    // s1 is not the selected element, so this must leave o1 alone. Deselecting o1 itself is what
    // clears the selection.
    kn::deselect_element(s1);
    EXPECT_EQ(kn::get_selected_element(), o1);
    kn::deselect_element(o1);
    EXPECT_EQ(kn::get_selected_element(), nullptr);
}

// Records what it is asked to show.
class scroller : public line {
public:
    using line::line;
    bool is_scrollable() const override { return true; }
    // Keeps the rectangle exactly as it is passed, so a test can see in whose coordinates it was
    // given.
    void scroll_into_view(double x, double y, double w, double h, bool) override {
        asked.push_back({x, y, w, h});
    }
    std::vector<std::array<double, 4>> asked;
};

TEST_F(KeyboardNavigation, SelectingScrollsEveryScrollableAncestor) {
    auto a = button(), b = button();
    auto col = make_line("column", {a, b});
    // Made directly and not through make_line, so each scroller has to call adopt() itself, once
    // its shared pointer exists.
    auto inner = std::make_shared<scroller>("column", nd::NodeList{col});
    inner->adopt();
    auto outer = std::make_shared<scroller>("column", nd::NodeList{inner});
    outer->adopt();
    outer->calculate_layout(100, 1000);
    // Put in by hand after the layout, so that inner sits 7 below the origin of outer and the two
    // scrollers must be asked for different rectangles.
    inner->_transform = nd::Transform{1, 0, 0, 1, 0, 7};
    kn::select_element(b);
    ASSERT_EQ(inner->asked.size(), 1u);
    // A button of 10 measures 26 with its padding of 8 on each side, so b lies at y = 26 below a.
    // For outer the offset of inner is added: 26 + 7 = 33.
    EXPECT_EQ(inner->asked[0], (std::array<double, 4>{0, 26, 26, 26}));
    ASSERT_EQ(outer->asked.size(), 1u);
    EXPECT_EQ(outer->asked[0], (std::array<double, 4>{0, 33, 26, 26}));
}

}  // namespace
