/*
 * Checks that peer_text writes control bytes as \x and two hex digits and leaves printable and
 * non-ASCII bytes as they are.
 */
#include <gtest/gtest.h>

#include "server/peer_text.hpp"

namespace qv::server {
namespace {

TEST(PeerText, ControlBytesCannotForgeALogLine) {
    EXPECT_EQ(peer_text("alice"), "alice");
    EXPECT_EQ(peer_text("a\n[date] [server]\tfake"), "a\\x0a[date] [server]\\x09fake");
    // The explicit length keeps the leading zero byte.
    EXPECT_EQ(peer_text(std::string("\0\x1b[2J\x7f", 6)), "\\x00\\x1b[2J\\x7f");
    EXPECT_EQ(peer_text("\xc3\xa9"), "\xc3\xa9");  // bytes of other scripts pass
}

}  // namespace
}  // namespace qv::server
