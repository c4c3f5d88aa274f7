// libFuzzer entry for the legacy JSON reader: any byte string must parse without a crash, a
// sanitizer report or unbounded recursion.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "compat/json_parser.hpp"

namespace {
// Touches every part of the result so the sanitizers see all of it.
std::size_t walk(const qv::platform::Value& v) {
    if (!v.is_table()) return v.is_string() ? v.as_string().size() : 1;
    std::size_t n = 0;
    for (const auto& item : v.as_table().array) n += walk(item);
    for (const auto& [k, item] : v.as_table().hash) n += walk(k) + walk(item);
    return n;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto result = qv::compat::json_parser::parse_detailed(text);
    volatile std::size_t sink = walk(result.value);
    (void)sink;
    return 0;
}
