/*
 * Copies the text byte by byte and escapes control bytes with two hex digits, so a newline becomes
 * \x0a; bytes from 0x80 up pass unchanged.
 */
#include "server/peer_text.hpp"

namespace qv::server {

std::string peer_text(std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace qv::server
