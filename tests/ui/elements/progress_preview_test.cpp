// The progress bar's size and fill, and the level thumbnail: its fixed size, the renderer's
// picture once it has data, the spinner until then.
#include <gtest/gtest.h>

#include <cmath>

#include "ui/anim/signal.hpp"
#include "ui/elements/elements_support.hpp"
#include "ui/elements/level_preview.hpp"
#include "ui/elements/progress.hpp"

namespace {

using namespace qv::test::ui;
namespace progress = qv::ui::elements::progress;
namespace lp = qv::ui::elements::level_preview;

class Progress : public ElementsTest {};

TEST_F(Progress, FixedSizeUnlessExpandedAndPaddingFromZero) {
    auto p = progress::create();
    EXPECT_EQ(p->padding(), 0);
    p->set_scale(2);
    // At scale 1 the bar is 100 by 10. The offered space plays no part until flex_expand is set.
    EXPECT_EQ(p->calculate_layout(500, 300), (std::pair<double, double>{200, 20}));
    // flex_expand picks the direction that fills the offered space: 1 the width, 2 the height. The
    // other direction keeps its scaled size, so 2 gives 200 by 301 below.
    p->flex_expand = 1;
    EXPECT_EQ(p->calculate_layout(400, 300), (std::pair<double, double>{400, 20}));
    p->flex_expand = 2;
    EXPECT_EQ(p->calculate_layout(400, 301), (std::pair<double, double>{200, 301}));

    // A passed style's padding applies; without one it stays 0 (not the element default 8).
    p->set_style({{"padding", 3.0}});
    EXPECT_EQ(p->padding(), 3);
    p->set_style({});
    EXPECT_EQ(p->padding(), 0);
    progress::options o;
    o.style = nd::Style{{"padding", 5.0}};
    auto q = progress::create(o);
    // A padding given in the options wins over a style passed down later.
    q->set_style({{"padding", 3.0}});
    EXPECT_EQ(q->padding(), 5);
}

class FakeRenderer : public lp::renderer {
public:
    bool has_data() override { return data; }
    void draw(bool fullscreen) override {
        ++draws;
        drawn_fullscreen = fullscreen;
    }
    const std::vector<double>& vertices() const override { return corners; }
    bool data = false;
    int draws = 0;
    // Starts as true, so that false after a draw proves the argument came through.
    bool drawn_fullscreen = true;
    // x and y in turn, around the origin. The top corner at y -48 just reaches the edge of a 96
    // pixel square centred there.
    std::vector<double> corners{0, -48, 41, 24, -41, 24};
};

class LevelPreview : public ElementsTest {};

TEST_F(LevelPreview, FixedSizeWithOrWithoutData) {
    std::shared_ptr<FakeRenderer> made;
    std::string asked;
    // Records what create passes on and keeps the renderer it hands out, so that the test can
    // switch its data on later.
    lp::set_renderer_factory([&](double version, const std::string& pack, const std::string& level, bool has_pack) {
        asked = std::to_string(int(version)) + " " + pack + " " + level + (has_pack ? " installed" : " online");
        made = std::make_shared<FakeRenderer>();
        return made;
    });
    lp::options o;
    o.has_pack = false;
    o.style = nd::Style{{"padding", 4.0}};
    auto e = lp::create(21, "pack", "level", o);
    EXPECT_EQ(asked, "21 pack level online");
    EXPECT_EQ(e->preview, made);
    e->set_scale(0.5);
    // 96 at half scale is 48, and the padding of 4 on each side shrinks to 2, which adds 4. The
    // result is 52 even though only 10 is offered.
    EXPECT_EQ(e->calculate_layout(10, 10), (std::pair<double, double>{48 + 4, 48 + 4}));
    // The arrival of data must not change the size, or the elements around the thumbnail would
    // jump.
    made->data = true;
    EXPECT_EQ(e->calculate_layout(10, 10), (std::pair<double, double>{48 + 4, 48 + 4}));
}

TEST_F(LevelPreview, WithoutAFactoryItWaitsForever) {
    auto e = lp::create(21, "pack", "level");
    // With no factory set, preview is still an object, one that reports no data, so it can be
    // asked without a null check.
    ASSERT_TRUE(e->preview);
    EXPECT_FALSE(e->preview->has_data());
}

class LevelPreviewDraw : public ElementsDrawTest {};

TEST_F(LevelPreviewDraw, ProgressAtHalfFillsHalfItsWidth) {
    progress::options o;
    o.style = nd::Style{{"color", nd::Color{0, 1, 0, 1}}, {"background_color", nd::Color{1, 0, 0, 1}}};
    auto p = progress::create(o);
    // Half of the bar's 100 pixels puts the edge at x 50. The samples at 48 and 52 keep clear of
    // it on both sides, and 102 lies beyond the bar.
    p->percentage = 50;
    p->calculate_layout(200, 200);
    frame(*p);
    EXPECT_EQ(at(2, 5), (std::array<int, 3>{0, 255, 0}));
    EXPECT_EQ(at(48, 5), (std::array<int, 3>{0, 255, 0}));
    EXPECT_EQ(at(52, 5), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(at(98, 5), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(at(102, 5), (std::array<int, 3>{0, 0, 0}));
}

TEST_F(LevelPreviewDraw, SpinnerGapTurnsAQuarterIn0_25Seconds) {
    lp::options o;
    o.style = nd::Style{{"padding", 0.0}, {"border_color", nd::Color{1, 1, 1, 1}},
                        {"background_color", nd::Color{0, 0, 0, 1}}};
    auto e = lp::create(21, "pack", "level", o);
    e->calculate_layout(200, 200);
    // Centre (48, 48), ring radius 24, 5 pixels wide.
    const std::array<int, 3> white{255, 255, 255}, black{0, 0, 0};
    // The ring covers radius 21.5 to 26.5, so samples at 24 sit in its middle and a black one can
    // only be the gap.
    frame(*e);
    EXPECT_EQ(at(48 + 24, 48), black);  // the gap at angle 0
    EXPECT_EQ(at(48, 48 + 24), white);
    EXPECT_EQ(at(48 - 24, 48), white);
    qv::ui::anim::signal::update(0.25);
    frame(*e);
    EXPECT_EQ(at(48 + 24, 48), white);
    EXPECT_EQ(at(48, 48 + 24), black);  // y grows downwards: a quarter turn on is below
    // 0.25 and 0.75 add up to one second, a full turn, which brings the gap back to angle 0.
    qv::ui::anim::signal::update(0.75);
    frame(*e);
    EXPECT_EQ(at(48 + 24, 48), black);
}

TEST_F(LevelPreviewDraw, RendererDrawsOnceItHasData) {
    auto made = std::make_shared<FakeRenderer>();
    made->data = true;
    lp::set_renderer_factory([&](double, const std::string&, const std::string&, bool) { return made; });
    lp::options o;
    // The polygon is drawn around the centre (48, 48), so its corner (0, -48) comes to (48, 0),
    // and a border 4 pixels thick covers the sample in row 1.
    o.style = nd::Style{{"padding", 0.0}, {"border_color", nd::Color{1, 1, 1, 1}}, {"border_thickness", 4.0}};
    auto e = lp::create(21, "pack", "level", o);
    e->calculate_layout(200, 200);
    frame(*e);
    EXPECT_EQ(made->draws, 1);
    EXPECT_FALSE(made->drawn_fullscreen);
    // The border along the renderer's polygon: its top corner sits on the top edge.
    EXPECT_EQ(at(48, 1), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(at(48 + 24, 48), (std::array<int, 3>{0, 0, 0}));  // no spinner
}

}  // namespace
