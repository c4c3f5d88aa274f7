/*
 * Checks how replays in the older binary layout are read and written again in format version 2.
 * Legacy holds the field values, encode lays them out as bytes, and decode compresses those and
 * passes them to Replay::new_from_data. The old layout stores one key mask per tick, so much of
 * the testing is about turning masks into lists of presses and releases. Damaged input must end in
 * an Error.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "platform/data.hpp"
#include "replay.hpp"

using qv::replay::Change;
using qv::replay::Error;
using qv::replay::Replay;
using qv::platform::Value;
namespace data = qv::platform::data;

namespace {

// The defaults form a valid replay with no ticks, so a test sets just the fields it is about.
struct Legacy {
    std::string player = "someone";
    std::uint64_t seed = 42;
    std::string ticks;  // one mask byte per tick
    std::string pack = "pack";
    std::string prefixed_level = "pack_level";
    unsigned char first_play = 1;
    float mult = 1.0f;
    double score = 0;
};

// Writes the low n bytes of v, lowest first: 258 in four bytes becomes 02 01 00 00.
void put_le(std::string& s, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

std::string encode(const Legacy& l) {
    // The four zero bytes stand where a version 2 file has its version number, 00 00 00 02.
    std::string s(4, '\0');
    put_le(s, l.player.size(), 4);
    s += l.player;
    put_le(s, l.seed, 8);
    put_le(s, l.ticks.size(), 8);
    s += l.ticks;
    put_le(s, l.pack.size(), 4);
    s += l.pack;
    put_le(s, l.prefixed_level.size(), 4);
    s += l.prefixed_level;
    s += static_cast<char>(l.first_play);
    // bit_cast stores the raw bits of the floats, so no rounding happens on the way into the file.
    put_le(s, std::bit_cast<std::uint32_t>(l.mult), 4);
    put_le(s, std::bit_cast<std::uint64_t>(l.score), 8);
    return s;
}

Replay decode(const Legacy& l) { return Replay::new_from_data(data::compress(encode(l))); }

using Changes = std::vector<std::pair<std::string, bool>>;

Value ticks_list(std::initializer_list<double> ticks) {
    Value t = Value::table();
    for (double d : ticks) t.as_table().array.emplace_back(d);
    return t;
}

}  // namespace

TEST(LegacyReplay, FieldsSettingsAndKeys) {
    Legacy l;
    // The stored 600 reads back as 10, a sixtieth of it.
    l.score = 600.0;
    l.mult = 1.1f;
    l.first_play = 2;
    Replay r = decode(l);
    EXPECT_EQ(r.game_version, 21);
    EXPECT_EQ(r.player_name, "someone");
    EXPECT_EQ(r.pack_id, "pack");
    EXPECT_EQ(r.level_id, "level");
    EXPECT_FALSE(r.first_play);
    EXPECT_EQ(r.score, 10);
    // The multiplier is a 32-bit float widened to double, so 1.1f shows its rounding and is not
    // equal to 1.1.
    EXPECT_EQ(r.data.get("level_settings").get("difficulty_mult").as_number(), 1.100000023841858);
    EXPECT_TRUE(r.data.get("persistent_data").is_nil());
    const auto& keys = r.data.get("keys").as_table().array;
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[2].as_string(), "keyboard_space");
    EXPECT_EQ(keys[3].as_string(), "keyboard_lshift");
    const Value& swap = r.data.get("config").get("swap").get(1.0);
    EXPECT_EQ(swap.get("scheme").as_string(), "keyboard");
    EXPECT_EQ(swap.get("ids").get(1.0).as_string(), "space");
    EXPECT_EQ(r.data.get("config").get("focus").get(1.0).get("ids").get(1.0).as_string(), "lshift");

    struct Case { const char* pack; const char* prefixed; const char* level; };
    // The level id is what follows the length of the pack id plus one separator. "xxxx_lvl" yields
    // "lvl" although its prefix differs from "pack", so the prefix is cut by length and not
    // compared. A text with nothing after the prefix, or shorter than it, gives an empty id.
    for (const auto& c : {Case{"pack", "pack_level", "level"}, Case{"pack", "pack_", ""}, Case{"pack", "pa", ""},
                          Case{"pack", "xxxx_lvl", "lvl"}}) {
        Legacy p;
        p.pack = c.pack;
        p.prefixed_level = c.prefixed;
        EXPECT_EQ(decode(p).level_id, c.level) << c.prefixed;
    }
}

TEST(LegacyReplay, TickMasksBecomeChanges) {
    Legacy none;
    Replay empty = decode(none);
    EXPECT_EQ(empty.input_tick_length, 0u);
    EXPECT_TRUE(empty.input_data.empty());
    EXPECT_TRUE(empty.data.get("input_times") == ticks_list({}));

    Legacy press_release;
    // The length is given because the second mask is a zero byte. Ticks count from 1: mask 0x0f
    // presses the four keys at tick 1, and 0x00 releases them at tick 2.
    press_release.ticks = std::string("\x0f\x00", 2);
    Replay pr = decode(press_release);
    EXPECT_EQ(pr.input_tick_length, 2u);
    EXPECT_EQ(pr.get_key_state_changes(1), (Changes{{"keyboard_left", true}, {"keyboard_right", true},
                                                    {"keyboard_space", true}, {"keyboard_lshift", true}}));
    EXPECT_EQ(pr.get_key_state_changes(2), (Changes{{"keyboard_left", false}, {"keyboard_right", false},
                                                    {"keyboard_space", false}, {"keyboard_lshift", false}}));
    EXPECT_TRUE(pr.get_key_state_changes(3).empty());

    // Still held at the end: released one tick later, listed once re-encoded.
    Legacy held;
    // Left is held through ticks 1 to 3, so its release lands on tick 4, one past the last mask.
    held.ticks = std::string(3, '\x01');
    Replay h = decode(held);
    EXPECT_EQ(h.get_key_state_changes(1), (Changes{{"keyboard_left", true}}));
    EXPECT_EQ(h.get_key_state_changes(4), (Changes{{"keyboard_left", false}}));
    EXPECT_TRUE(h.data.get("input_times") == ticks_list({1}));
    Replay h2 = Replay::new_from_data(h.get_compressed());
    EXPECT_TRUE(h2.data.get("input_times") == ticks_list({1, 4}));
    EXPECT_EQ(h2.get_key_state_changes(4), (Changes{{"keyboard_left", false}}));

    Legacy unused_bits;
    // Just the low four bits stand for keys; the high four must not create changes.
    unused_bits.ticks = std::string(5, '\xf0');
    EXPECT_TRUE(decode(unused_bits).input_data.empty());
}

TEST(LegacyReplay, SeedKeepsAll64Bits) {
    Legacy l;
    l.seed = 18446744073709551615u;
    Replay r = decode(l);
    const auto& seeds = r.data.get("seeds").as_table().array;
    ASSERT_EQ(seeds.size(), 2u);
    EXPECT_TRUE(seeds[0].is_number());
    // The first entry is the seed as a double, where 2^64 - 1 rounds up to 2^64. The second keeps
    // the exact integer.
    EXPECT_EQ(seeds[0].as_number(), 18446744073709551616.0);
    EXPECT_TRUE(seeds[1].is_uint64());
    EXPECT_EQ(seeds[1].as_uint64(), 18446744073709551615u);
}

TEST(LegacyReplay, ReencodesInVersionTwoAndPlaysTheSame) {
    Legacy l;
    l.seed = 9007199254740993u;  // not a double
    // Bits 1, 2 and 8 are left, right and lshift. Left goes down at tick 2 and up at 4, right goes
    // down at 3 and up at 5, and lshift goes down at 5 and up at 7; ticks 1 and 6 change nothing.
    l.ticks = std::string("\x00\x01\x03\x02\x08\x08\x00", 7);
    l.score = 123.5;
    Replay r = decode(l);
    std::string v2 = r.get_compressed();
    std::string inflated = data::decompress(v2);
    EXPECT_EQ(inflated.substr(0, 4), std::string("\0\0\0\2", 4));
    Replay back = Replay::new_from_data(v2);
    EXPECT_EQ(back.data.get("seeds").get(2.0).as_uint64(), 9007199254740993u);
    EXPECT_EQ(back.score, r.score);
    EXPECT_EQ(back.input_tick_length, 7u);
    // The range reaches one tick before the first and two past the last, so stray changes at the
    // ends would show.
    for (std::uint64_t t = 0; t <= 9; ++t) EXPECT_EQ(back.get_key_state_changes(t), r.get_key_state_changes(t)) << t;
    EXPECT_TRUE(back.data.get("config") == r.data.get("config"));
    EXPECT_EQ(back.get_compressed(), v2);
}

TEST(LegacyReplay, TruncatedOrLyingFilesFail) {
    Legacy l;
    l.ticks = "\x01\x02\x03";
    std::string whole = encode(l);
    // Cuts start at 4 to keep the leading zero bytes whole, and stop short of the full length,
    // which is valid.
    for (std::size_t n = 4; n < whole.size(); ++n) {
        EXPECT_THROW(Replay::new_from_data(data::compress(whole.substr(0, n))), Error) << n;
    }
    // A tick count far beyond the bytes present fails at once instead of looping.
    std::string lying(4, '\0');
    // The fields follow the order of encode: an empty player name, seed 1, then a count of 2^64 -
    // 1 ticks with two mask bytes behind it.
    put_le(lying, 0, 4);
    put_le(lying, 1, 8);
    put_le(lying, ~std::uint64_t(0), 8);
    lying += "\x01\x01";
    try {
        Replay::new_from_data(data::compress(lying));
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "replay data ends early");
    }
}
