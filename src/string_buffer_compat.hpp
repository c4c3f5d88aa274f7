// A first-in first-out buffer of bytes, held as a list of parts so that consuming from the front
// never copies the whole content.
#pragma once

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace qv::string_buffer_compat {

class StringBuffer {
public:
    StringBuffer() = default;
    explicit StringBuffer(std::size_t /*size hint, ignored*/) {}

    StringBuffer& reset();
    template <class... T>
    StringBuffer& put(const T&... texts) {
        (put_one(std::string_view(texts)), ...);
        return *this;
    }
    // Appends the text that printf-style formatting gives.
    StringBuffer& putf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Replaces the whole content; long texts are kept as parts of 200 bytes.
    StringBuffer& set(std::string_view text);

    std::size_t length() const { return length_; }
    // Everything; the buffer is then empty.
    std::string get();
    // The next `count` bytes (fewer when fewer remain), consumed.
    std::string get(std::size_t count);
    // One text per count, in order.
    std::vector<std::string> get(std::initializer_list<std::size_t> counts);

    static constexpr std::size_t part_size = 200;

private:
    void put_one(std::string_view s);

    std::deque<std::string> parts_;
    std::size_t head_ = 0;  // bytes of parts_.front() already consumed
    std::size_t length_ = 0;
};

}  // namespace qv::string_buffer_compat
