// The virtual file system: rooted in the per-user save directory, with folders and archives
// mounted at virtual paths. Paths are virtual ("/"-separated, relative to the root) unless a
// function says "native".
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform::fs {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Starts the file system; `argv0` locates the program's folder. Safe to call more than once.
void init(const char* argv0);
void deinit();

// Sets the identity, creates the save directory ($XDG_DATA_HOME/<identity>, else
// ~/.local/share/<identity>), makes it the write directory and mounts it first at the root.
void set_identity(const std::string& identity);
std::string identity();
std::string save_directory();  // native path
std::string base_directory();  // native folder of the program, with a trailing "/"

// Mounts a native folder or archive at a virtual folder ("" is the root).
void mount(const std::string& native_path, const std::string& mount_point, bool append = true);
bool unmount(const std::string& native_path);
// The folders of the program's own data, beside the executable: assets/ and extlibs/.
void mount_program_folders();

void set_symlinks_allowed(bool allowed);
bool symlinks_allowed();

// A native file that `path` names, confined to the native folder `root`: its path with the
// links resolved when it is a regular file inside `root`; otherwise `error`, the errno of
// resolving `path`, or ENOENT when it lies outside, is no regular file or `root` is missing.
struct Confined {
    std::string path;
    int error = 0;
};
Confined confined_file(const std::string& path, const std::string& root);
// Whether an open file descriptor reads a regular file inside the native folder `root` (what
// was really opened, in case a path component was swapped after `confined_file`).
bool descriptor_confined(int fd, const std::string& root);

enum class FileType { file, directory, symlink, other };
struct FileInfo {
    FileType type;
    std::int64_t size;
    std::int64_t modtime;  // seconds since the epoch, -1 when unknown
};
std::optional<FileInfo> info(const std::string& path);
bool exists(const std::string& path);
// True for a path that is not there only because it is a symbolic link and links are refused.
bool is_refused_link(const std::string& path);
bool is_directory(const std::string& path);
bool is_file(const std::string& path);

// Sorted names of the entries of a folder (empty when it does not exist).
std::vector<std::string> list(const std::string& path);
// Sorted names of the symbolic links directly in a folder that `list` leaves out because links
// are refused (only folders mounted from native folders are looked at).
std::vector<std::string> refused_links(const std::string& path);

// Whole contents; throws Error "Could not open file <path>. Does not exist." and the like.
std::string read(const std::string& path);
std::optional<std::string> try_read(const std::string& path);
// What a file read whole as text from a pack (JSON, a script, a shader) may hold: an archive
// entry of a few kilobytes can inflate to gigabytes.
inline constexpr std::int64_t text_file_limit = std::int64_t{16} << 20;
// Reads a regular file of at most `max_size` bytes whole; anything else (too large, a folder, a
// FIFO or device that would block) throws Error naming the file and why, before reading.
std::string read_limited(const std::string& path, std::int64_t max_size = text_file_limit);
// A file read piece by piece, from the start (a streamed read: only the piece asked for is held).
class Reader {
public:
    // Throws Error "Could not open file <path>. <reason>" when it cannot be opened.
    explicit Reader(const std::string& path);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    std::int64_t size() const { return size_; }
    // Moves to a byte offset; throws Error on failure.
    void seek(std::int64_t offset);
    // At most `max_bytes` from the current offset (fewer only at the end); throws Error when
    // reading fails.
    std::string read(std::size_t max_bytes);
    // The same into `out`, which holds at least `max_bytes`; how many bytes came.
    std::size_t read_into(char* out, std::size_t max_bytes);
    // At most `max_bytes` spread out in `out`: each `piece` bytes begin `stride` bytes after the
    // previous ones, the gaps left as they were (one system call for many pieces); how many came.
    std::size_t read_spread(char* out, std::size_t max_bytes, std::size_t piece, std::size_t stride);
    void close();
    // The operating system's handle of a file read straight from a folder (-1 for one read
    // through the layer, or once closed): for senders that move its bytes without reading them.
    int native_handle() const { return native_; }

private:
    void* file_ = nullptr;
    int native_ = -1;  // the file itself when it lies in a folder: read without the layer between
    std::int64_t offset_ = 0;
    std::string path_;
    std::int64_t size_ = 0;
};

// Replaces the file in the save directory as a whole: the data goes to a temporary file beside
// it, is flushed and renamed over it; on failure the old file stays and Error says why.
void write(const std::string& path, std::string_view data);
void append(const std::string& path, std::string_view data);
// Writes a file of a folder that is being filled and nothing uses yet (an archive extracted into
// a staging folder): in place, without a temporary file, its write-back to disk started but not
// waited for; `sync_tree` then makes the whole folder durable at once, before it is moved where
// it is used.
void write_new(const std::string& path, std::string_view data);
// Flushes every file and folder under a folder of the save directory, and the folder itself, to
// disk; Error names the first that failed.
void sync_tree(const std::string& path);
// Creates a folder with its parents in the save directory.
void create_directory(const std::string& path);
// Removes a file or an empty folder in the save directory; false when that failed.
bool remove(const std::string& path);
// Renames within the save directory (replacing `to` when it is a file).
void rename(const std::string& from, const std::string& to);
// Temporary files of `write` left by a crash, and their removal under a folder (recursively);
// returns how many were removed.
bool is_temporary_name(std::string_view name);
int remove_stale_temporaries(const std::string& folder);
// The native folder or archive a virtual path is read from.
std::optional<std::string> real_directory(const std::string& path);
// The native path of a virtual file read from a mounted folder (nullopt when it does not exist
// or lies in an archive).
std::optional<std::string> native_path(const std::string& path);

// Native files outside the virtual file system, such as a file named on the command line.
// The absolute form of a native path (the path itself when the working folder is unknown).
std::string absolute_native(const std::string& native_path);
// Whole contents of a regular native file; nullopt when there is none or it cannot be read.
std::optional<std::string> read_native(const std::string& native_path);

// A new, empty file with no name on disk, open for reading and writing: the system removes it
// when it is closed or the program ends. Where no temporary folder is writable it is held in
// memory. Throws Error "Could not create a temporary file: <reason>".
std::FILE* create_anonymous_file();

}  // namespace qv::platform::fs
