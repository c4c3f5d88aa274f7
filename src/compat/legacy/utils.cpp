/*
 * Computes hue colours, finds the real spelling of paths and walks nested tables by a list of
 * keys. The path search goes through the platform's file system one folder at a time, while the
 * table functions work on shared Value tables in memory. Nothing is kept between calls.
 */
#include "compat/legacy/utils.hpp"

#include <cmath>
#include <limits>

#include "platform/filesystem.hpp"

namespace qv::compat::legacy::utils {

using numeric::floored_mod;
using platform::Value;

namespace {
// Folds only a to z, whatever the locale; other bytes, those of UTF-8 letters included, must match
// exactly.
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    }
    return true;
}
}  // namespace

void get_color_from_hue(double hue, std::array<double, 4>& color) {
    const double h = float_round(hue);
    const double i = std::floor(h * 6);
    const double f = h * 6 - i;
    // The hue is cut into six sectors, with `f` the place inside one. For 0.25, h * 6 is 1.5, so
    // the sector is 1 and q is 0.5, which gives 127, 255, 0 after truncation.
    const double q = 1 - f;
    const double t = f;
    const double m = i >= 0 ? floored_mod(i, 6) : -floored_mod(i, 6);
    double r = 0, g = 0, b = 0;
    if (m == 0) { r = 1; g = t; b = 0; }
    else if (m == 1) { r = q; g = 1; b = 0; }
    else if (m == 2) { r = 0; g = 1; b = t; }
    else if (m == 3) { r = 0; g = q; b = 1; }
    else if (m == 4) { r = t; g = 0; b = 1; }
    else if (m == 5) { r = 1; g = 0; b = q; }
    color[0] = std::trunc(r * 255);
    color[1] = std::trunc(g * 255);
    color[2] = std::trunc(b * 255);
    color[3] = 255;
}

std::string get_real_path(const std::string& path) {
    std::string p = path;
    while (!p.empty() && p.back() == ' ') p.pop_back();
    std::string result;
    std::size_t start = 0;
    while (start <= p.size()) {
        std::size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        std::string segment = p.substr(start, end - start);
        start = end + 1;
        // ".." would climb out of the folder (the file system accepts it as a last segment).
        if (segment.empty() || segment == "..") continue;
        // An exact spelling wins before the folder is searched without regard to case. A segment
        // without a match adds nothing, so the next one is looked for in the same folder.
        if (platform::fs::exists(result + segment)) {
            result += segment;
            result += '/';
            continue;
        }
        std::string folder = result.empty() ? std::string() : result.substr(0, result.size() - 1);
        for (const auto& item : platform::fs::list(folder)) {
            if (equal_ignoring_case(item, segment)) {
                result += item;
                result += '/';
                break;
            }
        }
    }
    if (!result.empty()) result.pop_back();
    return result;
}

void insert_path(Value& t, const std::vector<Value>& keys, Value value) {
    if (!t.is_table()) return;
    // Copies of a table Value share the table, so setting entries through `current` changes `t`.
    // Keys a, b with "x" turn an empty table into a = {b = "x"}; a second insert at a, b leaves
    // "x" in place.
    Value current = t;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (keys[k].is_nil()) return;
        const Value& entry = current.get(keys[k]);
        const bool last = k + 1 == keys.size();
        if (entry.is_nil()) {
            if (last) {
                current.set(keys[k], std::move(value));
                return;
            }
            Value folder = Value::table();
            current.set(keys[k], folder);
            current = folder;
            continue;
        }
        if (last || !entry.is_table()) return;
        current = entry;
    }
}

// An empty key list gives `t` itself.
Value lookup_path(const Value& t, const std::vector<Value>& keys) {
    Value current = t;
    for (const auto& key : keys) {
        if (!current.is_table() || key.is_nil()) return Value();
        Value next = current.get(key);
        if (next.is_nil()) return Value();
        current = std::move(next);
    }
    return current;
}

}  // namespace qv::compat::legacy::utils
