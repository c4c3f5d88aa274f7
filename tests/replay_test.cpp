/*
 * Tests the replay format from recording through encoding, compression and saving to reading back.
 * sample builds a replay through the recording calls, while raw_file assembles bytes by hand for
 * versions and faults that the encoder would not produce. Most checks depend on encoding being
 * repeatable: the same contents must give the same bytes, and so the same hash. Reading reports
 * bad input as Error, whose message error_of returns for comparison.
 */
#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <fstream>

#include "msgpack.hpp"
#include "platform/data.hpp"
#include "platform/filesystem.hpp"
#include "replay.hpp"
#include "support/test_support.hpp"

using qv::replay::Error;
using qv::replay::Replay;
using qv::platform::Value;
namespace data = qv::platform::data;
namespace fs = qv::platform::fs;
namespace msgpack = qv::msgpack;

namespace {

// Builds a table whose items sit at positions 1, 2 and so on, in the order given.
Value list(std::initializer_list<Value> items) {
    Value t = Value::table();
    for (const auto& v : items) t.as_table().push_back(v);
    return t;
}

Value binding(const char* scheme, Value ids) {
    Value b = Value::table();
    b.set("scheme", scheme);
    b.set("ids", ids);
    return b;
}

// Covers the parts that are easy to lose on a round trip: a change at tick 0, two changes in one
// tick, quotes and brackets in ids, and binary data.
Replay sample() {
    Replay r;
    Value config = Value::table();
    config.set("left", list({binding("keyboard", list({"left", "a"})), binding("mouse", list({1}))}));
    config.set("3D_enabled", true);
    config.set("sound_volume", 0.75);
    Value level_settings = Value::table();
    level_settings.set("difficulty_mult", 1.5);
    r.set_game_data(21, config, true, "player one", "pack(x)", "it's a level", level_settings);
    r.record_input("keyboard_left", false, 0);
    // Left was already recorded at tick 0, so it keeps its place as the first key; right becomes
    // the second.
    r.record_input("keyboard_left", true, 1);
    r.record_input("keyboard_right", true, 1);
    r.record_input("keyboard_left", false, 5);
    r.record_seed(Value(12345.0));
    r.record_seed(Value(4294967296.0));
    Value pd = Value::table();
    // The explicit length of 7 keeps the zero byte, and 0xff makes the text invalid UTF-8, so it
    // has to travel as raw bytes.
    pd.set("Packs/x/save.txt", std::string("bytes\0\xff", 7));
    r.data.set("persistent_data", pd);
    r.input_tick_length = 9;
    r.score = 42.25;
    return r;
}

// The highest byte goes first, so 77 becomes 00 00 00 4d. The older replay layout uses the
// opposite order.
void put_u32(std::string& s, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}
void put_text(std::string& s, const std::string& t) {
    put_u32(s, static_cast<std::uint32_t>(t.size()));
    s += t;
}
void put_double(std::string& s, double d) {
    auto u = std::bit_cast<std::uint64_t>(d);
    for (int i = 7; i >= 0; --i) s += static_cast<char>((u >> (8 * i)) & 0xff);
}

// A file of format 1 or 2 built by hand; `groups` follow the MessagePack block as they are.
std::string raw_file(std::uint32_t version, unsigned char first_play, const Value& data_block,
                     const std::string& groups, double score) {
    std::string s;
    put_u32(s, version);
    // 192 is above 127, so a reader that took the game version as a signed byte would get a
    // negative number.
    s += static_cast<char>(192);
    s += static_cast<char>(first_play);
    // The tick count exists from format 2 on; in version 1 the player name follows directly.
    if (version == 2) put_u32(s, 77);
    put_text(s, "name");
    put_text(s, "pack");
    put_text(s, "level");
    s += msgpack::encode(data_block);
    s += groups;
    put_double(s, score);
    return s;
}

// With two keys listed, the valid key indices in a change group are 1 and 2. The caller supplies
// input_times, so it can pass a wrong kind or an invalid tick.
Value data_block(Value input_times) {
    Value d = Value::table();
    d.set("keys", list({"keyboard_left", "keyboard_right"}));
    d.set("seeds", list({}));
    d.set("input_times", input_times);
    d.set("config", Value::table());
    d.set("level_settings", Value::table());
    return d;
}

// Returns the message of an Error, or "(no error)" when reading succeeds. Exceptions of other
// types pass through and fail the test.
std::string error_of(const std::string& compressed) {
    try {
        Replay::new_from_data(compressed);
    } catch (const Error& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

TEST(Replay, SavedReadAndSavedAgainGivesTheSameBytesAndHash) {
    Replay r = sample();
    auto first = r.get_hash();
    EXPECT_EQ(first.hash.size(), 64u);
    // The hash is taken over the compressed bytes, not the plain encoding, so it matches the
    // contents of the saved file.
    EXPECT_EQ(first.hash, data::sha256_hex(first.compressed));
    // Passing the bytes already at hand makes the file hold exactly what was hashed. The later
    // save without them has to encode again and arrive at the same file.
    r.save("roundtrip.rep", first.compressed);

    Replay back = Replay::from_file("roundtrip.rep");
    EXPECT_EQ(back.game_version, 21);
    EXPECT_TRUE(back.first_play);
    EXPECT_EQ(back.player_name, "player one");
    EXPECT_EQ(back.pack_id, "pack(x)");
    EXPECT_EQ(back.level_id, "it's a level");
    EXPECT_EQ(back.input_tick_length, 9u);
    EXPECT_EQ(back.score, 42.25);
    // Reading leaves the index map empty; the key names come back in the "keys" list inside data.
    EXPECT_TRUE(back.key_index_map.empty());
    EXPECT_TRUE(back.data == r.data);
    back.save("roundtrip2.rep");
    EXPECT_EQ(fs::read("roundtrip2.rep"), first.compressed);
    EXPECT_EQ(back.get_hash().hash, first.hash);

    // Encoding twice changes nothing.
    EXPECT_EQ(r.get_compressed(), first.compressed);
}

TEST(Replay, KeyStateChangesInRecordedOrder) {
    Replay r = sample();
    EXPECT_TRUE(r.get_key_state_changes(2).empty());
    auto changes = r.get_key_state_changes(1);
    // This has to stop the test on a wrong count, since the next lines index into the list.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0], std::make_pair(std::string("keyboard_left"), true));
    EXPECT_EQ(changes[1], std::make_pair(std::string("keyboard_right"), true));
    // Names are listed once, in order of first use, although left was recorded three times.
    EXPECT_TRUE(r.data.get("keys") == list({"keyboard_left", "keyboard_right"}));
    Replay back = Replay::new_from_data(r.get_compressed());
    EXPECT_EQ(back.get_key_state_changes(1), changes);
    // Tick 0 is a valid tick and has to survive the round trip.
    EXPECT_EQ(back.get_key_state_changes(0), (std::vector<std::pair<std::string, bool>>{{"keyboard_left", false}}));
}

TEST(Replay, LayoutOfAnEmptyReplay) {
    Replay r;
    r.set_game_data(20, Value::table(), false, "p", "k", "l", Value::table());
    std::string bytes = r.encode();
    // In order: format 2, game version 20 (0x14), first play false, tick count 0, and three texts
    // of length 1. 85 opens a MessagePack map of five entries in alphabetical order, a6 introduces
    // a six-byte key, and 90 is an empty array. The fixed key order is what makes equal replays
    // encode to equal bytes.
    std::string expect = data::hex_decode(
        "00000002" "14" "00" "00000000"
        "0000000170" "000000016b" "000000016c"
        "85" "a6636f6e666967" "90"          // config: an empty map is written as an empty array
        "ab696e7075745f74696d6573" "90"     // input_times
        "a46b657973" "90"                   // keys
        "ae6c6576656c5f73657474696e6773" "90"
        "a5736565647390"
        "0000000000000000");                // score 0, no change groups
    EXPECT_EQ(data::hex_encode(bytes), data::hex_encode(expect));
    Replay back = Replay::new_from_data(data::compress(bytes));
    // Empty maps are written as empty arrays, so reading has to turn them back into tables.
    EXPECT_TRUE(back.data.get("config").is_table());
    EXPECT_TRUE(back.input_data.empty());
}

TEST(Replay, SeedsKeepTheirKind) {
    Replay r;
    r.set_game_data(21, Value::table(), true, "", "", "", Value::table());
    r.record_seed(Value(4294967296.0));
    r.record_seed(Value(2147483648.0));
    r.record_seed(Value(std::uint64_t(18446744073709551615u)));
    std::string bytes = r.encode();
    // After the key "seeds", 93 opens an array of three. The double 2^32 stays a float (cb), the
    // double 2^31 fits in 32 bits and is written as an unsigned integer (ce), and the 64-bit
    // integer keeps its own form (cf).
    std::string seeds = data::hex_decode("a5736565647393" "cb41f0000000000000" "ce80000000" "cfffffffffffffffff");
    EXPECT_NE(bytes.find(seeds), std::string::npos);
    Replay back = Replay::new_from_data(data::compress(bytes));
    const auto& s = back.data.get("seeds").as_table().array;
    ASSERT_EQ(s.size(), 3u);
    EXPECT_TRUE(s[0].is_number());
    EXPECT_EQ(s[0].as_number(), 4294967296.0);
    EXPECT_TRUE(s[2].is_uint64());
    EXPECT_EQ(s[2].as_uint64(), 18446744073709551615u);
}

TEST(Replay, VersionOneAndOddButValidBodies) {
    // Version 1 has no tick count; a first-play byte of 2 is false; a group of 0 changes is a
    // tick without changes; a tick listed twice keeps its later group.
    std::string groups = data::hex_decode("00" "01" "0101" "01" "0100");
    // The ticks 3, 4, 4 pair up with the three groups in order. 00 gives tick 3 no changes, 01
    // 0101 presses key 1 at tick 4, and 01 0100 releases it at tick 4 again, so the release is
    // what remains.
    Replay r = Replay::new_from_data(data::compress(raw_file(1, 2, data_block(list({3, 4, 4})), groups, 7.5)));
    EXPECT_EQ(r.input_tick_length, 0u);
    EXPECT_FALSE(r.first_play);
    EXPECT_EQ(r.game_version, 192);
    EXPECT_EQ(r.player_name, "name");
    EXPECT_EQ(r.level_id, "level");
    EXPECT_EQ(r.score, 7.5);
    // A tick with an empty group still has its entry, which is different from a tick that is not
    // listed.
    ASSERT_EQ(r.input_data.count(3), 1u);
    EXPECT_TRUE(r.input_data.at(3).empty());
    EXPECT_EQ(r.get_key_state_changes(4), (std::vector<std::pair<std::string, bool>>{{"keyboard_left", false}}));

    // Re-encoded in version 2, each tick once.
    Replay again = Replay::new_from_data(r.get_compressed());
    EXPECT_TRUE(again.data.get("input_times") == list({3, 4}));

    // Bytes after the score are not an error.
    Replay v2 = Replay::new_from_data(data::compress(raw_file(2, 1, data_block(list({})), "", 1) + "ignored"));
    EXPECT_EQ(v2.input_tick_length, 77u);
    EXPECT_TRUE(v2.first_play);
}

TEST(Replay, BadFilesRaiseClearErrors) {
    std::string v3;
    put_u32(v3, 3);
    v3 += std::string(40, '\0');
    EXPECT_EQ(error_of(data::compress(v3)), "Unsupported replay format version '3'.");
    // This text is zlib's own message, passed on inside an Error.
    EXPECT_EQ(error_of("not compressed at all"), "incorrect header check");

    struct Case { std::string body; const char* error; };
    // The block has two keys and indices start at 1, so a change with index 3 or 0 is out of
    // range. The group ff announces 255 changes, or 510 bytes, where just one change and the
    // eight-byte score follow. The tick 1.5 fails because it is not a whole number.
    const Case cases[] = {
        {raw_file(2, 1, Value(5), "", 0), "malformed replay: its data block is not a map"},
        {raw_file(2, 1, data_block(Value("x")), "", 0), "malformed replay: input_times is not a list"},
        {raw_file(2, 1, data_block(list({1.5})), data::hex_decode("00"), 0), "malformed replay: input_times holds an invalid tick"},
        {raw_file(2, 1, data_block(list({1})), data::hex_decode("010301"), 0), "malformed replay: key index out of range"},
        {raw_file(2, 1, data_block(list({1})), data::hex_decode("010001"), 0), "malformed replay: key index out of range"},
        {raw_file(2, 1, data_block(list({1})), data::hex_decode("ff0101"), 0), "replay data ends early"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(data::compress(c.body)), c.error);

    // Every cut of a valid file fails cleanly, and the target replay stays as it was.
    std::string whole = sample().encode();
    // The same target goes through all the failing reads, so a read that stored fields before
    // finishing would show up in the name.
    Replay target = sample();
    target.player_name = "untouched";
    for (std::size_t n = 0; n < whole.size(); ++n) {
        EXPECT_THROW(target.read(data::compress(whole.substr(0, n))), Error) << n;
    }
    EXPECT_EQ(target.player_name, "untouched");

    // A stream that inflates beyond the cap is refused while inflating.
    std::string huge = raw_file(2, 1, data_block(list({})), "", 0);
    // The file is valid and trailing bytes are otherwise ignored, so the size cap is the one
    // reason left to refuse it.
    huge += std::string(qv::replay::max_inflated_size, '\0');
    EXPECT_EQ(error_of(data::compress(huge, 1)), "decompressed data exceeds the size limit");
}

TEST(Replay, EncodingLimits) {
    Replay many_changes;
    // 256 changes in a single tick do not fit the one-byte group count.
    for (int i = 0; i < 256; ++i) many_changes.record_input("keyboard_a", i % 2 == 0, 1);
    EXPECT_THROW(many_changes.encode(), Error);
    Replay many_keys;
    // Here each tick has one change, so it is the 256 different keys that break the limit: indices
    // start at 1 and take one byte.
    for (int i = 0; i < 256; ++i) many_keys.record_input("keyboard_" + std::to_string(i), true, i);
    EXPECT_THROW(many_keys.encode(), Error);
    Replay ok;
    // 255 keys pressed in the same tick sit exactly on both limits and still encode.
    for (int i = 0; i < 255; ++i) ok.record_input("keyboard_" + std::to_string(i), true, 1);
    EXPECT_NO_THROW(ok.encode());
}

TEST(Replay, ReadsNativePathsThenTheSaveDirectory) {
    Replay r = sample();
    std::string native = qv::test::make_temp_dir() + "/native.rep";
    {
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before it is read.
        std::ofstream(native, std::ios::binary) << r.get_compressed();
    }
    EXPECT_EQ(Replay::from_file(native).player_name, "player one");
    fs::create_directory("somewhere");
    r.save("somewhere/saved.rep");
    EXPECT_EQ(Replay::from_file("somewhere/saved.rep").level_id, "it's a level");
    try {
        Replay::from_file("missing.rep");
        FAIL();
    } catch (const Error& e) {
        // The file system's message is kept behind a prefix, and the failure arrives as a replay
        // Error. The failing save below lets the fs::Error through instead.
        EXPECT_STREQ(e.what(), "could not read replay file: Could not open file missing.rep. Does not exist.");
    }
    EXPECT_THROW(r.save("no/such/folder/x.rep"), fs::Error);
}

TEST(Replay, OnlySettingsOfTheVersionWithTheirKindApply) {
    Replay r;
    Value config = Value::table();
    config.set("left", list({binding("keyboard", list({"x"}))}));
    config.set("right", list({binding("gamepad", list({"x"}))}));          // no such scheme
    config.set("focus", list({Value("lshift")}));                          // not a binding
    config.set("swap", "space");                                           // wrong kind
    config.set("sound_volume", 0.5);
    config.set("invincible", 1);                                           // number for a boolean
    config.set("not_a_setting", true);
    r.set_game_data(21, config, true, "", "", "", Value::table());

    // These are the settings that the version knows, with values showing the expected kind.
    // not_a_setting is left out here, so the recorded one must be dropped.
    Value version_settings = Value::table();
    version_settings.set("left", list({binding("keyboard", list({"left"}))}));
    version_settings.set("right", list({}));
    version_settings.set("focus", list({}));
    version_settings.set("swap", list({}));
    version_settings.set("sound_volume", 1.0);
    version_settings.set("invincible", false);
    auto applied = r.applicable_config(version_settings);
    // Entries that fail are skipped one by one without stopping the rest. The values come from the
    // recording, so the volume is 0.5 and not the 1.0 listed for the version.
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[0].first, "left");
    EXPECT_EQ(applied[1].first, "sound_volume");
    EXPECT_EQ(applied[1].second.as_number(), 0.5);
}
