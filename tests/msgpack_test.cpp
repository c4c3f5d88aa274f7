/*
 * Checks the MessagePack codec for Value: the bytes written for each kind of value, the way back,
 * and the errors for what it does not take. encode writes a table as an array or a map depending
 * on its keys; decode reads one value from a position and moves that position past the bytes it
 * used. Expected bytes are given as hex text, and much of what is encoded is decoded again for
 * comparison. Failures arrive as msgpack::Error, whose message the malformed cases compare
 * exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "msgpack.hpp"
#include "platform/data.hpp"

namespace msgpack = qv::msgpack;
namespace data = qv::platform::data;
using qv::platform::Value;

namespace {

// Items get the keys 1, 2, 3 in order, the shape that encode writes as an array.
Value list(std::initializer_list<Value> items) {
    Value t = Value::table();
    for (const auto& v : items) t.as_table().push_back(v);
    return t;
}

// Expects the single value to use up the whole input. Leftover bytes fail the test, but the value
// is still returned.
Value decode_all(const std::string& bytes) {
    std::size_t pos = 0;
    Value v = msgpack::decode(bytes, pos);
    EXPECT_EQ(pos, bytes.size());
    return v;
}

// Turns the exception into text that a case can compare; "(no error)" means that decoding
// succeeded.
std::string decode_error(const std::string& bytes) {
    std::size_t pos = 0;
    try {
        msgpack::decode(bytes, pos);
    } catch (const msgpack::Error& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

TEST(MessagePack, TypeBytesOfTheSubsetRoundTrip) {
    Value map = Value::table();
    map.set("a", 1);
    // A null hex skips the byte comparison but not the round trip. Plain whole numbers take the
    // shortest form: 127 is 7f, 128 is cc80, 65536 is ce00010000. Beyond 4294967295 or below
    // -2147483648 they are written as doubles, as is -0.0, whose sign an integer would lose. A
    // std::uint64_t takes the nine-byte cf form even for 5, which keeps its type.
    struct Case { Value v; const char* hex; };
    const Case cases[] = {
        {Value(), "c0"}, {Value(false), "c2"}, {Value(true), "c3"},
        {Value(0), "00"}, {Value(127), "7f"}, {Value(128), "cc80"}, {Value(255), "ccff"},
        {Value(256), "cd0100"}, {Value(65535), "cdffff"}, {Value(65536), "ce00010000"},
        {Value(2147483648.0), "ce80000000"}, {Value(4294967295.0), "ceffffffff"},
        {Value(4294967296.0), "cb41f0000000000000"},
        {Value(-1), "ff"}, {Value(-32), "e0"}, {Value(-33), "d0df"}, {Value(-128), "d080"},
        {Value(-129), "d1ff7f"}, {Value(-32768), "d18000"}, {Value(-32769), "d2ffff7fff"},
        {Value(-2147483648.0), "d280000000"}, {Value(-2147483649.0), "cbc1e0000000200000"},
        {Value(0.5), "cb3fe0000000000000"}, {Value(-0.0), "cb8000000000000000"},
        {Value(std::uint64_t(18446744073709551615u)), "cfffffffffffffffff"},
        {Value(std::uint64_t(5)), "cf0000000000000005"},
        {Value(""), "a0"}, {Value("abc"), "a3616263"},
        {Value(std::string(32, 'x')), nullptr},
        {Value::table(), "90"}, {list({1, 2}), "920102"}, {map, "81a16101"},
    };
    for (const auto& c : cases) {
        std::string bytes = msgpack::encode(c.v);
        if (c.hex) {
            EXPECT_EQ(data::hex_encode(bytes), c.hex);
        }
        Value back = decode_all(bytes);
        EXPECT_TRUE(back == c.v) << data::hex_encode(bytes);
        // Encoding once more compares bits, so it also shows a lost sign of zero, which comparing
        // doubles would miss.
        EXPECT_EQ(msgpack::encode(back), bytes);
    }
    // The one-byte header holds lengths up to 31. Length 32 goes straight to da with two length
    // bytes, 0x0020, since the one-byte-length type d9 is not part of this subset; 70000 is
    // 0x00011170 and needs db with four.
    EXPECT_EQ(data::hex_encode(msgpack::encode(Value(std::string(32, 'x')))).substr(0, 6), "da0020");
    EXPECT_EQ(data::hex_encode(msgpack::encode(Value(std::string(70000, 'x')))).substr(0, 10), "db00011170");
}

TEST(MessagePack, TablesAsArraysOrMaps) {
    // A hole is written as nil and comes back as a hole.
    Value holes = Value::table();
    // Index 2 is missing, so the array gets three items with c0, nil, in the middle.
    holes.set(1.0, "a");
    holes.set(3.0, "c");
    EXPECT_EQ(data::hex_encode(msgpack::encode(holes)), "93a161c0a163");
    EXPECT_TRUE(decode_all(msgpack::encode(holes)) == holes);

    // Keys that an array cannot hold make a map, so nothing is dropped.
    for (double key : {0.0, -1.0, 1.5, 1000.0}) {
        // Zero, negative and fractional keys have no place in an array, and 1000 alone would need
        // 999 nils before it. The byte 0x81 is the header of a map with one entry.
        Value t = Value::table();
        t.set(key, true);
        std::string bytes = msgpack::encode(t);
        EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x81) << key;
        EXPECT_TRUE(decode_all(bytes) == t) << key;
    }

    // A hole left in the array part of a map-like table is no entry.
    Value with_hole = Value::table();
    with_hole.set(1.0, "a");
    with_hole.set(2.0, "b");
    with_hole.set("k", true);
    with_hole.set(0.0, "z");
    // Setting nil removes key 1 and leaves 2, "k" and 0. The header must say three, 0x83: counting
    // the hole would promise an entry that does not follow.
    with_hole.set(1.0, Value());
    std::string hole_bytes = msgpack::encode(with_hole);
    EXPECT_EQ(static_cast<unsigned char>(hole_bytes[0]), 0x83);
    EXPECT_EQ(msgpack::encode(decode_all(hole_bytes)), hole_bytes);

    // Later duplicate keys win; an empty array stands for an empty map.
    EXPECT_TRUE(decode_all(data::hex_decode("82a16101a16102")).get("a") == Value(2));
    EXPECT_TRUE(decode_all(data::hex_decode("90")).is_table());

    // The sixteen-bit and thirty-two-bit container headers.
    Value big = Value::table();
    // Twenty entries exceed the 15 that fit into a one-byte map header, so de follows with the
    // count 0x0014.
    for (int i = 0; i < 20; ++i) big.set(Value("k" + std::to_string(i)), i);
    EXPECT_EQ(data::hex_encode(msgpack::encode(big)).substr(0, 6), "de0014");
    EXPECT_TRUE(decode_all(msgpack::encode(big)) == big);
    // The 32-bit headers are written by hand with a count of 1, which shows that decode accepts a
    // longer header than the count needs.
    EXPECT_TRUE(decode_all(data::hex_decode("dd00000001c3")) == list({true}));
    EXPECT_TRUE(decode_all(data::hex_decode("df00000001a161c3")).get("a") == Value(true));
}

TEST(MessagePack, RefusesWhatTheSubsetLacks) {
    for (const char* hex : {"c1", "c4", "c5", "c6", "c7", "c8", "c9", "ca", "d3", "d4", "d5", "d6", "d7", "d8", "d9"}) {
        // The zero bytes after the type byte keep the input from ending there, so the message has
        // to be about the type.
        std::string msg = decode_error(data::hex_decode(std::string(hex) + "0000000000000000"));
        EXPECT_EQ(msg, std::string("unsupported MessagePack type 0x") + hex);
    }
    // A handle has no MessagePack form here, and even one holding a null pointer is refused
    // instead of being written as nil.
    EXPECT_THROW(msgpack::encode(Value(std::shared_ptr<qv::platform::Handle>())), msgpack::Error);
}

TEST(MessagePack, MalformedDataIsAnErrorNotACrash) {
    // The early ends cover different spots: cd01 lacks half of its number, a5616263 promises five
    // characters and has three, and 92c0 lacks its second item. The last three cases have complete
    // keys of kinds that a table cannot use or that decode refuses.
    struct Case { const char* hex; const char* error; };
    const Case cases[] = {
        {"", "MessagePack data ends early"},
        {"cd01", "MessagePack data ends early"},
        {"a5616263", "MessagePack data ends early"},
        {"dbffffffff61", "MessagePack data ends early"},
        // Counts far beyond the bytes left are refused before anything is built.
        {"ddffffffff", "MessagePack data ends early"},
        {"dfffffffff00", "MessagePack data ends early"},
        {"92c0", "MessagePack data ends early"},
        {"81c0c3", "MessagePack map key is nil"},
        {"81cb7ff8000000000000c3", "MessagePack map key is NaN"},
        {"8190c3", "MessagePack map key is a table"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_error(data::hex_decode(c.hex)), c.error) << c.hex;

    // Each 0x91 opens a list of one item, so the string is a chain of nested lists around a final
    // nil. The limit itself passes, and one level more is refused.
    std::string deep_ok(msgpack::default_max_depth, '\x91');
    EXPECT_NO_THROW(decode_all(deep_ok + '\xc0'));
    std::string too_deep(msgpack::default_max_depth + 1, '\x91');
    EXPECT_EQ(decode_error(too_deep + '\xc0'), "MessagePack nesting too deep");
    // The depth limit has to stop this chain of map headers long before the data runs out, and the
    // message must name the depth.
    EXPECT_EQ(decode_error(std::string(100000, '\x81')), "MessagePack nesting too deep");

    // A table that holds itself cannot be written.
    Value loop = Value::table();
    loop.set("self", loop);
    EXPECT_THROW(msgpack::encode(loop), msgpack::Error);
    // Breaks the cycle again, so that the table no longer refers to itself when the test ends.
    loop.set("self", Value());
}
