/*
 * Pins the random generator to exact numbers, so that a seed keeps giving the same raw stream,
 * integers and reals. The first test fixes the stream of seed 0, and later tests reuse its numbers
 * to show which draw a result came from and how many draws a call used up. Drawing moves a
 * generator on, so the tests seed it again wherever they need the start of a stream.
 */
#include "compat/game21/random.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "context.hpp"

namespace rnd = qv::compat::game21::random;

namespace {

// Works on the caller's generator, which is n draws further on afterwards.
std::vector<std::uint32_t> draws(rnd::Generator& g, int n) {
    std::vector<std::uint32_t> out;
    for (int i = 0; i < n; ++i) out.push_back(g.next());
    return out;
}

}  // namespace

// Known-answer stream, computed independently of this implementation.
TEST(Game21Random, SeedsDifferingInTheLowTwoBitsGiveOneStream) {
    const std::vector<std::uint32_t> expected{3614609610u, 1032979711u, 444187077u,
                                              2403179369u, 2398813245u, 443594090u};
    for (double seed : {0.0, 1.0, 2.0, 3.0}) {
        rnd::Generator g;
        g.set_seed(seed);
        // The seed is reported as given, even though its low two bits do not reach the stream.
        EXPECT_EQ(g.get_seed(), seed);
        EXPECT_EQ(draws(g, 6), expected) << "seed " << seed;
    }
    rnd::Generator g;
    g.set_seed(std::uint64_t{12345});
    EXPECT_EQ(draws(g, 4), (std::vector<std::uint32_t>{360236480u, 3576984158u, 3399133164u, 3953016716u}));
}

TEST(Game21Random, InitialStateAndUnsignedSeed) {
    rnd::Generator g;
    EXPECT_EQ(g.state(), 14627392581883831783ull);
    EXPECT_EQ(g.get_seed(), 0.0);
    g.set_seed(std::uint64_t{18446744073709551615ull});
    EXPECT_EQ(g.get_seed(), 18446744073709551616.0);  // nearest double
}

TEST(Game21Random, AdvanceEqualsDiscardedDraws) {
    for (double seed : {0.0, 5.0, 987654321.0}) {
        rnd::Generator a, b;
        a.set_seed(seed);
        b.set_seed(seed);
        a.advance(5);
        const auto sixth = draws(b, 6).back();
        EXPECT_EQ(a.next(), sixth);
    }
    // The step count loses its fraction and wraps at 2^32, so 4294967297 advances by 1. Negative,
    // infinite and NaN counts leave the state alone.
    struct Case { double steps; double same_as; };
    const Case cases[] = {
        {7.9, 7}, {0.5, 0}, {0.0, 0}, {-3, 0}, {4294967296.0, 0}, {4294967297.0, 1},
        {INFINITY, 0}, {-INFINITY, 0}, {NAN, 0},
    };
    for (const auto& c : cases) {
        rnd::Generator a, b;
        a.set_seed(42.0);
        b.set_seed(42.0);
        a.advance(c.steps);
        for (int i = 0; i < c.same_as; ++i) b.next();
        EXPECT_EQ(a.state(), b.state()) << "advance(" << c.steps << ")";
    }
}

TEST(Game21Random, ThresholdsAreTakenOn64Bits) {
    // The threshold is 2^64 mod s. Only s = 7 tells this apart from 2^32 mod s, which would be 4
    // instead of 2.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {{7, 2}, {6, 4}, {3, 1}, {5, 1}, {10, 6}};
    for (auto [s, t] : cases) EXPECT_EQ(rnd::Generator::threshold(s), t) << "s = " << s;
}

TEST(Game21Random, GetIntSmallRanges) {
    rnd::Generator g;
    g.set_seed(7.0);
    std::vector<double> dice;
    for (int i = 0; i < 8; ++i) dice.push_back(g.get_int(1, 6));
    // Both bounds can come up: 1 and 6 here, 3 and 9 below.
    EXPECT_EQ(dice, (std::vector<double>{1, 4, 1, 6, 1, 6, 6, 5}));

    g.set_seed(7.0);
    dice.clear();
    for (int i = 0; i < 8; ++i) dice.push_back(g.get_int(3, 9));
    EXPECT_EQ(dice, (std::vector<double>{3, 7, 3, 9, 3, 9, 9, 8}));

    // A difference of -0.5 drops to 0: one value, one draw.
    g.set_seed(0.0);
    EXPECT_EQ(g.get_int(3, 2.5), 3);
    // The second number of seed 0's stream, so get_int used up just the first.
    EXPECT_EQ(g.next(), 1032979711u);
}

TEST(Game21Random, GetIntWideRangesAndWrap) {
    rnd::Generator g;
    // 2^32 values or more: two draws, the second is the value.
    g.set_seed(0.0);
    EXPECT_EQ(g.get_int(0, 4294967296.0), 1032979711.0);
    EXPECT_EQ(g.next(), 444187077u);
    g.set_seed(0.0);
    g.advance(2);
    // After two skipped draws the call takes the third and fourth. The fourth is above 2^31 - 1,
    // so it wraps to -1891787927.
    EXPECT_EQ(g.get_int(0, 4294967296.0), 2403179369.0 - 4294967296.0);
    // b < a by more than one: the difference wraps to 2^64 - 2, the same two-draw path.
    g.set_seed(0.0);
    EXPECT_EQ(g.get_int(5, 3), 1032979711.0 + 5);
    // Exactly 2^32 values: one draw, wrapped.
    g.set_seed(0.0);
    EXPECT_EQ(g.get_int(0, 4294967295.0), 3614609610.0 - 4294967296.0);
    EXPECT_EQ(g.next(), 1032979711u);
    // Results below -2^31 stay as they are.
    g.set_seed(0.0);
    // Equal bounds leave one value; wrapped to 32 bits it would read 1294967296.
    EXPECT_EQ(g.get_int(-3e9, -3e9), -3e9);
}

TEST(Game21Random, GetReal) {
    rnd::Generator g;
    g.set_seed(99.0);
    EXPECT_EQ(g.get_real(-2, 5), 0.7029943950474262);
    EXPECT_EQ(g.get_real(-2, 5), 4.782086750026792);
    EXPECT_EQ(g.get_real(3.5, 3.5), 3.5);
    for (int i = 0; i < 1000; ++i) {
        const double v = g.get_real(0, 1);
        EXPECT_GE(v, 0);
        // The lower bound may come up, the upper one may not.
        EXPECT_LT(v, 1);
    }
}

TEST(Game21Random, GeneratorsShareNothing) {
    rnd::Generator a, b;
    a.set_seed(0.0);
    a.get_int(0, 10);
    b.set_seed(0.0);
    EXPECT_EQ(b.next(), 3614609610u);
    // Seeding and drawing from b left a where it was, one draw into the same stream.
    EXPECT_EQ(a.next(), 1032979711u);
}
