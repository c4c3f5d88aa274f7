/*
 * Appends text as parts at the back and consumes it from the front, with head_ marking how much of
 * the first part is used up. length_ is kept equal to the unread bytes, and empty parts are not
 * stored, so an empty list means an empty buffer.
 */
#include "string_buffer_compat.hpp"

#include <cstdarg>
#include <cstdio>

namespace qv::string_buffer_compat {

StringBuffer& StringBuffer::reset() {
    parts_.clear();
    head_ = 0;
    length_ = 0;
    return *this;
}

void StringBuffer::put_one(std::string_view s) {
    if (s.empty()) return;
    parts_.emplace_back(s);
    length_ += s.size();
}

StringBuffer& StringBuffer::putf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list copy;
    va_copy(copy, ap);
    // The first pass only measures and uses up the copy, which leaves ap fresh for the second. A
    // result of 0 or an error adds nothing.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n > 0) {
        std::string s(static_cast<std::size_t>(n), '\0');
        std::vsnprintf(s.data(), s.size() + 1, format, ap);
        put_one(s);
    }
    va_end(ap);
    return *this;
}

StringBuffer& StringBuffer::set(std::string_view text) {
    reset();
    for (std::size_t i = 0; i < text.size(); i += part_size) put_one(text.substr(i, part_size));
    return *this;
}

std::string StringBuffer::get() {
    std::string out;
    out.reserve(length_);
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        std::string_view p = parts_[i];
        if (i == 0) p.remove_prefix(head_);
        out += p;
    }
    reset();
    return out;
}

std::string StringBuffer::get(std::size_t count) {
    std::string out;
    if (count == 0 || length_ == 0) return out;
    out.reserve(count < length_ ? count : length_);
    // With parts "abc" and "defg", a count of 5 takes and drops "abc", then takes "de" and leaves
    // head_ at 2 and length_ at 2.
    while (count > 0 && !parts_.empty()) {
        std::string_view first = parts_.front();
        first.remove_prefix(head_);
        if (first.size() <= count) {
            out += first;
            count -= first.size();
            length_ -= first.size();
            parts_.pop_front();
            head_ = 0;
        } else {
            out += first.substr(0, count);
            head_ += count;
            length_ -= count;
            count = 0;
        }
    }
    return out;
}

std::vector<std::string> StringBuffer::get(std::initializer_list<std::size_t> counts) {
    std::vector<std::string> out;
    out.reserve(counts.size());
    for (std::size_t c : counts) out.push_back(get(c));
    return out;
}

}  // namespace qv::string_buffer_compat
