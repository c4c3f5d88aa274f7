// The closed, in-memory file store that level scripts of the 1.92 and 2.0 games see instead of
// real files. One store per thread. Paths are kept exactly as the script spelt them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "compat/legacy/tmpfile.hpp"
#include "platform/value.hpp"

namespace qv::compat::legacy::virtual_filesystem {

// Errors a level script sees (unsupported mode, a full store, a file the store has closed).
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Path as the script spelt it -> whole contents (arbitrary bytes).
using PersistentData = std::map<std::string, std::string>;

// What the files of one store may hold together; shared by the store and its files so that a
// file the store no longer lists still counts while a script holds it.
struct Budget {
    std::size_t limit = 0;
    std::size_t used = 0;
    // Live files (each holds an open temporary file), also those only a script still holds.
    std::size_t file_limit = 0;
    std::size_t files = 0;
};

inline constexpr std::size_t default_size_limit = 16u << 20;
inline constexpr std::size_t default_file_limit = 256;

// One file of the store: an anonymous temporary file with its position, shared by every holder.
// The operations follow the file handles of the level scripts' Lua 5.1.
class VirtualFile {
public:
    VirtualFile(std::shared_ptr<Budget> budget);
    ~VirtualFile();
    VirtualFile(const VirtualFile&) = delete;
    VirtualFile& operator=(const VirtualFile&) = delete;

    // "*l": the next line without its newline; nothing at the end of the file.
    std::optional<std::string> read_line();
    // "*n": a number as C's "%lf" scans it; nothing when none follows.
    std::optional<double> read_number();
    // "*a": the rest of the file (empty at its end).
    std::string read_all();
    // A count: up to n bytes; nothing when none could be read. A count of 0 gives "" unless
    // the position is at the end.
    std::optional<std::string> read_chars(std::size_t n);

    // Writes at the position. Throws Error when the store's size limit would be passed.
    void write(std::string_view bytes);

    enum class Whence { set, cur, end };
    // The new position, or nothing when the position would be invalid.
    std::optional<std::int64_t> seek(Whence whence, std::int64_t offset);
    std::int64_t position();
    bool flush();
    // Rewinds; the file stays open and in the store.
    bool close();
    void rewind();

    // Whole contents; the position ends at the start.
    std::string contents();
    std::size_t size() const { return size_; }

    // Closes the temporary file for good (the store dropped the file); later use is an error.
    void release();
    bool released() const { return !file_; }

private:
    std::FILE* stream();  // throws when released
    void before(bool writing);

    tmpfile::File file_;
    std::shared_ptr<Budget> budget_;
    std::size_t size_ = 0;
    enum class Last { none, read, write } last_ = Last::none;
};

using FilePtr = std::shared_ptr<VirtualFile>;

// Closes and drops every file of the store.
void clear();
// Closes and drops one file; nothing when the path is not stored.
void remove(const std::string& path);
// Stores each entry as a new file (rewound), replacing files of the same path.
void load_files(const PersistentData& files);
// Whole contents of every stored file; the files stay, rewound.
PersistentData dump_files();
// The persistent-data record of an attempt: every file of `dump_files` but the generated
// "config.json", as a table from path to contents; nothing when there is no such file.
std::optional<platform::Value> persistent_record();
// The stored files under "Packs" as nested tables: pack folder, sub-folders, file -> contents.
platform::Value dump_real_files_recurse();

// The file at `path` by the first character of `mode` ("r", "w" or "a"; "r" reads through to
// the running pack for paths under "Packs"), or nothing. Throws Error "Unsupported file mode: x".
FilePtr open(const std::string& path, std::string_view mode = "r");
// Throws Error "cannot open '<name>' no such file or directory" when `open` gives nothing.
FilePtr open_for_lines(const std::string& name);

// The running pack: its folder in the virtual file system with a closing "/", and its folder name.
void set_pack(std::string pack_path, std::string pack_folder_name);
const std::string& pack_path();
const std::string& pack_folder_name();

// What all files of this thread's store may hold together (default_size_limit).
void set_size_limit(std::size_t bytes);
std::size_t size_limit();
std::size_t size_used();
// How many files of this thread's store may be live at once (default_file_limit); a new file
// beyond it throws Error.
void set_file_limit(std::size_t files);
std::size_t files_live();

// The record's JSON form: one object, members sorted by path, contents as strings whose bytes
// pass unchanged except for quote, backslash and control bytes 0 to 31 (escaped).
std::string to_json(const PersistentData& data);
// Reads that form back (leniently: what could be read of a faulty text).
PersistentData from_json(std::string_view text);

// Any plain value in JSON: keys sorted, strings byte for byte, numbers in the shortest form
// that reads back to the same double (non-finite numbers and handles as null).
std::string to_json(const platform::Value& value);

}  // namespace qv::compat::legacy::virtual_filesystem
