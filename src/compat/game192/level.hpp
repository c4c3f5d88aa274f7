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
#include <unordered_map>

#include "platform/value.hpp"

namespace qv::compat::game192::level {

using platform::Value;

// A number as the interpreter coerces one: a number, or a text that reads as a number.
std::optional<double> coerce(const Value& v);

// Numbers read by key, kept until the key's value changes (the game reads the same level and
// style values many times a tick).
struct StringHash {
    using is_transparent = void;
    // The keys are a few dozen names: length and three letters tell them apart well enough, at a
    // fraction of a full hash's cost.
    std::size_t operator()(std::string_view s) const {
        if (s.empty()) return 0;
        return s.size() ^ (std::size_t(static_cast<unsigned char>(s[0])) << 8) ^
               (std::size_t(static_cast<unsigned char>(s[s.size() / 2])) << 16) ^
               (std::size_t(static_cast<unsigned char>(s.back())) << 24);
    }
};
using NumberCache = std::unordered_map<std::string, double, StringHash, std::equal_to<>>;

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
