/*
 * Answers reads of level values by key, taking an override first, then the level record, then a
 * built-in default, and converting the result by the key's type. Numbers read this way are kept in
 * a small hash table so that repeated reads skip the lookup and conversion. The table has to
 * follow the values: storing an override erases that key's number, and setting a new record
 * empties it.
 */
#include "compat/game192/level.hpp"

#include <cstdlib>

#include "compat/numeric.hpp"

namespace qv::compat::game192::level {

namespace {

enum class Converter { none, real, integer };

Converter converter_of(const std::string& key) {
    static const std::map<std::string, Converter> types = {
        {"speed_multiplier", Converter::real},  {"speed_increment", Converter::real},
        {"rotation_speed", Converter::real},    {"rotation_increment", Converter::real},
        {"delay_multiplier", Converter::real},  {"delay_increment", Converter::real},
        {"fast_spin", Converter::real},         {"sides", Converter::integer},
        {"sides_min", Converter::integer},      {"sides_max", Converter::integer},
        {"increment_time", Converter::real},    {"pulse_min", Converter::real},
        {"pulse_max", Converter::real},         {"pulse_speed", Converter::real},
        {"pulse_speed_r", Converter::real},     {"pulse_delay_max", Converter::real},
        {"pulse_delay_half_max", Converter::real}, {"beatpulse_max", Converter::real},
        {"beatpulse_delay_max", Converter::real}, {"radius_min", Converter::real},
        {"wall_angle_left", Converter::real},   {"wall_angle_right", Converter::real},
        {"wall_skew_left", Converter::real},    {"wall_skew_right", Converter::real},
    };
    auto it = types.find(key);
    // A key outside the table gets no conversion, so `read` hands back its value with the type it
    // was stored with.
    return it == types.end() ? Converter::none : it->second;
}

double default_of(const std::string& key) {
    if (key == "pulse_min") return 75;
    if (key == "pulse_max") return 80;
    if (key == "radius_min") return 72;
    return 0;
}

}  // namespace

// Spaces around the number are allowed but nothing else is: " 0x10 " gives 16, while "12px" and a
// blank text give nothing.
std::optional<double> coerce(const Value& v) {
    if (v.is_number()) return v.as_number();
    if (v.is_string()) {
        const std::string& s = v.as_string();
        const char* b = s.c_str();
        while (*b == ' ' || *b == '\t' || *b == '\n' || *b == '\r' || *b == '\f' || *b == '\v') ++b;
        if (*b == '\0') return std::nullopt;
        char* end = nullptr;
        const double d = (b[0] == '0' && (b[1] == 'x' || b[1] == 'X')) ? double(std::strtoull(b, &end, 16))
                                                                       : std::strtod(b, &end);
        while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r' || *end == '\f' || *end == '\v') ++end;
        // `end == b` means that no digit was read; anything but the terminator at `end` means text
        // follows the number.
        if (end != b && *end == '\0') return d;
    }
    return std::nullopt;
}

void NumberCache::put(std::string_view key, double value) {
    // Emptying at 48 of the 64 slots keeps some slots that were never taken, so the search below
    // always meets a free one and `free` is not null after it.
    if (taken_ >= most) clear();
    Slot* free = nullptr;
    for (std::size_t i = hash(key) % size, n = 0; n < size; i = (i + 1) % size, ++n) {
        Slot& slot = slots_[i];
        if (slot.used && slot.key == key) {
            slot.value = value;
            return;
        }
        // The first reusable slot is only remembered, since the key may still lie beyond an erased
        // one; writing at once could leave the same key in two slots.
        if (!slot.used && !free) free = &slot;
        if (!slot.used && !slot.erased) break;
    }
    // An erased slot was already counted when it was first taken.
    if (!free->erased) ++taken_;
    free->key.assign(key);
    free->value = value;
    free->used = true;
    free->erased = false;
}

void NumberCache::erase(std::string_view key) {
    for (std::size_t i = hash(key) % size, n = 0; n < size; i = (i + 1) % size, ++n) {
        Slot& slot = slots_[i];
        if (slot.used && slot.key == key) {
            // Marked as erased rather than fresh: a key stored further along after a collision
            // would otherwise no longer be found, as `find` stops at a fresh slot.
            slot.used = false;
            slot.erased = true;
            return;
        }
        if (!slot.used && !slot.erased) return;
    }
}

void NumberCache::clear() {
    if (taken_ == 0) return;
    for (Slot& slot : slots_) slot.used = slot.erased = false;
    taken_ = 0;
}

void Level::set(const Value& record) {
    record_ = record;
    // Overrides and cached numbers belong to the previous record and would hide the new one's
    // values.
    tmp_values_.clear();
    numbers_.clear();
}

Value Level::read(const std::string& key) const {
    Value v;
    auto it = tmp_values_.find(key);
    if (it != tmp_values_.end() && it->second.truthy()) v = it->second;
    else if (record_.is_table() && record_.get(Value(key)).truthy()) v = record_.get(Value(key));
    else v = Value(default_of(key));
    const Converter c = converter_of(key);
    if (c == Converter::none) return v;
    // A value that is no number (a script stored text or true) reads as the key's default.
    const double d = coerce(v).value_or(default_of(key));
    // A stored 0.1 reads back as about 0.10000000149 for a real key; an integer key stored as 4.5
    // reads as 4.
    return Value(c == Converter::real ? numeric::float_round(d) : numeric::round_to_even(d));
}

double Level::read_number(std::string_view key) const {
    const std::string k(key);
    // Coerced again because a key without a converter may come back as text. A default is cached
    // like any other number.
    const double d = coerce(read(k)).value_or(default_of(k));
    numbers_.put(k, d);
    return d;
}

void Level::set_value(const std::string& key, Value v) {
    // Without this, `number` would go on returning the number cached for the old value.
    numbers_.erase(key);
    tmp_values_[key] = std::move(v);
}

// A false in the record is returned as it is, whereas `read` would replace it with the default.
Value Level::get_value(const std::string& key) const {
    auto it = tmp_values_.find(key);
    if (it != tmp_values_.end() && it->second.truthy()) return it->second;
    if (record_.is_table()) return record_.get(Value(key));
    return {};
}

}  // namespace qv::compat::game192::level
