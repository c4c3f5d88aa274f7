// Writing ZIP archives entry by entry: every entry deflated (raw deflate, level 9) with its
// CRC-32 and sizes in its local header and in the central directory; no data descriptors,
// folder entries, extra fields or comments. The archive goes to a file of the save directory as
// it grows; entries are added in the order given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::extlibs::zip_writer {

class Writer {
public:
    // Starts an empty file at the save-directory path (replacing one that is there).
    explicit Writer(std::string path);

    // Adds one file; `modtime` in seconds since 1970 (-1: unknown). Throws when writing fails or
    // the archive would pass the 4 GiB limit of the format.
    void add(const std::string& name, std::string_view data, std::int64_t modtime = -1);
    // Writes the central directory and the end record.
    void finish();

    std::size_t entry_count() const { return entries_.size(); }

private:
    struct Entry {
        std::string name;
        std::uint32_t crc, compressed, size, offset;
        std::uint16_t time, date;
    };
    std::string path_;
    std::uint64_t offset_ = 0;
    std::vector<Entry> entries_;
    void append(const std::string& bytes);
};


}  // namespace qv::extlibs::zip_writer
