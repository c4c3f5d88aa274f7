// The lenient JSON reader of the legacy pack files. It skips comments, reads numbers its own
// way, drops nulls and stops at the first fault, keeping what it had read. It never throws.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/value.hpp"

namespace qv::compat::json_parser {

// Arrays and objects nested deeper than this fail where the limit is crossed.
inline constexpr std::size_t max_depth = 512;

struct Result {
    platform::Value value;  // nil, boolean, number, string or table (arrays numbered from 1)
    bool ok = false;        // false when the text was faulty; `value` holds what was read
};

// The first value of the text; everything after it is ignored.
Result parse_detailed(std::string_view text);
platform::Value parse(std::string_view text);

}  // namespace qv::compat::json_parser
