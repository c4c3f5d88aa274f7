// The web API's JSON text: no white space, numbers that read back exactly (whole numbers as
// integers), any empty table as "[]", +infinity as 1e500. Bytes that are not UTF-8 become
// U+FFFD, so a stored name never spoils an answer.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/value.hpp"

namespace qv::server::web_api::json {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A table with only an array part is a list, any other table an object (keys as text). NaN,
// -infinity, handles and nesting deeper than 256 raise Error.
std::string write(const platform::Value& v);
std::string write_number(double d);
// The text with each byte that is not part of a well-formed UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view s);

}  // namespace qv::server::web_api::json
