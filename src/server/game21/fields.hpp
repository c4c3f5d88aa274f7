// The field codec of 2.1 payloads: big-endian integers, steam ids (a u64 held as decimal text),
// length-prefixed strings, raw tokens and little-endian doubles. A read past the end raises
// before anything is allocated.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv::server::game21::fields {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::size_t token_bytes = 8;

class Reader {
public:
    // Reads from bytes the caller keeps alive.
    explicit Reader(std::string_view bytes) : b_(bytes) {}
    explicit Reader(const char* text) : b_(text) {}
    explicit Reader(std::string&&) = delete;
    std::uint8_t u8();
    std::uint32_t u32();
    std::int32_t s32();
    std::uint64_t u64();
    std::string steam_id();
    std::string str();
    std::string bytes(std::size_t n);
    std::string token() { return bytes(token_bytes); }
    std::string rest();
    std::size_t left() const { return b_.size() - pos_; }

private:
    void need(std::size_t n, const char* what) const;
    std::uint64_t be(int n);
    std::string_view b_;
    std::size_t pos_ = 0;
};

class Writer {
public:
    Writer& u8(std::uint8_t v);
    Writer& u32(std::uint32_t v);
    Writer& s32(std::int32_t v);
    Writer& u64(std::uint64_t v);
    Writer& str(std::string_view s);
    Writer& raw(std::string_view s);
    Writer& f64le(double d);
    const std::string& bytes() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void be(std::uint64_t v, int n);
    std::string out_;
};

}  // namespace qv::server::game21::fields
