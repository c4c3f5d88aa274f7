// libFuzzer entry for the program's own JSON reader and writer: any byte string reads without a
// crash or a sanitizer report, and what it reads writes as a text that reads back to the same
// text when written again (one normalisation, then a fixed point).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json_value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    qv::platform::Value value;
    try {
        value = qv::json_value::read(text);
    } catch (const qv::json_value::Error&) {
        return 0;
    }
    const std::string once = qv::json_value::write(value);
    const std::string twice = qv::json_value::write(qv::json_value::read(once));
    if (once != twice) std::abort();
    return 0;
}
