// The program's built-in assets and the example packs: every named built-in file is present and
// of its format, and every example pack parses as strict JSON and refers only to files and
// records that it (or the pack it depends on) has.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Checks the built-in asset files and the example packs on disk, below the folder named by
// QVANE_SOURCE_DIR or, when that is unset or empty, the current one. Built-in files are tested by
// their signature bytes. The packs are parsed once into Pack records, which the tests of the
// ExamplePacks fixture share and only read. Those tests follow each name from a level, event,
// dependency or script to the record or file it stands for. A file that does not parse is reported
// during loading and kept as null or left out, so the other packs are still checked.
fs::path source_dir() {
    const char* dir = std::getenv("QVANE_SOURCE_DIR");
    return dir && *dir ? fs::path(dir) : fs::path(".");
}

// Reads in binary mode so that no byte is translated. A file that can't be opened gives an empty
// string, which then fails the format check or the JSON parse of the caller.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Reads four bytes with the highest first: 00 00 01 00 gives 256. Each char goes through uint8_t
// because a signed char such as 0x89 would otherwise spread its sign over the upper bits. The
// caller must have checked that four bytes exist from that position.
std::uint32_t be32(const std::string& s, size_t at) {
    return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

// What a built-in file must look like to be decoded by the program.
enum class Kind { png, font, ogg_vorbis };

// Empty when the bytes fit the kind; otherwise why not.
std::string format_problem(const std::string& bytes, Kind kind) {
    switch (kind) {
    case Kind::png:
        // 33 bytes are the 8 of the signature plus a whole IHDR chunk: 4 length, 4 type, 13 data
        // and 4 checksum. The size test comes first and keeps the reads up to byte 23 below within
        // the string.
        if (bytes.size() < 33 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return "no PNG signature";
        if (bytes.compare(12, 4, "IHDR") != 0) return "no IHDR chunk first";
        // The chunk's length is at 8 and its type at 12, so width and height follow at 16 and 20.
        if (be32(bytes, 16) == 0 || be32(bytes, 20) == 0) return "zero image size";
        return "";
    case Kind::font: {
        if (bytes.size() < 12) return "too short for a font";
        std::uint32_t tag = be32(bytes, 0);
        // Accepts the TrueType version number 1.0, the tag "true" and the tag "OTTO" of OpenType
        // fonts with CFF outlines. Other headers, font collections among them, are refused.
        if (tag != 0x00010000u && bytes.compare(0, 4, "true") != 0 && bytes.compare(0, 4, "OTTO") != 0)
            return "no TrueType/OpenType header";
        return "";
    }
    case Kind::ogg_vorbis:
        if (bytes.compare(0, 4, "OggS") != 0) return "no Ogg page at the start";
        // A Vorbis identification header starts with the byte 1 and "vorbis". An Ogg file with
        // another codec inside passes the page test above but stops here.
        if (bytes.find("\x01vorbis") == std::string::npos) return "no Vorbis stream";
        return "";
    }
    // Reached only with a value outside the enumerators, since each case returns.
    return "unknown kind";
}

TEST(BuiltinAssets, EveryNamedFileExistsInItsFormat) {
    struct Named {
        const char* path;
        Kind kind;
    };
    const Named named[] = {
        {"assets/image/icon.png", Kind::png},
        {"assets/image/smallCircle.png", Kind::png},
        {"assets/font/imagine.ttf", Kind::font},
        {"assets/font/OpenSquare-Regular.ttf", Kind::font},
        // sounds the games play by name
        {"assets/audio/click.ogg", Kind::ogg_vorbis},
        {"assets/audio/death.ogg", Kind::ogg_vorbis},
        {"assets/audio/error.ogg", Kind::ogg_vorbis},
        {"assets/audio/game_over.ogg", Kind::ogg_vorbis},
        {"assets/audio/go.ogg", Kind::ogg_vorbis},
        {"assets/audio/increment.ogg", Kind::ogg_vorbis},
        {"assets/audio/level_up.ogg", Kind::ogg_vorbis},
        {"assets/audio/restart.ogg", Kind::ogg_vorbis},
        {"assets/audio/select.ogg", Kind::ogg_vorbis},
        {"assets/audio/swap.ogg", Kind::ogg_vorbis},
        {"assets/audio/swap_blip.ogg", Kind::ogg_vorbis},
        // further targets of the legacy sound names
        {"assets/audio/difficulty_mult_down.ogg", Kind::ogg_vorbis},
        {"assets/audio/difficulty_mult_up.ogg", Kind::ogg_vorbis},
        {"assets/audio/quor_vane.ogg", Kind::ogg_vorbis},
        {"assets/audio/personal_best.ogg", Kind::ogg_vorbis},
    };
    for (const auto& n : named) {
        fs::path path = source_dir() / n.path;
        if (!fs::is_regular_file(path)) {
            ADD_FAILURE() << "missing built-in asset " << n.path;
            // Skips the format check, so that a missing file gives one failure and not a second
            // one about its empty content.
            continue;
        }
        std::string problem = format_problem(read_file(path), n.kind);
        EXPECT_EQ(problem, "") << n.path;
    }
    // The fonts come from a free font family; their licence travels with them.
    for (const char* licence : {"assets/font/LICENSE-imagine.txt", "assets/font/LICENSE-OpenSquare-Regular.txt"})
        EXPECT_TRUE(fs::is_regular_file(source_dir() / licence)) << licence;
}

// Only the targets are looked up on disk; the legacy name serves to identify the entry when its
// target is missing.
TEST(BuiltinAssets, LegacySoundNamesResolveToPresentFiles) {
    const std::map<std::string, std::string> legacy = {
        {"beep.ogg", "click.ogg"},
        {"difficultyMultDown.ogg", "difficulty_mult_down.ogg"},
        {"difficultyMultUp.ogg", "difficulty_mult_up.ogg"},
        {"gameOver.ogg", "game_over.ogg"},
        {"levelUp.ogg", "level_up.ogg"},
        {"quorVane.ogg", "quor_vane.ogg"},
        {"personalBest.ogg", "personal_best.ogg"},
        {"swapBlip.ogg", "swap_blip.ogg"},
    };
    for (const auto& [name, target] : legacy)
        EXPECT_TRUE(fs::is_regular_file(source_dir() / "assets/audio" / target)) << name << " -> " << target;
}

// ---------------------------------------------------------------------------------------------
// Example packs

struct Pack {
    // 192, 20 or 21, the number in the name of the folder "packs<version>" the pack was found in.
    int version = 0;
    // The last part of the path. For 1.92 and 2.0 packs it also serves as the pack id in sound
    // names.
    std::string folder;
    fs::path dir;
    // Null when pack.json did not parse; the lookups by text_of and contains then find nothing.
    json info;
    std::map<std::string, json> levels;  // file name -> level record
    std::map<std::string, json> music;   // music id -> record
    std::map<std::string, json> styles;  // style id -> record
    std::map<std::string, json> events;  // event list id -> record (1.92)
    std::string id21;                    // 2.1 pack id with version
};

// Parses a file as strict JSON; records a failure and gives null when it does not parse.
json parse_strict(const fs::path& path) {
    try {
        // The parser's defaults refuse comments and trailing commas, which makes the parse strict.
        return json::parse(read_file(path));
    } catch (const std::exception& e) {
        ADD_FAILURE() << path << " is not valid JSON: " << e.what();
        return nullptr;
    }
}

// Lists the regular files directly in the folder, without going into subfolders. A missing folder
// gives an empty list and no failure, so a caller that needs the files must check for that itself.
std::vector<fs::path> files_ending(const fs::path& dir, const std::string& ending) {
    std::vector<fs::path> out;
    if (!fs::is_directory(dir)) return out;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        // The length test must come first: with a name shorter than the ending the subtraction
        // would wrap round to a huge position.
        if (entry.is_regular_file() && name.size() >= ending.size() &&
            name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
            out.push_back(entry.path());
    }
    // The order of a directory listing is unspecified; sorting makes the reports the same from run
    // to run.
    std::sort(out.begin(), out.end());
    return out;
}

// An absent key, a value that isn't text and a record that is no object all give the empty string,
// so callers need only test for empty.
std::string text_of(const json& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The 2.1 pack id: disambiguator, author and name (and the whole version) joined by "_",
// blanks made "_".
std::string pack_id21(const json& info, bool with_version) {
    // With disambiguator "x", author "a b", name "c" and version 2.7 the result is "x_a_b_c_2", or
    // "x_a_b_c" without the version.
    std::string id = text_of(info, "disambiguator") + "_" + text_of(info, "author") + "_" + text_of(info, "name");
    if (with_version && info.contains("version") && info["version"].is_number()) {
        std::ostringstream v;
        // Rounded down and printed as an integer, so that 2.0 gives "2" and no decimal point gets
        // into the id.
        v << static_cast<long long>(std::floor(info["version"].get<double>()));
        id += "_" + v.str();
    }
    // Runs on the joined id, so blanks inside any of the parts are replaced too.
    std::replace(id.begin(), id.end(), ' ', '_');
    return id;
}

// A level key as written in the file: the legacy 1.92 files use snake case, the later ones
// camel case; both name the same field.
const json* level_field(const json& level, const std::string& snake) {
    // The snake case spelling wins if a level has both. The pointer returned leads into the level
    // itself and is valid only as long as that record is.
    if (auto it = level.find(snake); it != level.end()) return &*it;
    std::string camel;
    for (size_t i = 0; i < snake.size(); ++i) {
        // Drops the underscore and takes the next letter in upper case, stepping over it:
        // "music_id" becomes "musicId". An underscore at the very end has no letter after it and
        // is kept.
        if (snake[i] == '_' && i + 1 < snake.size()) camel += char(std::toupper(snake[++i]));
        else camel += snake[i];
    }
    if (auto it = level.find(camel); it != level.end()) return &*it;
    return nullptr;
}

// Reads packs192, packs20 and packs21 in that order, each sorted by folder. Problems are recorded
// as test failures without stopping, so one bad file doesn't hide those in the packs after it.
std::vector<Pack> load_example_packs() {
    std::vector<Pack> packs;
    for (int version : {192, 20, 21}) {
        fs::path root = source_dir() / "examples" / ("packs" + std::to_string(version));
        if (!fs::is_directory(root)) {
            ADD_FAILURE() << "missing example pack folder " << root;
            continue;
        }
        std::vector<fs::path> dirs;
        for (const auto& entry : fs::directory_iterator(root))
            if (entry.is_directory()) dirs.push_back(entry.path());
        std::sort(dirs.begin(), dirs.end());
        for (const auto& dir : dirs) {
            Pack p;
            p.version = version;
            p.folder = dir.filename().string();
            p.dir = dir;
            p.info = parse_strict(dir / "pack.json");
            for (const auto& f : files_ending(dir / "Levels", ".json")) p.levels[f.filename().string()] = parse_strict(f);
            // Fills a map by the record's own "id" and not by its file name. On a repeated id the
            // failure is recorded and the later file replaces the earlier one.
            auto keyed = [&](const char* sub, std::map<std::string, json>& into) {
                for (const auto& f : files_ending(dir / sub, ".json")) {
                    json record = parse_strict(f);
                    std::string id = text_of(record, "id");
                    // A file that did not parse comes here as null and has no id either, so it is
                    // reported twice and left out of the map.
                    if (id.empty()) {
                        ADD_FAILURE() << f << " has no text id";
                        continue;
                    }
                    EXPECT_FALSE(into.count(id)) << f << " repeats the id " << id;
                    into[id] = record;
                }
            };
            keyed("Music", p.music);
            keyed("Styles", p.styles);
            if (version == 192) keyed("Events", p.events);
            if (version == 21) p.id21 = pack_id21(p.info, true);
            packs.push_back(std::move(p));
        }
    }
    return packs;
}

// Compares without the version, so any version of the pack will do, and the first match is
// returned. The pointer leads into the vector and holds only while that isn't changed.
const Pack* find_pack21(const std::vector<Pack>& packs, const std::string& id_without_version) {
    for (const auto& p : packs)
        if (p.version == 21 && pack_id21(p.info, false) == id_without_version) return &p;
    return nullptr;
}

bool has_file(const Pack& p, const std::string& rel) { return fs::is_regular_file(p.dir / rel); }

// A pack sound named the legacy way: the pack's id, "_" and the file name.
void expect_pack_sound(const std::vector<Pack>& packs, const Pack& from, const std::string& name,
                       const std::string& where) {
    // a game sound of that name is played first
    if (fs::is_regular_file(source_dir() / "assets/audio" / name)) return;
    // Cuts at the last underscore because the id has some of its own: "x_a_c_2_hit.ogg" gives the
    // id "x_a_c_2" and the file "hit.ogg". A pack sound whose file name contains an underscore
    // can't be named this way.
    size_t cut = name.rfind('_');
    // A failed ASSERT leaves only this helper; the calling test goes on with its next reference.
    ASSERT_NE(cut, std::string::npos) << where << ": sound name without pack id: " << name;
    std::string id = name.substr(0, cut), file = name.substr(cut + 1);
    const Pack* owner = nullptr;
    // Only packs of the same version count. For 2.1 the id includes the pack's version number, for
    // the older ones it is the folder name.
    for (const auto& p : packs)
        if (p.version == from.version && (p.version == 21 ? p.id21 : p.folder) == id) owner = &p;
    ASSERT_NE(owner, nullptr) << where << ": no pack with id " << id;
    EXPECT_TRUE(has_file(*owner, "Sounds/" + file)) << where << ": " << name;
}

// Loads the packs once before the first of its tests and frees them after the last. Tests get a
// const reference to the one vector, so pointers to packs and records stay valid throughout a
// test.
class ExamplePacks : public ::testing::Test {
protected:
    static void SetUpTestSuite() { packs_ = new std::vector<Pack>(load_example_packs()); }
    static void TearDownTestSuite() {
        delete packs_;
        packs_ = nullptr;
    }
    static const std::vector<Pack>& packs() { return *packs_; }
    static std::vector<Pack>* packs_;
};
std::vector<Pack>* ExamplePacks::packs_ = nullptr;

TEST_F(ExamplePacks, EveryVersionHasPacksWithLevelsMusicAndStyles) {
    std::map<int, int> per_version;
    for (const auto& p : packs()) {
        // The map creates a missing count as 0, so a version without packs fails the comparisons
        // at the end instead of being passed over.
        ++per_version[p.version];
        EXPECT_TRUE(p.info.is_object()) << p.dir << "/pack.json";
        EXPECT_FALSE(p.levels.empty()) << p.dir << " has no level";
        EXPECT_FALSE(p.music.empty()) << p.dir << " has no music";
        EXPECT_FALSE(p.styles.empty()) << p.dir << " has no style";
        EXPECT_FALSE(files_ending(p.dir / "Sounds", ".ogg").empty()) << p.dir << " has no sound";
        for (const auto& f : files_ending(p.dir / "Sounds", ".ogg"))
            EXPECT_EQ(format_problem(read_file(f), Kind::ogg_vorbis), "") << f;
        if (p.version == 21)
            for (const char* key : {"disambiguator", "author", "name"})
                EXPECT_FALSE(text_of(p.info, key).empty()) << p.dir << "/pack.json lacks " << key;
    }
    EXPECT_GE(per_version[192], 1);
    EXPECT_GE(per_version[20], 1);
    EXPECT_GE(per_version[21], 2);  // one depends on the other
}

// Music, style and script must all be in the level's own pack; a record in a pack it depends on
// does not count.
TEST_F(ExamplePacks, LevelsReferToPresentMusicStylesAndScripts) {
    for (const auto& p : packs()) {
        // Made anew for each pack, so two packs may use the same level id, but two levels of one
        // pack may not.
        std::set<std::string> ids;
        for (const auto& [file, level] : p.levels) {
            std::string where = p.folder + "/Levels/" + file;
            ASSERT_TRUE(level.is_object()) << where;
            std::string id = text_of(level, "id");
            EXPECT_FALSE(id.empty()) << where << " has no id";
            EXPECT_TRUE(ids.insert(id).second) << where << " repeats the level id " << id;
            for (const char* key : {"name", "author", "description"}) {
                const json* v = level_field(level, key);
                EXPECT_TRUE(v && v->is_string()) << where << ": " << key;
            }
            const json* music = level_field(level, "music_id");
            EXPECT_TRUE(music && music->is_string() && p.music.count(music->get<std::string>()))
                << where << ": music id names no music of the pack";
            const json* style = level_field(level, "style_id");
            EXPECT_TRUE(style && style->is_string() && p.styles.count(style->get<std::string>()))
                << where << ": style id names no style of the pack";
            const json* lua = level_field(level, "lua_file");
            // Stops the whole test and not just this level, because the script name is read from
            // the pointer right after.
            ASSERT_TRUE(lua && lua->is_string()) << where << ": no script";
            // 1.92 names the script inside "Scripts/", the later versions from the pack folder.
            std::string script = (p.version == 192 ? "Scripts/" : "") + lua->get<std::string>();
            EXPECT_TRUE(has_file(p, script)) << where << ": script " << script << " is missing";
            // The field has two names, each in snake or camel case, so four spellings are found,
            // "difficultyMultipliers" among them. A level with none passes; if the field is there
            // it must be an array of numbers above 0.
            const json* mults = level_field(level, "difficulty_mults");
            if (!mults) mults = level_field(level, "difficulty_multipliers");
            if (mults) {
                ASSERT_TRUE(mults->is_array()) << where;
                for (const auto& m : *mults) EXPECT_TRUE(m.is_number() && m.get<double>() > 0) << where << ": " << m;
            }
        }
    }
}

TEST_F(ExamplePacks, MusicRecordsHaveTheirSoundFile) {
    for (const auto& p : packs())
        for (const auto& [id, record] : p.music) {
            // The sound is found by the record's id, not by a field: the id "m" needs
            // "Music/m.ogg".
            std::string file = "Music/" + id + ".ogg";
            ASSERT_TRUE(has_file(p, file)) << p.folder << ": " << file;
            EXPECT_EQ(format_problem(read_file(p.dir / file), Kind::ogg_vorbis), "") << p.folder << "/" << file;
            // contains has to come first, because reading a missing key of a const json object
            // with [] is undefined. An empty array of segments passes.
            ASSERT_TRUE(record.contains("segments") && record["segments"].is_array()) << p.folder << ": " << id;
            for (const auto& segment : record["segments"])
                EXPECT_TRUE(segment.is_object() && segment.contains("time") && segment["time"].is_number())
                    << p.folder << ": " << id << " segment " << segment;
        }
}

TEST_F(ExamplePacks, EventsReferToPresentRecords) {
    for (const auto& p : packs()) {
        if (p.version != 192) continue;
        // Gathers the event lists of levels and of event files under a name for messages, so that
        // one loop checks both. The pointers lead into the shared packs, and nothing is copied.
        std::vector<std::pair<std::string, const json*>> lists;
        for (const auto& [file, level] : p.levels)
            if (level.contains("events")) lists.emplace_back("Levels/" + file, &level["events"]);
        for (const auto& [id, record] : p.events) {
            EXPECT_TRUE(record.contains("events")) << p.folder << ": event list " << id;
            // Tested again although the line above has reported it, because a failed EXPECT goes
            // on and the key must exist before it is read.
            if (record.contains("events")) lists.emplace_back("Events/" + id, &record["events"]);
        }
        std::set<std::string> level_ids;
        for (const auto& [file, level] : p.levels) level_ids.insert(text_of(level, "id"));
        for (const auto& [where_file, list] : lists) {
            ASSERT_TRUE(list->is_array()) << where_file;
            for (const auto& event : *list) {
                std::string where = p.folder + "/" + where_file + " " + event.dump();
                std::string type = text_of(event, "type"), id = text_of(event, "id");
                EXPECT_FALSE(type.empty()) << where;
                // Event types not named in this chain are only required to have a type; their
                // other fields go unchecked.
                if (type == "event_exec" || type == "event_enqueue") EXPECT_TRUE(p.events.count(id)) << where;
                if (type == "style_set") EXPECT_TRUE(p.styles.count(id)) << where;
                // rfind with position 0 can match only at the start, so this takes each type that
                // begins with "music_set".
                if (type.rfind("music_set", 0) == 0) EXPECT_TRUE(p.music.count(id)) << where;
                if (type == "play_sound") expect_pack_sound(packs(), p, id, where);
                if (type == "script_exec") EXPECT_TRUE(has_file(p, "Scripts/" + text_of(event, "value_name"))) << where;
                if (type == "level_change") {
                    // the level id is what follows the second "/"
                    size_t first = id.find('/');
                    // With no "/" at all, first is npos and is passed on as it is; adding 1 would
                    // wrap to 0 and search from the start. For "a/b/c" the id looked up is "c".
                    size_t second = first == std::string::npos ? first : id.find('/', first + 1);
                    ASSERT_NE(second, std::string::npos) << where;
                    // The set holds the level ids of this pack alone, so a change to a level of
                    // another pack fails.
                    EXPECT_TRUE(level_ids.count(id.substr(second + 1))) << where;
                }
            }
        }
    }
}

TEST_F(ExamplePacks, DependenciesOfVersion21PacksArePresent) {
    bool some_dependency = false;
    for (const auto& p : packs()) {
        if (p.version != 21 || !p.info.contains("dependencies")) continue;
        ASSERT_TRUE(p.info["dependencies"].is_array()) << p.folder;
        for (const auto& dep : p.info["dependencies"]) {
            for (const char* key : {"disambiguator", "author", "name"})
                EXPECT_FALSE(text_of(dep, key).empty()) << p.folder << ": dependency lacks " << key;
            // Looked up without a version, so a dependency is met by whichever version of the pack
            // is among the examples.
            const Pack* found = find_pack21(packs(), pack_id21(dep, false));
            EXPECT_NE(found, nullptr) << p.folder << ": no example pack " << pack_id21(dep, false);
            // A pack that lists itself does not count, so at least one real link between two packs
            // is needed for the check at the end.
            some_dependency = some_dependency || (found && found != &p);
        }
    }
    EXPECT_TRUE(some_dependency) << "no 2.1 example pack depends on another";
}

// Lua source without its line comments (block comments are not used in the examples), so that
// calls quoted in comments are not taken for calls.
std::string without_comments(const std::string& lua) {
    std::string out;
    // The quote character of the string being read, or 0 outside one. It keeps two dashes inside a
    // string, as in "a--b", from being taken for a comment.
    char quote = 0;
    for (size_t i = 0; i < lua.size(); ++i) {
        char c = lua[i];
        if (quote) {
            // Copies the backslash here and the character after it at the end of the loop, so an
            // escaped quote doesn't end the string. A line break does end it, which keeps an
            // unclosed quote from affecting the lines after it.
            if (c == '\\' && i + 1 < lua.size()) {
                out += c;
                c = lua[++i];
            } else if (c == quote || c == '\n') {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '-' && i + 1 < lua.size() && lua[i + 1] == '-') {
            while (i < lua.size() && lua[i] != '\n') ++i;
            // The position is now on the line break that ended the comment. Putting it into c
            // keeps that break once in the output, and the code on the two lines stays apart.
            c = '\n';
            // The comment ran to the end of the text, so there is no line break to copy.
            if (i >= lua.size()) break;
        }
        out += c;
    }
    return out;
}

// Literal file and record names in the level scripts: each must exist where the call looks.
TEST_F(ExamplePacks, ScriptsReferToPresentFiles) {
    // Group 1 is the function's name, group 2 the run of double-quoted literals that starts its
    // arguments. A call such as f("a", "b", 3) gives "a" and "b"; one that starts with a variable
    // or a single-quoted text isn't matched and so isn't checked.
    const std::regex quoted_call(R"re(\b([A-Za-z_]+)\s*\(\s*((?:"[^"]*"\s*,?\s*)+))re");
    const std::regex quoted(R"re("([^"]*)")re");
    const std::regex pack_path(R"re("Packs/([^/"]+)/([^"]+)")re");
    bool some_shader = false;
    for (const auto& p : packs()) {
        // Finds the pack that a dependency call names. Being listed in pack.json and being present
        // among the examples are checked apart, so either can fail alone; the result is null when
        // the pack is absent.
        auto dependency = [&](const std::vector<std::string>& a, const std::string& where) -> const Pack* {
            // disambiguator, name, author: the id puts the author before the name
            std::string id = a[0] + "_" + a[2] + "_" + a[1];
            std::replace(id.begin(), id.end(), ' ', '_');
            bool listed = false;
            if (p.info.contains("dependencies"))
                for (const auto& dep : p.info["dependencies"]) listed = listed || pack_id21(dep, false) == id;
            EXPECT_TRUE(listed) << where << ": " << id << " is not among the pack's dependencies";
            const Pack* found = find_pack21(packs(), id);
            EXPECT_NE(found, nullptr) << where << ": no pack " << id;
            return found;
        };
        for (const auto& script : files_ending(p.dir / "Scripts", ".lua")) {
            std::string text = without_comments(read_file(script));
            std::string where_file = p.folder + "/Scripts/" + script.filename().string();
            for (auto it = std::sregex_iterator(text.begin(), text.end(), quoted_call); it != std::sregex_iterator(); ++it) {
                std::string fn = (*it)[1];
                // Copied into a named string because the regex iterators below keep referring to
                // the text they search; a temporary would be gone by then.
                std::string args_text = (*it)[2];
                std::vector<std::string> args;
                for (auto a = std::sregex_iterator(args_text.begin(), args_text.end(), quoted); a != std::sregex_iterator(); ++a)
                    args.push_back((*a)[1]);
                // args[0] exists, since quoted_call matches only with at least one literal.
                std::string where = where_file + ": " + fn + "(\"" + args[0] + "\")";
                // The function's name decides which folder or map its first literal is looked up
                // in. Calls of functions not named in this chain are passed over.
                if (fn == "execScript" || fn == "u_execScript") {
                    EXPECT_TRUE(has_file(p, "Scripts/" + args[0])) << where;
                } else if (fn == "playSound" || fn == "u_playSound" || fn == "a_playSound") {
                    expect_pack_sound(packs(), p, args[0], where);
                } else if (fn == "execEvent" || fn == "enqueueEvent") {
                    EXPECT_TRUE(p.events.count(args[0])) << where;
                } else if (fn == "a_playPackSound" || fn.rfind("a_override", 0) == 0) {
                    EXPECT_TRUE(has_file(p, "Sounds/" + args[0])) << where;
                } else if (fn.rfind("a_setMusic", 0) == 0) {
                    EXPECT_TRUE(p.music.count(args[0])) << where;
                } else if (fn == "s_setStyle") {
                    EXPECT_TRUE(p.styles.count(args[0])) << where;
                } else if (fn == "shdr_getShaderId") {
                    some_shader = true;
                    EXPECT_TRUE(has_file(p, "Shaders/" + args[0])) << where;
                } else if (fn == "u_execDependencyScript" || fn == "shdr_getDependencyShaderId") {
                    // Three literals name the pack and the fourth the file. If one of them isn't a
                    // plain literal the count differs and the test stops before args[3] is read.
                    ASSERT_EQ(args.size(), 4u) << where;
                    // Only two names get here, so the first letter tells them apart: "u" looks in
                    // Scripts, the other in Shaders.
                    if (const Pack* dep = dependency(args, where))
                        EXPECT_TRUE(has_file(*dep, (fn[0] == 'u' ? "Scripts/" : "Shaders/") + args[3])) << where;
                }
            }
            // Files that 1.92 and 2.0 scripts read through the pack's own folder.
            for (auto it = std::sregex_iterator(text.begin(), text.end(), pack_path); it != std::sregex_iterator(); ++it) {
                // The folder in the path must be the pack's own. The rest is taken from there, so
                // "Packs/p/Scripts/s.lua" in pack p needs "Scripts/s.lua" to exist.
                EXPECT_EQ(std::string((*it)[1]), p.folder) << where_file << ": " << (*it)[0];
                EXPECT_TRUE(has_file(p, (*it)[2])) << where_file << ": " << (*it)[0];
            }
        }
    }
    // Without this the shader branch could go unused in every script and the test would still
    // pass.
    EXPECT_TRUE(some_shader) << "no example level uses a shader of its pack";
}

TEST_F(ExamplePacks, ShadersAreLegacyFragmentShaders) {
    for (const auto& p : packs())
        for (const auto& f : files_ending(p.dir / "Shaders", ".frag")) {
            EXPECT_EQ(p.version, 21) << f << ": only 2.1 packs carry shaders";
            std::string text = read_file(f);
            EXPECT_NE(text.find("void main"), std::string::npos) << f;
            // Either way of writing the colour will do: the built-in gl_FragColor or a declared
            // output at location 0. The search is for the exact text, so other spacing in the
            // layout line isn't recognised.
            EXPECT_TRUE(text.find("gl_FragColor") != std::string::npos ||
                        text.find("layout(location = 0) out vec4") != std::string::npos)
                << f << " writes no output colour";
        }
}

}  // namespace
