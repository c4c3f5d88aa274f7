// The level values of a running 1.92 level: the level record read through overrides that the
// script and the game store for the rest of the run. The legacy game kept these in 32-bit
// floats and integers, so every read converts again (real keys rounded to 32 bits, integer
// keys rounded half to even); a value stored by the game keeps full precision until its next
// read.
#pragma once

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
    const double* find(std::string_view key) const;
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
    static std::size_t hash(std::string_view key);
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
    double number(std::string_view key) const;
    void set_value(const std::string& key, Value v);
    // The override unless none or false, else the record's value; no default, no conversion.
    Value get_value(const std::string& key) const;

    const Value& record() const { return record_; }
    const std::map<std::string, Value>& overrides() const { return tmp_values_; }

private:
    Value record_;
    std::map<std::string, Value> tmp_values_;
    mutable NumberCache numbers_;
};

}  // namespace qv::compat::game192::level
