/*
 * Keeps named files for scripts in anonymous temporary files, so that script writes never reach
 * the real ones. open finds or creates an entry; reading an absent path that starts with "Packs"
 * copies the real pack file into the store, and later calls use that copy. Files are shared
 * pointers, so a script and the store can hold the same object and its one position. Each file
 * charges its size and itself to a shared Budget and gives both back on release. set_pack has to
 * come before pack files are read, and the dump and load functions carry the contents between
 * runs.
 */
#include "compat/legacy/virtual_filesystem.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "compat/json_parser.hpp"
#include "compat/legacy/sandbox.hpp"
#include "compat/legacy/utils.hpp"
#include "context.hpp"
#include "json_value.hpp"
#include "log.hpp"
#include "platform/filesystem.hpp"

namespace qv::compat::legacy::virtual_filesystem {

using platform::Value;

namespace {

const log::Logger& logger() {
    static const log::Logger instance("compat.game192.virtual_filesystem");
    return instance;
}

struct State {
    std::map<std::string, FilePtr> files;
    std::string pack_path;
    std::string pack_folder_name;
    std::shared_ptr<Budget> budget = std::make_shared<Budget>(Budget{default_size_limit, 0, default_file_limit, 0});
};

State& state() { return local<State>(); }

// Backslashes become slashes and every "../" goes, again and again, so the path cannot climb.
std::string confine(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    // The search restarts from the front because a removal can join a new match: "....//a" becomes
    // "../a" and then "a".
    for (std::size_t at; (at = path.find("../")) != std::string::npos;) path.erase(at, 3);
    return path;
}

// Catches what confine leaves behind, a last ".." with no slash after it. The whole segment has to
// be two dots, so "..a" passes.
bool has_parent_segment(const std::string& path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

FilePtr new_file(State& s) { return std::make_shared<VirtualFile>(s.budget); }

FilePtr file_with(State& s, std::string_view contents) {
    FilePtr f = new_file(s);
    f->write(contents);
    // Without this the first read would start at the end of what was just written.
    f->rewind();
    return f;
}

void store(State& s, const std::string& path, FilePtr f) {
    auto [it, inserted] = s.files.try_emplace(path, f);
    if (!inserted) {
        // The replaced object lives on with whoever holds it, outside the store.
        it->second = std::move(f);
    }
}

FilePtr read_through(State& s, const std::string& path) {
    // Skips "Packs/", the folder name and the slash after it: with a folder "abc",
    // "Packs/abc/x.lua" loses 10 characters and leaves "x.lua". The rest is joined straight to the
    // pack path, which therefore needs its own final slash.
    const std::size_t skip = 7 + s.pack_folder_name.size();
    std::string rest = path.size() > skip ? path.substr(skip) : std::string();
    std::string real = confine(s.pack_path + rest);
    std::string contents;
    try {
        // A NUL would end the path early in the file system and name another file.
        if (has_parent_segment(real) || real.find('\0') != std::string::npos)
            throw platform::fs::Error("Could not open file " + real + ". Invalid path.");
        contents = platform::fs::read(real);
    } catch (const platform::fs::Error& e) {
        logger()("Error loading file '" + sandbox::escape_control(real) + "': " + sandbox::escape_control(e.what()));
        return nullptr;
    }
    FilePtr f = file_with(s, contents);
    store(s, path, f);
    return f;
}

}  // namespace

// --- VirtualFile ---

VirtualFile::VirtualFile(std::shared_ptr<Budget> budget) : budget_(std::move(budget)) {
    if (budget_->files >= budget_->file_limit)
        throw Error("virtual file store is full (limit " + std::to_string(budget_->file_limit) + " files)");
    file_ = tmpfile::create();
    // Counted last, so a failed creation leaves the count as it was; the destructor does not run
    // for an object whose constructor threw.
    ++budget_->files;
}

VirtualFile::~VirtualFile() { release(); }

// May be called more than once. Other holders of the object stay valid but get "attempt to use a
// closed file" on their next use of the stream.
void VirtualFile::release() {
    if (!file_) return;
    file_.reset();
    if (budget_->files > 0) --budget_->files;
    budget_->used -= std::min(budget_->used, size_);
    size_ = 0;
}

std::FILE* VirtualFile::stream() {
    if (!file_) throw Error("attempt to use a closed file");
    return file_.get();
}

// C streams need a positioning call between reading and writing.
void VirtualFile::before(bool writing) {
    std::FILE* f = stream();
    const Last want = writing ? Last::write : Last::read;
    if (last_ != Last::none && last_ != want) std::fseek(f, 0, SEEK_CUR);
    last_ = want;
    // Drops an end-of-file mark from an earlier read, which could otherwise keep later reads from
    // seeing bytes written since.
    std::clearerr(f);
}

std::optional<std::string> VirtualFile::read_line() {
    before(false);
    std::FILE* f = stream();
    std::string line;
    int c;
    bool any = false;
    while ((c = std::getc(f)) != EOF) {
        any = true;
        if (c == '\n') return line;
        line += static_cast<char>(c);
    }
    // Tells the end of the file from an empty line: "a\n\nb" gives "a", an empty text, "b" and
    // then nothing.
    if (!any) return std::nullopt;
    return line;
}

std::optional<double> VirtualFile::read_number() {
    before(false);
    double d = 0;
    if (std::fscanf(stream(), "%lf", &d) == 1) return d;
    return std::nullopt;
}

std::string VirtualFile::read_all() {
    before(false);
    std::FILE* f = stream();
    std::string out;
    char buf[8192];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return out;
}

std::optional<std::string> VirtualFile::read_chars(std::size_t n) {
    before(false);
    std::FILE* f = stream();
    // A request for zero bytes tests for the end of the file: one byte is read and put back, so
    // the position stays.
    if (n == 0) {
        int c = std::getc(f);
        if (c == EOF) return std::nullopt;
        std::ungetc(c, f);
        return std::string();
    }
    std::string out;
    char buf[8192];
    while (n > 0) {
        std::size_t want = std::min(n, sizeof buf);
        std::size_t got = std::fread(buf, 1, want, f);
        out.append(buf, got);
        n -= got;
        if (got < want) break;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

void VirtualFile::write(std::string_view bytes) {
    before(true);
    std::FILE* f = stream();
    const long at = std::ftell(f);
    const std::size_t pos = at < 0 ? size_ : static_cast<std::size_t>(at);
    const std::size_t end = pos + bytes.size();
    const std::size_t new_size = std::max(size_, end);
    // Only growth is charged. With 60 bytes used, 20 of them here, writing 10 at position 15 makes
    // this file 25 long and the total 40 + 25 = 65; overwriting inside the file costs nothing.
    const std::size_t others = budget_->used - std::min(budget_->used, size_);
    // Checked before any byte is written, so a refused write leaves the contents alone. `end <
    // pos` catches a sum that wrapped, and subtracting from the limit avoids a second sum that
    // could.
    if (end < pos || new_size > budget_->limit || others > budget_->limit - new_size) {
        throw Error("virtual file store is full (limit " + std::to_string(budget_->limit) + " bytes)");
    }
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
        throw Error("could not write to virtual file");
    }
    budget_->used = others + new_size;
    size_ = new_size;
}

std::optional<std::int64_t> VirtualFile::seek(Whence whence, std::int64_t offset) {
    std::FILE* f = stream();
    const int w = whence == Whence::set ? SEEK_SET : whence == Whence::cur ? SEEK_CUR : SEEK_END;
    // A seek is itself the positioning call C streams ask for, so reading or writing may follow
    // directly.
    last_ = Last::none;
    if (std::fseek(f, static_cast<long>(offset), w) != 0) return std::nullopt;
    return static_cast<std::int64_t>(std::ftell(f));
}

std::int64_t VirtualFile::position() { return static_cast<std::int64_t>(std::ftell(stream())); }

bool VirtualFile::flush() { return std::fflush(stream()) == 0; }

// Leaves the stream open and the contents in place, since the store still needs them; the object
// can be used again from its start. Only release gives the file up.
bool VirtualFile::close() {
    rewind();
    return true;
}

void VirtualFile::rewind() {
    std::FILE* f = stream();
    std::rewind(f);
    last_ = Last::none;
}

// Moves the shared position to the start, also for a script that is in the middle of the file.
std::string VirtualFile::contents() {
    rewind();
    std::string all = read_all();
    rewind();
    return all;
}

// --- the store ---

void clear() {
    State& s = state();
    // Released one by one before the map is emptied, because scripts may still hold some of them;
    // the budget gets the space back at once.
    for (auto& [path, f] : s.files) f->release();
    s.files.clear();
    tmpfile::clear();
}

void remove(const std::string& path) {
    State& s = state();
    auto it = s.files.find(path);
    if (it == s.files.end()) return;
    it->second->release();
    s.files.erase(it);
}

// Adds to what is there: equal paths are replaced, others stay. A full store throws midway and
// keeps the files loaded so far.
void load_files(const PersistentData& files) {
    State& s = state();
    for (const auto& [path, contents] : files) store(s, path, file_with(s, contents));
}

PersistentData dump_files() {
    PersistentData out;
    for (auto& [path, f] : state().files) out.emplace(path, f->contents());
    return out;
}

Value dump_real_files_recurse() {
    Value result = Value::table();
    for (auto& [path, f] : state().files) {
        if (path.compare(0, 5, "Packs") != 0) continue;
        std::string rest = confine(path);
        rest = rest.size() > 6 ? rest.substr(6) : std::string();
        std::vector<Value> keys;
        std::size_t start = 0;
        while (start <= rest.size()) {
            std::size_t end = rest.find('/', start);
            if (end == std::string::npos) end = rest.size();
            if (end > start) keys.emplace_back(rest.substr(start, end - start));
            start = end + 1;
        }
        // "Packs/a/b.txt" ends up as a = {["b.txt"] = contents}. The map is in path order, so a
        // file "Packs/a" comes before "Packs/a/b.txt" and keeps its place, and the longer path is
        // dropped.
        utils::insert_path(result, keys, Value(f->contents()));
    }
    return result;
}

FilePtr open(const std::string& path, std::string_view mode) {
    State& s = state();
    if (mode.empty()) throw Error("Unsupported file mode: ");
    // Only the first letter counts, so "rb" and "r+" act as "r".
    switch (mode[0]) {
        case 'w': {
            // The new file is made while the old one still counts, so at the file limit even
            // replacing a file throws, and the old contents stay in the store.
            FilePtr f = new_file(s);
            store(s, path, f);
            return f;
        }
        case 'a': {
            auto it = s.files.find(path);
            if (it == s.files.end()) return open(path, "w");
            // The position is set to the end once, here; after a later seek, writes go wherever
            // that seek led.
            it->second->seek(VirtualFile::Whence::end, 0);
            return it->second;
        }
        case 'r': {
            auto it = s.files.find(path);
            if (it != s.files.end()) {
                it->second->rewind();
                return it->second;
            }
            if (path.compare(0, 5, "Packs") == 0) return read_through(s, path);
            logger()("attempted to access file outside of pack folder: '" + sandbox::escape_control(path) + "'");
            return nullptr;
        }
        default: break;
    }
    throw Error(std::string("Unsupported file mode: ") + mode[0]);
}

// For callers that need a file: the empty result of a failed read becomes an Error.
FilePtr open_for_lines(const std::string& name) {
    FilePtr f = open(name, "r");
    if (!f) throw Error("cannot open '" + name + "' no such file or directory");
    return f;
}

void set_pack(std::string pack_path, std::string pack_folder_name) {
    State& s = state();
    s.pack_path = std::move(pack_path);
    s.pack_folder_name = std::move(pack_folder_name);
}
const std::string& pack_path() { return state().pack_path; }
const std::string& pack_folder_name() { return state().pack_folder_name; }

// Lowering the limit removes nothing; it is looked at only when a file is next written.
void set_size_limit(std::size_t bytes) { state().budget->limit = bytes; }
std::size_t size_limit() { return state().budget->limit; }
std::size_t size_used() { return state().budget->used; }
void set_file_limit(std::size_t files) { state().budget->file_limit = files; }
std::size_t files_live() { return state().budget->files; }

std::string to_json(const PersistentData& data) {
    std::string out = "{";
    bool first = true;
    for (const auto& [path, contents] : data) {
        if (!first) out += ',';
        first = false;
        json_value::write_string(path, out);
        out += ':';
        json_value::write_string(contents, out);
    }
    out += '}';
    return out;
}

PersistentData from_json(std::string_view text) {
    PersistentData out;
    Value v = json_parser::parse(text);
    if (!v.is_table()) return out;
    // Entries whose key or value is not text are passed over, and a document that is not a table
    // gives an empty result.
    for (const auto& [k, item] : v.as_table().hash) {
        if (k.is_string() && item.is_string()) out.emplace(k.as_string(), item.as_string());
    }
    return out;
}

std::string to_json(const Value& value) {
    try {
        return json_value::write(value);
    } catch (const json_value::Error& e) {
        throw Error(e.what());
    }
}

std::optional<platform::Value> persistent_record() {
    PersistentData files = dump_files();
    // "config.json" is left out of the record, so a store that holds nothing else gives no record
    // at all. The dump before it has rewound every stored file.
    files.erase("config.json");
    if (files.empty()) return std::nullopt;
    platform::Value data = platform::Value::table();
    for (auto& [path, contents] : files) data.set(platform::Value(path), platform::Value(std::move(contents)));
    return data;
}

}  // namespace qv::compat::legacy::virtual_filesystem
