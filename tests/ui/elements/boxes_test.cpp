// Quad and hexagon boxes: corner offsets and margins, the expand cases, the centred hexagon
// child, events reaching the child where it is drawn; the shapes drawn on GL.
#include <gtest/gtest.h>

#include "platform/affine.hpp"
#include "platform/graphics.hpp"
#include "ui/elements/elements_support.hpp"
#include "ui/elements/hexagon.hpp"
#include "ui/elements/quad.hpp"

namespace {

using namespace qv::test::ui;
namespace quad = qv::ui::elements::quad;
namespace hexagon = qv::ui::elements::hexagon;
namespace gfx = qv::platform::graphics;
using qv::platform::Value;

class Boxes : public ElementsTest {};

nd::Args at(double x, double y) { return {Value(x), Value(y), Value(1)}; }

quad::QuadPtr make_quad(nd::NodePtr child, std::array<double, 8> offsets = {}, std::optional<nd::Style> style = {}) {
    quad::options o;
    o.child_element = std::move(child);
    o.vertex_offsets = offsets;
    o.style = style;
    return quad::create(o);
}

TEST_F(Boxes, SlantedCornerWidensTheQuad) {
    auto child = fixed(10, 10);
    auto q = make_quad(child, {0, 0, 80, 0, 0, 0, 0, 0});
    q->set_scale(0.5);
    auto [cw, ch] = child->calculate_layout(1000, 1000);
    auto [w, h] = q->calculate_layout(1000, 1000);
    EXPECT_EQ(cw, 18);
    EXPECT_EQ(w, cw + 8 + 40);
    EXPECT_EQ(h, ch + 8);
    // Top-right corner 40 pixels right of the bottom-right one.
    EXPECT_EQ(q->vertices[2] - q->vertices[4], 40);
    EXPECT_EQ(q->vertices[3], q->vertices[1]);
}

TEST_F(Boxes, OffsetsAreWholePixelsWhateverTheirSign) {
    auto q = make_quad(fixed(10, 10), {-3.7, 0, 0, 0, 0, 0, 0, -5.2});
    auto [w, h] = q->calculate_layout(1000, 1000);
    // left = max(3, 0), bottom = max(0, 5).
    EXPECT_EQ(w, 26 + 16 + 3);
    EXPECT_EQ(h, 26 + 16 + 5);
    EXPECT_EQ(q->child->_transform.e, 3);
    EXPECT_EQ(q->child->_transform.f, 0);
    EXPECT_EQ(q->vertices[0], 0);  // top-left x: left - 3
    EXPECT_EQ(q->vertices[7], 26 + 5);
}

TEST_F(Boxes, ChildlessQuadFillsItsArea) {
    auto q = make_quad(nullptr);
    auto [w, h] = q->calculate_layout(120, 70);
    EXPECT_EQ(w, 120);
    EXPECT_EQ(h, 70);
}

TEST_F(Boxes, ExpandSetByTheParent) {
    struct Case {
        int expand;
        double w, h;
    };
    // Child 26 × 26 in an inner area of 184 × 84.
    for (const Case& c : {Case{0, 26, 26}, Case{1, 184, 26}, Case{2, 26, 84}}) {
        auto q = make_quad(fixed(10, 10));
        q->flex_expand = c.expand;
        auto [w, h] = q->calculate_layout(200, 100);
        EXPECT_EQ(w, c.w + 16) << c.expand;
        EXPECT_EQ(h, c.h + 16) << c.expand;
    }
}

TEST_F(Boxes, StyleOfTheBoxAndPassedToTheChild) {
    auto child = fixed(10, 10);
    auto q = make_quad(child, {}, nd::Style{{"background_color", nd::Color{1, 0, 0, 1}}});
    EXPECT_EQ(q->background_color, (nd::Color{1, 0, 0, 1}));
    q->set_style({{"background_color", nd::Color{0, 1, 0, 1}}, {"border_thickness", 0.0}, {"padding", 2.0}});
    EXPECT_EQ(q->background_color, (nd::Color{1, 0, 0, 1}));  // the own style wins
    EXPECT_EQ(q->border_thickness, 0);
    EXPECT_EQ(child->padding(), 2);
    EXPECT_EQ(q->padding(), 2);
}

TEST_F(Boxes, HexagonCentresItsChild) {
    auto child = fixed(14, 4);  // 30 × 20 with its padding
    hexagon::options o;
    o.child_element = child;
    auto h = hexagon::create(o);
    auto [w, hh] = h->calculate_layout(300, 200);
    EXPECT_EQ(w, 40 + 16);
    EXPECT_EQ(hh, 40 + 16);
    EXPECT_EQ(child->_transform.e, 5);
    EXPECT_EQ(child->_transform.f, 10);
    // The child was offered three quarters of the smaller side.
    EXPECT_EQ(child->offered_w, 0.75 * (200 - 16) - 16);
    // Flat top and bottom: the first corner points right.
    auto corners = h->corners();
    ASSERT_EQ(corners.size(), 12u);
    EXPECT_DOUBLE_EQ(corners[0], 40);
    EXPECT_DOUBLE_EQ(corners[1], 20);
    EXPECT_NEAR(corners[3], corners[5], 1e-9);
}

TEST_F(Boxes, ClickReachesTheButtonWhereItIsDrawn) {
    int clicks = 0;
    quad::options bo;
    bo.child_element = fixed(20, 10);
    bo.click_handler = [&](auto&) {
        ++clicks;
        return true;
    };
    auto button = quad::create(bo);
    auto box = make_quad(button);
    box->_transform = qv::platform::affine::translation(50, 30);
    box->calculate_layout(500, 500);
    // The button is at the box's corner + 8 (padding) and measures 36 + 16 = 52 by 42.
    EXPECT_EQ(button->width, 52);
    struct Case {
        double x, y;
        int clicks;
    };
    for (const Case& c : {Case{58, 38, 1}, Case{57, 37, 0}, Case{58 + 52, 38 + 42, 1}, Case{58 + 53, 50, 0}}) {
        clicks = 0;
        gfx::origin();
        EXPECT_EQ(box->process_event("mousereleased", at(c.x, c.y)), c.clicks == 1) << c.x << "," << c.y;
        EXPECT_EQ(clicks, c.clicks) << c.x << "," << c.y;
    }
    // The box's own click handler runs when the child did not take the event.
    int box_clicks = 0;
    box->click_handler = [&](auto&) {
        ++box_clicks;
        return false;
    };
    box->process_event("mousereleased", at(52, 32));
    EXPECT_EQ(box_clicks, 1);
}

class BoxesDraw : public ElementsDrawTest {};

TEST_F(BoxesDraw, BorderedQuad) {
    struct Case {
        double thickness;
        std::array<int, 3> edge;
    };
    for (const Case& c : {Case{4, {0, 255, 0}}, Case{0, {255, 0, 0}}}) {
        auto q = make_quad(nullptr, {}, nd::Style{{"background_color", nd::Color{1, 0, 0, 1}},
                                                  {"border_color", nd::Color{0, 1, 0, 1}},
                                                  {"border_thickness", c.thickness},
                                                  {"padding", 10.0}});
        q->calculate_layout(100, 80);
        frame(*q);
        EXPECT_EQ(at(50, 40), (std::array<int, 3>{255, 0, 0}));
        EXPECT_EQ(at(50, 10), c.edge) << c.thickness;  // on the top edge
        EXPECT_EQ(at(10, 40), c.edge) << c.thickness;
        EXPECT_EQ(at(50, 5), (std::array<int, 3>{0, 0, 0}));
        EXPECT_EQ(at(120, 40), (std::array<int, 3>{0, 0, 0}));
    }
}

TEST_F(BoxesDraw, FlatToppedHexagon) {
    hexagon::options o;
    o.style = nd::Style{{"background_color", nd::Color{1, 1, 1, 1}}, {"border_thickness", 0.0}, {"padding", 0.0}};
    auto h = hexagon::create(o);
    h->calculate_layout(100, 100);  // radius 50 around (50, 50)
    frame(*h);
    const std::array<int, 3> white{255, 255, 255}, black{0, 0, 0};
    EXPECT_EQ(at(50, 50), white);
    EXPECT_EQ(at(96, 50), white);  // the right corner
    EXPECT_EQ(at(3, 50), white);   // the left corner
    EXPECT_EQ(at(50, 8), white);   // the flat top at 50 - 43.3
    EXPECT_EQ(at(50, 4), black);
    EXPECT_EQ(at(90, 12), black);  // no corner up there
}

}  // namespace
