#include "config_json.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace qv::config_json {

using platform::Table;
using platform::Value;

namespace {

// Deeper nesting than this is refused: no settings file needs it, and it bounds the recursion.
constexpr int max_depth = 256;

bool valid_utf8_at(const std::string& s, std::size_t i, std::size_t& len) {
    auto b = static_cast<unsigned char>(s[i]);
    std::uint32_t cp;
    if (b < 0x80) { len = 1; return true; }
    if (b >= 0xC2 && b <= 0xDF) { len = 2; cp = b & 0x1F; }
    else if (b >= 0xE0 && b <= 0xEF) { len = 3; cp = b & 0x0F; }
    else if (b >= 0xF0 && b <= 0xF4) { len = 4; cp = b & 0x07; }
    else return false;
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c >> 6) != 0x2) return false;
        cp = (cp << 6) | (c & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    return true;
}

void write_string(std::string& out, const std::string& s) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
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
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
            ++i;
            continue;
        }
        std::size_t len = 1;
        if (valid_utf8_at(s, i, len)) {
            out.append(s, i, len);
            i += len;
        } else {
            // A byte that is not UTF-8 would make the whole file unreadable: keep it as the
            // character of that code.
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
            ++i;
        }
    }
    out += '"';
}

std::string key_text(const Value& k) {
    if (k.is_string()) return k.as_string();
    if (k.is_number()) return format_number(k.as_number());
    if (k.is_uint64()) return std::to_string(k.as_uint64());
    if (k.is_bool()) return k.as_bool() ? "true" : "false";
    return "null";
}

void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 4, ' '); }

void write_value(std::string& out, const Value& v, int level) {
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
    std::vector<std::pair<std::string, const Value*>> members;
    members.reserve(t.array.size() + t.hash.size());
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

Value from_json(const nlohmann::json& j, int depth) {
    if (depth > max_depth) throw ParseError("JSON nested too deeply");
    switch (j.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded: return Value();
        case nlohmann::json::value_t::boolean: return Value(j.get<bool>());
        case nlohmann::json::value_t::number_integer: return Value(static_cast<double>(j.get<std::int64_t>()));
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
    if (std::floor(d) == d && d >= -2147483648.0 && d <= 2147483647.0) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%d", static_cast<int>(d));
        return buf;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.16g", d);
    if (std::strtod(buf, nullptr) != d) std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}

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
        throw ParseError(e.what());
    }
    return from_json(j, 0);
}

std::optional<platform::Value> decode_object(std::string_view text, std::string& problem) {
    try {
        platform::Value doc = decode(text);
        if (doc.is_table() && doc.as_table().array.empty()) return doc;
        problem = "not a JSON object";
    } catch (const ParseError& e) {
        problem = e.what();
    }
    return std::nullopt;
}

}  // namespace qv::config_json
