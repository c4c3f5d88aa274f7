/*
 * Checks StringBuffer as a byte queue: put and putf append, get takes from the front and removes
 * what it returns, and set replaces the content. The length is checked between steps to show what
 * each call consumed.
 */
#include <gtest/gtest.h>

#include "string_buffer_compat.hpp"

namespace qv::string_buffer_compat {
namespace {

TEST(StringBuffer, PutGetAndCounts) {
    StringBuffer b;
    EXPECT_EQ(b.get(), "");
    b.put("ab", "cd");
    EXPECT_EQ(b.length(), 4u);
    EXPECT_EQ(b.get(0), "");
    EXPECT_EQ(b.length(), 4u);
    // Counts past the end give what remains, then empty texts.
    EXPECT_EQ(b.get({3, 5, 2}), (std::vector<std::string>{"abc", "d", ""}));
    EXPECT_EQ(b.length(), 0u);

    b.put("hello").putf("%d-%s-%.14g", 42, "x", 0.1);
    EXPECT_EQ(b.get(1), "h");
    // Four bytes are left of "hello" and putf added the eight of "42-x-0.1".
    EXPECT_EQ(b.length(), 12u);
    EXPECT_EQ(b.get(), "ello42-x-0.1");
    EXPECT_EQ(b.length(), 0u);

    b.put("left").reset();
    EXPECT_EQ(b.length(), 0u);
    EXPECT_EQ(b.get(), "");
}

TEST(StringBuffer, BytesNotCharactersAndLongSets) {
    StringBuffer b;
    // The first text is one character in two bytes and the second holds a NUL, so the length is 4.
    b.put("\xc3\xa9", std::string("\0z", 2));
    EXPECT_EQ(b.length(), 4u);
    EXPECT_EQ(b.get(1), "\xc3");
    EXPECT_EQ(b.get(2), std::string("\xa9\0", 2));

    std::string big;
    for (int i = 0; i < 1000; ++i) big += static_cast<char>('a' + i % 26);
    b.set(big);
    EXPECT_EQ(b.length(), 1000u);
    // Reads that straddle the 200-byte parts come out whole.
    EXPECT_EQ(b.get(199), big.substr(0, 199));
    EXPECT_EQ(b.get(2), big.substr(199, 2));
    // Takes bytes 201 to 599, crossing the boundary at 400.
    EXPECT_EQ(b.get(399), big.substr(201, 399));
    b.put("!");
    EXPECT_EQ(b.get(), big.substr(600) + "!");
    b.set("");
    EXPECT_EQ(b.length(), 0u);
}

}  // namespace
}  // namespace qv::string_buffer_compat
