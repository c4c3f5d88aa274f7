// The 2.1 payload field codec (compat/game21/server/fields).
#include <gtest/gtest.h>

#include "compat/game21/server/fields.hpp"

namespace qv::compat::game21::server::fields {
namespace {

// Writes payload fields into one byte string and reads them back in the same order, then feeds the
// reader input that is too short.
TEST(Fields, WrittenFieldsReadBack) {
    std::string b = Writer().u8(7).u32(0x01020304).s32(-2).u64(76561198000000000ull).str("name").raw("tokenxyz").take();
    Reader r(b);
    EXPECT_EQ(r.u8(), 7);
    EXPECT_EQ(r.u32(), 0x01020304u);
    EXPECT_EQ(r.s32(), -2);
    EXPECT_EQ(r.steam_id(), "76561198000000000");
    EXPECT_EQ(r.str(), "name");
    EXPECT_EQ(r.token(), "tokenxyz");
    EXPECT_EQ(r.left(), 0u);
    // 1.0 is 0x3ff0000000000000, so little-endian order puts f0 3f last; the explicit 8 keeps the
    // leading zero bytes.
    EXPECT_EQ(Writer().f64le(1.0).bytes(), std::string("\0\0\0\0\0\0\xf0\x3f", 8));
}

TEST(Fields, LengthsAreCheckedAgainstTheBytesLeftBeforeAnythingIsAllocated) {
    // The prefix announces 4294967295 bytes, but three follow.
    std::string huge = Writer().u32(0xffffffffu).raw("abc").take();
    Reader r(huge);
    EXPECT_THROW(r.str(), Error);
    for (std::size_t n = 0; n < 8; ++n) {
        Reader shorter(std::string(n, '\0'));
        EXPECT_THROW(shorter.u64(), Error) << n;
    }
    // One byte short of the eight in a token.
    Reader token("1234567");
    EXPECT_THROW(token.token(), Error);
    Reader zero(std::string(8, '\0'));
    EXPECT_EQ(zero.steam_id(), "0");
}

}  // namespace
}  // namespace qv::compat::game21::server::fields
