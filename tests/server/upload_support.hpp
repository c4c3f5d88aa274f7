// What the end-to-end upload tests read: a recorded 2.1 replay of the fixtures as its compressed
// bytes, and length-prefixed texts of the server's answers.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "server/wire_client.hpp"
#include "support/test_support.hpp"

namespace qv::test::upload {

// The text at `pos` (a 4-byte length, then the bytes); `pos` moves past it.
inline std::string read_str(const std::string& p, std::size_t& pos) {
    auto n = static_cast<std::size_t>(wire::read_be(p, pos, 4));
    std::string s = p.substr(pos + 4, n);
    pos += 4 + n;
    return s;
}

// The fixture replay of an example 2.1 level, as a client uploads it.
inline std::string corpus(const std::string& level) {
    std::ifstream in(fixture("replays21/" + level + ".qvr"), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace qv::test::upload
