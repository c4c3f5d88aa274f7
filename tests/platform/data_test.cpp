/*
 * Covers compression, checksums, digests and text encodings by round trips, known answers and
 * malformed input. Bad input has to end in data::Error and not in a partial result, while a few
 * lenient cases are accepted: bytes after a finished zlib stream, missing base64 padding and hex
 * in either case.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/data.hpp"

namespace data = qv::platform::data;

TEST(Data, ZlibRoundTripAtEveryLevel) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "walls close in " + std::to_string(i % 17);
    // -1 asks zlib for its default level and 0 stores without compressing; level 10 below is out
    // of range.
    for (int level : {-1, 0, 1, 9}) {
        std::string z = data::compress(text, level);
        // The first byte of a zlib header: deflate with a 32 KB window, the same at each level.
        EXPECT_EQ(static_cast<unsigned char>(z[0]), 0x78) << level;
        EXPECT_EQ(data::decompress(z), text) << level;
    }
    EXPECT_EQ(data::decompress(data::compress("")), "");
    EXPECT_THROW(data::compress("x", 10), data::Error);
}

TEST(Data, ZlibRejectsBadTruncatedAndOversizedStreams) {
    std::string text(100000, 'a');
    std::string z = data::compress(text, 9);
    EXPECT_THROW(data::decompress("not a zlib stream"), data::Error);
    EXPECT_THROW(data::decompress(z.substr(0, z.size() / 2)), data::Error);
    EXPECT_THROW(data::decompress(z.substr(0, z.size() - 1)), data::Error);  // checksum cut
    EXPECT_THROW(data::decompress(""), data::Error);
    try {
        data::decompress(z, 1000);
        FAIL() << "no size limit";
    } catch (const data::Error& e) {
        EXPECT_STREQ(e.what(), "decompressed data exceeds the size limit");
    }
    // A limit equal to the output size is enough; only a larger result is refused.
    EXPECT_EQ(data::decompress(z, text.size()), text);
    // Bytes after the end of the stream are ignored.
    EXPECT_EQ(data::decompress(z + "trailing"), text);
}

TEST(Data, RawDeflateHasNoHeader) {
    std::string text = "raw deflate for archive entries";
    std::string raw = data::deflate_raw(text, 6);
    EXPECT_EQ(data::inflate_raw(raw), text);
    EXPECT_THROW(data::decompress(raw), data::Error);
}

TEST(Data, KnownDigests) {
    EXPECT_EQ(data::crc32("123456789"), 0xCBF43926u);
    // The earlier checksum is passed in as the start, so two pieces give the checksum of the
    // joined text.
    EXPECT_EQ(data::crc32("6789", data::crc32("12345")), 0xCBF43926u);
    EXPECT_EQ(data::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(data::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(data::sha256("abc").size(), 32u);
}

TEST(Data, Base64AndHex) {
    struct Case { std::string plain, b64; };
    for (const auto& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                          Case{"foobar", "Zm9vYmFy"}, Case{std::string("\0\xff", 2), "AP8="}}) {
        EXPECT_EQ(data::base64_encode(c.plain), c.b64);
        EXPECT_EQ(data::base64_decode(c.b64), c.plain);
    }
    EXPECT_EQ(data::base64_decode("Zm8"), "fo");
    EXPECT_THROW(data::base64_decode("Zm9v!"), data::Error);
    // One base64 character carries 6 bits, too few for a byte.
    EXPECT_THROW(data::base64_decode("Z"), data::Error);

    EXPECT_EQ(data::hex_encode(std::string("\x00\x7f\xab", 3)), "007fab");
    EXPECT_EQ(data::hex_decode("007FaB"), std::string("\x00\x7f\xab", 3));
    // An odd number of digits leaves half a byte.
    EXPECT_THROW(data::hex_decode("abc"), data::Error);
    EXPECT_THROW(data::hex_decode("zz"), data::Error);
}
