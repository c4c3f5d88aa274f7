/*
 * Lists and extracts zip archives that are held in memory as a whole. The listing starts at the
 * end record, walks the central directory and joins each record with its local header into an
 * entry that says where the data lies. Extraction takes that list, checks every entry against the
 * naming rules, the supported features and the size limits, and only then creates folders and
 * writes files through a sink. Offsets and lengths from the archive are checked against its size
 * before they are used. Once the archive is closed, both listing and extraction throw.
 */
#include "extlibs/zip.hpp"

#include <algorithm>

#include "platform/data.hpp"
#include "platform/filesystem.hpp"

namespace qv::extlibs::zip {

namespace {

constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t central_signature = 0x02014b50;
constexpr std::uint32_t local_signature = 0x04034b50;
// This and the two sizes below cover the fixed part of a record; names, extra fields and comments
// follow it and are added separately.
constexpr std::size_t end_size = 22;
constexpr std::size_t central_size = 46;
constexpr std::size_t local_size = 30;

constexpr std::uint16_t flag_encrypted = 1u << 0;
// Such an entry keeps its checksum and sizes behind the data, so the size in its local header
// cannot be relied on.
constexpr std::uint16_t flag_data_descriptor = 1u << 3;
// Octal, as Unix modes are written: the mask picks the file type bits out of a mode, and the value
// below is the type of a symbolic link.
constexpr std::uint32_t unix_type_mask = 0170000;
constexpr std::uint32_t unix_symlink = 0120000;

// Little-endian fields of the archive; every read is checked against its end.
class Reader {
public:
    // Keeps a view and not a copy, so the archive's bytes must outlive the reader and the views it
    // gives out.
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    std::uint64_t size() const { return bytes_.size(); }
    bool fits(std::uint64_t offset, std::uint64_t length) const {
        // Subtracts instead of adding, because offset plus length could wrap around. With 100
        // bytes, offset 90 and length 20 the test is 20 <= 10 and fails; length 0 at offset 100
        // fits.
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    std::uint16_t u16(std::uint64_t offset) const {
        need(offset, 2);
        return static_cast<std::uint16_t>(byte(offset) | byte(offset + 1) << 8);
    }
    std::uint32_t u32(std::uint64_t offset) const {
        need(offset, 4);
        return byte(offset) | byte(offset + 1) << 8 | byte(offset + 2) << 16 | std::uint32_t(byte(offset + 3)) << 24;
    }
    std::string_view bytes(std::uint64_t offset, std::uint64_t length) const {
        need(offset, length);
        return bytes_.substr(offset, length);
    }

private:
    // Does no check of its own, so `need` must come first. Without the unsigned cast a byte of
    // 0x80 or more would become negative and spoil the higher bits of the number.
    std::uint32_t byte(std::uint64_t offset) const { return static_cast<unsigned char>(bytes_[offset]); }
    void need(std::uint64_t offset, std::uint64_t length) const {
        if (!fits(offset, length)) throw Error("truncated zip file: a record runs past its end");
    }
    std::string_view bytes_;
};

// Names a NUL byte would cut short in an error text show it as "\0".
std::string entry_error(const std::string& name, const std::string& why) {
    std::string shown;
    for (char c : name) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    return "Cannot extract entry '" + shown + "': " + why;
}

// The folder exists afterwards, or the extraction fails: each pass tries the folder with its
// parents, then its ancestors nearest first, since another writer may be creating or removing
// some of them at the same time.
void ensure_folder(Sink& sink, const std::string& folder) {
    // Counts the passes that end without the folder; ten are tolerated and the eleventh throws, so
    // the loop cannot run forever.
    int failed = 0;
    while (!sink.is_directory(folder)) {
        if (!sink.create_directory(folder)) {
            std::string ancestor = folder;
            // For "a/b/c" this tries "a/b", then "a", and stops at the first that can be created;
            // the next pass then tries the full path again. The root itself is not tried.
            for (;;) {
                std::size_t slash = ancestor.rfind('/');
                if (slash == std::string::npos || slash == 0) break;
                ancestor.resize(slash);
                if (sink.create_directory(ancestor)) break;
            }
        }
        if (!sink.is_directory(folder) && ++failed > 10) {
            throw Error("Could not create directory: '" + folder + "'");
        }
    }
}

}  // namespace

// Gives "" for an acceptable name, else the reason for the error text. The test for an empty name
// comes first because `front` and `back` need a character.
std::string unsafe_name_reason(std::string_view name) {
    if (name.empty()) return "the name is empty";
    if (name.find('\0') != std::string_view::npos) return "the name holds a NUL byte";
    // Windows treats it as a separator, so "..\x" would pass the split at "/" below as one
    // harmless component.
    if (name.find('\\') != std::string_view::npos) return "the name holds a backslash";
    if (name.front() == '/') return "the name is absolute";
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'))) {
        return "the name begins with a drive";
    }
    // A folder's name ends in "/"; no other component may be empty.
    std::string_view rest = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
    std::size_t start = 0;
    // Looks at one component at a time: "a/../b" is refused at its second, while "..a" passes
    // because only an exact ".." climbs.
    for (;;) {
        std::size_t end = rest.find('/', start);
        std::string_view part = rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty()) return "the name has an empty component";
        if (part == "..") return "the name climbs out of the folder";
        if (end == std::string_view::npos) return "";
        start = end + 1;
    }
}

bool FileSystemSink::is_directory(const std::string& path) { return platform::fs::is_directory(path); }

// Turns the file system's error into false, which `ensure_folder` answers with another try.
bool FileSystemSink::create_directory(const std::string& path) {
    try {
        platform::fs::create_directory(path);
        return true;
    } catch (const platform::fs::Error&) {
        return false;
    }
}

void FileSystemSink::write(const std::string& path, std::string_view data) { platform::fs::write(path, data); }

// Reads the whole file now, so later calls work on these bytes and not on the disk.
Zip::Zip(const std::string& path) : path_(path) {
    try {
        file_ = platform::fs::read(path);
    } catch (const std::exception& e) {
        throw Error(std::string("Error opening zip file: ") + e.what());
    }
}

Zip::Zip(std::string path, std::string bytes) : path_(std::move(path)), file_(std::move(bytes)) {}

void Zip::close() {
    file_.clear();
    // `clear` alone would keep the memory allocated.
    file_.shrink_to_fit();
    open_ = false;
}

std::vector<Entry> Zip::list_files() const {
    if (!open_) throw Error("zip file '" + path_ + "' is closed");
    Reader r(file_);
    if (r.size() < end_size) throw Error("not a zip file: shorter than its end record");
    // The end record is expected in exactly the last 22 bytes; an archive comment would push it
    // forward and is reported as such.
    std::uint64_t end = r.size() - end_size;
    if (r.u32(end) != end_signature) throw Error(".ZIP file comments not supported");
    std::uint64_t pos = r.u32(end + 16);
    // Equality is allowed: in an archive without entries the directory starts where the end record
    // does, and the walk stops at once with an empty list.
    if (pos > end) throw Error("invalid central directory offset");

    std::vector<Entry> entries;
    // Each record advances by at least 46 bytes, so the walk ends within the archive.
    while (r.fits(pos, 4) && r.u32(pos) == central_signature) {
        if (!r.fits(pos, central_size)) throw Error("truncated central directory record");
        Entry e{};
        std::uint16_t made_by = r.u16(pos + 4);
        e.flags = r.u16(pos + 8);
        e.method = r.u16(pos + 10);
        e.compressed = e.method != 0;
        e.crc = r.u32(pos + 16);
        e.declared_size = r.u32(pos + 24);
        std::uint16_t name_length = r.u16(pos + 28);
        std::uint16_t extra_length = r.u16(pos + 30);
        std::uint16_t comment_length = r.u16(pos + 32);
        std::uint32_t attributes = r.u32(pos + 38);
        std::uint64_t local = r.u32(pos + 42);
        e.name = std::string(r.bytes(pos + central_size, name_length));
        // Called for its bounds check alone: it throws when the extra field or the comment runs
        // past the end.
        r.bytes(pos + central_size + name_length, std::uint64_t(extra_length) + comment_length);
        pos += central_size + name_length + extra_length + comment_length;
        // The Unix mode sits in the upper half of the external attributes of Unix-made entries.
        e.symlink = (made_by >> 8) == 3 && ((attributes >> 16) & unix_type_mask) == unix_symlink;

        if (!r.fits(local, local_size)) throw Error("invalid local header offset of '" + e.name + "'");
        if (r.u32(local) != local_signature) throw Error("invalid local header signature");
        // Joins the flags of both headers, so a feature named in either one is enough for `unzip`
        // to refuse the entry.
        e.flags |= r.u16(local + 6);
        e.data_size = r.u32(local + 18);
        std::uint16_t local_extra = r.u16(local + 28);
        // The extra field is measured from the local header, as its length can differ from the
        // central one. A header at 0 with a 5 byte name and no extra field puts the data at 35.
        e.data_offset = local + local_size + name_length + local_extra;
        if (!r.fits(e.data_offset, e.data_size)) throw Error("the data of '" + e.name + "' runs past the end of the zip file");
        entries.push_back(std::move(e));
    }
    return entries;
}

void Zip::unzip(const std::string& path, Sink& sink, const Limits& limits) const {
    std::vector<Entry> entries = list_files();
    std::string folder = path;
    // An empty path stays empty; adding a slash would send the files to the root.
    if (!folder.empty() && folder.back() != '/') folder += '/';

    // Everything that can be told from the records is checked before the first write.
    std::uint64_t total = 0;
    for (const Entry& e : entries) {
        if (std::string why = unsafe_name_reason(e.name); !why.empty()) throw Error(entry_error(e.name, why));
        if (e.symlink) throw Error(entry_error(e.name, "symbolic links are not supported"));
        if (e.flags & flag_encrypted) throw Error(entry_error(e.name, "encryption is not supported"));
        if (e.flags & flag_data_descriptor) throw Error(entry_error(e.name, "data descriptors are not supported"));
        if (e.method != 0 && e.method != 8) {
            throw Error(entry_error(e.name, "compression method " + std::to_string(e.method) + " is not supported"));
        }
        // A stored entry is written as it lies in the archive, so its real length counts when it
        // exceeds the declared one: 10 declared and 5000 stored count as 5000. A compressed one
        // cannot grow past its declared size.
        std::uint64_t size = std::max<std::uint64_t>(e.declared_size, e.method == 0 ? e.data_size : 0);
        if (size > limits.max_entry_size) throw Error(entry_error(e.name, "it is larger than allowed"));
        total += size;
        if (total > limits.max_total_size) throw Error(entry_error(e.name, "the archive is larger than allowed"));
    }

    Reader r(file_);
    for (const Entry& e : entries) {
        std::string target = folder + e.name;
        // A name ending in "/" is a folder: it is created without that slash, and any data it has
        // is ignored.
        if (e.name.back() == '/') {
            ensure_folder(sink, target.substr(0, target.size() - 1));
            continue;
        }
        std::string_view raw = r.bytes(e.data_offset, e.data_size);
        // Declared outside the branch because `data` may point into it until the write is done.
        std::string inflated;
        if (e.compressed) {
            try {
                // Never past the declared size, which the caps allowed.
                inflated = platform::data::inflate_raw(raw, e.declared_size);
            } catch (const platform::data::Error& err) {
                throw Error(entry_error(e.name, err.what()));
            }
        }
        std::string_view data = e.compressed ? std::string_view(inflated) : raw;
        // The checksum covers the uncompressed bytes and is compared before the write, so a
        // damaged entry never reaches the sink.
        if (platform::data::crc32(data) != e.crc) throw Error("checksum verification failed");

        std::size_t slash = target.rfind('/');
        // An archive need not list its folders, so the parent of each file is made here:
        // "out/a/b.txt" needs "out/a".
        if (slash != std::string::npos && slash > 0) ensure_folder(sink, target.substr(0, slash));
        try {
            sink.write(target, data);
        } catch (const std::exception& err) {
            throw Error("Could not write file '" + target + "': " + err.what());
        }
    }
}

void Zip::unzip(const std::string& path) const {
    FileSystemSink sink;
    unzip(path, sink);
}

}  // namespace qv::extlibs::zip
