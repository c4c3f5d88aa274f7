// The 2.1 payload field codec (server/game21/fields).
#include <gtest/gtest.h>

#include "server/game21/fields.hpp"

namespace qv::server::game21::fields {
namespace {

// Checks that fields written one after another come back unchanged in the same order, and that
// reads past the end of the bytes throw.
TEST(Fields, WrittenFieldsReadBack) {
    std::string b = Writer().u8(7).u32(0x01020304).s32(-2).u64(76561198000000000ull).str("name").raw("tokenxyz").take();
    Reader r(b);
    EXPECT_EQ(r.u8(), 7);
    EXPECT_EQ(r.u32(), 0x01020304u);
    EXPECT_EQ(r.s32(), -2);
    // A steam id is written as a u64 and read back as decimal text.
    EXPECT_EQ(r.steam_id(), "76561198000000000");
    EXPECT_EQ(r.str(), "name");
    EXPECT_EQ(r.token(), "tokenxyz");
    EXPECT_EQ(r.left(), 0u);
    EXPECT_EQ(Writer().f64le(1.0).bytes(), std::string("\0\0\0\0\0\0\xf0\x3f", 8));
}

TEST(Fields, LengthsAreCheckedAgainstTheBytesLeftBeforeAnythingIsAllocated) {
    // A length prefix of 4294967295 with only three bytes behind it.
    std::string huge = Writer().u32(0xffffffffu).raw("abc").take();
    Reader r(huge);
    EXPECT_THROW(r.str(), Error);
    for (std::size_t n = 0; n < 8; ++n) {
        // A named string keeps the bytes alive while the reader uses them; lengths 0 to 7 are all
        // too short.
        std::string bytes(n, '\0');
        Reader shorter(bytes);
        EXPECT_THROW(shorter.u64(), Error) << n;
    }
    Reader token("1234567");
    EXPECT_THROW(token.token(), Error);
    std::string zeros(8, '\0');
    Reader zero(zeros);
    EXPECT_EQ(zero.steam_id(), "0");
}

}  // namespace
}  // namespace qv::server::game21::fields
