// Flex layout numbers, alignment and justification, deferred alignment, the error texts, the
// non-finite answers of ratio mode and culled drawing.
#include <gtest/gtest.h>

#include <cmath>

#include "ui/layout/flex.hpp"
#include "ui/ui_test_support.hpp"

namespace {

using namespace qv::test::ui;
namespace fx = qv::ui::layout::flex;

// A node that takes what it is offered along x, down to a minimum, at a fixed natural size.
class shrinkable : public nd::ui_node {
public:
    shrinkable(double w, double h, double min_w = 0) : natural_w(w), natural_h(h), min_w(min_w) {}
    std::pair<double, double> calculate_layout(double w, double h) override {
        // Repeats the last answer while the offer is the same and nothing has changed, so a flex
        // that needs a new size must change the offer or set changed.
        if (w == last_available_width && h == last_available_height && !changed) return {width, height};
        last_available_width = w;
        last_available_height = h;
        // The minimum wins over the offer: a natural width of 100 with a minimum of 90 answers 90
        // when offered 80.
        width = std::max(std::min(natural_w, w), min_w);
        // A flex_expand of 2 makes the node take the whole offered height, which is how the
        // stretch tests see a change.
        height = flex_expand == 2 ? h : natural_h;
        changed = false;
        return {width, height};
    }
    void draw(const nd::View*) override { ++draws; }
    bool process_event(const std::string& name, const nd::Args&) override {
        events.push_back(name);
        // True tells the caller that the event is used up.
        return stop;
    }
    void set_style(const nd::Style&) override {}
    void set_scale(double s) override { change(scale_, s); }
    double natural_w, natural_h, min_w;
    int draws = 0;
    bool stop = false;
    std::vector<std::string> events;
};

std::shared_ptr<shrinkable> node(double w, double h, double min_w = 0) { return std::make_shared<shrinkable>(w, h, min_w); }
double pos_x(const nd::NodePtr& n) { return n->_transform.e; }
double pos_y(const nd::NodePtr& n) { return n->_transform.f; }

class Flex : public UiTest {};

TEST_F(Flex, RatiosPlaceChildrenByShares) {
    auto a = node(10, 10), b = node(10, 10), c = node(10, 10);
    fx::options o;
    // Four shares of 400 make 100 each, so b starts at 100, is offered 200, and c starts at 300.
    // The children stay 10 wide, yet the places follow the shares. Parent indices count from 1.
    o.size_ratios = std::vector<double>{1, 2, 1};
    auto f = fx::create({a, b, c}, o);
    auto [w, h] = f->calculate_layout(400, 50);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 10);
    EXPECT_EQ(pos_x(a), 0);
    EXPECT_EQ(pos_x(b), 100);
    EXPECT_EQ(pos_x(c), 300);
    EXPECT_EQ(b->last_available_width, 200);
    EXPECT_EQ(a->parent_index, 1);
    EXPECT_EQ(c->parent_index, 3);
    EXPECT_EQ(c->get_parent(), f);
}

TEST_F(Flex, RatioOversizeAnswersEnlargedAndStaysChanged) {
    // Each share is 100 but a needs 150, so the factor is 1.5. The flex answers its previous size
    // times that factor and stays changed, so that the next layout is worked out anew.
    auto a = node(10, 10, 150), b = node(10, 10);
    fx::options o;
    o.size_ratios = std::vector<double>{1, 1};
    auto f = fx::create({a, b}, o);
    auto [w, h] = f->calculate_layout(200, 50);
    EXPECT_TRUE(f->changed);
    EXPECT_EQ(w, 0);  // the previous size times the factor
    // Gives the flex a previous size by hand: 200 and 10 times 1.5 are the 300 and 15 expected
    // below. In the first call that size was still 0.
    f->width = 200;
    f->height = 10;
    std::tie(w, h) = f->calculate_layout(200, 50);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 15);
}

TEST_F(Flex, ZeroShareIsUnboundedNeverNaN) {
    auto a = node(10, 10, 5), b = node(10, 10);
    fx::options o;
    // The share of a is 0 while it needs 5, which makes the factor infinite. Its product with a
    // previous size of 0 would be NaN, so the answer has to be a plain positive infinity, and the
    // placements must stay finite.
    o.size_ratios = std::vector<double>{0, 1};
    auto f = fx::create({a, b}, o);
    auto [w, h] = f->calculate_layout(200, 50);
    EXPECT_TRUE(std::isinf(w) && w > 0);
    EXPECT_TRUE(std::isinf(h) && h > 0);
    for (auto& c : {a, b}) {
        EXPECT_TRUE(std::isfinite(c->_transform.e));
        EXPECT_TRUE(std::isfinite(c->_transform.f));
    }
    // All shares 0 in an infinite area: still no NaN in a placement.
    o.size_ratios = std::vector<double>{0, 0};
    // Both 0 divided by 0 and infinity times 0 give NaN in floating point, and this setup offers
    // the operands for each.
    auto g = fx::create({node(1, 1), node(1, 1)}, o);
    g->calculate_layout(INFINITY, 10);
    for (auto& c : *g->elements) EXPECT_FALSE(std::isnan(c->_transform.e));
}

TEST_F(Flex, FreeModeShrinksWhatCanShrink) {
    // The row is 60 too long. a can give up 10 before it meets its minimum of 90, so b and c share
    // the other 50 and end at 75 each.
    auto a = node(100, 10, 90), b = node(100, 10), c = node(100, 10);
    auto f = fx::create({a, b, c});
    auto [w, h] = f->calculate_layout(240, 50);
    EXPECT_EQ(w, 240);
    EXPECT_EQ(a->width, 90);
    EXPECT_EQ(b->width, 75);
    EXPECT_EQ(c->width, 75);
    EXPECT_EQ(pos_x(b), 90);
    EXPECT_EQ(pos_x(c), 165);
    // Nothing can shrink: the row stays too long.
    auto g = fx::create({node(100, 10, 100), node(100, 10, 100)});
    EXPECT_EQ(g->calculate_layout(150, 50).first, 200);
}

TEST_F(Flex, JustifyContent) {
    struct Case {
        const char* justify;
        int children;
        std::vector<double> at;
    };
    // A single child with "between" has no gap to divide the spare room by and stays at 0. Two
    // children in 50 leave 30 spare: three gaps of 10 for "evenly", 15 in front for "center" and
    // all 30 in front for "end".
    const Case cases[] = {
        {"between", 1, {0}},
        {"between", 3, {0, 60, 120}},
        {"evenly", 2, {10, 30}},
        {"center", 2, {15, 25}},
        {"end", 2, {30, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.justify);
        nd::NodeList kids;
        for (int i = 0; i < c.children; ++i) kids.push_back(node(10, 10));
        fx::options o;
        o.justify_content = c.justify;
        o.align_relative_to = "area";
        auto f = fx::create(kids, o);
        // With three children this is the spare room, to which the 30 of the children are added
        // below, giving two gaps of 50. In the other cases it is the whole width on offer.
        const double free = c.children == 3 ? 100 : 30 + 10 * c.children;
        f->calculate_layout(c.children == 3 ? 100 + 30 : free, 50);
        for (int i = 0; i < c.children; ++i) EXPECT_EQ(pos_x(kids[i]), c.at[i]) << i;
        EXPECT_EQ(f->width, c.children == 3 ? 130 : free);
    }
}

// Without a parent there is no size to wait for, so the flex switches to "area" and centres a at
// (50 - 10) / 2 = 20. The switch is lasting: being put into outer later does not undo it.
TEST_F(Flex, RootInParentModeAlignsAsAreaAndKeepsIt) {
    auto a = node(10, 10), b = node(10, 30);
    fx::options o;
    o.align_items = "center";
    auto f = fx::create({a, b}, o);
    f->calculate_layout(100, 50);
    EXPECT_EQ(f->align_relative_to(), "area");
    EXPECT_EQ(pos_y(a), 20);
    EXPECT_EQ(f->height, 50);
    auto outer = fx::create({f});
    // Without this the same offer could be answered from the earlier layout, and the mode would
    // not be put to the test.
    f->changed = true;
    outer->calculate_layout(100, 50);
    EXPECT_EQ(f->align_relative_to(), "area");
}

TEST_F(Flex, ThicknessModeCentresOnTheThickestChildAndEndMovesOne) {
    auto a = node(10, 10), b = node(10, 30), c = node(10, 10);
    // The child's own align takes precedence over align_items, so c goes to 30 - 10 = 20 while a
    // is centred at 10. The thickness is the 30 of b and not the 100 on offer.
    c->align = "end";
    fx::options o;
    o.align_items = "center";
    o.align_relative_to = "thickness";
    auto f = fx::create({a, b, c}, o);
    f->calculate_layout(100, 100);
    EXPECT_EQ(pos_y(a), 10);
    EXPECT_EQ(pos_y(b), 0);
    EXPECT_EQ(pos_y(c), 20);
    EXPECT_EQ(f->height, 30);
    // Aligning again without a layout moves nothing.
    f->align_and_justify();
    EXPECT_EQ(pos_y(a), 10);
}

TEST_F(Flex, ColumnInsideARowJustifiesOverTheRowsHeight) {
    auto tall = node(10, 200), a = node(10, 10), b = node(10, 10);
    fx::options co;
    co.direction = "column";
    co.justify_content = "between";
    auto col = fx::create({a, b}, co);
    auto row = fx::create({tall, col});
    row->calculate_layout(500, 500);
    // The height of the row is known only after its children are laid out, so the column is first
    // packed tightly with b at 10. The pending pass then gives it the row's 200 and moves b to 200
    // - 10 = 190.
    EXPECT_TRUE(fx::alignment_pending());
    EXPECT_EQ(pos_y(b), 10);
    fx::process_alignement();
    EXPECT_EQ(col->height, 200);
    EXPECT_EQ(pos_y(a), 0);
    EXPECT_EQ(pos_y(b), 190);
}

TEST_F(Flex, StretchInAreaModeFillsTheThickness) {
    auto a = node(10, 10);
    a->align = "stretch";
    fx::options o;
    o.align_relative_to = "area";
    auto f = fx::create({a}, o);
    f->calculate_layout(100, 80);
    EXPECT_EQ(a->height, 80);
    // The expand flag must be back at 0 afterwards, or a later layout would make the node take any
    // height it is offered.
    EXPECT_EQ(a->flex_expand, 0);
    // In parent mode the stretch waits for the parent's size.
    auto b = node(10, 10), big = node(10, 60);
    b->align = "stretch";
    auto inner = fx::create({b});
    auto outer = fx::create({inner, big});
    outer->calculate_layout(200, 200);
    fx::process_alignement();
    // The height comes from the thickness of outer, set by big, and not from the 200 on offer.
    EXPECT_EQ(b->height, 60);
}

TEST_F(Flex, ErrorTexts) {
    fx::options bad_mode;
    bad_mode.align_relative_to = "sideways";
    // Creation accepts the bad value. The error is raised by the layout, which is why create()
    // stands outside the try block here and in the cases below.
    auto f = fx::create({node(1, 1)}, bad_mode);
    try {
        f->calculate_layout(10, 10);
        ADD_FAILURE();
    } catch (const fx::Error& e) {
        EXPECT_STREQ(e.what(), "Invalid value for align_relative_to: 'sideways'.");
    }
    auto n = node(1, 1);
    n->align = "middle";
    fx::options area;
    area.align_relative_to = "area";
    auto g = fx::create({n}, area);
    try {
        g->calculate_layout(10, 10);
        ADD_FAILURE();
    } catch (const fx::Error& e) {
        EXPECT_STREQ(e.what(),
                     "Invalid value for align option 'middle' possible values are: 'start', 'center', 'end' and 'stretch'");
    }
    area.justify_content = "around";
    auto h = fx::create({node(1, 1)}, area);
    try {
        h->calculate_layout(10, 10);
        ADD_FAILURE();
    } catch (const fx::Error& e) {
        EXPECT_STREQ(e.what(), "Invalid value for justify_content option 'around' possible values are: 'start', "
                               "'center', 'between', 'evenly' and 'end'");
    }
}

TEST_F(Flex, EmptyFlexAndEventsInListOrder) {
    auto empty = fx::create(nd::NodeList{});
    EXPECT_EQ(empty->calculate_layout(100, 100), std::make_pair(0.0, 0.0));
    auto a = node(1, 1), b = node(1, 1), c = node(1, 1);
    b->stop = true;
    auto f = fx::create({a, b, c});
    // b answers true, which ends the delivery before c and becomes the answer of the flex itself.
    EXPECT_TRUE(f->process_event("mousemoved", {}));
    EXPECT_EQ(a->events.size(), 1u);
    EXPECT_EQ(b->events.size(), 1u);
    EXPECT_TRUE(c->events.empty());
}

TEST_F(Flex, MutatedAdoptsChildrenOfTheSharedList) {
    auto list = std::make_shared<nd::NodeList>(nd::NodeList{node(10, 10)});
    auto f = fx::create(list);
    f->calculate_layout(100, 100);
    auto extra = node(20, 10);
    // The flex holds the same list and so sees the new node at once, but the node has no parent or
    // index until mutated() is called. The update then adds its width: 10 + 20 = 30.
    list->push_back(extra);
    f->mutated(false);
    EXPECT_EQ(extra->get_parent(), f);
    EXPECT_EQ(extra->parent_index, 2);
    f->update_size();
    EXPECT_EQ(f->width, 30);
    EXPECT_EQ(f->elements, list);
}

TEST_F(Flex, CullingDrawsOnlyTheChunksInView) {
    fx::options o;
    o.direction = "column";
    nd::NodeList rows;
    for (int i = 0; i < 100; ++i) rows.push_back(node(100, 100));
    auto f = fx::create(rows, o);
    f->calculate_layout(100, 100000);
    // Three rows fill this view, but culling works by whole chunks, so more rows are drawn than
    // can be seen.
    const nd::View view{0, 0, 100, 300};
    f->draw(&view);
    int drawn = 0;
    for (auto& r : rows) drawn += std::static_pointer_cast<shrinkable>(r)->draws;
    // Chunks 0 and 1 list rows 0 to 9 (each row ends in the chunk after its start).
    EXPECT_EQ(drawn, 10);
    // The mark has to be cleared after each draw, or the next one could take these rows for
    // already drawn.
    for (auto& r : rows) EXPECT_FALSE(r->was_drawn);
    // Without a view everything is drawn.
    f->draw(nullptr);
    drawn = 0;
    for (auto& r : rows) drawn += std::static_pointer_cast<shrinkable>(r)->draws;
    // The counters run on from the first draw: 10 + 100.
    EXPECT_EQ(drawn, 110);
}

TEST_F(Flex, HugeAndNonFiniteChildrenKeepChunkingBounded) {
    fx::options o;
    o.direction = "column";
    // Entering a child in each chunk it covers would take an enormous number of steps for 1e15 and
    // would not end for infinity, so the chunking needs a bound.
    auto huge = node(10, 1e15), inf = node(10, INFINITY), after = node(10, 10), first = node(10, 10);
    auto f = fx::create({first, huge, after, inf, node(10, 10)}, o);
    f->calculate_layout(100, INFINITY);
    const nd::View view{0, 0, 100, 600};
    f->draw(&view);
    EXPECT_EQ(first->draws, 1);
    // huge starts at 10, inside the view, and is drawn once however far it reaches. The node after
    // it begins beyond 1e15 and is left out.
    EXPECT_EQ(huge->draws, 1);
    EXPECT_EQ(after->draws, 0);
}

}  // namespace
