/*
 * Reads go through PhysFS, which merges the mounted folders and archives into one tree, while
 * whole-file writes go to the save directory with direct system calls, so that they can be flushed
 * and renamed into place. set_identity() joins the two: it makes the save directory both PhysFS's
 * write directory and its first mount, and remembers it for the direct writes, so it must run
 * before them. Functions on paths of the tree start PhysFS when needed and turn down a '..'
 * segment. confined_file(), descriptor_confined() and read_native() work on native paths without
 * PhysFS.
 */
#include "platform/filesystem.hpp"

#include <physfs.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <mutex>
#include <system_error>
#include <vector>

namespace qv::platform::fs {

namespace {
std::mutex state_mutex;
std::string current_identity;
std::string current_save_dir;

// PhysFS forgets an error code once it has been fetched, so call this once per failure and keep
// the text if other PhysFS calls come before it is used.
std::string last_error() {
    return PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
}

// An empty XDG_DATA_HOME counts as unset. With HOME=/home/u and no XDG_DATA_HOME the result is
// /home/u/.local/share; with neither it is ./.local/share, relative to the working directory.
std::string data_home() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg) return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.local/share";
}

// Starts PhysFS on first use without a program path. A later init(argv0) then returns at once and
// its argument has no effect, so init() must come first where argv0 matters.
void require_init() {
    if (!PHYSFS_isInit()) init(nullptr);
}

// A ".." segment would climb out of a mount (PhysFS takes a trailing one), so no path with one
// reaches the file system.
bool climbs(const std::string& path) {
    // Compares whole segments, with a backslash counted as a separator too: "a/../b" and "a/.."
    // are caught, while "a..b" and "..." pass because the segment must be exactly two dots.
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find_first_of("/\\", start);
        if (path.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

void refuse_climbing(const std::string& path) {
    if (climbs(path)) throw Error("Invalid path " + path + ": it must not contain '..'");
}
}  // namespace

void init(const char* argv0) {
    if (PHYSFS_isInit()) return;
    if (!PHYSFS_init(argv0)) throw Error("Could not initialise the file system: " + last_error());
    PHYSFS_permitSymbolicLinks(1);
}

// The mounts and the write directory end with PhysFS, so the remembered save directory is emptied
// too; write() and the other direct writers then throw until set_identity() has run again.
void deinit() {
    if (PHYSFS_isInit()) PHYSFS_deinit();
    std::lock_guard lock(state_mutex);
    current_save_dir.clear();
}

void set_identity(const std::string& identity) {
    require_init();
    std::string dir = data_home() + "/" + identity;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) throw Error("Could not create save directory " + dir + ": " + ec.message());
    std::lock_guard lock(state_mutex);
    if (!current_save_dir.empty()) PHYSFS_unmount(current_save_dir.c_str());
    if (!PHYSFS_setWriteDir(dir.c_str())) throw Error("Could not set save directory " + dir + ": " + last_error());
    // The save directory comes before every other mount, so written files shadow read-only ones.
    if (!PHYSFS_mount(dir.c_str(), nullptr, 0)) throw Error("Could not mount save directory " + dir + ": " + last_error());
    current_identity = identity;
    // The direct writers build native paths from this string while append() and remove() go
    // through PhysFS's write directory, so both must name the same folder.
    current_save_dir = dir;
}

std::string identity() {
    std::lock_guard lock(state_mutex);
    return current_identity;
}

std::string save_directory() {
    std::lock_guard lock(state_mutex);
    return current_save_dir;
}

std::string base_directory() {
    require_init();
    const char* b = PHYSFS_getBaseDir();
    return b ? b : "./";
}

void mount(const std::string& native_path, const std::string& mount_point, bool append) {
    require_init();
    if (!PHYSFS_mount(native_path.c_str(), mount_point.c_str(), append ? 1 : 0)) {
        throw Error("Could not mount " + native_path + " at " + mount_point + ": " + last_error());
    }
}

bool unmount(const std::string& native_path) {
    require_init();
    return PHYSFS_unmount(native_path.c_str()) != 0;
}

void mount_program_folders() {
    std::string base = base_directory();
    for (const char* name : {"assets", "extlibs"}) {
        std::string native = base + name;
        std::error_code ec;
        if (std::filesystem::is_directory(native, ec)) mount(native, name, true);
    }
}

void set_symlinks_allowed(bool allowed) {
    require_init();
    PHYSFS_permitSymbolicLinks(allowed ? 1 : 0);
}

bool symlinks_allowed() {
    require_init();
    return PHYSFS_symbolicLinksPermitted() != 0;
}

namespace {

std::optional<std::string> resolved(const std::string& p) {
    char* r = ::realpath(p.c_str(), nullptr);
    if (!r) return std::nullopt;
    std::string out(r);
    std::free(r);
    return out;
}

// Both arguments must already be resolved, since only text is compared. The '/' after the root is
// what tells a child from a neighbour: for root /srv/a, /srv/a/x is inside, but /srv/ab and /srv/a
// itself are not.
bool strictly_inside(std::string_view path, const std::string& root) {
    return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

}  // namespace

// A path that resolves to a place outside the root, or to something other than a regular file,
// gives ENOENT just as a missing one does, so the caller cannot tell them apart. The path returned
// is the resolved one, with its links already followed.
Confined confined_file(const std::string& path, const std::string& root) {
    auto real_root = resolved(root);
    if (!real_root) return {{}, ENOENT};
    auto real = resolved(path);
    if (!real) return {{}, errno};
    struct stat st {};
    if (!strictly_inside(*real, *real_root) || ::stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {{}, ENOENT};
    return {std::move(*real), 0};
}

// Asks the kernel where the open descriptor points, so the answer concerns the file that is really
// open, even if its path has since been given to another file. The kernel's path is already
// resolved, so only the root needs resolved().
bool descriptor_confined(int fd, const std::string& root) {
    auto real_root = resolved(root);
    if (fd < 0 || !real_root) return false;
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target.data(), target.size());
    struct stat st {};
    // readlink() cuts a long path without an error and adds no terminating zero, so a result that
    // fills the whole buffer is refused as possibly cut, and the string is trimmed to the n bytes
    // received.
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size() || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    target.resize(static_cast<std::size_t>(n));
    return strictly_inside(target, *real_root);
}

std::optional<FileInfo> info(const std::string& path) {
    require_init();
    if (climbs(path)) return std::nullopt;
    PHYSFS_Stat st;
    if (!PHYSFS_stat(path.c_str(), &st)) return std::nullopt;
    FileType t = FileType::other;
    switch (st.filetype) {
        case PHYSFS_FILETYPE_REGULAR: t = FileType::file; break;
        case PHYSFS_FILETYPE_DIRECTORY: t = FileType::directory; break;
        case PHYSFS_FILETYPE_SYMLINK: t = FileType::symlink; break;
        default: break;
    }
    // A link that is refused is not there at all.
    if (t == FileType::symlink && !PHYSFS_symbolicLinksPermitted()) return std::nullopt;
    return FileInfo{t, st.filesize, st.modtime};
}

bool exists(const std::string& path) { return info(path).has_value(); }

bool is_refused_link(const std::string& path) {
    require_init();
    if (climbs(path) || PHYSFS_symbolicLinksPermitted()) return false;
    PHYSFS_Stat st;
    if (PHYSFS_stat(path.c_str(), &st)) return st.filetype == PHYSFS_FILETYPE_SYMLINK;
    // The lookup itself can fail because of a link, at the last step or at a folder before it; the
    // error code is then what tells this from a path that is not there.
    return PHYSFS_getLastErrorCode() == PHYSFS_ERR_SYMLINK_FORBIDDEN;
}
bool is_directory(const std::string& path) {
    auto i = info(path);
    return i && i->type == FileType::directory;
}
bool is_file(const std::string& path) {
    auto i = info(path);
    return i && i->type == FileType::file;
}

std::vector<std::string> list(const std::string& path) {
    require_init();
    std::vector<std::string> out;
    if (climbs(path)) return out;
    char** names = PHYSFS_enumerateFiles(path.c_str());
    if (!names) return out;
    // The link test needs the full path: for "mods" the entry "a" is looked up as "mods/a", and
    // for an empty path, the root, as "a". Refused links are left out so that the list agrees with
    // info().
    std::string prefix = path.empty() || path.back() == '/' ? path : path + "/";
    for (char** n = names; *n; ++n) {
        if (is_refused_link(prefix + *n)) continue;
        out.emplace_back(*n);
    }
    PHYSFS_freeList(names);
    std::sort(out.begin(), out.end());
    return out;
}

namespace {
// The whole file, or at most `limit` + 1 bytes of it; nothing when it cannot be opened or read.
std::optional<std::string> read_up_to(const std::string& path, std::int64_t limit) {
    require_init();
    if (climbs(path)) return std::nullopt;
    PHYSFS_File* f = PHYSFS_openRead(path.c_str());
    if (!f) return std::nullopt;
    std::string data;
    PHYSFS_sint64 len = PHYSFS_fileLength(f);
    if (len > 0) data.reserve(static_cast<std::size_t>(std::min<PHYSFS_sint64>(len, limit + 1)));
    char buf[65536];
    // Going on while the size is no more than the limit lets the data grow past it, which is how
    // read_limited() recognises an oversized file. With a limit of 100000 and full buffers,
    // reading stops after the second one, at 131072 bytes, however long the entry is.
    while (static_cast<std::int64_t>(data.size()) <= limit) {
        PHYSFS_sint64 n = PHYSFS_readBytes(f, buf, sizeof buf);
        if (n < 0) {
            PHYSFS_close(f);
            return std::nullopt;
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    PHYSFS_close(f);
    return data;
}
}  // namespace

std::vector<std::string> refused_links(const std::string& path) {
    require_init();
    std::vector<std::string> out;
    if (climbs(path) || PHYSFS_symbolicLinksPermitted()) return out;
    // Paths and mount points are compared with a slash at both ends, so that /assets/ does not
    // match /assets2/. For "assets/ui" and a folder mounted at assets, "/assets/ui/" loses
    // "/assets/" and "ui/" is looked up in that folder.
    std::string wanted = "/" + path;
    if (wanted.back() != '/') wanted += '/';
    char** roots = PHYSFS_getSearchPath();
    if (!roots) return out;
    for (char** r = roots; *r; ++r) {
        const char* m = PHYSFS_getMountPoint(*r);
        std::string mount = std::string("/") + (m ? m : "");
        while (mount.size() > 1 && mount.back() == '/' && mount[mount.size() - 2] == '/') mount.pop_back();
        if (mount.back() != '/') mount += '/';
        if (wanted.compare(0, mount.size(), mount) != 0) continue;
        std::filesystem::path native = std::filesystem::path(*r) / wanted.substr(mount.size());
        std::error_code ec;
        if (!std::filesystem::is_directory(native, ec)) continue;
        for (auto it = std::filesystem::directory_iterator(native, ec); !ec && it != std::filesystem::directory_iterator();
             it.increment(ec)) {
            if (it->is_symlink(ec)) out.push_back(it->path().filename().string());
        }
    }
    PHYSFS_freeList(roots);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<std::string> try_read(const std::string& path) {
    // One below the maximum, because read_up_to() adds 1 to the limit and would overflow
    // otherwise.
    return read_up_to(path, std::numeric_limits<std::int64_t>::max() - 1);
}

std::string read_limited(const std::string& path, std::int64_t max_size) {
    auto i = info(path);
    if (!i) return read(path);  // says why it is not there
    if (i->type != FileType::file) throw Error("Could not read file " + path + ": it is not a regular file");
    auto too_large = [&] {
        return Error("Could not read file " + path + ": it is larger than " +
                     (max_size % (1 << 20) == 0 ? std::to_string(max_size >> 20) + " MiB"
                                                : std::to_string(max_size) + " bytes"));
    };
    if (i->size > max_size) throw too_large();
    auto d = read_up_to(path, max_size);
    if (!d) throw Error("Could not open file " + path + ". " + last_error());
    // An archive entry may inflate to more than it said.
    if (static_cast<std::int64_t>(d->size()) > max_size) throw too_large();
    return std::move(*d);
}

std::string read(const std::string& path) {
    auto d = try_read(path);
    if (!d) {
        std::string why = exists(path) ? last_error() : "Does not exist.";
        throw Error("Could not open file " + path + ". " + why);
    }
    return std::move(*d);
}

namespace {
// The descriptor of `native` opened when it is a regular file (of `size` bytes unless `size` is
// -1), links refused at its last step unless `links`; else -1. `got` is its size.
int open_regular(const std::string& native, bool links, std::int64_t size, std::int64_t& got) {
    int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | (links ? 0 : O_NOFOLLOW));
    if (fd < 0) return -1;
    struct stat st {};
    // The checks run on the open descriptor rather than on the path, so the file examined is the
    // one that will be read. A given size must match too, which turns down a file that differs in
    // length from the one PhysFS opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (size >= 0 && st.st_size != size)) {
        ::close(fd);
        return -1;
    }
    got = st.st_size;
    return fd;
}
}  // namespace

Reader::Reader(const std::string& path) : path_(path) {
    require_init();
    if (climbs(path)) throw Error("Could not open file " + path + ". Does not exist.");
    auto is_file = [&] {
        auto i = info(path);
        return i && i->type == FileType::file;
    };
    // With links refused, the opening itself refuses a link anywhere on the path, and a file of a
    // folder is checked below to be a regular one: the look beforehand (a second walk of the
    // whole path) is needed only when links are let through or the file lies in an archive.
    const bool links = PHYSFS_symbolicLinksPermitted() != 0;
    if (!links) {
        // A regular file in a folder: the layer's lookup of where it lies refuses a link anywhere
        // on the path, so the file is opened there directly, in one walk of the path instead of
        // three. Anything else (an archive, a folder, a file gone meanwhile) takes the long way.
        if (auto native = native_path(path)) {
            native_ = open_regular(*native, false, -1, size_);
            if (native_ >= 0) return;
        }
    }
    if (links && !is_file()) throw Error("Could not open file " + path + ". Does not exist.");
    PHYSFS_File* f = PHYSFS_openRead(path.c_str());
    if (!f) {
        std::string reason = last_error();
        if (!links && !is_file()) throw Error("Could not open file " + path + ". Does not exist.");
        throw Error("Could not open file " + path + ". " + reason);
    }
    file_ = f;
    PHYSFS_sint64 len = PHYSFS_fileLength(f);
    size_ = len < 0 ? 0 : len;
    // The same file opened directly when it lies in a folder (not an archive): the layer was
    // asked first, so links are refused as it refuses them.
    if (auto native = native_path(path)) {
        native_ = open_regular(*native, links, size_, size_);
        if (native_ >= 0) {
            PHYSFS_close(f);
            file_ = nullptr;
        }
    }
    if (!links && native_ < 0 && !is_file()) {
        // The destructor does not run when a constructor throws, so the open handle must be closed
        // here.
        close();
        throw Error("Could not open file " + path + ". Does not exist.");
    }
}

Reader::~Reader() { close(); }

void Reader::close() {
    if (file_) PHYSFS_close(static_cast<PHYSFS_File*>(file_));
    file_ = nullptr;
    if (native_ >= 0) ::close(native_);
    native_ = -1;
}

void Reader::seek(std::int64_t offset) {
    if (native_ >= 0) {
        if (offset < 0) throw Error("Could not read file " + path_ + ": no offset " + std::to_string(offset));
        // Just the offset kept here moves, as preadv() takes its position as an argument and
        // leaves the descriptor's own alone. An offset beyond the end is accepted, and the next
        // read returns 0 bytes.
        offset_ = offset;
        return;
    }
    if (!file_ || offset < 0 || !PHYSFS_seek(static_cast<PHYSFS_File*>(file_), static_cast<PHYSFS_uint64>(offset)))
        throw Error("Could not read file " + path_ + ": " + (file_ ? last_error() : std::string("it is closed")));
}

std::string Reader::read(std::size_t max_bytes) {
    std::string out(max_bytes, '\0');
    out.resize(read_into(out.data(), max_bytes));
    return out;
}

std::size_t Reader::read_into(char* out, std::size_t max_bytes) { return read_spread(out, max_bytes, max_bytes, max_bytes); }

// Reads up to max_bytes consecutive file bytes and lays them out in pieces of `piece` bytes whose
// starts lie `stride` bytes apart in `out`. max_bytes counts file bytes alone, so `out` must also
// have room for the gaps, and stride must be at least piece or the pieces overlap. A result below
// max_bytes means the file ended, except that a piece of 0 reads nothing.
std::size_t Reader::read_spread(char* out, std::size_t max_bytes, std::size_t piece, std::size_t stride) {
    if (!file_ && native_ < 0) throw Error("Could not read file " + path_ + ": it is closed");
    if (piece == 0) return 0;
    std::size_t got = 0;
    // Maps the n-th byte read to its place. With piece 4 and stride 16, byte 6 is byte 2 of the
    // second piece and goes to 6 / 4 * 16 + 6 % 4 = 18.
    auto place = [&](std::size_t n) { return out + n / piece * stride + n % piece; };
    if (native_ < 0) {
        while (got < max_bytes) {
            std::size_t n = std::min(max_bytes - got, piece - got % piece);
            PHYSFS_sint64 r = PHYSFS_readBytes(static_cast<PHYSFS_File*>(file_), place(got), n);
            if (r < 0) throw Error("Could not read file " + path_ + ": " + last_error());
            if (r == 0) break;
            got += static_cast<std::size_t>(r);
        }
        return got;
    }
    constexpr std::size_t most = 256;
    iovec parts[most];
    while (got < max_bytes) {
        int count = 0;
        for (std::size_t at = got; at < max_bytes && count < static_cast<int>(most); ++count) {
            // A preadv() may stop inside a piece, and the parts are then rebuilt from there, so
            // the first one takes just the rest of that piece: with piece 4 and 6 bytes read, 2
            // bytes.
            std::size_t n = std::min(max_bytes - at, piece - at % piece);
            parts[count] = {place(at), n};
            at += n;
        }
        ssize_t r = ::preadv(native_, parts, count, offset_);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw Error("Could not read file " + path_ + ": " + std::strerror(errno));
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
        offset_ += r;
    }
    return got;
}

namespace {
void write_mode(const std::string& path, std::string_view data, bool append_mode) {
    require_init();
    refuse_climbing(path);
    PHYSFS_File* f = append_mode ? PHYSFS_openAppend(path.c_str()) : PHYSFS_openWrite(path.c_str());
    if (!f) throw Error("Could not open file " + path + " for writing: " + last_error());
    PHYSFS_sint64 n = PHYSFS_writeBytes(f, data.data(), data.size());
    bool ok = n == static_cast<PHYSFS_sint64>(data.size());
    // Closing can still fail when buffered data is flushed, so its result counts too. It stands
    // left of && so that the file is closed even when the write fell short.
    ok = PHYSFS_close(f) != 0 && ok;
    if (!ok) throw Error("Could not write file " + path + ": " + last_error());
}
}  // namespace

namespace {
constexpr std::string_view temporary_suffix = ".qvtmp";

std::string native_in_save_directory(const std::string& path) {
    std::string dir = save_directory();
    if (dir.empty()) throw Error("Could not write file " + path + ": no save directory is set");
    return dir + "/" + path;
}

std::string errno_text() { return std::strerror(errno); }
}  // namespace

void write(const std::string& path, std::string_view data) {
    require_init();
    refuse_climbing(path);
    // Written beside the target and renamed over it, so a crash or a full disk leaves either the
    // old file or the new one, never a cut one.
    std::string target = native_in_save_directory(path);
    // The temporary lies in the target's folder because rename() works only within one file
    // system. Process 42 writing save.json uses save.json.42.qvtmp, whose ending lets
    // remove_stale_temporaries() find it after a crash.
    std::string temp = target + "." + std::to_string(::getpid()) + std::string(temporary_suffix);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw Error("Could not open file " + path + " for writing: " + errno_text());
    std::size_t done = 0;
    bool ok = true;
    std::string why;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            why = errno_text();
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename, or after a power cut the new name could stand
    // for an empty or partial file.
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        why = errno_text();
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = errno_text();
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        why = errno_text();
    }
    if (!ok) {
        ::unlink(temp.c_str());
        throw Error("Could not write file " + path + ": " + why);
    }
    // The rename itself lasts only once the folder is on disk too (a power cut, not a crash).
    std::string folder = target.substr(0, target.rfind('/'));
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// Unlike write(), this fills the target under its final name and waits for no flush, which suits
// many files made in a row. An existing file is emptied first, and a crash may leave a cut one, so
// sync_tree() has to follow before the data can be relied on to outlast a power cut. O_NOFOLLOW
// refuses a link at the last step.
void write_new(const std::string& path, std::string_view data) {
    require_init();
    refuse_climbing(path);
    std::string target = native_in_save_directory(path);
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) throw Error("Could not open file " + path + " for writing: " + errno_text());
    std::size_t done = 0;
    std::string why;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            why = errno_text();
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The write-back starts now, without waiting for it, so that `sync_tree` finds the data on
    // its way to the disk while the next files are made.
    if (why.empty()) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (::close(fd) != 0 && why.empty()) why = errno_text();
    if (!why.empty()) {
        ::unlink(target.c_str());
        throw Error("Could not write file " + path + ": " + why);
    }
}

void sync_tree(const std::string& path) {
    require_init();
    refuse_climbing(path);
    const std::string root = native_in_save_directory(path);
    auto sync_one = [&](const std::string& native, bool folder) {
        int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (folder ? O_DIRECTORY : 0));
        if (fd < 0) throw Error("Could not flush " + native + ": " + errno_text());
        const bool ok = ::fsync(fd) == 0;
        const std::string why = ok ? std::string() : errno_text();
        ::close(fd);
        if (!ok) throw Error("Could not flush " + native + ": " + why);
    };
    std::error_code ec;
    // Filled in the order of the walk, a folder before the folders inside it, which is why going
    // through it backwards reaches the inner ones first.
    std::vector<std::string> folders;
    for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const auto type = it->symlink_status(ec).type();
        if (type == std::filesystem::file_type::regular) sync_one(it->path().string(), false);
        else if (type == std::filesystem::file_type::directory) folders.push_back(it->path().string());
    }
    if (ec) throw Error("Could not flush " + path + ": " + ec.message());
    // Folders after their files, the deepest first, the folder itself last.
    for (auto f = folders.rbegin(); f != folders.rend(); ++f) sync_one(*f, true);
    sync_one(root, true);
}

// Both paths lie in the save directory, not in the merged tree, so a file that comes from another
// mount cannot be renamed. An existing file at `to` is replaced in one step.
void rename(const std::string& from, const std::string& to) {
    require_init();
    refuse_climbing(from);
    refuse_climbing(to);
    if (::rename(native_in_save_directory(from).c_str(), native_in_save_directory(to).c_str()) != 0) {
        throw Error("Could not rename " + from + " to " + to + ": " + errno_text());
    }
}

bool is_temporary_name(std::string_view name) {
    return name.size() > temporary_suffix.size() &&
           name.compare(name.size() - temporary_suffix.size(), temporary_suffix.size(), temporary_suffix) == 0;
}

// Covers subfolders too and returns how many files were deleted. The process number in a name is
// not looked at, so this must not run while a write() is under way, whose temporary would vanish
// before its rename. list() also shows other mounts, but remove() deletes in the write directory
// alone, so leftovers elsewhere stay and are not counted.
int remove_stale_temporaries(const std::string& folder) {
    require_init();
    if (climbs(folder)) return 0;
    int removed = 0;
    std::string prefix = folder.empty() ? "" : folder + "/";
    for (const auto& name : list(folder)) {
        std::string path = prefix + name;
        auto i = info(path);
        if (!i) continue;
        if (i->type == FileType::directory) {
            removed += remove_stale_temporaries(path);
        } else if (i->type == FileType::file && is_temporary_name(name) && remove(path)) {
            ++removed;
        }
    }
    return removed;
}
void append(const std::string& path, std::string_view data) { write_mode(path, data, true); }

void create_directory(const std::string& path) {
    require_init();
    refuse_climbing(path);
    if (!PHYSFS_mkdir(path.c_str())) throw Error("Could not create directory " + path + ": " + last_error());
}

bool remove(const std::string& path) {
    require_init();
    if (climbs(path)) return false;
    return PHYSFS_delete(path.c_str()) != 0;
}

std::optional<std::string> real_directory(const std::string& path) {
    require_init();
    if (climbs(path)) return std::nullopt;
    const char* d = PHYSFS_getRealDir(path.c_str());
    if (!d) return std::nullopt;
    return std::string(d);
}

// Rebuilds the native path from the mount that holds the file: with /opt/app/assets mounted at
// assets, "/assets/ui/a.png" loses its leading slash and then "assets/", and "ui/a.png" is added
// to the folder.
std::optional<std::string> native_path(const std::string& path) {
    require_init();
    if (climbs(path)) return std::nullopt;
    const char* dir = PHYSFS_getRealDir(path.c_str());
    if (!dir) return std::nullopt;
    const char* mount_point = PHYSFS_getMountPoint(dir);
    std::string rest = path;
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    if (mount_point) {
        std::string_view mp = mount_point;
        while (!mp.empty() && mp.front() == '/') mp.remove_prefix(1);
        if (rest.compare(0, mp.size(), mp) != 0) return std::nullopt;
        rest.erase(0, mp.size());
    }
    std::error_code ec;
    std::filesystem::path native = (std::filesystem::path(dir) / rest).lexically_normal();
    // For a file in an archive the result would be a path below the archive file itself, which
    // does not exist, so the caller gets nothing.
    if (!std::filesystem::exists(native, ec)) return std::nullopt;
    return native.string();
}

std::string absolute_native(const std::string& native_path) {
    std::error_code ec;
    std::string out = std::filesystem::absolute(native_path, ec).string();
    return ec ? native_path : out;
}

std::optional<std::string> read_native(const std::string& native_path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(native_path, ec)) return std::nullopt;
    std::ifstream in(native_path, std::ios::binary);
    if (!in.is_open()) return std::nullopt;
    std::ostringstream ss;
    // An empty file makes this insertion set the stream's fail bit, but str() still gives an empty
    // string, which keeps an empty file apart from one that cannot be opened.
    ss << in.rdbuf();
    return std::move(ss).str();
}

std::FILE* create_anonymous_file() {
    // tmpfile() gives a file with no name (unlinked at once, or never linked).
    if (std::FILE* f = std::tmpfile()) return f;
    // Saved because memfd_create() and fdopen() can overwrite errno, while the final error reports
    // why tmpfile() failed.
    const int tmp_errno = errno;
    int fd = memfd_create("qvane-store", MFD_CLOEXEC);
    if (fd >= 0) {
        if (std::FILE* f = fdopen(fd, "w+b")) return f;
        ::close(fd);
    }
    throw Error(std::string("Could not create a temporary file: ") + std::strerror(tmp_errno));
}

}  // namespace qv::platform::fs
