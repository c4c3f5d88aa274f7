/*
 * Converts script values to doubles in two stages: the inline to_number answers plain numbers, and
 * to_number_slow takes unsigned integers and text. number_or and require_number put the error
 * message on top.
 */
#include "compat/game21/script_number.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace qv::compat::game21::script_number {

namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::optional<double> parse(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    // Without this, blank text would read as 0, because strtod stops at the start, which is then
    // also the end.
    if (b == e) return std::nullopt;
    const std::string t = s.substr(b, e - b);
    // Words such as "inf" or "nan" are no numbers to the script language.
    for (char c : t) {
        const char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The words strtod accepts all contain one of these letters, and no decimal or hexadecimal
        // numeral does.
        if (l == 'n' || l == 'i') return std::nullopt;
    }
    char* end = nullptr;
    const double d = std::strtod(t.c_str(), &end);
    // The whole text must be used up: "12px" is refused, "0x10" reads as 16.
    if (end != t.c_str() + t.size()) return std::nullopt;
    return d;
}

}  // namespace

std::optional<double> to_number_slow(const platform::Value& v) {
    if (v.is_number()) return v.as_number();
    if (v.is_uint64()) return static_cast<double>(v.as_uint64());
    if (v.is_string()) return parse(v.as_string());
    return std::nullopt;
}

std::string type_name(const platform::Value& v) {
    if (v.is_nil()) return "nil";
    if (v.is_bool()) return "boolean";
    if (v.is_number() || v.is_uint64()) return "number";
    if (v.is_string()) return "string";
    if (v.is_table()) return "table";
    return "userdata";
}

double number_or(const platform::Value& v, double fallback, std::string_view what) {
    if (v.is_nil()) return fallback;
    return require_number(v, what);
}

double require_number(const platform::Value& v, std::string_view what) {
    if (auto d = to_number(v)) return *d;
    throw std::runtime_error(std::string(what) + " must be a number, got " + type_name(v));
}

}  // namespace qv::compat::game21::script_number
