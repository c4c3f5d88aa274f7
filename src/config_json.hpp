// The JSON form of the settings files ("config.json" and the settings profiles): written here so
// the bytes are always the same for the same values; read with a standard parser.
#pragma once

#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>

#include "platform/value.hpp"

namespace qv::config_json {

class ParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Indented JSON: object keys in ascending byte order, one member or element per line, four
// blanks per level, "key": value, "[]" for an empty table, no line feed after the last brace.
// A table with only an array part is an array; any other table an object (array elements
// under their index). nil, handles, nan and infinities are written as null.
std::string encode(const platform::Value& v);

// A number as the files write it: whole numbers in the 32-bit signed range as integers, others
// with 16 significant digits, or 17 when 16 do not read back as the same number.
std::string format_number(double d);

// Parses a JSON text: objects become tables with text keys, arrays tables with an array part,
// numbers doubles, null nil. Throws ParseError with the parser's message.
platform::Value decode(std::string_view text);

// A settings file's top-level object, or nothing with `problem` saying why the text is not one.
std::optional<platform::Value> decode_object(std::string_view text, std::string& problem);

}  // namespace qv::config_json
