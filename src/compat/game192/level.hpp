// The level values of a running 1.92 level: the level record read through overrides that the
// script and the game store for the rest of the run. The legacy game kept these in 32-bit
// floats and integers, so every read converts again (real keys rounded to 32 bits, integer
// keys rounded half to even); a value stored by the game keeps full precision until its next
// read.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.hpp"

namespace qv::compat::game192::level {

using platform::Value;

// A number as the interpreter coerces one: a number, or a text that reads as a number.
std::optional<double> coerce(const Value& v);

// Numbers read by key, kept until the key's value changes (the game reads the same level and
// style values many times a tick). A small open table: the game reads a few dozen keys; past
// that it starts again empty, which only means reading the values again.
class NumberCache {
public:
    // In the header: the game reads keys written out, whose hash and comparison then fold into
    // a few instructions at each read.
    const double* find(std::string_view key) const {
        for (std::size_t i = hash(key) % size, n = 0; n < size; i = (i + 1) % size, ++n) {
            const Slot& slot = slots_[i];
            if (slot.used && slot.key.size() == key.size() && same_text(slot.key.data(), key.data(), key.size()))
                return &slot.value;
            if (!slot.used && !slot.erased) return nullptr;
        }
        return nullptr;
    }
    void put(std::string_view key, double value);
    void erase(std::string_view key);
    void clear();

private:
    struct Slot {
        std::string key;
        double value = 0;
        bool used = false;
        bool erased = false;  // keeps the probe going past a removed key
    };
    static constexpr std::size_t size = 64, most = 48;
    // Length and three letters tell the game's keys apart well enough, at a fraction of a full
    // hash's cost.
    static std::size_t hash(std::string_view s) {
        if (s.empty()) return 0;
        return s.size() ^ (std::size_t(static_cast<unsigned char>(s[0])) << 1) ^
               (std::size_t(static_cast<unsigned char>(s[s.size() / 2])) << 2) ^
               (std::size_t(static_cast<unsigned char>(s.back())) << 3);
    }
    // Equal texts of length `n`, a word at a time (a library call costs more than the comparison).
    static bool same_text(const char* a, const char* b, std::size_t n) {
        if (n < 8) {
            for (std::size_t i = 0; i < n; ++i) {
                if (a[i] != b[i]) return false;
            }
            return true;
        }
        std::uint64_t x = 0, y = 0;
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x != y) return false;
        }
        std::memcpy(&x, a + n - 8, 8);  // the last word, overlapping the one before
        std::memcpy(&y, b + n - 8, 8);
        return x == y;
    }
    std::vector<Slot> slots_ = std::vector<Slot>(size);
    std::size_t taken_ = 0;  // used or erased
};

class Level {
public:
    // Makes `record` the level and drops every override.
    void set(const Value& record);
    // The read rule: an override unless none or false, else the record's value unless none or
    // false, else the default (pulse_min 75, pulse_max 80, radius_min 72), else 0; converted by
    // the key's converter.
    Value read(const std::string& key) const;
    // `read` as a number: a value that is no number (after coercion) reads as the key's default.
    double number(std::string_view key) const {
        if (const double* known = numbers_.find(key)) return *known;
        return read_number(key);
    }
    void set_value(const std::string& key, Value v);
    // The override unless none or false, else the record's value; no default, no conversion.
    Value get_value(const std::string& key) const;

    const Value& record() const { return record_; }
    const std::map<std::string, Value>& overrides() const { return tmp_values_; }

private:
    double read_number(std::string_view key) const;

    Value record_;
    std::map<std::string, Value> tmp_values_;
    mutable NumberCache numbers_;
};

}  // namespace qv::compat::game192::level
