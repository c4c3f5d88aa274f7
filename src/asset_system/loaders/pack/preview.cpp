/*
 * Computes a still picture of every level of a pack without running its scripts. The loader takes
 * the pack's information, levels and styles from the index, finds each level's side count and
 * rotation in the level itself (1.92) or by searching its script text, and reads the colours from
 * the version's style module. A module holds one current style, so for each level it must be
 * selected, then computed, then read, in that order. The 1.92 and 2.0 modules sit in a table
 * guarded by a mutex; the 2.1 module works on a style of its own.
 */
#include "asset_system/loaders/pack/preview.hpp"

#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>

#include "asset_system/index.hpp"
#include "compat/game21/style.hpp"
#include "compat/game21/style_data.hpp"
#include "context.hpp"
#include "log.hpp"
#include "platform/filesystem.hpp"

namespace qv::asset_system::loaders::pack::preview {

namespace fs = platform::fs;
namespace style21 = ::qv::compat::game21::style;
namespace style_data = ::qv::compat::game21::style_data;

namespace {

// Past this a polygon reads as a circle; a script asking for more must not make the index
// thread build a panel list of that length.
constexpr double max_sides = 10000;

// Guards the table of modules, which the two setters write and `module_of` reads.
std::mutex modules_mutex;
std::map<int, StyleModule>& legacy_modules() {
    static std::map<int, StyleModule> m;
    return m;
}

// The index thread's own 2.1 style, apart from any game's.
struct PreviewStyle21 {
    style21::Style style;
};

// The functions hold no state: each looks up the current context's style when it is called, so
// copies of the module all act on the same style.
StyleModule style_module21() {
    return {
        [](const Value& style) {
            auto& s = qv::local<PreviewStyle21>().style;
            if (style.is_table()) {
                s.select(std::make_shared<const style_data::StyleData>(style_data::from_value(style)), true);
            } else {
                s.select(nullptr, true);
            }
        },
        [] { qv::local<PreviewStyle21>().style.compute_colors(); },
        [] { return qv::local<PreviewStyle21>().style.get_main_color(); },
        [](int j) { return qv::local<PreviewStyle21>().style.get_color(j - 1); },
        [] { return qv::local<PreviewStyle21>().style.get_cap_color_result(); },
    };
}

// Returns a copy made under the lock, so the caller can use the module without holding the mutex
// and a later registration does not change it halfway through a pack. An entry without a `select`
// function counts as absent.
StyleModule module_of(int version) {
    if (version == 21) return style_module21();
    std::lock_guard lock(modules_mutex);
    auto it = legacy_modules().find(version);
    if (it == legacy_modules().end() || !it->second.select) {
        throw std::runtime_error("the " + std::string(version == 192 ? "1.92" : "2.0") + " style module is not available");
    }
    return it->second;
}

Value color_value(const Color& c) {
    platform::Table t;
    t.array.reserve(4);
    for (double x : c) t.array.emplace_back(x);
    return Value(std::move(t));
}

// Reads at most four numbers; a missing or non-numeric component becomes 0, and further elements
// are ignored.
Color color_from(const Value& v) {
    Color c{0, 0, 0, 0};
    if (!v.is_table()) return c;
    for (std::size_t i = 0; i < 4 && i < v.as_table().array.size(); ++i) {
        const Value& x = v.as_table().array[i];
        c[i] = x.is_number() ? x.as_number() : 0;
    }
    return c;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The capture of every stretch "function", white space, "onInit", the shortest run up to
// `call` (a name and "("), the shortest run up to ")" and the shortest run up to "end", found left to right
// without overlap. Only first occurrences are searched for: when one of them is missing after a
// start, it is missing after every later start too, so the scan ends there.
template <class Visit>
void scan_calls(std::string_view text, std::string_view call, Visit visit) {
    constexpr std::string_view keyword = "function", callback = "onInit";
    std::size_t pos = 0;
    for (;;) {
        std::size_t start = text.find(keyword, pos);
        if (start == std::string_view::npos) return;
        std::size_t name = start + keyword.size();
        while (name < text.size() && is_space(text[name])) ++name;
        // `name` is at most the text's length, which `compare` accepts; a stretch shorter than the
        // callback's name just compares unequal.
        if (text.compare(name, callback.size(), callback) != 0) {
            pos = start + 1;
            continue;
        }
        // `call` includes its opening bracket, so in "function onInit() l_setSides(5)
        // l_setSides(6) end" the capture is "5": the first call is taken, and the scan then
        // resumes behind "end", past the second.
        std::size_t open = text.find(call, name + callback.size());
        if (open == std::string_view::npos) return;
        std::size_t from = open + call.size();
        std::size_t close = text.find(')', from);
        if (close == std::string_view::npos) return;
        std::size_t end = text.find("end", close + 1);
        if (end == std::string_view::npos) return;
        visit(text.substr(from, close - from));
        pos = end + 3;
    }
}

// Tells whether a script path from a level file may be appended to the pack's folder. It splits at
// both kinds of slash and refuses any component that is exactly "..", so "Scripts/../a.lua" fails
// while "Scripts/a..b.lua" passes. Empty paths, a leading "/" and embedded zero characters are
// refused as well.
bool confined_to_pack(const std::string& relative) {
    if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string::npos) return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = relative.find_first_of("/\\", start);
        if (relative.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// Sides and rotation of one level before the style is applied.
void read_level_values(double version, const Value& info, const Value& level, double& sides, double& rotation) {
    // A 1.92 level carries both values itself; one that is not a number leaves the caller's
    // default in place.
    if (version == 192) {
        if (const Value& s = level.get(Value("sides")); s.is_number()) sides = s.as_number();
        if (const Value& r = level.get(Value("rotation_speed")); r.is_number()) rotation = r.as_number();
        return;
    }
    const Value& lua_file = level.get(Value("lua_file"));
    if (!lua_file.is_string() || !confined_to_pack(lua_file.as_string())) return;
    std::string path = info.get(Value("path")).as_string() + lua_file.as_string();
    // Watched also while missing, so a script that appears later rebuilds the previews.
    index::watch_file(path);
    // A missing or unreadable script is no error: the level keeps the default sides and rotation
    // and still gets a picture.
    std::optional<std::string> text = fs::is_file(path) ? fs::try_read(path) : std::nullopt;
    if (!text) return;
    ScriptValues found = scan_script(*text);
    if (found.sides) sides = *found.sides;
    if (found.rotation) rotation = *found.rotation;
}

// The arguments are the version and the folder name. A version that is not a number becomes 0 and
// so fails the check below with the same error as an unsupported one.
Value preview_data(const std::vector<Value>& a) {
    const Value version_arg = a.size() > 0 ? a[0] : Value();
    const Value folder_arg = a.size() > 1 ? a[1] : Value();
    double version = version_arg.is_number() ? version_arg.as_number() : 0;
    if (version != 192 && version != 20 && version != 21) {
        throw std::runtime_error("pack.compat.preview_data: unsupported game version " + log::to_text(version_arg));
    }
    if (!folder_arg.is_string()) throw std::runtime_error("pack.compat.preview_data needs a pack folder name as text");
    Value result = Value::table();

    Value info = index::local_request("pack.compat.info", {folder_arg, Value(version)});
    Value levels = index::local_request("pack.compat.level_datas", {folder_arg, Value(version)});
    // A pack without information or levels gives an empty table, and the style module is not
    // looked up, so it may be absent in this case.
    if (!info.is_table() || !levels.is_table() || levels.as_table().array.empty()) return result;
    // The styles come keyed by their "id" field, which is what a level's `style_id` is looked up
    // with below.
    Value styles = index::local_request("pack.compat.load_file_list",
                                        {Value("Styles"), Value(".json"), Value("pack.compat.json_file"), Value("id"),
                                         Value(version), folder_arg, Value()});
    StyleModule style = module_of(static_cast<int>(version));

    for (const Value& level : levels.as_table().array) {
        if (!level.is_table()) continue;
        PreviewRecord record;
        // The defaults for a level that sets neither value: a hexagon that stands still.
        double sides = 6, rotation = 0;
        read_level_values(version, info, level, sides, rotation);
        // Written as a negation so that a NaN side count, for which every comparison is false,
        // also becomes 3.
        if (!(sides >= 3)) sides = 3;
        if (sides > max_sides) sides = max_sides;
        record.sides = sides;
        // One unit of rotation is 10/3 of pi radians, or 600 degrees, per second: a speed of 0.5
        // gives about 5.24 radians per second.
        record.rotation_speed = rotation * std::numbers::pi * 10 / 3;

        const Value& style_id = level.get(Value("style_id"));
        const Value& chosen = styles.is_table() && !style_id.is_nil() ? styles.get(style_id) : Value();
        // A style module may complete the record in place; the cached style file stays as read.
        style.select(chosen.is_table() ? chosen.deep_copy() : Value::table());
        style.compute_colors();

        Color main = style.main_color();
        for (int i = 0; i < 4; ++i) record.pivot_color[i] = main[i] / 255;
        // An odd polygon's last panel meets the first, which has the same colour: it is darkened.
        bool odd = std::fmod(sides, 2) == 1;
        // `sides` may have a fraction: 5.5 draws five panels and, its remainder by 2 being 1.5,
        // does not count as odd.
        for (int j = 1; j <= sides; ++j) {
            Color c = style.panel_color(j);
            if (odd && j == sides) {
                // Only red, green and blue are darkened, so 140 becomes 100; alpha stays, as it
                // scales the colour below.
                for (int i = 0; i < 3; ++i) c[i] /= 1.4;
            }
            Color out{0, 0, 0, 1};
            // The alpha is multiplied into the colour and the panel stored opaque: a channel of
            // 200 with alpha 128 gives 200 / 255 * 128 / 255, about 0.39.
            for (int i = 0; i < 3; ++i) out[i] = c[i] / 255 * c[3] / 255;
            record.background_colors.push_back(out);
        }
        Color cap = style.cap_color();
        // Unlike the panels, the cap and the pivot keep their own alpha and are not multiplied by
        // it.
        for (int i = 0; i < 4; ++i) record.cap_color[i] = cap[i] / 255;
        // Records are keyed by level id, so of two levels with the same id the later one remains.
        result.set(level.get(Value("id")), record.to_value());
    }
    return result;
}

}  // namespace

// Writes the plain table that crosses threads; `from_value` reads the same field names, so the two
// must change together.
Value PreviewRecord::to_value() const {
    Value v = Value::table();
    v.set(Value("rotation_speed"), Value(rotation_speed));
    v.set(Value("sides"), Value(sides));
    Value panels = Value::table();
    for (const Color& c : background_colors) panels.as_table().push_back(color_value(c));
    v.set(Value("background_colors"), panels);
    v.set(Value("pivot_color"), color_value(pivot_color));
    v.set(Value("cap_color"), color_value(cap_color));
    return v;
}

// Accepts incomplete input: a missing or mistyped number keeps the record's default, missing
// panels leave the list empty and a missing colour is all zero. The side count is taken as it
// stands, without the limits the loader applies.
PreviewRecord PreviewRecord::from_value(const Value& v) {
    PreviewRecord r;
    if (!v.is_table()) return r;
    if (const Value& x = v.get(Value("rotation_speed")); x.is_number()) r.rotation_speed = x.as_number();
    if (const Value& x = v.get(Value("sides")); x.is_number()) r.sides = x.as_number();
    if (const Value& panels = v.get(Value("background_colors")); panels.is_table()) {
        for (const Value& c : panels.as_table().array) r.background_colors.push_back(color_from(c));
    }
    r.pivot_color = color_from(v.get(Value("pivot_color")));
    r.cap_color = color_from(v.get(Value("cap_color")));
    return r;
}

std::string preview_key(double version, const std::string& folder_name) {
    return "preview_data_" + log::format_number(version) + "_" + folder_name;
}

// Replaces whatever was set before. An empty module is stored too and makes `module_of` throw for
// this version.
void set_style_module(int version, StyleModule module) {
    std::lock_guard lock(modules_mutex);
    legacy_modules()[version] = std::move(module);
}

void set_default_style_module(int version, StyleModule module) {
    std::lock_guard lock(modules_mutex);
    StyleModule& m = legacy_modules()[version];
    // An entry whose `select` is empty counts as unset, including the one the lookup above has
    // just created.
    if (!m.select) m = std::move(module);
}

// Reads one literal, decimal or hexadecimal, with at most one sign: " -0x1F " gives -31. Anything
// else, such as a variable name, "6 + 1" or an empty text, gives no value, so callers can tell it
// from a real 0.
std::optional<double> script_number(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && is_space(text[b])) ++b;
    while (e > b && is_space(text[e - 1])) --e;
    std::string_view s = text.substr(b, e - b);
    bool negative = false;
    // The sign is taken off here because `from_chars` accepts no "+"; a second sign then fails the
    // check of the first character, so "--5" is no number.
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    auto format = std::chars_format::general;
    if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        // `from_chars` expects hexadecimal digits without their "0x" prefix.
        format = std::chars_format::hex;
        s.remove_prefix(2);
    }
    // Words such as "inf" and "nan" are names in the script language, not numbers.
    if (s.empty() || !(std::isxdigit(static_cast<unsigned char>(s[0])) || s[0] == '.')) return std::nullopt;
    // The check above lets the letters a to f through for hexadecimal; a decimal number must start
    // with a digit or a point, so "e5" is turned away here.
    if (format == std::chars_format::general && !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.')) {
        return std::nullopt;
    }
    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, format);
    // The whole text must be used up, or "6, 7" would read as 6.
    if (end != s.data() + s.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too large a literal reads as infinity, too small as zero or a denormal.
        std::string copy(text.substr(b, e - b));
        // `strtod` needs a terminated string, hence the copy. The copy still has its sign, so the
        // absolute value is taken and the sign applied once, at the end.
        value = std::abs(std::strtod(copy.c_str(), nullptr));
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// Scans once for each function, so the order of the two calls in the script does not matter. With
// several matches the last plain number wins: a capture that is not a number, as in l_setSides(n),
// leaves an earlier value alone.
ScriptValues scan_script(std::string_view text) {
    ScriptValues out;
    scan_calls(text, "l_setSides(", [&](std::string_view capture) {
        if (auto n = script_number(capture)) out.sides = n;
    });
    scan_calls(text, "l_setRotationSpeed(", [&](std::string_view capture) {
        if (auto n = script_number(capture)) out.rotation = n;
    });
    return out;
}

void register_loaders() { index::register_loader("pack.compat.preview_data", 2, preview_data); }

}  // namespace qv::asset_system::loaders::pack::preview
