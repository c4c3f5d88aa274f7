/*
 * Reads one JSON value by recursive descent over a single cursor: value() picks the kind from the
 * first byte that is not white space and hands over to text(), number(), array() or object(), and
 * the last two call value() again for their contents. Bytes are consumed as they are looked at, so
 * number() hands the byte that ended it back in Read::end, and the containers must check that
 * before they search for a separator. Faults travel up as ok = false beside the value built so
 * far.
 */
#include "compat/json_parser.hpp"

#include <cstdlib>
#include <string>

namespace qv::compat::json_parser {

using platform::Value;

namespace {

constexpr int no_byte = -1;

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_control(int c) { return (c >= 0 && c <= 31) || c == 127; }
bool is_number_byte(int c) {
    return c == '+' || c == '-' || (c >= '0' && c <= '9') || c == 'e' || c == 'E' || c == '.';
}
int hex_digit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
// A gap between tokens may only hold white space and control bytes.
bool clean_gap(const std::string& gap) {
    for (unsigned char c : gap) {
        if (!is_space(c) && !is_control(c)) return false;
    }
    return true;
}

// The bytes passed over are kept even when nothing was found; number() relies on that for a number
// at the very end of the text.
struct Found {
    bool found = false;
    int byte = no_byte;
    std::string gap;
};

// Strings, literals and containers leave `end` at no_byte, which tells the caller that no
// separator has been consumed yet.
struct Read {
    Value value;
    bool ok = false;
    int end = no_byte;  // the byte that stopped a number or a failure
};

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    Read value(std::size_t depth) {
        Found s = search([](int c) { return !is_space(c); });
        if (!s.found) return {};
        switch (s.byte) {
            case 'n': return {Value(), take(3) == "ull"};
            case 't': return take(3) == "rue" ? Read{Value(true), true} : Read{};
            case 'f': return take(4) == "alse" ? Read{Value(false), true} : Read{};
            case '"': return text();
            // The outermost value has depth 0, so 512 nested containers are read and the 513th
            // fails; this also bounds the recursion.
            case '[': return depth >= max_depth ? Read{} : array(depth + 1);
            case '{': return depth >= max_depth ? Read{} : object(depth + 1);
            default: break;
        }
        if (is_number_byte(s.byte)) return number(static_cast<char>(s.byte));
        // The stray byte is reported so that array() can tell "[]" from a fault.
        return {Value(), false, s.byte};
    }

private:
    // Searches forward for the first byte matching `wanted`, skipping comments; the bytes passed
    // over form the gap. A "/" is held back until the next byte shows whether it opens a comment.
    template <class Pred>
    Found search(Pred wanted) {
        enum { none, line, block } comment = none;
        Found out;
        int prev = no_byte;
        while (pos_ < text_.size()) {
            const int c = static_cast<unsigned char>(text_[pos_++]);
            if (comment == line) {
                if (c == '\n') {
                    comment = none;
                    prev = no_byte;
                } else {
                    prev = c;
                }
                continue;
            }
            if (comment == block) {
                if (c == '/' && prev == '*') {
                    comment = none;
                    // Forgetting the closing "/" keeps it from opening another comment together
                    // with the byte after it.
                    prev = no_byte;
                } else {
                    prev = c;
                }
                continue;
            }
            if (prev == '/') {
                if (c == '/') {
                    comment = line;
                    prev = c;
                    continue;
                }
                if (c == '*') {
                    comment = block;
                    prev = c;  // may serve as the closing star
                    continue;
                }
                out.gap += '/';
            }
            if (c != '/') {
                if (wanted(c)) {
                    out.found = true;
                    out.byte = c;
                    return out;
                }
                out.gap += static_cast<char>(c);
            }
            prev = c;
        }
        return out;
    }

    std::string_view take(std::size_t n) {
        std::string_view s = text_.substr(pos_, n);
        pos_ += s.size();
        return s;
    }

    // Called with the opening quote already consumed. Comment marks inside a string are plain
    // bytes, because search() is not used here; raw line breaks are kept too.
    Read text() {
        std::string out;
        for (;;) {
            if (pos_ >= text_.size()) return {Value(std::move(out)), false};
            const char c = text_[pos_++];
            if (c == '"') return {Value(std::move(out)), true};
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) return {Value(std::move(out)), false};
            const char e = text_[pos_++];
            switch (e) {
                case '"': case '/': case '\\': out += e; continue;
                case 'b': out += '\b'; continue;
                case 'f': out += '\f'; continue;
                case 'n': out += '\n'; continue;
                case 'r': out += '\r'; continue;
                case 't': out += '\t'; continue;
                case 'u': break;
                default: return {Value(std::move(out)), false};
            }
            unsigned cp = 0;
            std::string_view digits = take(4);
            // The digits are consumed even when one is bad or the text ends early; the string then
            // stops with what came before the escape.
            bool good = digits.size() == 4;
            for (char d : digits) {
                const int v = hex_digit(static_cast<unsigned char>(d));
                if (v < 0) good = false;
                cp = cp * 16 + static_cast<unsigned>(v < 0 ? 0 : v);
            }
            if (!good) return {Value(std::move(out)), false};
            // Each code point by itself: surrogates are not paired.
            if (cp < 0x80) {
                out += static_cast<char>(cp);
            } else if (cp < 0x800) {
                out += static_cast<char>(0xC0 | (cp >> 6));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                // Three bytes from 0x800 up: 20AC becomes E2 82 AC, and a surrogate pair becomes
                // two such groups, six bytes in all.
                out += static_cast<char>(0xE0 | (cp >> 12));
                out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            }
        }
    }

    // The longest beginning of `s` that is a decimal number: sign, digits with an optional
    // point and fraction (one digit at least), optional exponent with at least one digit.
    static std::size_t number_prefix(const std::string& s) {
        std::size_t i = 0;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
        if (i < s.size() && s[i] == '.') {
            ++i;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
        }
        if (digits == 0) return 0;
        // The exponent counts only once it has a digit: "1e+" ends after the 1.
        std::size_t end = i;
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            std::size_t j = i + 1;
            if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
            std::size_t exp_digits = 0;
            while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++exp_digits;
            if (exp_digits > 0) end = j;
        }
        return end;
    }

    // Gathers the whole run of number bytes and then keeps its longest valid beginning, so 1.2.3
    // gives 1.2. Comments inside the run vanish: 1 and 2 with only a block comment between them
    // read as 12. The byte that ended the run is already consumed and goes out as `end`.
    Read number(char first) {
        Found s = search([](int c) { return !is_number_byte(c); });
        std::string chars(1, first);
        chars += s.gap;
        const int end = s.found ? s.byte : no_byte;
        if (chars == "-") return {Value(0.0), true, end};
        // A leading point is refused here although number_prefix() would take it; "-.5" passes and
        // gives -0.5.
        if (chars[0] == '.') return {Value(), false, end};
        const std::size_t n = number_prefix(chars);
        if (n == 0) return {Value(), false, end};
        chars.resize(n);
        // Only the decimal form above reaches strtod; the program never changes the C locale.
        // Too large a magnitude gives infinity, as wanted.
        return {Value(std::strtod(chars.c_str(), nullptr)), true, end};
    }

    Read array(std::size_t depth) {
        Value list = Value::table();
        auto& items = list.as_table().array;
        bool first = true;
        for (;;) {
            Read r = value(depth);
            // Nulls take no slot, so [1,null,2] becomes 1 and 2 at neighbouring positions. What
            // was read of a faulty member is kept before the fault ends the list.
            if (!r.value.is_nil()) items.push_back(std::move(r.value));
            // For "[]" value() stops at the bracket while `first` is still true, which counts as
            // success; in "[1,]" `first` is false, so the result is a fault holding 1.
            if (!r.ok) return {list, r.end == ']' && first};
            int closing = r.end;
            if (r.end != ',' && r.end != ']') {
                Found s = search([](int c) { return c == ',' || c == ']'; });
                // The byte that ended a number is not part of the gap and needs its own check: in
                // [1x] the gap is empty and only r.end shows the x.
                if (!s.found || !clean_gap(s.gap) || (r.end != no_byte && !is_space(r.end))) return {list, false};
                closing = s.byte;
            }
            first = false;
            if (closing == ']') return {list, true};
        }
    }

    Read object(std::size_t depth) {
        Value map = Value::table();
        bool first = true;
        for (;;) {
            Found s = search([](int c) { return c == '"' || c == '}'; });
            if (!s.found || !clean_gap(s.gap)) return {map, false};
            // Only an empty object may close here; after a comma another key must follow.
            if (s.byte == '}') return {map, first};
            Read key = text();
            if (!key.ok) return {map, false};
            s = search([](int c) { return c == ':'; });
            if (!s.found || !clean_gap(s.gap)) return {map, false};
            Read r = value(depth);
            map.set(key.value, r.value);  // a nil removes an earlier member of the key
            if (!r.ok) return {map, false};
            int closing = r.end;
            // In {"a":1} the number has already consumed the closing brace; searching again would
            // run into whatever follows the object.
            if (r.end != ',' && r.end != '}') {
                s = search([](int c) { return c == ',' || c == '}'; });
                if (!s.found || !clean_gap(s.gap) || (r.end != no_byte && !is_space(r.end))) return {map, false};
                closing = s.byte;
            }
            first = false;
            if (closing == '}') return {map, true};
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

Result parse_detailed(std::string_view text) {
    Read r = Reader(text).value(0);
    return {std::move(r.value), r.ok};
}

// Without `ok`, a nil result may be a null, an empty text or a fault.
Value parse(std::string_view text) { return parse_detailed(text).value; }

}  // namespace qv::compat::json_parser
