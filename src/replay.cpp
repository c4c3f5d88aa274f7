/*
 * Records, encodes and decodes replays. Recording collects key changes by tick and gives each key
 * a number; encoding writes a fixed header, a msgpack block with the tables, then one group of
 * changes per tick and the score. The groups carry no tick of their own: they follow the order of
 * input_times in the data block, which encoding rebuilds from the recorded changes and decoding
 * walks in step. Decoding fills a separate replay and replaces the target only at the end, so a
 * failed read leaves it unchanged.
 */
#include "replay.hpp"

#include <bit>
#include <cmath>

#include "log.hpp"
#include "msgpack.hpp"
#include "platform/data.hpp"
#include "platform/filesystem.hpp"
#include "replay/game21.hpp"

namespace qv::replay {

using platform::Table;

namespace {

Value list_of(std::initializer_list<Value> items = {}) {
    Value t = Value::table();
    for (const auto& v : items) t.as_table().push_back(v);
    return t;
}

// Appends four bytes, highest first: 258 becomes 00 00 01 02. The wide parameter lets string sizes
// and tick counts be range-checked before anything is cut off.
void put_u32(std::string& out, std::uint64_t v, const char* what) {
    if (v > 0xffffffffu) throw Error(std::string(what) + " too large for a replay file");
    for (int i = 3; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

void put_text(std::string& out, const std::string& s, const char* what) {
    put_u32(out, s.size(), what);
    out += s;
}

// Reads big-endian numbers and length-prefixed text from bytes it does not own, so the viewed
// buffer must outlive it. Its reads check the remaining length first and throw Error when it falls
// short.
class BigEndianReader {
public:
    BigEndianReader(std::string_view b, std::size_t pos) : b_(b), pos_(pos) {}
    // Returned by reference so that another decoder can start at the same position and move it on.
    std::size_t& pos() { return pos_; }
    std::size_t left() const { return b_.size() - pos_; }
    std::uint64_t be(int n) {
        need(static_cast<std::size_t>(n));
        std::uint64_t v = 0;
        // Bytes 01 02 give 1, then 1 * 256 + 2 = 258. The unsigned cast keeps bytes of 0x80 and
        // above from being sign-extended.
        for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(b_[pos_++]);
        return v;
    }
    std::string text() {
        std::uint64_t n = be(4);
        need(n);
        std::string s(b_.substr(pos_, n));
        pos_ += n;
        return s;
    }
    void need(std::uint64_t n) const {
        // Compared with what is left instead of adding n to pos_, which a huge n could overflow.
        if (n > left()) throw Error("replay data ends early");
    }

private:
    std::string_view b_;
    std::size_t pos_;
};

std::uint64_t tick_of(const Value& v) {
    if (!v.is_number()) throw Error("malformed replay: input_times holds a non-number");
    double d = v.as_number();
    // The negated range test also refuses NaN, which fails both comparisons. The limit is 2^53, up
    // to which a double holds every whole number exactly; 2.5 is refused by the floor test.
    if (!(d >= 0 && d <= 9007199254740992.0) || std::floor(d) != d) {
        throw Error("malformed replay: input_times holds an invalid tick");
    }
    return static_cast<std::uint64_t>(d);
}

// An empty list is accepted, and so is a binding whose ids list is empty.
bool is_binding_list(const Value& v) {
    if (!v.is_table()) return false;
    const Table& list = v.as_table();
    if (!list.hash.empty()) return false;
    for (const auto& b : list.array) {
        if (!b.is_table()) return false;
        const Table& t = b.as_table();
        if (!t.array.empty() || t.hash.size() != 2) return false;
        const Value& scheme = t.get("scheme");
        const Value& ids = t.get("ids");
        if (!scheme.is_string() || !ids.is_table() || !ids.as_table().hash.empty()) return false;
        const std::string& s = scheme.as_string();
        if (s != "keyboard" && s != "mouse" && s != "touch") return false;
        for (const auto& id : ids.as_table().array) {
            if (!id.is_string() && !id.is_number()) return false;
        }
    }
    return true;
}

// A difficulty that is not a finite positive number makes a game whose player may never die
// (one flipped byte is enough); such a replay is refused. A missing one means 1.
void check_difficulty(const Replay& r) {
    const Value& settings = r.data.get("level_settings");
    if (!settings.is_table()) return;
    const Value& m = settings.get("difficulty_mult");
    if (m.is_nil()) return;
    if (m.is_number() && std::isfinite(m.as_number()) && m.as_number() > 0) return;
    std::string shown = m.is_string() ? "'" + m.as_string().substr(0, 32) + "'" : log::to_text(m);
    throw Error("its difficulty_mult " + shown + " is not a finite positive number");
}

}  // namespace

Replay::Replay() : data(Value::table()) {
    data.set("seeds", list_of());
    data.set("keys", list_of());
    data.set("input_times", list_of());
}

Replay Replay::from_file(const std::string& path) {
    std::string bytes;
    if (auto native = platform::fs::read_native(path)) {
        bytes = std::move(*native);
    } else {
        try {
            bytes = platform::fs::read(path);
        } catch (const platform::fs::Error& e) {
            throw Error(std::string("could not read replay file: ") + e.what());
        }
    }
    try {
        return new_from_data(bytes);
    } catch (const Error& e) {
        throw Error("replay " + path + " is damaged: " + e.what());
    }
}

Replay Replay::new_from_data(std::string_view compressed) {
    Replay r;
    r.read(compressed);
    return r;
}

std::vector<std::pair<std::string, bool>> Replay::get_key_state_changes(std::uint64_t tick) const {
    std::vector<std::pair<std::string, bool>> out;
    auto it = input_data.find(tick);
    if (it == input_data.end()) return out;
    const Value& keys = data.get("keys");
    out.reserve(it->second.size());
    for (const Change& c : it->second) {
        // key_index counts from 1, matching the list's own indexing, so it is used unchanged. An
        // index with no text behind it is skipped.
        const Value& name = keys.is_table() ? keys.get(Value(static_cast<double>(c.key_index))) : keys;
        if (name.is_string()) out.emplace_back(name.as_string(), c.state);
    }
    return out;
}

void Replay::set_game_data(int version, Value config, bool first, std::string player, std::string pack,
                           std::string level, Value level_settings) {
    game_version = version;
    first_play = first;
    player_name = std::move(player);
    pack_id = std::move(pack);
    level_id = std::move(level);
    data.set("config", std::move(config));
    data.set("level_settings", std::move(level_settings));
}

void Replay::record_input(const std::string& key, bool state, std::uint64_t tick) {
    auto it = key_index_map.find(key);
    if (it == key_index_map.end()) {
        Table& keys = data.get("keys").as_table();
        keys.push_back(Value(key));
        // The length after the push is the new key's 1-based index: the first key gets 1, the
        // second 2. Later changes of that key reuse it.
        it = key_index_map.emplace(key, static_cast<std::uint32_t>(keys.length())).first;
    }
    input_data[tick].push_back(Change{it->second, state});
}

void Replay::record_seed(Value seed) { data.get("seeds").as_table().push_back(std::move(seed)); }

std::string Replay::encode() {
    // Map order is ascending, and the group loop below walks the same map, so the nth listed tick
    // belongs to the nth group.
    Value times = list_of();
    for (const auto& [tick, changes] : input_data) times.as_table().push_back(Value(static_cast<double>(tick)));
    data.set("input_times", times);

    if (game_version < 0 || game_version > 255) throw Error("game version does not fit a replay file");
    std::string out;
    put_u32(out, 2, "format version");
    out += static_cast<char>(game_version);
    out += static_cast<char>(first_play ? 1 : 0);
    put_u32(out, input_tick_length, "tick count");
    put_text(out, player_name, "player name");
    put_text(out, pack_id, "pack id");
    put_text(out, level_id, "level id");
    msgpack::encode(data, out);
    for (const auto& [tick, changes] : input_data) {
        // The group's count takes one byte, and so does each key index below, hence both limits of
        // 255.
        if (changes.size() > 255) throw Error("more than 255 input changes in one tick");
        out += static_cast<char>(changes.size());
        for (const Change& c : changes) {
            if (c.key_index > 255) throw Error("more than 255 different keys in one replay");
            out += static_cast<char>(c.key_index);
            out += static_cast<char>(c.state ? 1 : 0);
        }
    }
    // The score is stored as the raw bits of the double, so it comes back exactly; 1.0 is written
    // as 3f f0 followed by six zero bytes.
    std::uint64_t s = std::bit_cast<std::uint64_t>(score);
    for (int i = 7; i >= 0; --i) out += static_cast<char>((s >> (8 * i)) & 0xff);
    return out;
}

std::string Replay::get_compressed() { return platform::data::compress(encode(), 9); }

Replay::Hashed Replay::get_hash() {
    Hashed h;
    h.compressed = get_compressed();
    h.hash = platform::data::sha256_hex(h.compressed);
    return h;
}

void Replay::save(const std::string& path, std::optional<std::string_view> compressed) {
    if (compressed) {
        platform::fs::write(path, *compressed);
    } else {
        platform::fs::write(path, get_compressed());
    }
}

void Replay::read(std::string_view compressed) {
    std::string bytes;
    try {
        bytes = platform::data::decompress(compressed, max_inflated_size);
    } catch (const platform::data::Error& e) {
        throw Error(e.what());
    }
    read_decompressed(bytes);
}

void Replay::read_decompressed(std::string_view bytes) {
    // Decode into a fresh replay and take it over only when the whole file was read.
    Replay r;
    BigEndianReader in(bytes, 0);
    std::uint64_t version = in.be(4);
    if (version == 0) {
        // The old layout has its own reader, which starts just after the four version bytes. Its
        // result still goes through the difficulty check.
        game21::read(r, bytes, in.pos());
        check_difficulty(r);
        *this = std::move(r);
        return;
    }
    if (version != 1 && version != 2) {
        throw Error("Unsupported replay format version '" + std::to_string(version) + "'.");
    }
    r.game_version = static_cast<int>(in.be(1));
    r.first_play = in.be(1) == 1;
    // Version 1 has no tick count, so input_tick_length stays 0 there.
    if (version == 2) r.input_tick_length = in.be(4);
    r.player_name = in.text();
    r.pack_id = in.text();
    r.level_id = in.text();
    try {
        // The data block has no length in front of it; the decoder moves the reader's position
        // past it to where the groups begin.
        r.data = msgpack::decode(bytes, in.pos());
    } catch (const msgpack::Error& e) {
        throw Error(std::string("malformed replay data: ") + e.what());
    }
    if (!r.data.is_table()) throw Error("malformed replay: its data block is not a map");

    const Value& times = r.data.get("input_times");
    const Value& keys = r.data.get("keys");
    std::size_t key_count = keys.is_table() ? keys.as_table().length() : 0;
    if (!times.is_nil() && !times.is_table()) throw Error("malformed replay: input_times is not a list");
    if (times.is_table()) {
        const Table& list = times.as_table();
        if (!list.hash.empty()) throw Error("malformed replay: input_times is not a list");
        for (const Value& t : list.array) {
            std::uint64_t tick = tick_of(t);
            auto& changes = r.input_data[tick];
            changes.clear();  // a tick listed twice keeps its later group
            std::uint64_t count = in.be(1);
            // Two bytes per change: a count of 3 needs 6 bytes, checked before the group is read.
            in.need(2 * count);
            for (std::uint64_t i = 0; i < count; ++i) {
                auto index = static_cast<std::uint32_t>(in.be(1));
                bool state = in.be(1) == 1;
                // With two keys, 1 and 2 are valid while 0 and 3 are refused.
                if (index < 1 || index > key_count) throw Error("malformed replay: key index out of range");
                changes.push_back(Change{index, state});
            }
        }
    }
    r.score = std::bit_cast<double>(in.be(8));
    check_difficulty(r);
    *this = std::move(r);
}

std::vector<std::pair<std::string, Value>> Replay::applicable_config(const Value& version_settings) const {
    std::vector<std::pair<std::string, Value>> out;
    const Value& config = data.get("config");
    if (!config.is_table() || !version_settings.is_table()) return out;
    for (const auto& [name, value] : config.as_table().hash) {
        if (!name.is_string()) continue;
        const Value& current = version_settings.get(name);
        if (current.is_nil()) continue;  // not a setting of this version
        // A setting whose current value is a table is taken to be a key binding and gets the full
        // shape check; for others the type alone must agree, so a stored text cannot replace a
        // number. A mismatch drops that entry and keeps the rest.
        bool ok = current.is_table() ? is_binding_list(value) : value.type() == current.type();
        if (ok) out.emplace_back(name.as_string(), value);
    }
    return out;
}

}  // namespace qv::replay
