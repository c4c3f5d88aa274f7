#pragma once
// A body as the HTTP server frames it: chunks of 1024 bytes, each after its size in lower-case
// hex, and the closing empty chunk.
#include <cstdio>
#include <string>

namespace qv::test {

inline std::string chunked(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); i += 1024) {
        std::string part = s.substr(i, 1024);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", part.size());
        out += std::string(size) + "\r\n" + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

}  // namespace qv::test
