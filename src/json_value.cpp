/*
 * Converts values to compact JSON text and back. Writing walks a value recursively and appends to
 * one output string, with write_number and write_string producing the scalars and the member
 * names. Reading runs a recursive descent parser over a view of the text, moving a single position
 * forward and throwing Error at the first thing it can't accept. Both directions count depth from
 * 0 at the outermost value and stop beyond max_depth, which bounds the recursion.
 */
#include "json_value.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "log.hpp"

namespace qv::json_value {

using platform::Table;
using platform::Value;

namespace {

// Gives the member name for a table key. JSON allows only strings there, so the number 2 and the
// string "2" yield the same name, and reading the text back gives string keys for both.
std::string key_text(const Value& k) {
    if (k.is_string()) return k.as_string();
    if (k.is_number()) {
        std::string s;
        write_number(k.as_number(), s);
        return s;
    }
    return log::to_text(k);
}

void write_value(const Value& v, std::string& out, int depth) {
    // The outermost value has depth 0. This check also ends the walk through a table that contains
    // itself, which would otherwise recurse until the stack ran out.
    if (depth > max_depth) throw Error("value nested too deeply for JSON");
    switch (v.type()) {
        case Value::Type::nil: out += "null"; return;
        case Value::Type::boolean: out += v.as_bool() ? "true" : "false"; return;
        case Value::Type::number: write_number(v.as_number(), out); return;
        case Value::Type::uint64: out += std::to_string(v.as_uint64()); return;
        case Value::Type::string: write_string(v.as_string(), out); return;
        case Value::Type::handle: out += "null"; return;
        case Value::Type::table: break;
    }
    const Table& t = v.as_table();
    // An empty table fails the second test and is written as {}, not [].
    if (t.hash.empty() && !t.array.empty()) {
        out += '[';
        for (std::size_t i = 0; i < t.array.size(); ++i) {
            if (i) out += ',';
            write_value(t.array[i], out, depth + 1);
        }
        out += ']';
        return;
    }
    // One defined member order whatever the key types: their text, bytewise.
    std::map<std::string, const Value*> members;
    // The array part goes in first and emplace keeps an existing name, so with both an array entry
    // 1 and a string key "1" the array entry is written. Names sort as text, which puts "10"
    // before "2". A hole in the array part becomes a null member here.
    for (std::size_t i = 0; i < t.array.size(); ++i) members.emplace(std::to_string(i + 1), &t.array[i]);
    for (const auto& [k, val] : t.hash) members.emplace(key_text(k), &val);
    out += '{';
    bool first = true;
    for (const auto& [k, val] : members) {
        if (!first) out += ',';
        first = false;
        write_string(k, out);
        out += ':';
        write_value(*val, out, depth + 1);
    }
    out += '}';
}

// Parses one document held in s_. Each parsing method starts at pos_ and leaves it just after what
// it consumed; object, array and string expect pos_ to be on their opening character, which value
// has already checked.
class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}

    Value document() {
        Value v = value(0);
        skip_space();
        if (pos_ != s_.size()) fail("trailing characters");
        return v;
    }

private:
    // The offset reported is wherever pos_ stands, so callers that have scanned ahead must put it
    // back first if the start matters, as number does.
    [[noreturn]] void fail(const char* what) {
        throw Error(std::string("invalid JSON: ") + what + " at offset " + std::to_string(pos_));
    }
    void skip_space() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
    }
    // Moves pos_ only on a match, so value can try one word after another from the same place.
    bool literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }
    Value value(int depth) {
        if (depth > max_depth) fail("nesting too deep");
        skip_space();
        if (pos_ >= s_.size()) fail("unexpected end");
        char c = s_[pos_];
        if (c == '{') return object(depth);
        if (c == '[') return array(depth);
        if (c == '"') return Value(string());
        if (literal("true")) return Value(true);
        if (literal("false")) return Value(false);
        if (literal("null")) return Value();
        // Whatever matched nothing above is tried as a number, so a stray character is reported as
        // "bad value" from there.
        return Value(number());
    }
    Value object(int depth) {
        ++pos_;
        Value t = Value::table();
        skip_space();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            return t;
        }
        for (;;) {
            // After a comma the loop comes back here and demands a key, so {"a":1,} is rejected.
            skip_space();
            if (pos_ >= s_.size() || s_[pos_] != '"') fail("expected a key");
            std::string k = string();
            skip_space();
            if (pos_ >= s_.size() || s_[pos_] != ':') fail("expected ':'");
            ++pos_;
            Value v = value(depth + 1);
            t.set(Value(std::move(k)), std::move(v));
            skip_space();
            if (pos_ < s_.size() && s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < s_.size() && s_[pos_] == '}') {
                ++pos_;
                return t;
            }
            fail("expected ',' or '}'");
        }
    }
    Value array(int depth) {
        ++pos_;
        Value t = Value::table();
        skip_space();
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            return t;
        }
        for (double i = 1;; ++i) {
            Value v = value(depth + 1);
            // The index advances even for null, so later elements keep their places: [1,null,3]
            // sets entries 1 and 3 only.
            if (!v.is_nil()) t.set(Value(i), std::move(v));
            skip_space();
            if (pos_ < s_.size() && s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < s_.size() && s_[pos_] == ']') {
                ++pos_;
                return t;
            }
            fail("expected ',' or ']'");
        }
    }
    unsigned hex4() {
        // The subtraction can't wrap because pos_ never passes the end of the text.
        if (s_.size() - pos_ < 4) fail("short \\u escape");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= c - '0';
            else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
            else fail("bad \\u escape");
        }
        return v;
    }
    // Appends a code point as one to four bytes, the lead byte carrying the top bits and each
    // following byte six more. U+20AC falls in the three-byte range and gives e2 82 ac.
    static void utf8(unsigned cp, std::string& out) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xc0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xe0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (cp & 0x3f));
        }
    }
    std::string string() {
        ++pos_;  // opening quote
        std::string out;
        for (;;) {
            if (pos_ >= s_.size()) fail("unterminated string");
            char c = s_[pos_++];
            if (c == '"') return out;
            if (c != '\\') {
                // Bytes outside escapes are copied unchanged, so multibyte characters pass through
                // one byte at a time.
                out += c;
                continue;
            }
            if (pos_ >= s_.size()) fail("unterminated string");
            char e = s_[pos_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned cp = hex4();
                    if (cp >= 0xd800 && cp < 0xdc00 && s_.substr(pos_, 2) == "\\u") {
                        std::size_t save = pos_;
                        pos_ += 2;
                        unsigned lo = hex4();
                        if (lo >= 0xdc00 && lo < 0xe000) cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
                        else pos_ = save;
                    }
                    utf8(cp, out);
                    break;
                }
                default: fail("bad escape");
            }
        }
    }
    double number() {
        std::size_t start = pos_;
        if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
        // Collects every character that could belong to a number without checking their order;
        // from_chars then has to accept the whole run. "1-2" is collected entirely, but conversion
        // stops after the 1 and the text is refused.
        while (pos_ < s_.size() && ((s_[pos_] >= '0' && s_[pos_] <= '9') || s_[pos_] == '.' || s_[pos_] == 'e' ||
                                    s_[pos_] == 'E' || s_[pos_] == '+' || s_[pos_] == '-')) {
            ++pos_;
        }
        double d = 0;
        const char* b = s_.data() + start;
        auto res = std::from_chars(b, s_.data() + pos_, d);
        // An out-of-range number such as 1e999 sets res.ec and is refused too. Resetting pos_
        // makes the error point at the start of the number.
        if (pos_ == start || res.ec != std::errc() || res.ptr != s_.data() + pos_) {
            pos_ = start;
            fail("bad value");
        }
        return d;
    }

    // Only a view: the text must outlive the Reader.
    std::string_view s_;
    // Offset of the next unread byte, at most s_.size().
    std::size_t pos_ = 0;
};

}  // namespace

void write_number(double d, std::string& out) {
    // JSON has no spelling for NaN or infinities.
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    // The fewest of 15, 16 or 17 significant digits that read back exactly ("100000", not "1e+05").
    char buf[32];
    // 0.1 reads back at 15 digits, 1.0/3 needs 16 and 0.1 + 0.2 needs 17. Seventeen digits are
    // enough for any double, so buf holds an exact form even when the loop ends without a break.
    for (int precision = 15; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, d);
        if (std::strtod(buf, nullptr) == d) break;
    }
    out += buf;
}

namespace {

// The length of the UTF-8 sequence at `i`, or 0 when none starts there (overlong forms,
// surrogates and code points past U+10FFFF are none).
std::size_t utf8_length_at(std::string_view s, std::size_t i) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    if (b < 0x80) return 1;
    // Lead bytes c0 and c1 are left out because they could only start overlong forms.
    if (b >= 0xC2 && b <= 0xDF) { len = 2; cp = b & 0x1F; }
    else if (b >= 0xE0 && b <= 0xEF) { len = 3; cp = b & 0x0F; }
    else if (b >= 0xF0 && b <= 0xF4) { len = 4; cp = b & 0x07; }
    else return 0;
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c >> 6) != 0x2) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // The lead byte alone doesn't settle the range: e0 80 80 decodes to 0, which is overlong, and
    // f4 90 80 80 to 0x110000, which is past the last code point.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return len;
}

}  // namespace

void write_string(std::string_view bytes, std::string& out, Bytes mode) {
    static constexpr char hex[] = "0123456789abcdef";
    auto escape_byte = [&](unsigned char c) {
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    };
    out += '"';
    // Each branch advances i itself, by one byte or by a whole UTF-8 sequence.
    for (std::size_t i = 0; i < bytes.size();) {
        auto c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
            case '"': out += "\\\""; ++i; continue;
            case '\\': out += "\\\\"; ++i; continue;
            case '\b': out += "\\b"; ++i; continue;
            case '\f': out += "\\f"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            default: break;
        }
        if (c < 0x20) {
            escape_byte(c);
            ++i;
        } else if (c < 0x80 || mode == Bytes::as_is) {
            out += bytes[i++];  // every other byte as it is
        } else if (std::size_t len = utf8_length_at(bytes, i)) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            escape_byte(c);
            ++i;
        }
    }
    out += '"';
}

// Appends to out without clearing it; if Error is thrown, the part written so far stays there.
void write(const Value& v, std::string& out) { write_value(v, out, 0); }

std::string write(const Value& v) {
    std::string out;
    write_value(v, out, 0);
    return out;
}

Value read(std::string_view text) { return Reader(text).document(); }

}  // namespace qv::json_value
