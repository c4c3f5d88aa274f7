/*
 * Encodes values as MessagePack bytes and decodes them again. Encoding recurses through a value
 * and picks the shortest of the forms it supports for numbers and lengths; tables become arrays or
 * maps depending on their keys. Decoding dispatches on the type byte and rebuilds tables, checking
 * each claimed size against the bytes left before using it. Both sides pass down a remaining depth
 * that drops by one for each table level. Map entries are sorted on encoding, so the output
 * doesn't depend on how a table stores them.
 */
#include "msgpack.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace qv::msgpack {

using platform::Table;
using platform::Value;

namespace {

// Writes the low bytes of v with the most significant first, as MessagePack requires: 0x1234 in
// two bytes gives 12 34.
void put_be(std::string& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

void put_typed(std::string& out, unsigned char type, std::uint64_t v, int bytes) {
    out += static_cast<char>(type);
    put_be(out, v, bytes);
}

// Whole numbers from -2^31 to 2^32 - 1 take the smallest integer form, and all others are written
// as an eight-byte double. 300 becomes cd 01 2c, while 5000000000 is past the range and goes out
// as a double.
void encode_number(double d, std::string& out) {
    // -0 stays a float: a seed of -0 seeds the legacy games' generator otherwise than 0.
    if (std::isfinite(d) && std::floor(d) == d && d >= -2147483648.0 && d <= 4294967295.0 &&
        !(d == 0 && std::signbit(d))) {
        if (d >= 0) {
            auto u = static_cast<std::uint64_t>(d);
            if (u < 128) out += static_cast<char>(u);
            else if (u < 256) put_typed(out, 0xcc, u, 1);
            else if (u < 65536) put_typed(out, 0xcd, u, 2);
            else put_typed(out, 0xce, u, 4);
        } else {
            auto i = static_cast<std::int64_t>(d);
            auto bits = static_cast<std::uint64_t>(i);
            // Small negatives fit in the type byte itself: -32 gives e0 and -1 gives ff.
            if (i >= -32) out += static_cast<char>(0xe0 + (i + 32));
            else if (i >= -128) put_typed(out, 0xd0, bits & 0xff, 1);
            else if (i >= -32768) put_typed(out, 0xd1, bits & 0xffff, 2);
            else put_typed(out, 0xd2, bits & 0xffffffff, 4);
        }
        return;
    }
    put_typed(out, 0xcb, std::bit_cast<std::uint64_t>(d), 8);
}

// Writes the header of a string, array or map. Lengths below fix_limit are added to the fix byte;
// longer ones follow t16 or t32 as a number. A 5-byte string starts with a5 and a 40-byte one with
// da 00 28.
void encode_length(std::string& out, std::size_t n, unsigned char fix, std::size_t fix_limit, unsigned char t16,
                   unsigned char t32) {
    if (n > 0xffffffffu) throw Error("MessagePack object too large");
    if (n < fix_limit) out += static_cast<char>(fix + n);
    else if (n < 65536) put_typed(out, t16, n, 2);
    else put_typed(out, t32, n, 4);
}

// Holes of the array part are absent keys, not entries.
std::size_t entry_count(const Table& t) {
    std::size_t n = 0;
    for (const auto& v : t.array) n += !v.is_nil();
    for (const auto& [k, v] : t.hash) n += !v.is_nil();
    return n;
}

// A table is written as an array when its keys are exactly the whole numbers of a dense enough
// run from 1; otherwise as a map, so no entry is dropped and a sparse table does not blow up.
bool as_array(const Table& t, std::size_t& length) {
    length = t.array.size();
    for (const auto& [k, v] : t.hash) {
        if (!k.is_number()) return false;
        double d = k.as_number();
        // Written as !(d >= 1) so that NaN is refused too. The upper limit keeps the cast to
        // size_t in range and the length within 32 bits.
        if (!(d >= 1) || std::floor(d) != d || d > 4294967295.0) return false;
        length = std::max(length, static_cast<std::size_t>(d));
    }
    // With 3 entries the highest key may be 2 * 3 + 16 = 22; at 23 the table becomes a map. An
    // empty table passes and is written as an empty array.
    return length <= 2 * entry_count(t) + 16;
}

void encode_value(const Value& v, std::string& out, int depth_left) {
    switch (v.type()) {
        case Value::Type::nil: out += '\xc0'; return;
        case Value::Type::boolean: out += v.as_bool() ? '\xc3' : '\xc2'; return;
        case Value::Type::number: encode_number(v.as_number(), out); return;
        case Value::Type::uint64: put_typed(out, 0xcf, v.as_uint64(), 8); return;
        case Value::Type::string: {
            const std::string& s = v.as_string();
            encode_length(out, s.size(), 0xa0, 32, 0xda, 0xdb);
            out += s;
            return;
        }
        case Value::Type::table: {
            // Only tables use up depth, so a scalar can still be encoded when depth_left is 0.
            if (depth_left <= 0) throw Error("MessagePack nesting too deep");
            const Table& t = v.as_table();
            std::size_t length;
            if (as_array(t, length)) {
                encode_length(out, length, 0x90, 16, 0xdc, 0xdd);
                // Going through get finds entries in either part of the table. Missing indexes are
                // written as nil to hold their place, and the decoder drops them again.
                for (std::size_t i = 1; i <= length; ++i) encode_value(t.get(Value(static_cast<double>(i))), out, depth_left - 1);
            } else {
                // Entries in key order, whichever part of the table holds them, so a table
                // and its decoded copy encode alike.
                struct Entry {
                    double index;       // key of an array-part entry
                    const Value* key;   // key of a keyed-part entry, else null
                    const Value* value;
                };
                // Entries point into t, so t must not change until the loop below has written
                // them.
                std::vector<Entry> entries;
                entries.reserve(entry_count(t));
                for (std::size_t i = 0; i < t.array.size(); ++i) {
                    if (!t.array[i].is_nil()) entries.push_back(Entry{static_cast<double>(i + 1), nullptr, &t.array[i]});
                }
                for (const auto& [k, val] : t.hash) {
                    if (!val.is_nil()) entries.push_back(Entry{0, &k, &val});
                }
                // The order ValueLess gives: by kind, numbers by value.
                auto kind = [](const Entry& e) { return e.key ? e.key->type() : Value::Type::number; };
                auto number = [](const Entry& e) { return e.key ? e.key->as_number() : e.index; };
                // Array indexes and numeric keys of the keyed part are merged into one numeric
                // order.
                std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
                    if (kind(a) != kind(b)) return kind(a) < kind(b);
                    if (kind(a) == Value::Type::number) return number(a) < number(b);
                    // Both key pointers are set here: an array-part entry has a null key but
                    // counts as a number, and numbers were handled on the line above.
                    return platform::ValueLess()(*a.key, *b.key);
                });
                encode_length(out, entries.size(), 0x80, 16, 0xde, 0xdf);
                for (const Entry& e : entries) {
                    if (e.key) encode_value(*e.key, out, depth_left - 1);
                    else encode_number(e.index, out);
                    encode_value(*e.value, out, depth_left - 1);
                }
            }
            return;
        }
        case Value::Type::handle: break;
    }
    // Only handles get here, since each other type returns from its case.
    throw Error(std::string("cannot encode a ") + platform::type_name(v.type()) + " as MessagePack");
}

// Reads one value from b_ starting at pos_. The position is a reference to the caller's variable,
// so it shows how much was consumed once value returns.
class Reader {
public:
    Reader(std::string_view b, std::size_t& pos) : b_(b), pos_(pos) {}

    Value value(int depth_left) {
        unsigned char t = byte();
        if (t <= 0x7f) return Value(static_cast<double>(t));
        // Undoes the one-byte negative form: ff is 255 - 256 = -1.
        if (t >= 0xe0) return Value(static_cast<double>(static_cast<int>(t) - 256));
        if (t >= 0xa0 && t <= 0xbf) return text(t - 0xa0);
        if (t >= 0x90 && t <= 0x9f) return array(t - 0x90, depth_left);
        if (t >= 0x80 && t <= 0x8f) return map(t - 0x80, depth_left);
        switch (t) {
            case 0xc0: return Value();
            case 0xc2: return Value(false);
            case 0xc3: return Value(true);
            case 0xcb: return Value(std::bit_cast<double>(be(8)));
            case 0xcc: return Value(static_cast<double>(be(1)));
            case 0xcd: return Value(static_cast<double>(be(2)));
            case 0xce: return Value(static_cast<double>(be(4)));
            // Stays a uint64 value instead of becoming a double, which matches how uint64 is
            // encoded and keeps integers above 2^53 exact.
            case 0xcf: return Value(be(8));
            // The narrowing cast restores the sign: 9c is 156 unsigned and -100 as int8_t. The two
            // wider forms below work the same way.
            case 0xd0: return Value(static_cast<double>(static_cast<std::int8_t>(be(1))));
            case 0xd1: return Value(static_cast<double>(static_cast<std::int16_t>(be(2))));
            case 0xd2: return Value(static_cast<double>(static_cast<std::int32_t>(be(4))));
            case 0xda: return text(be(2));
            case 0xdb: return text(be(4));
            case 0xdc: return array(be(2), depth_left);
            case 0xdd: return array(be(4), depth_left);
            case 0xde: return map(be(2), depth_left);
            case 0xdf: return map(be(4), depth_left);
            default: break;
        }
        char buf[64];
        std::snprintf(buf, sizeof buf, "unsupported MessagePack type 0x%02x", t);
        throw Error(buf);
    }

private:
    [[noreturn]] static void ended() { throw Error("MessagePack data ends early"); }
    std::size_t left() const { return b_.size() - pos_; }

    unsigned char byte() {
        if (left() < 1) ended();
        return static_cast<unsigned char>(b_[pos_++]);
    }
    std::uint64_t be(int n) {
        if (left() < static_cast<std::size_t>(n)) ended();
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(b_[pos_++]);
        return v;
    }
    Value text(std::uint64_t n) {
        // Compared with what is left, not added to pos_, so a large count can't overflow the
        // check.
        if (n > left()) ended();
        Value v(std::string(b_.substr(pos_, n)));
        pos_ += n;
        return v;
    }
    // Each element takes at least one byte, so a count beyond the bytes left is refused before
    // anything is built.
    Value array(std::uint64_t n, int depth_left) {
        if (depth_left <= 0) throw Error("MessagePack nesting too deep");
        if (n > left()) ended();
        auto t = std::make_shared<Table>();
        for (std::uint64_t i = 1; i <= n; ++i) {
            Value v = value(depth_left - 1);
            // A nil leaves a hole, but i still advances, so later elements keep their index.
            if (!v.is_nil()) t->set(Value(static_cast<double>(i)), std::move(v));
        }
        return Value(std::move(t));
    }
    Value map(std::uint64_t n, int depth_left) {
        if (depth_left <= 0) throw Error("MessagePack nesting too deep");
        // A pair takes at least two bytes, one for the key and one for the value, so 10 bytes left
        // allow at most 5 pairs.
        if (n > left() / 2) ended();
        auto t = std::make_shared<Table>();
        for (std::uint64_t i = 0; i < n; ++i) {
            Value k = value(depth_left - 1);
            Value v = value(depth_left - 1);
            if (k.is_nil()) throw Error("MessagePack map key is nil");
            // NaN isn't equal to itself, so an entry stored under it couldn't be looked up.
            if (k.is_number() && std::isnan(k.as_number())) throw Error("MessagePack map key is NaN");
            // Table keys would order by address, so their encoding would differ between runs.
            if (k.is_table()) throw Error("MessagePack map key is a table");
            t->set(k, std::move(v));
        }
        return Value(std::move(t));
    }

    std::string_view b_;
    std::size_t& pos_;
};

}  // namespace

// Appends to out, and a throw leaves the part already encoded there.
void encode(const Value& v, std::string& out, int max_depth) { encode_value(v, out, max_depth); }

std::string encode(const Value& v) {
    std::string out;
    encode_value(v, out, default_max_depth);
    return out;
}

Value decode(std::string_view bytes, std::size_t& pos, int max_depth) {
    // Without this check left() would wrap around to a huge number and the later bounds tests
    // would pass.
    if (pos > bytes.size()) throw Error("MessagePack data ends early");
    // Works on a copy so that pos moves only after a complete value. On an error the caller's
    // position is unchanged; on success it points just past the value, ready for the next call.
    std::size_t p = pos;
    Value v = Reader(bytes, p).value(max_depth);
    pos = p;
    return v;
}

}  // namespace qv::msgpack
