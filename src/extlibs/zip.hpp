// Reads a ZIP archive and extracts its entries into a folder: stored and deflated entries of
// single-disk archives without an archive comment, sizes in the local headers (no data
// descriptors, no 64-bit records, no encryption). Downloaded pack archives are outside input,
// so every offset is checked against the archive, every entry's CRC-32 is checked, names that
// would leave the target folder and links are refused, and declared sizes are capped before
// anything is inflated.
//
// The archive is parsed from its bytes; entries are written through a `Sink` (the virtual file
// system, or memory).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv::extlibs::zip {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One entry in central directory order.
struct Entry {
    std::string name;           // as stored, "/" as separator
    std::uint64_t data_offset;  // of the entry's data from the start of the archive
    std::uint32_t data_size;    // bytes of data to read (the local header's compressed size)
    bool compressed;            // method other than stored
    std::uint32_t crc;          // CRC-32 of the uncompressed data
    std::uint16_t method;       // 0 stored, 8 deflated
    std::uint16_t flags;        // general purpose flags of the central and the local header, or'ed
    std::uint32_t declared_size;  // uncompressed size from the central directory
    bool symlink;               // a Unix symbolic link (mode in the external attributes)
};

// Caps on what one archive may inflate to; checked against the declared sizes before any data
// is read.
struct Limits {
    std::uint64_t max_entry_size = 256ull << 20;
    std::uint64_t max_total_size = 1ull << 30;
};

// Where extracted entries go. Paths are "/"-separated and relative to the sink's root.
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool is_directory(const std::string& path) = 0;
    // Creates the folder with its missing parents; false when that failed.
    virtual bool create_directory(const std::string& path) = 0;
    // Replaces the file as a whole; throws with the reason on failure.
    virtual void write(const std::string& path, std::string_view data) = 0;
};

// The virtual file system's save directory.
class FileSystemSink : public Sink {
public:
    bool is_directory(const std::string& path) override;
    bool create_directory(const std::string& path) override;
    void write(const std::string& path, std::string_view data) override;
};

class Zip {
public:
    // Opens the archive at a virtual path; throws "Error opening zip file: " and the reason.
    explicit Zip(const std::string& path);
    // An archive given by its bytes (`path` only names it).
    Zip(std::string path, std::string bytes);

    const std::string& path() const { return path_; }

    // The entries in central directory order. Throws ".ZIP file comments not supported" when
    // the archive does not end in its end record, "invalid local header signature" and errors
    // for records that do not fit in the archive.
    std::vector<Entry> list_files() const;

    // Extracts every entry into the folder `path` of the sink. All entries are checked (names,
    // kinds, methods, sizes) before the first is written; then the first failure ends the
    // extraction, and entries written before it stay.
    void unzip(const std::string& path, Sink& sink, const Limits& limits = {}) const;
    void unzip(const std::string& path) const;

    void close();

private:
    std::string path_;
    std::string file_;
    bool open_ = true;
};

// Why an entry name may not be extracted (empty when it may): absolute, a drive prefix, a ".."
// or empty component, a backslash or a NUL byte.
std::string unsafe_name_reason(std::string_view name);

}  // namespace qv::extlibs::zip
