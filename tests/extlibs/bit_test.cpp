/*
 * Checks the bit operations on plain numbers, on std::uint64_t and on platform::Value. Plain
 * numbers are floored and wrapped into 32 unsigned bits, one std::uint64_t operand widens the
 * operation to 64 bits, and a Value follows the kind of number it holds. The static_asserts pin
 * the result types at compile time; the other checks compare results.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "extlibs/bit.hpp"

namespace qv::extlibs::bit {
namespace {

using platform::Value;

TEST(Bit, ThirtyTwoBitsAreUnsigned) {
    // Worked through: rshift(-1, 28) wraps -1 to 0xffffffff and leaves its top four bits, 15.
    // Counts of 32 and more must give 0, although the built-in C++ shift is undefined there.
    struct Case {
        const char* what;
        std::uint32_t got, want;
    } cases[] = {
        {"bnot 0", bnot(0), 4294967295u},
        {"bor 2^31 0", bor(2147483648.0, 0), 2147483648u},
        {"bxor -1 0", bxor(-1, 0), 4294967295u},
        {"band -1 -1", band(-1, -1), 4294967295u},
        {"band fraction", band(7.9, 3), 3u},
        {"band -0.5", band(-0.5, 0xff), 0xffu},  // floor(-0.5) = -1
        {"bor 2^32+1", bor(4294967297.0, 0), 1u},
        {"lshift 1 32", lshift(1, 32), 0u},
        {"lshift 1 31", lshift(1, 31), 2147483648u},
        {"lshift 1 100", lshift(1, 100), 0u},
        {"lshift wraps", lshift(0xffffffffu, 4), 0xfffffff0u},
        {"rshift", rshift(4294967295.0, 4), 268435455u},
        {"rshift negative operand", rshift(-1, 28), 15u},
        {"rshift 32", rshift(4294967295.0, 32), 0u},
        {"rshift 0", rshift(5, 0), 5u},
        {"nan", bor(std::nan(""), 0), 0u},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    static_assert(std::is_same_v<decltype(band(1, 2)), std::uint32_t>);
}

TEST(Bit, SixtyFourBitsWhenAnOperandIsWide) {
    std::uint64_t v = 0xE123456789ABCDEFull;
    static_assert(std::is_same_v<decltype(rshift(v, 61)), std::uint64_t>);
    // 0xE is 1110 in binary, so the three bits left after 61 places are 111, which is 7.
    EXPECT_EQ(rshift(v, 61), 7u);
    EXPECT_EQ(rshift(std::uint64_t{0x2000000000000000ull}, 61), 1u);
    EXPECT_EQ(lshift(std::uint64_t{1}, 63), 0x8000000000000000ull);
    EXPECT_EQ(lshift(std::uint64_t{1}, 64), 0u);
    EXPECT_EQ(bnot(std::uint64_t{0}), ~std::uint64_t{0});
    // A plain number joins as an unsigned 64-bit value.
    EXPECT_EQ(band(v, -1), v);
    // 2^32 would wrap to 0 in 32 bits; it survives because the other operand is wide.
    EXPECT_EQ(bor(std::uint64_t{0}, 4294967296.0), 4294967296ull);
    EXPECT_EQ(bxor(std::uint64_t{1} << 40, 1), (std::uint64_t{1} << 40) | 1);
}

TEST(Bit, OnValues) {
    EXPECT_EQ(bnot(Value(0)), Value(4294967295.0));
    EXPECT_EQ(bor(Value(2147483648.0), Value(0)), Value(2147483648.0));
    EXPECT_EQ(lshift(Value(1), Value(32)), Value(0));
    EXPECT_EQ(rshift(Value(std::uint64_t{0xF000000000000000ull}), Value(61)), Value(std::uint64_t{7}));
    EXPECT_EQ(band(Value(std::uint64_t{0xFFFF0000FFFF0000ull}), Value(-1)), Value(std::uint64_t{0xFFFF0000FFFF0000ull}));
    EXPECT_THROW(band(Value("x"), Value(1)), std::runtime_error);
}

}  // namespace
}  // namespace qv::extlibs::bit
