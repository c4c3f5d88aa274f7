/*
 * Pins down the number, colour and path helpers for legacy scripts, mostly through tables of
 * inputs with exact expected results. The numeric cases sit on the edges where a plain C++
 * conversion could differ: ties, overflow, signed zero, infinities and NaN. The path tests build a
 * nested table in memory, and a real folder tree under the save directory, then look entries up in
 * them.
 */
#include "compat/legacy/utils.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/filesystem.hpp"
#include "support/test_support.hpp"

namespace u = qv::compat::legacy::utils;
using qv::platform::Value;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

struct Case {
    double in;
    double out;
};

// NaN compares unequal even to itself, so it needs its own branch. The sign bit is compared as
// well because 0.0 == -0.0 would let a lost minus sign pass.
void expect_same_bits(double got, double want, double in) {
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << "input " << in;
        return;
    }
    EXPECT_EQ(got, want) << "input " << in;
    EXPECT_EQ(std::signbit(got), std::signbit(want)) << "input " << in;
}

TEST(FloatRound, RoundsToNearestFloatTiesToEven) {
    const double min_sub = std::ldexp(1.0, -149);
    // Halfway between zero and the smallest float: the tie goes to the even neighbour, zero, and
    // the sign is kept. The next double above it already rounds up to min_sub.
    const double half_min_sub = std::ldexp(1.0, -150);
    // Halfway between the largest float, 3.4028234663852886e38, and 2^128. The tie rounds away to
    // infinity, while the double one step nearer zero still gives the largest float.
    const double overflow = 3.4028235677973366e38;
    const Case cases[] = {
        {0.1, 0.10000000149011612},
        {57.3, 57.29999923706055},
        {16777217, 16777216},  // tie, down to even
        {16777219, 16777220},  // tie, up to even
        {-0.0, -0.0},
        {0.0, 0.0},
        {inf, inf},
        {-inf, -inf},
        {overflow, inf},
        {-overflow, -inf},
        {std::nextafter(overflow, 0.0), 3.4028234663852886e38},
        {std::nextafter(-overflow, 0.0), -3.4028234663852886e38},
        {1e300, inf},
        {half_min_sub, 0.0},
        {-half_min_sub, -0.0},
        {std::nextafter(half_min_sub, 1.0), min_sub},
        {3 * half_min_sub, 2 * min_sub},  // subnormal tie goes to the even step
        {std::ldexp(1.0, -126), std::ldexp(1.0, -126)},
    };
    for (const auto& c : cases) expect_same_bits(u::float_round(c.in), c.out, c.in);
    EXPECT_TRUE(std::isnan(u::float_round(std::nan(""))));
}

// Non-halves follow floor(x + 0.5), so -2.6 gives floor(-2.1) = -3. For large values the addition
// itself rounds: 2^52 + 1.5 is not a double and becomes 2^52 + 2, which is why an integer input
// can change.
TEST(RoundToEven, HalvesGoToEvenOthersToFloorOfSum) {
    const double p52 = std::ldexp(1.0, 52);
    const double p53 = std::ldexp(1.0, 53);
    const Case cases[] = {
        {2.5, 2},  {3.5, 4},   {-2.5, -2}, {-3.5, -4},  {0.5, 0}, {-0.5, 0}, {1.5, 2},
        {0.49999999999999994, 1},  // the sum rounds to 1.0
        {p52 + 1, p52 + 2},        {p53 - 1, p53},
        {2.4, 2},  {-2.6, -3}, {7, 7},     {inf, inf},  {-inf, -inf},
    };
    for (const auto& c : cases) EXPECT_EQ(u::round_to_even(c.in), c.out) << "input " << c.in;
    EXPECT_TRUE(std::isnan(u::round_to_even(std::nan(""))));
    // A call without an argument counts as zero.
    EXPECT_EQ(u::round_to_even(), 0);
}

// Fractions are cut toward zero before the sign is dropped, so -2147483647.5 gives 2147483647.
// Values outside the int32 range, infinities included, become -2147483648, which has no positive
// int32 counterpart and so stays negative. 2147483647.5 already counts as outside, and NaN passes
// through as NaN.
TEST(IntAbs, ReproducesInt32Conversion) {
    const Case cases[] = {
        {5.7, 5},
        {-5.7, 5},
        {-2147483648.0, -2147483648.0},
        {3e9, -2147483648.0},
        {-2147483648.0 + 0.5, 2147483647},
        {2147483648.0 - 0.5, -2147483648.0},
        {2147483647, 2147483647},
        {inf, -2147483648.0},
        {-inf, -2147483648.0},
    };
    for (const auto& c : cases) EXPECT_EQ(u::int_abs(c.in), c.out) << "input " << c.in;
    EXPECT_TRUE(std::isnan(u::int_abs(std::nan(""))));
}

TEST(ColorFromHue, Sectors) {
    struct HueCase {
        double hue;
        std::array<double, 4> rgba;
    };
    // The hue times 6 picks the sector and its fraction fades one channel: 0.25 gives 1.5, so
    // sector 1 with red at 255 * 0.5 = 127.5, cut to 127.
    const HueCase cases[] = {
        {0, {255, 0, 0, 255}},
        {0.25, {127, 255, 0, 255}},
        {1.0 / 6, {254, 255, 0, 255}},  // the rounded hue times 6 is just above 1
        {0.5, {0, 255, 255, 255}},
        {-0.1, {0, 0, 0, 255}},  // negative sector matches nothing
        {-1, {255, 0, 0, 255}},  // negative multiple of 6 is sector 0
        {std::nan(""), {0, 0, 0, 255}},
        {inf, {0, 0, 0, 255}},
    };
    for (const auto& c : cases) {
        // Starting from 9s shows that all four channels are written, even for hues that match no
        // sector and come out black.
        std::array<double, 4> color{9, 9, 9, 9};
        u::get_color_from_hue(c.hue, color);
        EXPECT_EQ(color, c.rgba) << "hue " << c.hue;
    }
}

// The first entry to take a place keeps it. Later inserts that would need to turn a file into a
// folder, or a folder into a file, are dropped without an error.
TEST(InsertPath, NeverReplacesAndCreatesFolders) {
    Value t = Value::table();
    u::insert_path(t, {"a", "b", "c"}, "first");
    u::insert_path(t, {"a", "b", "c"}, "second");  // place taken by a file
    u::insert_path(t, {"a", "b"}, "file");          // place taken by a folder
    u::insert_path(t, {"a", "b", "c", "d"}, "x");   // a file on the way
    u::insert_path(t, {}, "nothing");
    EXPECT_EQ(u::lookup_path(t, {"a", "b", "c"}), Value("first"));
    EXPECT_TRUE(u::lookup_path(t, {"a", "b"}).is_table());
    // Folder "b" still holds just "c", so none of the refused inserts left a stray entry.
    EXPECT_EQ(u::lookup_path(t, {"a", "b"}).as_table().hash.size(), 1u);
    EXPECT_TRUE(u::lookup_path(t, {"a", "b", "c", "d"}).is_nil());
    EXPECT_TRUE(u::lookup_path(t, {"a", "missing"}).is_nil());
    // An empty path names the table itself on lookup, while inserting at an empty path changes
    // nothing.
    EXPECT_EQ(u::lookup_path(t, {}), t);
    EXPECT_EQ(t.as_table().hash.size(), 1u);
}

// The path is walked segment by segment from the save directory, matching names without regard to
// case. A segment with no match is skipped and the walk goes on from the last folder found, so
// "nothing" between PACKS and mypack does no harm, and a path without a single match gives "".
TEST(GetRealPath, RepairsLetterCaseAndDropsUnknownSegments) {
    namespace sfs = std::filesystem;
    sfs::path root = qv::test::save_dir();
    sfs::create_directories(root / "RealPath" / "Packs" / "MyPack" / "Scripts");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // lookups start.
    std::ofstream(root / "RealPath" / "Packs" / "MyPack" / "Scripts" / "Utils.lua") << "x";

    struct PathCase {
        const char* in;
        const char* out;
    };
    const PathCase cases[] = {
        {"realpath/packs/mypack/scripts/utils.LUA  ", "RealPath/Packs/MyPack/Scripts/Utils.lua"},
        {"RealPath/Packs/MyPack/Scripts/Utils.lua", "RealPath/Packs/MyPack/Scripts/Utils.lua"},
        {"/realpath//PACKS/nothing/mypack", "RealPath/Packs/MyPack"},
        {"nothing/at/all", ""},
        {"", ""},
        {"realpath/../realpath", "RealPath"},
    };
    for (const auto& c : cases) EXPECT_EQ(u::get_real_path(c.in), c.out) << "input '" << c.in << "'";
}

}  // namespace
