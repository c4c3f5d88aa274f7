/*
 * Feeds hand-built frame bodies to check_frame and compares the action, reason and packet type it
 * returns, then pins the exact bytes that frame() writes. The bodies begin at the preamble: the
 * four-byte length that frame() puts in front is not part of what check_frame reads, so the second
 * test cuts it off first.
 */
#include <gtest/gtest.h>

#include "server/init.hpp"

namespace qv::server::init {
namespace {

// The two 9s fill the version bytes after the major one. They differ from the 1 and 7 that frame()
// sends, so the dispatch cases also show that these bytes do not affect the result.
std::string body(std::string_view preamble, int protocol, int major, int type, std::string_view payload = "") {
    std::string b(preamble);
    b.push_back(static_cast<char>(protocol));
    b.push_back(static_cast<char>(major));
    b.push_back(9);
    b.push_back(9);
    b.push_back(static_cast<char>(type));
    b.append(payload);
    return b;
}

// A body that breaks several rules is reported for the earliest one: "qx" with protocol 7, major 7
// and type 0 gives only the preamble reason. Protocol 1 is dropped even with type 0, but major 4
// still closes it.
TEST(FrameCheck, TheFirstFailingCheckGivesTheReason) {
    using A = FrameCheck::Action;
    struct Case {
        std::string body;
        A action;
        std::string reason;
        int type;
    } cases[] = {
        {"", A::close, "packet shorter than header", 0},
        {std::string("qv\0\2\1\7", 6), A::close, "packet shorter than header", 0},
        {body("qx", 0, 2, 4), A::close, "wrong preamble bytes", 0},
        {body("qx", 7, 7, 0), A::close, "wrong preamble bytes", 0},
        {body("qv", 2, 2, 4), A::close, "wrong protocol version", 0},
        {body("qv", 0, 4, 4), A::close, "wrong game major version", 0},
        {body("qv", 1, 4, 4), A::close, "wrong game major version", 0},
        {body("qv", 0, 2, 0), A::close, "invalid packet type: 0", 0},
        {body("qv", 0, 2, 17), A::close, "invalid packet type: 17", 0},
        {body("qv", 0, 2, 255), A::close, "invalid packet type: 255", 0},
        {body("qv", 1, 2, 0), A::drop, "", 0},
        {body("qv", 1, 3, 4), A::drop, "", 0},
        {body("qv", 0, 3, 4), A::dispatch, "", 4},
        {body("qv", 0, 2, 16, "payload"), A::dispatch, "", 16},
        {body("qv", 0, 2, 1), A::dispatch, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.size());
        FrameCheck r = check_frame(c.body);
        EXPECT_EQ(r.action, c.action);
        EXPECT_EQ(r.reason, c.reason);
        // The type is compared only for dispatched frames; the 0 in the other rows is filler.
        if (c.action == A::dispatch) {
            EXPECT_EQ(r.packet_type, c.type);
        }
    }
}

TEST(FrameCheck, SentFramesCarryProtocolZeroAndGameVersionTwoOneSeven) {
    std::string f = frame(3, "key");
    // The length 0x0a counts what follows it: 2 preamble, 1 protocol, 3 version, 1 type and 3
    // payload bytes. The explicit 14 keeps the literal from ending at its first zero byte.
    EXPECT_EQ(f, std::string("\0\0\0\x0aqv\0\2\1\7\3key", 14));
    EXPECT_EQ(check_frame(std::string_view(f).substr(4)).action, FrameCheck::Action::dispatch);
}

}  // namespace
}  // namespace qv::server::init
