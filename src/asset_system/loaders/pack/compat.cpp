/*
 * Loads packs of several game versions from disk into value tables, through index loaders that
 * request one another by name. A pack's pack.json and level files are read first and joined into a
 * preloaded pack; full_load then adds music, styles and sounds and, depending on the version,
 * shaders, events and dependencies. Files go through text_file and json_file, and loaders that
 * change a parse work on a copy, since the parse is shared. A pack that cannot be preloaded
 * becomes nil, which the loaders above it hand on, while full_load throws. Shaders are translated
 * here but compiled on the main thread.
 */
#include "asset_system/loaders/pack/compat.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "args.hpp"
#include "asset_system/index.hpp"
#include "asset_system/loaders/utils.hpp"
#include "compat/json_parser.hpp"
#include "compat/legacy/virtual_filesystem.hpp"
#include "context.hpp"
#include "log.hpp"
#include "platform/channel.hpp"
#include "platform/filesystem.hpp"
#include "platform/sound_decoder.hpp"

namespace qv::asset_system::loaders::pack::compat {

namespace fs = platform::fs;
namespace vfs = ::qv::compat::legacy::virtual_filesystem;
namespace shader_compat = ::qv::compat::game21::shader_compat;
namespace style_data = ::qv::compat::game21::style_data;
using platform::Table;
using Args = std::vector<Value>;
using ::qv::compat::pack_data::as_number;
using ::qv::compat::pack_data::as_text;
using ::qv::compat::pack_data::set_default;

namespace {

const log::Logger& logger() {
    static const log::Logger l("asset_system.loaders.pack.compat");
    return l;
}

// An argument past the end reads as nil, so a loader can be requested with fewer arguments than it
// looks at. The result refers into the argument list or to the static nil and must not outlive the
// list.
const Value& arg(const Args& a, std::size_t i) {
    static const Value nil;
    return i < a.size() ? a[i] : nil;
}

// Numbers are accepted as well as text, so a pack folder or id that arrives as the number 123 is
// used as "123". Anything else throws, as it points to a wrong request rather than to a bad pack.
std::string text_arg(const Args& a, std::size_t i, const char* loader, const char* what) {
    const Value& v = arg(a, i);
    if (v.is_string()) return v.as_string();
    if (v.is_number()) return log::format_number(v.as_number());
    throw Error(std::string("loader '") + loader + "' needs " + what + " as text");
}

// Unlike text_arg this converts nothing: the text "21" is refused as a version.
double number_arg(const Args& a, std::size_t i, const char* loader, const char* what) {
    const Value& v = arg(a, i);
    if (!v.is_number()) throw Error(std::string("loader '") + loader + "' needs " + what + " as a number");
    return v.as_number();
}

// The size test has to come first, because the unsigned subtraction would wrap around for a name
// shorter than the ending.
bool ends_with(const std::string& s, const std::string& ending) {
    return s.size() >= ending.size() && s.compare(s.size() - ending.size(), ending.size(), ending) == 0;
}

// Runs another loader through the index. The value that comes back may be shared with other
// requesters, so a loader that wants to change it takes a deep copy first, as parsed_copy does.
Value request(const char* loader, Args arguments) { return index::local_request(loader, std::move(arguments)); }

// Why a file found in a pack is not read, nothing when it is. Text files are read whole, so
// they have a size limit; sounds are decoded as they stream.
std::optional<std::string> unreadable(const std::string& path, bool text) {
    auto i = fs::info(path);
    if (!i) return std::nullopt;  // gone since the listing: the loader says so
    if (i->type != fs::FileType::file) return std::string("it is not a regular file");
    // Only text is measured. The shift by 20 turns the byte limit into MiB for the message.
    if (text && i->size > fs::text_file_limit) {
        return "it is larger than " + std::to_string(fs::text_file_limit >> 20) + " MiB";
    }
    return std::nullopt;
}

bool is_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        // n is the number of continuation bytes the lead byte announces, and 4 marks a byte that
        // cannot start a character. For example 0xC3 gives 0xC3 >> 5 == 0x6, so n is 1 and one
        // byte of the form 10xxxxxx must follow; a stray 0x80 matches no pattern and gives 4.
        std::size_t n = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xe ? 2 : (c >> 3) == 0x1e ? 3 : 4;
        // The second test refuses a character cut off by the end of the text, and so keeps the
        // loop below from reading past it.
        if (n == 4 || s.size() - i <= n) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        }
        i += n + 1;
    }
    return true;
}

// For these two versions the persistent data is laid over the pack's files; for any other version
// iterate_files does not request it.
bool uses_overlay(double version) { return version == 192 || version == 20; }

// ---------------------------------------------------------------------------------------------
// file iteration

using Visit = std::function<void(const std::string& file_name, const Value& result)>;

// Visits the files of a pack's sub-folder that end in `ending` with `loader`: the pack's own
// files in listing order, except those the persistent overlay replaces, then the overlay's.
void iterate_files(const Value& info, const std::string& sub_folder, const std::string& ending, const std::string& loader,
                   const Visit& visit) {
    // These three fields are read without a type check. That holds because the info loader sets
    // them itself, after parsing, whatever pack.json contains. The path has to end in a slash, as
    // the sub-folder is appended directly.
    const std::string& path = info.get(Value("path")).as_string();
    const std::string& folder = info.get(Value("folder_name")).as_string();
    double version = info.get(Value("game_version")).as_number();
    std::string dir = path + sub_folder;
    index::watch_file(dir);
    if (fs::is_refused_link(dir)) {
        logger()("Skipping the folder '" + dir + "': it is a symbolic link, which is not followed");
    }
    std::vector<std::string> names = fs::list(dir);

    // Maps file name to contents. Being a sorted map, it also fixes the order in which overlay
    // files are visited: by name, not by listing.
    std::map<std::string, std::string> overlay;
    if (uses_overlay(version)) {
        Value folder_overlay = request("pack.compat.virtual_folder", {Value(folder)});
        const Value& entry = folder_overlay.is_table() ? folder_overlay.get(Value(sub_folder)) : folder_overlay;
        if (entry.is_table()) {
            for (const auto& [k, v] : entry.as_table().hash) {
                if (!k.is_string() || !v.is_string()) continue;  // deeper folders
                // Sounds are dropped before they enter the overlay map, so the pack's own sound of
                // the same name is not treated as replaced and still loads.
                if (loader == "pack.compat.sound_data") {
                    logger()("Skipping '" + sub_folder + "/" + k.as_string() + "' of the persistent data of '" + folder +
                             "': loading sounds from virtual filesystem is not supported.");
                    continue;
                }
                overlay.emplace(k.as_string(), v.as_string());
            }
        }
    }

    const bool text = loader != "pack.compat.sound_data";
    for (const auto& name : names) {
        // A file whose name is in the overlay is passed over here and visited once, with the
        // overlay's contents, in the loop below.
        if (overlay.count(name) || !ends_with(name, ending)) continue;
        std::string file = dir + "/" + name;
        // A FIFO would block the index for good, a huge entry of an archive fill the memory.
        if (auto why = unreadable(file, text)) {
            logger()("Skipping '" + file + "': " + *why);
            continue;
        }
        // Every file loader gets the same five arguments: path or contents, whether the first is
        // contents, file name, version and folder. Loaders that need fewer ignore the rest, so a
        // change of order here affects them all.
        visit(name, request(loader.c_str(), {Value(file), Value(false), Value(name), Value(version), Value(folder)}));
    }
    for (const auto& [name, contents] : overlay) {
        if (!ends_with(name, ending)) continue;
        // The same request with the contents in place of the path and the flag set to true, which
        // tells text_file to touch no disk.
        visit(name, request(loader.c_str(), {Value(contents), Value(true), Value(name), Value(version), Value(folder)}));
    }
}

// ---------------------------------------------------------------------------------------------
// loaders

Value text_file(const Args& a) {
    // With the flag set, the first argument already is the text and is handed back; contents that
    // are no string count as an empty text.
    if (arg(a, 1).truthy()) return arg(a, 0).is_string() ? arg(a, 0) : Value("");
    std::string path = text_arg(a, 0, "pack.compat.text_file", "a path");
    index::watch_file(path);
    try {
        return Value(fs::read_limited(path));
    } catch (const std::exception& e) {
        logger()("Error reading file '" + path + "': " + e.what());
        // A failed read gives an empty text instead of an error, so one bad file does not stop the
        // rest of the pack. json_file then parses the empty text.
        return Value("");
    }
}

Value json_file(const Args& a) {
    Value text = request("pack.compat.text_file", {arg(a, 0), arg(a, 1)});
    Value parsed = ::qv::compat::json_parser::parse(text.is_string() ? text.as_string() : std::string());
    // A file whose parse is nil or false becomes an empty table, and the pack goes on loading with
    // defaults.
    if (!parsed.truthy()) {
        std::string name;
        // For overlay contents the first argument is the whole text, so the log line takes the
        // file name from the third argument instead.
        if (arg(a, 1).truthy()) as_text(arg(a, 2), name);
        else as_text(arg(a, 0), name);
        logger()("got nil result when parsing " + name);
        return Value::table();
    }
    return parsed;
}

// A parsed file that the loader changes: its own copy, never the cached parse.
Value parsed_copy(const Value& poc, const Value& is_content, const Value& file_name) {
    Value v = request("pack.compat.json_file", {poc, is_content, file_name});
    // Always gives a table the caller may write to. A file that holds a bare number or text ends
    // up as an empty table, and its defaults are then filled in.
    return v.is_table() ? v.deep_copy() : Value::table();
}

Value sound_data(const Args& a) {
    // A headless run loads no sounds: the nil is dropped by load_file_list, which leaves the
    // pack's sound list empty.
    if (main_is_headless()) return Value();
    // iterate_files filters out sounds of the overlay beforehand, so this is reached by a direct
    // request with the contents flag set.
    if (arg(a, 1).truthy()) throw Error("loading sounds from virtual filesystem is not supported.");
    std::string path = text_arg(a, 0, "pack.compat.sound_data", "a path");
    index::watch_file(path);
    // A sound that is gone or does not decode costs that sound, not the pack (nor a reload of
    // everything else after the pack's folder was removed).
    try {
        return Value(std::static_pointer_cast<platform::Handle>(platform::sound::decode_file(path)));
    } catch (const std::exception& e) {
        logger()("Error loading sound '" + path + "': " + e.what());
        return Value();
    }
}

// Turns the persistent data published for a pack folder into a table of its files, with
// sub-folders as nested tables. No message, unreadable data or data without this folder gives an
// empty table, which iterate_files treats as no overlay.
Value virtual_folder(const Args& a) {
    std::string folder = text_arg(a, 0, "pack.compat.virtual_folder", "a pack folder name");
    std::string resource = persistent_data_resource(folder);
    // The resource is watched whether or not a message exists yet, so a pack without persistent
    // data still depends on it.
    index::watch(resource);
    std::optional<Value> message = platform::get_channel(resource).peek();
    // The virtual filesystem is shared state. It is emptied before loading so that files left by
    // another user of it do not show up in this pack's dump, and emptied again once the result is
    // taken.
    vfs::clear();
    Value result = Value::table();
    if (message && message->is_string()) {
        try {
            vfs::load_files(vfs::from_json(message->as_string()));
            Value dump = vfs::dump_real_files_recurse();
            const Value& entry = dump.is_table() ? dump.get(Value(folder)) : dump;
            if (entry.is_table()) result = entry;
        } catch (const std::exception& e) {
            logger()("Could not read the persistent data of '" + folder + "': " + e.what());
        }
        vfs::clear();  // the overlay is built; its temporary files are not needed any more
    }
    return result;
}

// A hint for a pack folder without pack.json whose only sub-folder holds one (an archive
// unpacked one level too deep).
std::string deeper_pack_json(const std::string& path) {
    auto names = fs::list(path);
    // A second entry of any kind suppresses the hint. It is given for a folder "a" that holds just
    // "b", where "a/b/pack.json" exists.
    if (names.size() != 1 || !fs::is_directory(path + names[0]) || !fs::is_file(path + names[0] + "/pack.json")) {
        return {};
    }
    return " (there is one in '" + names[0] + "/', a folder too deep)";
}

// Builds a pack's information table. Milder faults are gathered and logged on one line while the
// pack stays usable; an unreadable pack.json or an id that cannot be built returns nil, and the
// pack is left out. A missing pack.json is not fatal: the table starts empty and gets defaults.
Value info(const Args& a) {
    std::string folder = text_arg(a, 0, "pack.compat.info", "a pack folder name");
    double version = number_arg(a, 1, "pack.compat.info", "a version");
    std::string path = pack_path(version, folder);
    std::string file = path + "pack.json";
    index::watch_file(file);
    Value info;
    std::vector<std::string> faults;
    bool said_unparsable = false;  // by the JSON loader, which names the file
    if (!fs::exists(file)) {
        logger()("Invalid pack at " + path + " missing pack.json" + deeper_pack_json(path));
        info = Value::table();
    } else {
        // Checked before the text is requested, since opening a FIFO would block and a huge file
        // would be read whole.
        if (auto why = unreadable(file, true)) return leave_out(path, "its pack.json: " + *why);
        Value text = request("pack.compat.text_file", {Value(file), Value(false)});
        const std::string& bytes = text.is_string() ? text.as_string() : std::string();
        // The text is parsed here a second time because json_file hands back just the value, while
        // the fault report also needs to know whether the parse ran through to the end. The table
        // that is used comes from parsed_copy.
        auto parsed = ::qv::compat::json_parser::parse_detailed(bytes);
        info = parsed_copy(Value(file), Value(false), Value("pack.json"));
        said_unparsable = !parsed.value.truthy();
        if (!said_unparsable) {
            if (!parsed.value.is_table()) faults.push_back("its pack.json holds no object");
            else if (!parsed.value.as_table().array.empty()) faults.push_back("its pack.json holds a list, not an object");
            if (!parsed.ok) faults.push_back("its pack.json breaks off or holds a fault (what comes before it is used)");
        }
        if (!is_utf8(bytes)) faults.push_back("its pack.json is not UTF-8 text");
    }
    // Skipped for a file that did not parse: that has been logged already, and every field would
    // be listed as missing.
    if (version == 21 && fs::exists(file) && !said_unparsable) {
        std::string missing;
        for (const char* key : {"disambiguator", "author", "name"}) {
            if (info.get(Value(key)).is_nil()) missing += std::string(missing.empty() ? "" : ", ") + key;
        }
        if (!missing.empty()) faults.push_back("it names no " + missing + ", so its id is made of defaults");
    }
    if (!faults.empty()) {
        std::string joined;
        for (const auto& f : faults) joined += (joined.empty() ? "" : "; ") + f;
        logger()("Faulty pack at " + path + ": " + joined);
    }
    // Set after parsing so that fields of the same name in pack.json cannot redirect the paths
    // built from them later.
    info.set(Value("game_version"), Value(version));
    info.set(Value("path"), Value(path));
    info.set(Value("folder_name"), Value(folder));
    // The defaults must be in place before the id is built, because build_pack_id21 throws on a
    // missing part. An empty pack.json gives the id
    // "no_disambiguator_unkown_author_unkown_name_0". The spelling of the default texts is thus
    // part of such ids, and changing it would change them.
    if (version == 21) {
        set_default(info, "name", Value("unkown name"));
        set_default(info, "author", Value("unkown author"));
        set_default(info, "description", Value("no description"));
        set_default(info, "version", Value(0));
        set_default(info, "priority", Value(100));
        set_default(info, "disambiguator", Value("no disambiguator"));
        try {
            info.set(Value("id"), Value(build_pack_id21(info, true)));
        } catch (const Error& e) {
            return leave_out(path, e.what());
        }
    } else {
        set_default(info, "name", Value(""));
        // In the other versions the folder name is the id, even if pack.json holds an id of its
        // own.
        info.set(Value("id"), Value(folder));
    }
    return info;
}

// The defaults are written into a private copy, so the shared parse of the level file stays as it
// was read.
Value level_data(const Args& a) {
    Value level = parsed_copy(arg(a, 0), arg(a, 1), arg(a, 2));
    apply_level_defaults(level);
    return level;
}

// Gives a pack's levels in menu order, or nil when the pack is left out. One level with an
// unusable id or priority takes the whole pack out, as it could be neither keyed nor sorted.
Value level_datas(const Args& a) {
    std::string folder = text_arg(a, 0, "pack.compat.level_datas", "a pack folder name");
    double version = number_arg(a, 1, "pack.compat.level_datas", "a version");
    Value info = request("pack.compat.info", {Value(folder), Value(version)});
    if (!info.is_table()) return Value();
    struct Entry {
        double priority;
        std::size_t visit;
        Value level;
    };
    std::vector<Entry> entries;
    std::string fault;
    iterate_files(info, "Levels", ".json", "pack.compat.level_data", [&](const std::string& name, const Value& level) {
        // The first fault is the one reported; levels visited after it are ignored.
        if (!level.is_table() || !fault.empty()) return;
        const Value& id = level.get(Value("id"));
        const Value& priority = level.get(Value("menu_priority"));
        if (!id.is_string() && !id.is_number()) fault = "the level file '" + name + "' has an id that is not text";
        else if (!priority.is_number()) fault = "the level file '" + name + "' has a menu priority that is not a number";
        else entries.push_back({priority.as_number(), entries.size(), level});
    });
    if (!fault.empty()) return leave_out(pack_path(version, folder), fault);
    // Menu order: ascending priority; of equal priorities the level visited later comes first.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) {
        // For levels A, B and C visited in that order with priorities 1, 0 and 1, the result is B,
        // C, A: B has the lowest priority, and C was visited after A.
        if (x.priority != y.priority) return x.priority < y.priority;
        return x.visit > y.visit;
    });
    Value list = Value::table();
    for (auto& e : entries) list.as_table().push_back(e.level);
    return list;
}

// Joins the information and the levels into one table. Either part being nil makes the whole pack
// nil, which is how a pack left out further down disappears here.
Value preload_pack(const Args& a) {
    std::string folder = text_arg(a, 0, "pack.compat.preload_pack", "a pack folder name");
    double version = number_arg(a, 1, "pack.compat.preload_pack", "a version");
    Value info = request("pack.compat.info", {Value(folder), Value(version)});
    Value list = request("pack.compat.level_datas", {Value(folder), Value(version)});
    if (!info.is_table() || !list.is_table()) return Value();
    Value levels = Value::table();
    // The levels are keyed by id, so the menu order is lost in this table; of two levels with the
    // same id the later one in menu order stays.
    for (const Value& level : list.as_table().array) levels.set(level.get(Value("id")), level);
    Value pack = Value::table();
    pack.set(Value("info"), info);
    pack.set(Value("levels"), levels);
    return pack;
}

// Maps ids without the version number to preloaded packs of version 21, since dependencies are
// looked up by such ids. If two packs differ just in their version number they share a key, and
// the one listed later stays. A pack whose id cannot be built is logged and skipped.
Value load_dependency_map21(const Args&) {
    Value packs = request("pack.preload_packs", {Value(21)});
    Value map = Value::table();
    if (!packs.is_table()) return map;
    for (const Value& p : packs.as_table().array) {
        try {
            map.set(Value(build_pack_id21(p.get(Value("info")), false)), p);
        } catch (const Error& e) {
            logger()("Pack at " + log::to_text(p.get(Value("info")).get(Value("path"))) + " has no id: " + e.what());
        }
    }
    return map;
}

// Collects the results of one loader over a sub-folder. The fourth argument chooses the key: nil
// makes a plain list, "filename" uses the file's name with its ending, and any other name is read
// as a field of the result. The seventh, if given, stores just that field of each result.
Value load_file_list(const Args& a) {
    std::string sub_folder = text_arg(a, 0, "pack.compat.load_file_list", "a sub-folder");
    std::string ending = text_arg(a, 1, "pack.compat.load_file_list", "an ending");
    std::string loader = text_arg(a, 2, "pack.compat.load_file_list", "a loader name");
    const Value& list_key = arg(a, 3);
    double version = number_arg(a, 4, "pack.compat.load_file_list", "a version");
    std::string folder = text_arg(a, 5, "pack.compat.load_file_list", "a pack folder name");
    const Value& result_key = arg(a, 6);
    Value info = request("pack.compat.info", {Value(folder), Value(version)});
    if (!info.is_table()) return Value();
    Value out = Value::table();
    iterate_files(info, sub_folder, ending, loader, [&](const std::string& name, const Value& result) {
        // Loaders answer nil for a file they could not use, so it is left out without failing the
        // list.
        if (!result.truthy()) return;
        Value item = result_key.is_nil() ? result : (result.is_table() ? result.get(result_key) : Value());
        if (list_key.is_nil()) {
            out.as_table().push_back(item);
            return;
        }
        Value key;
        if (list_key.is_string() && list_key.as_string() == "filename") key = Value(name);
        else if (result.is_table()) key = result.get(list_key);
        // Neither nil nor NaN can serve as a table key, so such a file is reported and dropped.
        if (key.is_nil() || (key.is_number() && std::isnan(key.as_number()))) {
            logger()("Failed loading " + name);
            return;
        }
        // A later file with the same key replaces an earlier one. Overlay files are visited last
        // and therefore win over a pack file of another name that holds the same id.
        out.set(key, item);
    });
    return out;
}

Value music(const Args& a) {
    std::string folder = text_arg(a, 4, "pack.compat.music", "a pack folder name");
    double version = number_arg(a, 3, "pack.compat.music", "a version");
    request("pack.compat.info", {Value(folder), Value(version)});
    Value m = parsed_copy(arg(a, 0), arg(a, 1), arg(a, 2));
    // The sound's location is found here, never taken from the file.
    m.set(Value("file_path"), Value());
    std::string id;
    // Without a usable id, or in a headless run, file_path stays unset and the rest of the music
    // record is still returned.
    if (!main_is_headless() && as_text(m.get(Value("id")), id)) {
        std::string sound = pack_path(version, folder) + "Music/" + id + ".ogg";
        // Watched before the existence check, so a sound that is absent now is covered too.
        index::watch_file(sound);
        if (fs::exists(sound)) {
            // Streamed later in the main thread, where a FIFO would block the game.
            if (auto why = unreadable(sound, false)) logger()("Skipping '" + sound + "': " + *why);
            else m.set(Value("file_path"), Value(sound));
        }
    }
    Value segments = m.get(Value("segments"));
    if (!segments.is_table()) segments = Value::table();
    // For these versions entries that are no table are dropped and times are rounded down to whole
    // numbers: 12.7 becomes 12, and a time that cannot be read becomes 0. Other versions keep
    // their segments as written.
    if (version == 192 || version == 20) {
        Value cleaned = Value::table();
        for (const Value& s : segments.as_table().array) {
            if (!s.is_table()) continue;
            Value segment = s;
            std::optional<double> t = as_number(segment.get(Value("time")));
            segment.set(Value("time"), Value(t ? std::floor(*t) : 0.0));
            cleaned.as_table().push_back(segment);
        }
        segments = cleaned;
    }
    // After this the field is always a table, empty if the file had none, so users of the music
    // record can loop over it unchecked.
    m.set(Value("segments"), segments);
    return m;
}

// Translates in the index thread, then has the main thread compile the result. A shader that
// cannot be translated is logged and gives nil, which costs that shader and not the pack.
Value shader(const Args& a) {
    if (main_is_headless()) return Value();
    std::string file_name;
    as_text(arg(a, 2), file_name);
    Value text = request("pack.compat.text_file", {arg(a, 0), arg(a, 1)});
    shader_compat::Translation t;
    try {
        t = shader_compat::translate(text.is_string() ? text.as_string() : std::string(), file_name);
    } catch (const shader_compat::Error& e) {
        logger()("Could not translate shader '" + file_name + "': " + e.what());
        return Value();
    }
    // The order of the three values must match what compile_pack_shader reads: new code, code,
    // file name.
    utils::Values r = utils::run_on_main("compile_pack_shader", {Value(t.new_code), Value(t.code), Value(t.filename)});
    return r.empty() ? Value() : r[0];
}

// Returns the whole file rather than its events; full_load picks the "events" field through the
// result key of load_file_list.
Value event_list(const Args& a) {
    Value file = parsed_copy(arg(a, 0), arg(a, 1), arg(a, 2));
    Value events = file.get(Value("events"));
    if (!events.is_nil()) apply_event_defaults(events);
    return file;
}

// The full packs being loaded in this (the index) thread, outermost first, to name a cycle of
// packs that depend on each other before the index refuses it.
struct FullLoadState {
    std::vector<std::string> loading;
};

// Keeps a pack on the loading list for as long as its full_load runs. The destructor also runs
// when a load throws, so a failed pack does not stay listed and cause a false cycle later. It may
// not be copied, as a copy would remove a second entry.
class Loading {
public:
    explicit Loading(std::string key) { local<FullLoadState>().loading.push_back(std::move(key)); }
    ~Loading() { local<FullLoadState>().loading.pop_back(); }
    Loading(const Loading&) = delete;
    Loading& operator=(const Loading&) = delete;
};

// Builds the complete pack from a preloaded one: first its dependencies, then its own assets. A
// missing pack, a missing dependency or a cycle throws, and because dependencies come first this
// happens before the pack's own assets are loaded.
Value full_load(const Args& a) {
    double version = number_arg(a, 0, "pack.compat.full_load", "a version");
    std::string id = text_arg(a, 1, "pack.compat.full_load", "a pack id");
    Value id_map = request("pack.load_id_map", {});
    const Value& by_version = id_map.is_table() ? id_map.get(Value(version)) : id_map;
    Value preloaded = by_version.is_table() ? by_version.get(Value(id)) : Value();
    if (!preloaded.is_table()) throw Error("pack with id '" + id + "' does not exist.");
    // Placed after the existence check and before the dependencies, so that nested loads find this
    // pack on the list.
    Loading guard(full_pack_key(version, id));

    // The preloaded pack's own records (information and levels) are shared, not copied.
    Value pack = Value::table();
    // The fields go into a new table, so the music, styles and other entries added below do not
    // appear in the preloaded pack that other loaders share.
    for (const auto& [k, v] : preloaded.as_table().hash) pack.set(k, v);
    const Value& info = pack.get(Value("info"));
    // Taken as a separate string, as it is used below while pack, which info refers into, gains
    // more fields.
    const std::string folder = info.get(Value("folder_name")).as_string();

    if (version == 21) {
        Value dependencies = Value::table();
        const Value& records = info.get(Value("dependencies"));
        if (records.is_table() && !records.as_table().array.empty()) {
            Value map = request("pack.compat.load_dependency_map21", {});
            for (const Value& record : records.as_table().array) {
                // The version is left out of the id, so a dependency is met by whatever version of
                // that pack is installed.
                std::string dep_id = build_pack_id21(record, false);
                const Value& found = map.is_table() ? map.get(Value(dep_id)) : map;
                if (!found.is_table()) throw Error("pack with id '" + dep_id + "' does not exist.");
                std::string full_id = found.get(Value("info")).get(Value("id")).as_string();
                // A pack that names itself as a dependency is not loaded again; it would otherwise
                // be refused as a cycle.
                if (full_id == id) continue;
                std::string key = full_pack_key(21, full_id);
                const auto& loading = local<FullLoadState>().loading;
                if (std::find(loading.begin(), loading.end(), key) != loading.end()) {
                    // The chain starts at the repeated pack, not at the outermost load. With X, A
                    // and B loading and B depending on A, the message reads A -> B -> A and leaves
                    // out X.
                    std::string chain;
                    bool on = false;
                    for (const auto& k : loading) {
                        if (k == key) on = true;
                        if (on) chain += k.substr(3) + " -> ";
                    }
                    throw Error("Dependency cycle between packs: " + chain + full_id);
                }
                dependencies.set(Value(dep_id), request("pack.compat.full_load", {Value(21), Value(full_id)}));
            }
        }
        // Set even when there are no dependencies, so a pack of version 21 always has this table.
        pack.set(Value("dependencies"), dependencies);
    }

    logger()("Loading '" + id + "' assets");
    auto list = [&](const char* sub, const char* ending, const char* loader, const char* list_key,
                    Value result_key = Value()) {
        return request("pack.compat.load_file_list", {Value(sub), Value(ending), Value(loader), Value(list_key),
                                                       Value(version), Value(folder), std::move(result_key)});
    };
    pack.set(Value("music"), list("Music", ".json", "pack.compat.music", "id"));
    if (version == 21 && !main_is_headless()) {
        pack.set(Value("shaders"), list("Shaders", ".frag", "pack.compat.shader", "filename"));
    }
    // Styles come straight from json_file and are therefore the shared parse, unlike music and
    // events, which are copies.
    pack.set(Value("styles"), list("Styles", ".json", "pack.compat.json_file", "id"));
    if (version == 192) pack.set(Value("events"), list("Events", ".json", "pack.compat.event_list", "id", Value("events")));
    pack.set(Value("sounds"), list("Sounds", ".ogg", "pack.compat.sound_data", "filename"));
    return pack;
}

// Runs on the main thread at the request of the shader loader. A compile without a result is
// passed back as nil, and load_file_list then omits the shader.
utils::Values compile_pack_shader(const utils::Values& a) {
    if (a.size() < 3 || !a[0].is_string() || !a[1].is_string()) throw Error("compile_pack_shader needs the shader's texts");
    std::string name;
    as_text(a[2], name);
    auto compiled = shader_compat::compile(a[0].as_string(), a[1].as_string(), name);
    return {compiled ? shader_to_value(*compiled) : Value()};
}

}  // namespace

// The names given here are the ones used in the requests above, and iterate_files also compares
// against the name of the sound loader, so a renamed loader must be changed in every place. The
// main-thread operation is registered along with them because the shader loader calls it by name.
void register_loaders() {
    utils::register_main_thread_operation("compile_pack_shader", compile_pack_shader);
    index::register_loader("pack.compat.text_file", 2, text_file);
    index::register_loader("pack.compat.json_file", 3, json_file);
    index::register_loader("pack.compat.sound_data", 2, sound_data);
    index::register_loader("pack.compat.virtual_folder", 1, virtual_folder);
    index::register_loader("pack.compat.info", 2, info);
    index::register_loader("pack.compat.level_data", 2, level_data);
    index::register_loader("pack.compat.level_datas", 2, level_datas);
    index::register_loader("pack.compat.preload_pack", 2, preload_pack);
    index::register_loader("pack.compat.load_dependency_map21", 0, load_dependency_map21);
    index::register_loader("pack.compat.load_file_list", 7, load_file_list);
    index::register_loader("pack.compat.music", 5, music);
    index::register_loader("pack.compat.shader", 3, shader);
    index::register_loader("pack.compat.event_list", 3, event_list);
    index::register_loader("pack.compat.full_load", 2, full_load);
}

// The one place that forms this name; virtual_folder uses it both to watch the data and to find
// its channel.
std::string persistent_data_resource(const std::string& pack_id) { return "persistent_data:" + pack_id; }

// The nil is returned as the loader's own result: from info it travels through level_datas and
// preload_pack, each of which answers nil in turn.
Value leave_out(const std::string& path, const std::string& reason) {
    logger()("Leaving out the pack at " + path + ": " + reason);
    return Value();
}

// Joins disambiguator, author and name with underscores and, on request, adds the version rounded
// down. With "x", "me", "my pack" and version 2.9 the id is "x_me_my_pack_2", or "x_me_my_pack"
// without the version. A missing or non-text part throws, whereas a missing version just leaves
// the ending off.
std::string build_pack_id21(const Value& record, bool include_version) {
    if (!record.is_table()) throw Error("the pack record is no record");
    auto part = [&](const char* field) {
        const Value& v = record.get(Value(field));
        std::string s;
        if (!as_text(v, s)) throw Error(std::string("its ") + field + (v.is_nil() ? " is missing" : " is not text"));
        return s;
    };
    std::string id = part("disambiguator") + "_" + part("author") + "_" + part("name");
    if (include_version) {
        const Value& v = record.get(Value("version"));
        if (!v.is_nil()) {
            std::optional<double> n = as_number(v);
            if (!n) throw Error("its version is not a number");
            id += "_" + log::format_number(std::floor(*n));
        }
    }
    // Done last, so that spaces inside any of the parts are replaced as well.
    std::replace(id.begin(), id.end(), ' ', '_');
    return id;
}

bool main_is_headless() { return args::main_headless(); }

}  // namespace qv::asset_system::loaders::pack::compat
