/*
 * Writes a Value as JSON text by walking it recursively and appending to one string. Strings and
 * object keys pass through valid_utf8() before they are escaped, and numbers through
 * write_number(), which picks the shortest form that reads back the same. What JSON cannot express
 * raises Error, and write() then returns no partial text.
 */
#include "server/web_api/json.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qv::server::web_api::json {

using platform::Value;

namespace {

constexpr int max_depth = 256;

void write_string(std::string_view bytes, std::string& out) {
    std::string s = valid_utf8(bytes);
    out.push_back('"');
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
}

// JSON keys must be strings, so the number 2.5 becomes "2.5" and true becomes "true"; tables,
// handles and nil are refused.
std::string key_text(const Value& k) {
    if (k.is_string()) return k.as_string();
    if (k.is_number()) return write_number(k.as_number());
    if (k.is_uint64()) return std::to_string(k.as_uint64());
    if (k.is_bool()) return k.as_bool() ? "true" : "false";
    throw Error("cannot write a key of this type as JSON");
}

void write_value(const Value& v, std::string& out, int depth) {
    // The outermost value has depth 0, so depth 256 is still written and 257 raises. This also
    // ends the recursion for a table that contains itself.
    if (depth > max_depth) throw Error("cannot write JSON nested this deep");
    switch (v.type()) {
        case Value::Type::nil: out += "null"; return;
        case Value::Type::boolean: out += v.as_bool() ? "true" : "false"; return;
        case Value::Type::number: out += write_number(v.as_number()); return;
        case Value::Type::uint64: out += std::to_string(v.as_uint64()); return;
        case Value::Type::string: write_string(v.as_string(), out); return;
        case Value::Type::handle: throw Error("cannot write a handle as JSON");
        case Value::Type::table: break;
    }
    const auto& t = v.as_table();
    // Only a table without hash entries becomes an array, so an empty table gives "[]". With a
    // hash entry x = 1 beside 10 and 20, the result is an object: {"1":10,"2":20,"x":1}.
    if (t.hash.empty()) {
        out.push_back('[');
        for (std::size_t i = 0; i < t.array.size(); ++i) {
            if (i) out.push_back(',');
            write_value(t.array[i], out, depth + 1);
        }
        out.push_back(']');
        return;
    }
    out.push_back('{');
    bool first = true;
    for (std::size_t i = 0; i < t.array.size(); ++i) {
        if (!first) out.push_back(',');
        first = false;
        write_string(std::to_string(i + 1), out);
        out.push_back(':');
        write_value(t.array[i], out, depth + 1);
    }
    for (const auto& [k, value] : t.hash) {
        if (!first) out.push_back(',');
        first = false;
        write_string(key_text(k), out);
        out.push_back(':');
        write_value(value, out, depth + 1);
    }
    out.push_back('}');
}

}  // namespace

std::string write_number(double d) {
    if (std::isnan(d)) throw Error("cannot write NaN as JSON");
    if (std::isinf(d)) {
        // JSON has no infinity; this number is too large for a double, so readers that use doubles
        // commonly get infinity back.
        if (d > 0) return "1e500";
        throw Error("cannot write -inf as JSON");
    }
    // Below 2^53 whole numbers are exact and written without an exponent; the comparison on the
    // result turns negative zero into "0".
    if (d == std::floor(d) && std::fabs(d) < 9.007199254740992e15) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f", d);
        return std::string(buf) == "-0" ? "0" : buf;
    }
    char buf[40];
    // Takes the first precision that reads back as the same double: 0.1 stops at one digit, a
    // third needs 16. Seventeen digits suffice for every double.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, d);
        if (std::strtod(buf, nullptr) == d) break;
    }
    return buf;
}

std::string valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
        unsigned char c = b(i);
        std::size_t n = 0;
        // These limits apply to the second byte only. The narrowed ones refuse overlong forms (E0,
        // F0), surrogates (ED) and code points above U+10FFFF (F4).
        unsigned lo = 0x80, hi = 0xBF;
        if (c < 0x80) n = 1;
        else if (c >= 0xC2 && c <= 0xDF) n = 2;
        else if (c == 0xE0) n = 3, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC) n = 3;
        else if (c == 0xED) n = 3, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF) n = 3;
        else if (c == 0xF0) n = 4, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) n = 4;
        else if (c == 0xF4) n = 4, hi = 0x8F;
        // n stays 0 for a byte that cannot start a sequence, and a sequence cut off by the end of
        // the text fails too.
        bool ok = n > 0 && i + n <= s.size();
        for (std::size_t k = 1; ok && k < n; ++k) {
            unsigned char x = b(i + k);
            unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            ok = x >= l && x <= h;
        }
        if (ok) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            // Replaces one byte and tries again at the next, so the bytes E2 82 at the end of a
            // text give two replacement characters, and valid text after a bad byte is kept.
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::string write(const Value& v) {
    std::string out;
    write_value(v, out, 0);
    return out;
}

}  // namespace qv::server::web_api::json
