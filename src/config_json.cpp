/*
 * Turns settings values into JSON text and back. Writing walks the value tree by hand, sorting
 * keys and fixing the number format, so equal values give equal bytes; reading hands the text to
 * nlohmann::json and converts the parsed tree into tables. Both directions count the depth and
 * share one limit. `decode_object` sits on top of `decode` and reports a failure as text instead
 * of an exception.
 */
#include "config_json.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "json_value.hpp"

namespace qv::config_json {

using platform::Table;
using platform::Value;

namespace {

// Deeper nesting than this is refused: no settings file needs it, and it bounds the recursion.
constexpr int max_depth = 256;

void write_string(std::string& out, const std::string& s) {
    // A byte that is not UTF-8 would make the whole file unreadable: it is kept as the character
    // of that code.
    json_value::write_string(s, out, json_value::Bytes::valid_utf8);
}

// JSON keys are text, so other key types are spelled out: the number 3 becomes "3" and comes back
// from `decode` as text, not as a number.
std::string key_text(const Value& k) {
    if (k.is_string()) return k.as_string();
    if (k.is_number()) return format_number(k.as_number());
    if (k.is_uint64()) return std::to_string(k.as_uint64());
    if (k.is_bool()) return k.as_bool() ? "true" : "false";
    return "null";
}

void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 4, ' '); }

// `level` is the depth of the value: its members are indented one level further and its closing
// bracket stands at `level`.
void write_value(std::string& out, const Value& v, int level) {
    // The same limit as in `from_json`, so nesting that can be written can be read again. It also
    // ends the recursion for a table that contains itself.
    if (level > max_depth) throw std::runtime_error("settings value nested too deeply to be written");
    switch (v.type()) {
        case Value::Type::nil:
        case Value::Type::handle: out += "null"; return;
        case Value::Type::boolean: out += v.as_bool() ? "true" : "false"; return;
        case Value::Type::number: out += format_number(v.as_number()); return;
        case Value::Type::uint64: out += std::to_string(v.as_uint64()); return;
        case Value::Type::string: write_string(out, v.as_string()); return;
        case Value::Type::table: break;
    }
    const Table& t = v.as_table();
    // An empty table does not show whether it was meant as a list or an object, so one form serves
    // for both.
    if (t.array.empty() && t.hash.empty()) {
        out += "[]";
        return;
    }
    if (t.hash.empty()) {
        out += "[\n";
        for (std::size_t i = 0; i < t.array.size(); ++i) {
            indent(out, level + 1);
            write_value(out, t.array[i], level + 1);
            if (i + 1 < t.array.size()) out += ',';
            out += '\n';
        }
        indent(out, level);
        out += ']';
        return;
    }
    // Holds pointers into the table to avoid copying values, so the table must not change until
    // the loop below is done.
    std::vector<std::pair<std::string, const Value*>> members;
    members.reserve(t.array.size() + t.hash.size());
    // Array elements get their index counted from 1: two elements plus a key "x" give the members
    // "1", "2" and "x". Sorting is by text, so "10" comes before "2".
    for (std::size_t i = 0; i < t.array.size(); ++i) members.emplace_back(std::to_string(i + 1), &t.array[i]);
    for (const auto& [k, val] : t.hash) members.emplace_back(key_text(k), &val);
    // std::string compares bytes as unsigned values.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out += "{\n";
    for (std::size_t i = 0; i < members.size(); ++i) {
        indent(out, level + 1);
        write_string(out, members[i].first);
        out += ": ";
        write_value(out, *members[i].second, level + 1);
        if (i + 1 < members.size()) out += ',';
        out += '\n';
    }
    indent(out, level);
    out += '}';
}

// Mirrors `write_value`, with `depth` counted from 0 at the top of the document.
Value from_json(const nlohmann::json& j, int depth) {
    if (depth > max_depth) throw ParseError("JSON nested too deeply");
    switch (j.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded: return Value();
        case nlohmann::json::value_t::boolean: return Value(j.get<bool>());
        case nlohmann::json::value_t::number_integer: return Value(static_cast<double>(j.get<std::int64_t>()));
        // Doubles hold whole numbers exactly only up to 2^53, so 9007199254740993 is read as
        // 9007199254740992.
        case nlohmann::json::value_t::number_unsigned: return Value(static_cast<double>(j.get<std::uint64_t>()));
        case nlohmann::json::value_t::number_float: return Value(j.get<double>());
        case nlohmann::json::value_t::string: return Value(j.get<std::string>());
        case nlohmann::json::value_t::array: {
            Value t = Value::table();
            for (const auto& e : j) t.as_table().push_back(from_json(e, depth + 1));
            return t;
        }
        case nlohmann::json::value_t::object: {
            Value t = Value::table();
            for (const auto& [k, e] : j.items()) t.set(Value(k), from_json(e, depth + 1));
            return t;
        }
        case nlohmann::json::value_t::binary: break;
    }
    return Value();
}

}  // namespace

std::string format_number(double d) {
    if (!std::isfinite(d)) return "null";
    // The range is tested before the cast because converting a double that does not fit an int is
    // undefined. Negative zero passes too and is written as 0.
    if (std::floor(d) == d && d >= -2147483648.0 && d <= 2147483647.0) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%d", static_cast<int>(d));
        return buf;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.16g", d);
    // 0.1 reads back from 16 digits and stays "0.1". The sum 0.1 + 0.2 would shrink to "0.3", a
    // different number, so it is written as 0.30000000000000004.
    if (std::strtod(buf, nullptr) != d) std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}

// Throws std::runtime_error for too deep nesting, before any text is returned, so a caller that
// writes the result has not yet touched its file.
std::string encode(const Value& v) {
    std::string out;
    write_value(out, v, 0);
    return out;
}

Value decode(std::string_view text) {
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        // Translates the library's exception, so callers handle ParseError alone, the type
        // `from_json` throws for too deep nesting.
        throw ParseError(e.what());
    }
    return from_json(j, 0);
}

std::optional<platform::Value> decode_object(std::string_view text, std::string& problem) {
    try {
        platform::Value doc = decode(text);
        // A table with array elements came from a JSON array and is refused, as is a bare number
        // or text. Both "{}" and "[]" give an empty table and pass, which fits `encode` writing
        // "[]" for an empty one.
        if (doc.is_table() && doc.as_table().array.empty()) return doc;
        problem = "not a JSON object";
    } catch (const ParseError& e) {
        problem = e.what();
    }
    return std::nullopt;
}

}  // namespace qv::config_json
