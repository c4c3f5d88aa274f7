// Compact JSON text of plain values, written and read by the program itself (persistent data,
// stored level options). Strings are byte strings: quotation mark, backslash and the control
// bytes travel as escapes, every other byte unchanged with no UTF-8 check. Object members are
// written sorted by their key text; numbers with as few digits as read back exactly.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/value.hpp"

namespace qv::json_value {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int max_depth = 512;

// A table with only an array part is a JSON array, any other table an object (array entries
// under their index); nan, infinities and handles become null. Raises Error when nested deeper
// than max_depth.
std::string write(const platform::Value& v);
void write(const platform::Value& v, std::string& out);
// How a string's bytes that are not UTF-8 are written: unchanged, or (for readers that require
// UTF-8) each as the escape of the character with that byte's code.
enum class Bytes { as_is, valid_utf8 };
void write_string(std::string_view bytes, std::string& out, Bytes mode = Bytes::as_is);
void write_number(double d, std::string& out);

// Strict reading of such text: one value and nothing after it; nulls in arrays and objects
// leave no entry. Raises Error "invalid JSON: <what> at offset <n>".
platform::Value read(std::string_view text);

}  // namespace qv::json_value
