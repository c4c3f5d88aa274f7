#include "server/game21/fields.hpp"

#include <bit>

namespace qv::server::game21::fields {

void Reader::need(std::size_t n, const char* what) const {
    if (n > left())
        throw Error(std::string("payload too short: ") + what + " needs " + std::to_string(n) + " bytes, " +
                    std::to_string(left()) + " left");
}

std::uint64_t Reader::be(int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(b_[pos_++]);
    return v;
}

std::uint8_t Reader::u8() {
    need(1, "u8");
    return static_cast<std::uint8_t>(be(1));
}
std::uint32_t Reader::u32() {
    need(4, "u32");
    return static_cast<std::uint32_t>(be(4));
}
std::int32_t Reader::s32() {
    need(4, "s32");
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(be(4)));
}
std::uint64_t Reader::u64() {
    need(8, "u64");
    return be(8);
}
std::string Reader::steam_id() { return std::to_string(u64()); }

std::string Reader::str() {
    std::uint32_t n = u32();
    need(n, "string");
    return bytes(n);
}

std::string Reader::bytes(std::size_t n) {
    need(n, "bytes");
    std::string s(b_.substr(pos_, n));
    pos_ += n;
    return s;
}

std::string Reader::rest() { return bytes(left()); }

void Writer::be(std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
Writer& Writer::u8(std::uint8_t v) { return be(v, 1), *this; }
Writer& Writer::u32(std::uint32_t v) { return be(v, 4), *this; }
Writer& Writer::s32(std::int32_t v) { return be(static_cast<std::uint32_t>(v), 4), *this; }
Writer& Writer::u64(std::uint64_t v) { return be(v, 8), *this; }
Writer& Writer::str(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    out_.append(s);
    return *this;
}
Writer& Writer::raw(std::string_view s) {
    out_.append(s);
    return *this;
}
Writer& Writer::f64le(double d) {
    auto bits = std::bit_cast<std::uint64_t>(d);
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
    return *this;
}

}  // namespace qv::server::game21::fields
