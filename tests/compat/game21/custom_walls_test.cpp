// 2.1 custom walls: the handle pool, the script functions, the collision passes and drawing.
#include "compat/game21/custom_walls.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "compat/game21/dynamic_quads.hpp"
#include "compat/game21/lua_runtime.hpp"
#include "compat/game21/player.hpp"
#include "context.hpp"

namespace g = qv::compat::game21;
using qv::platform::Value;

namespace {

class Game21CustomWalls : public ::testing::Test {
protected:
    qv::Context ctx;
    qv::Context::Scope scope{ctx};
    g::custom_walls::CustomWalls cw;
    std::vector<std::string> logged;
    void SetUp() override {
        g::lua_runtime::set_log_listener([this](std::string_view module, std::string_view text) {
            if (module == g::custom_walls::logger_name) logged.emplace_back(text);
        });
    }
};

}  // namespace

TEST_F(Game21CustomWalls, HandlesComeInBlocksFromTheTopDown) {
    std::vector<double> got;
    for (int i = 0; i < 33; ++i) got.push_back(cw.cw_create());
    for (int i = 0; i < 32; ++i) EXPECT_EQ(got[i], 31 - i);
    EXPECT_EQ(got[32], 127);
    EXPECT_EQ(cw.cw_create(), 126);
    EXPECT_EQ(cw.highest_handle(), 128u);
    cw.cw_clear();
    EXPECT_EQ(cw.cw_create(), 31);
}

TEST_F(Game21CustomWalls, AFreedHandleComesBackOnlyAfterTheRestOfTheBlock) {
    EXPECT_EQ(cw.cw_create(), 31);
    cw.cw_destroy(31.0);
    EXPECT_EQ(cw.cw_create(), 30);
    for (int i = 29; i >= 0; --i) EXPECT_EQ(cw.cw_create(), i);
    EXPECT_EQ(cw.cw_create(), 31);
    // Destroying twice frees once: the next two creations differ.
    cw.cw_destroy(5.0);
    cw.cw_destroy(5.0);
    const double a = cw.cw_create(), b = cw.cw_create();
    EXPECT_EQ(a, 5);
    EXPECT_NE(a, b);
}

TEST_F(Game21CustomWalls, AReusedRecordKeepsItsShapeAndColours) {
    const double h = cw.cw_create();
    cw.cw_setVertexPos4(h, std::vector<Value>{1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0});
    cw.cw_setVertexColor4Same(h, 10.0, 20.0, 30.0, 40.0);
    cw.cw_setKillingSide(h, 2.0);
    cw.cw_setCollision(h, false);
    cw.cw_destroy(h);
    EXPECT_EQ((*cw.cw_getVertexPos(h, 3.0))[1], 8);  // the hidden record still answers
    for (int i = 0; i < 31; ++i) cw.cw_create();
    const double fresh = 30;  // a handle that never had a record before its creation above
    EXPECT_EQ(*cw.cw_getVertexPos4(fresh), (std::array<double, 8>{}));
    EXPECT_EQ(cw.record(31)->colors[3], 1);  // black, alpha 1
    EXPECT_EQ(cw.cw_createDeadly(), h);
    EXPECT_EQ((*cw.cw_getVertexPos4(h))[0], 1);
    EXPECT_EQ(cw.record(static_cast<std::uint32_t>(h) + 1)->colors[2], 30);
    EXPECT_EQ(*cw.cw_getKillingSide(h), Value(0.0));  // flags are set afresh
    EXPECT_EQ(*cw.cw_getCollision(h), Value(true));
    EXPECT_EQ(*cw.cw_getDeadly(h), Value(true));
}

TEST_F(Game21CustomWalls, VertexFunctionsAndNilArguments) {
    const double h = cw.cw_create();
    cw.cw_setVertexPos(h, 1.0, 3.0, Value());
    EXPECT_EQ(*cw.cw_getVertexPos(h, 1.0), (std::array<double, 2>{3, 0}));
    cw.cw_moveVertexPos(h, 1.0, 0.5, Value());
    cw.cw_moveVertexPos4Same(h, 1.0, 2.0);
    EXPECT_EQ(*cw.cw_getVertexPos4(h), (std::array<double, 8>{1, 2, 4.5, 2, 1, 2, 1, 2}));
    cw.cw_setVertexPos4(h, std::vector<Value>{9.0, Value("8")});  // missing ones are 0
    EXPECT_EQ(*cw.cw_getVertexPos4(h), (std::array<double, 8>{9, 8, 0, 0, 0, 0, 0, 0}));
    cw.cw_setVertexColor(h, 2.0, 1.0, 2.0, 3.0, Value());
    cw.cw_setVertexColor4(h, std::vector<Value>{});
    EXPECT_EQ(cw.record(32)->colors, (std::array<double, 16>{}));
    // Nil handle is handle 0.
    EXPECT_FALSE(cw.cw_getVertexPos4(Value()).has_value());
    EXPECT_EQ(logged.back(), "Trying to access invalid cw handle: 1");
}

TEST_F(Game21CustomWalls, BadVertexIndicesAreScriptErrorsThatChangeNothing) {
    const double h = cw.cw_create();
    cw.cw_setVertexPos4(h, std::vector<Value>{1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0});
    cw.cw_setVertexColor4Same(h, 1.0, 1.0, 1.0, 1.0);
    const auto before = *cw.record(32);
    const Value bad[] = {4.0, -1.0, 1.5, 1e9, Value(), Value("x"), Value(true), std::nan("")};
    for (const auto& v : bad) {
        EXPECT_THROW(cw.cw_setVertexPos(h, v, 0.0, 0.0), std::runtime_error);
        EXPECT_THROW(cw.cw_moveVertexPos(h, v, 1.0, 1.0), std::runtime_error);
        EXPECT_THROW(cw.cw_setVertexColor(h, v, 0.0, 0.0, 0.0, 0.0), std::runtime_error);
        EXPECT_THROW(cw.cw_getVertexPos(h, v), std::runtime_error);
    }
    EXPECT_EQ(cw.record(32)->vertices, before.vertices);
    EXPECT_EQ(cw.record(32)->colors, before.colors);
    EXPECT_NO_THROW(cw.cw_setVertexPos(h, Value("3"), 0.0, 0.0));  // a numeric text is its number
    try {
        cw.cw_setVertexPos(h, 4.0, 0.0, 0.0);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid custom wall vertex: 4 (expected 0, 1, 2 or 3)");
    }
    EXPECT_THROW(cw.cw_setVertexPos(h, 0.0, Value("north"), 0.0), std::runtime_error);
}

TEST_F(Game21CustomWalls, HandlesWithoutARecordAreLoggedAndIgnored) {
    cw.cw_create();
    cw.cw_destroy(500.0);
    cw.cw_setVertexPos(2.5, 0.0, 1.0, 1.0);
    EXPECT_FALSE(cw.cw_getCollision(-1.0).has_value());
    EXPECT_FALSE(cw.cw_getVertexPos(0.0, 9.0).has_value());  // the handle is checked first
    const std::vector<std::string> expected = {
        "Trying to access invalid cw handle: 501", "Trying to access invalid cw handle: 3.5",
        "Trying to access invalid cw handle: 0", "Trying to access invalid cw handle: 1"};
    EXPECT_EQ(logged, expected);
    EXPECT_THROW(cw.cw_destroy(Value("thirty")), std::runtime_error);
    cw.cw_destroy(Value("31"));
    EXPECT_FALSE(cw.record(32)->visible);
}

TEST_F(Game21CustomWalls, PoolGrowthIsCapped) {
    double last = 0;
    std::size_t made = 0;
    try {
        for (;;) {
            last = cw.cw_createNoCollision();
            ++made;
        }
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Too many custom walls: at most 104960 can exist at once");
    }
    EXPECT_EQ(made, 104960u);
    EXPECT_EQ(last, 34976);  // the lowest handle of the last block
    // Freeing one makes room again.
    cw.cw_destroy(7.0);
    EXPECT_EQ(cw.cw_create(), 7);
}

TEST_F(Game21CustomWalls, CollisionFlagsAndPreviousVertices) {
    const double on = cw.cw_create();
    const double off = cw.cw_create();
    cw.cw_setCollision(on, 0.0);  // 0 counts as on
    cw.cw_setCollision(off, false);
    for (double h : {on, off}) cw.cw_moveVertexPos4Same(h, 5.0, 5.0);
    cw.update_old_vertices();
    EXPECT_EQ(cw.record(32)->old_vertices[0], 5);
    EXPECT_EQ(cw.record(31)->old_vertices[0], 0);
    g::dynamic_quads::Quads quads;
    cw.draw(quads);
    EXPECT_EQ(quads.used(), 2u);  // drawn with collision off too
    cw.cw_destroy(on);
    quads.clear();
    cw.draw(quads);
    EXPECT_EQ(quads.used(), 1u);
}

TEST_F(Game21CustomWalls, DrawsInAscendingHandleOrderWithVertexColours) {
    const double first = cw.cw_create();   // 31
    const double second = cw.cw_create();  // 30: drawn before the first
    cw.cw_setVertexColor(first, 0.0, 255.0, 0.0, 0.0, 255.0);
    cw.cw_setVertexColor(second, 3.0, 0.0, 0.0, 255.0, 51.0);
    cw.cw_setVertexPos(second, 2.0, 4.0, -4.0);
    g::dynamic_quads::Quads quads;
    cw.draw(quads);
    ASSERT_EQ(quads.used(), 2u);
    const auto& v = quads.vertices();
    EXPECT_FLOAT_EQ(v[2].x, 4);
    EXPECT_FLOAT_EQ(v[3].b, 1);
    EXPECT_FLOAT_EQ(v[3].a, 0.2f);
    EXPECT_FLOAT_EQ(v[0].a, 1.0f / 255);
    EXPECT_FLOAT_EQ(v[4].r, 1);
    EXPECT_FLOAT_EQ(v[5].r, 0);
}

// ---- collision: a player at radius 75, custom walls swept over it by the script ----

namespace {

constexpr double ft = 0.25;
constexpr double radius = 75;

class Game21CustomWallCollision : public Game21CustomWalls {
protected:
    g::player::Player player;
    // A quadrilateral between two angles and two radii: vertices 0, 1 near, 2, 3 far; side 1
    // (vertex 1 to 2) is the one at `a1`.
    void place(double h, double a0, double a1, double r0 = 60, double r1 = 100) {
        cw.cw_setVertexPos4(h, std::vector<Value>{std::cos(a0) * r0, std::sin(a0) * r0, std::cos(a1) * r0,
                                                  std::sin(a1) * r0, std::cos(a1) * r1, std::sin(a1) * r1,
                                                  std::cos(a0) * r1, std::sin(a0) * r1});
    }
    bool tick(double move) {
        player.update(false, false, ft);
        player.update_input_movement(move, 1, false, ft);
        player.set_just_swapped(false);
        player.update_position(radius);
        const bool died = cw.handle_collision(move, radius, player, ft);
        if (died) player.kill(true);
        cw.update_old_vertices();
        return died;
    }
};

}  // namespace

TEST_F(Game21CustomWallCollision, ASideSweptOverAStandingPlayerCarriesIt) {
    const double h = cw.cw_create();
    place(h, -0.3, -0.01);
    EXPECT_FALSE(tick(0));
    place(h, -0.27, 0.02);  // the side at vertices 1 and 2 sweeps over the player
    EXPECT_FALSE(tick(0));
    // The push is the move of the side's crossing with the circle: from -0.01 to 0.02.
    const double px = 75 + 75 * (std::cos(0.02) - std::cos(-0.01));
    const double py = 75 * (std::sin(0.02) - std::sin(-0.01));
    EXPECT_NEAR(player.get_player_angle(), std::atan2(py, px), 1e-9);
    EXPECT_GT(player.get_player_angle(), 0.02);
    EXPECT_FALSE(player.is_dead());
}

TEST_F(Game21CustomWallCollision, TheKillingSideGivesNoPush) {
    const double h = cw.cw_create();
    cw.cw_setKillingSide(h, 1.0);
    place(h, -0.3, -0.01);
    tick(0);
    place(h, -0.27, 0.02);
    EXPECT_TRUE(tick(0));
    EXPECT_TRUE(player.is_dead());
}

TEST_F(Game21CustomWallCollision, DeadlyWallsKillOnContactUnlessCollisionIsOff) {
    const double h = cw.cw_createDeadly();
    place(h, -0.2, 0.2);
    cw.cw_setCollision(h, false);
    EXPECT_FALSE(tick(0));
    cw.cw_setCollision(h, true);
    EXPECT_TRUE(tick(0));
}

TEST_F(Game21CustomWallCollision, StandingInAStillWallDies) {
    const double h = cw.cw_create();
    place(h, -0.2, 0.2);
    // Its previous vertices are the origin at first: sweep from there, still inside, so it dies.
    EXPECT_TRUE(tick(0));
}

TEST_F(Game21CustomWallCollision, ASideThatWasOnePointPushesToNotANumber) {
    // The side from vertex 1 to 2 was a single point: its line meets the circle in a point that is
    // not a number, the push carries it into the position and angle, and nothing contains it.
    const double h = cw.cw_create();
    cw.cw_setVertexPos4(h, std::vector<Value>{50.0, -20.0, 60.0, 0.0, 60.0, 0.0, 50.0, 20.0});
    cw.update_old_vertices();
    cw.cw_setVertexPos4(h, std::vector<Value>{50.0, -20.0, 65.0, -30.0, 95.0, 30.0, 50.0, 20.0});
    const auto p = g::player::get_line_circle_intersection({60, 0}, {60, 0}, 5625);
    ASSERT_EQ(p.count, 1);
    EXPECT_TRUE(std::isnan(p.points[0].x));
    EXPECT_FALSE(tick(0));
    EXPECT_TRUE(std::isnan(player.get_player_angle()));
    EXPECT_TRUE(std::isnan(player.get_position().x));
}
