/*
 * Decodes one legacy replay from a byte string into a Replay in a single forward pass. A
 * bounds-checked cursor hands out the fields, so the reads must keep their order: each one starts
 * where the one before it ended. The key masks, one per tick, become press and release changes
 * stored by tick number, while the key configuration comes from a fixed table and not from the
 * bytes.
 */
#include "replay/game21.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <string>

#include "replay.hpp"

namespace qv::replay::game21 {

using platform::Value;

namespace {

class LittleEndianReader {
public:
    LittleEndianReader(std::string_view b, std::size_t pos) : b_(b), pos_(pos) {}
    // A position past the end counts as nothing left; the plain subtraction would wrap to a huge
    // size and let need() pass.
    std::size_t left() const { return pos_ <= b_.size() ? b_.size() - pos_ : 0; }
    void need(std::uint64_t n) const {
        if (n > left()) throw Error("replay data ends early");
    }
    // Lowest byte first: 0x10 0x01 with n = 2 gives 0x0110, which is 272. n may be at most 8,
    // since a shift by 64 or more is undefined.
    std::uint64_t le(int n) {
        need(static_cast<std::uint64_t>(n));
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= std::uint64_t(static_cast<unsigned char>(b_[pos_++])) << (8 * i);
        return v;
    }
    unsigned char byte() { return static_cast<unsigned char>(le(1)); }
    std::string text() {
        std::uint64_t n = le(4);
        // Without this check substr would quietly shorten the text and pos_ would run past the
        // end.
        need(n);
        std::string s(b_.substr(pos_, n));
        pos_ += n;
        return s;
    }

private:
    std::string_view b_;
    std::size_t pos_;
};

struct Input {
    const char* key_name;
    const char* setting;
    const char* key_id;
};
// The order is the bit order of the tick masks; an input's number in the changes is its index plus
// one.
constexpr std::array<Input, 4> inputs{{
    {"keyboard_left", "left", "left"},
    {"keyboard_right", "right", "right"},
    {"keyboard_space", "swap", "space"},
    {"keyboard_lshift", "focus", "lshift"},
}};

Value list() { return Value::table(); }

}  // namespace

void read(Replay& r, std::string_view bytes, std::size_t pos) {
    LittleEndianReader in(bytes, pos);
    r.game_version = 21;
    Value keys = list();
    Value config = Value::table();
    for (const Input& i : inputs) {
        keys.as_table().push_back(Value(i.key_name));
        Value binding = Value::table();
        Value ids = list();
        ids.as_table().push_back(Value(i.key_id));
        binding.set("ids", ids);
        binding.set("scheme", "keyboard");
        Value bindings = list();
        bindings.as_table().push_back(binding);
        config.set(i.setting, bindings);
    }
    r.data.set("keys", keys);
    r.data.set("config", config);

    r.player_name = in.text();

    std::uint64_t seed = in.le(8);
    Value seeds = list();
    // A double rounds integers above 2^53, hence the second, exact entry.
    seeds.as_table().array.emplace_back(static_cast<double>(seed));  // the host generator's
    seeds.as_table().array.emplace_back(seed);                      // all 64 bits for the 2.1 generator
    r.data.set("seeds", seeds);

    std::uint64_t ticks = in.le(8);
    in.need(ticks);  // one byte per tick
    r.input_tick_length = ticks;
    Value times = list();
    std::array<bool, 4> held{};
    // Masks 1, 1, 3 press input 1 at tick 1, change nothing at tick 2 and press input 2 at tick 3.
    for (std::uint64_t t = 1; t <= ticks; ++t) {
        unsigned char mask = in.byte();
        std::vector<Change> changes;
        for (std::uint32_t i = 0; i < 4; ++i) {
            bool now = (mask >> i) & 1;
            if (now != held[i]) {
                changes.push_back(Change{i + 1, now});
                held[i] = now;
            }
        }
        if (!changes.empty()) {
            times.as_table().array.emplace_back(static_cast<double>(t));
            r.input_data[t] = std::move(changes);
        }
    }
    // Whatever is still held is let go after the last tick; the encoder lists that tick.
    std::vector<Change> releases;
    for (std::uint32_t i = 0; i < 4; ++i) {
        if (held[i]) releases.push_back(Change{i + 1, false});
    }
    if (!releases.empty()) r.input_data[ticks + 1] = std::move(releases);
    r.data.set("input_times", times);

    r.pack_id = in.text();
    std::string prefixed = in.text();
    // The stored text is the pack id, one separator and the level id: with pack "abc", "abc_lvl"
    // gives "lvl". With nothing after the separator the id is empty.
    r.level_id = prefixed.size() > r.pack_id.size() + 1 ? prefixed.substr(r.pack_id.size() + 1) : std::string();

    r.first_play = in.byte() == 1;

    float mult = std::bit_cast<float>(static_cast<std::uint32_t>(in.le(4)));
    Value level_settings = Value::table();
    level_settings.set("difficulty_mult", Value(static_cast<double>(mult)));
    r.data.set("level_settings", level_settings);

    // Stored as the bits of a double in sixtieths: 600 becomes 10.
    r.score = std::bit_cast<double>(in.le(8)) / 60;
}

}  // namespace qv::replay::game21
