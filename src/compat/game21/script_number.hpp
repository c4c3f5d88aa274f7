// Numbers that level scripts hand to the 2.1 game modules: a number, or a text that reads as one
// (as the script language converts it in arithmetic).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/value.hpp"

namespace qv::compat::game21::script_number {

// The number of a value that is no plain number (see to_number).
std::optional<double> to_number_slow(const platform::Value& v);

// The number of `v`, or nothing when it is neither a number nor a numeric text.
inline std::optional<double> to_number(const platform::Value& v) {
    if (const double* d = std::get_if<double>(&v.storage())) return *d;
    return to_number_slow(v);
}

// The number of `v`; nil gives `fallback`; anything else that is no number throws
// std::runtime_error "<what> must be a number, got <type>" (a script error for the caller).
double number_or(const platform::Value& v, double fallback, std::string_view what);
// The same without a fallback: nil is an error too.
double require_number(const platform::Value& v, std::string_view what);

// The script type name of a value ("nil", "boolean", "number", "string", "table", "userdata").
std::string type_name(const platform::Value& v);

}  // namespace qv::compat::game21::script_number
