/*
 * Builds each record as a string, low byte first, and hands it to `append`, which adds it to the
 * file and moves `offset_` on. `add` notes where its entry begins, and `finish` repeats those
 * notes as the central directory. `finish` therefore comes last, after every `add`. Sizes and
 * offsets are stored in 32 bits, so whatever would pass 4 GiB throws.
 */
#include "extlibs/zip_writer.hpp"

#include <ctime>
#include <stdexcept>
#include <tuple>

#include "platform/data.hpp"
#include "platform/filesystem.hpp"

namespace qv::extlibs::zip_writer {

namespace {

void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
}
// The low half goes first: 0x04034b50 is written as the bytes 50 4b 03 04.
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// The DOS time and date of a moment (1980-01-01 for an unknown or earlier one).
std::pair<std::uint16_t, std::uint16_t> dos_time(std::int64_t modtime) {
    if (modtime < 315532800) return {0, (0 << 9) | (1 << 5) | 1};
    std::time_t t = static_cast<std::time_t>(modtime);
    std::tm tm{};
    gmtime_r(&t, &tm);
    if (tm.tm_year < 80 || tm.tm_year > 207) return {0, (0 << 9) | (1 << 5) | 1};
    // Seconds are kept in steps of two and years count from 1980 in seven bits, hence the range
    // check above. 2024-01-15 12:30:10 gives time 25541 (12, 30, 5) and date 22575 (44, 1, 15).
    auto time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    auto date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    return {time, date};
}

bool ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

constexpr std::uint64_t limit = 0xffffffffull;


}  // namespace

Writer::Writer(std::string path) : path_(std::move(path)) {
    // Empties the file, so that `offset_`, which starts at 0, matches its length.
    platform::fs::write(path_, {});
}

void Writer::append(const std::string& bytes) {
    // Checked before writing: a refused append changes neither the file nor `offset_`.
    if (offset_ + bytes.size() > limit) throw std::runtime_error("the archive " + path_ + " would pass 4 GiB");
    platform::fs::append(path_, bytes);
    offset_ += bytes.size();
}

void Writer::add(const std::string& name, std::string_view data, std::int64_t modtime) {
    if (data.size() > limit || name.size() > 0xffff) throw std::runtime_error("the file " + name + " is too large for an archive");
    std::string packed = platform::data::deflate_raw(data, 9);
    // `offset_` is read before the append, while it still points at this entry's local header.
    Entry e{name, platform::data::crc32(data), static_cast<std::uint32_t>(packed.size()),
            static_cast<std::uint32_t>(data.size()), static_cast<std::uint32_t>(offset_), 0, 0};
    if (offset_ > limit) throw std::runtime_error("the archive " + path_ + " would pass 4 GiB");
    std::tie(e.time, e.date) = dos_time(modtime);
    std::string head;
    put32(head, 0x04034b50);
    put16(head, 20);
    // Bit 11 marks the name as UTF-8; a pure ASCII name reads the same without it.
    put16(head, ascii(name) ? 0 : 0x0800);
    put16(head, 8);
    put16(head, e.time);
    put16(head, e.date);
    put32(head, e.crc);
    put32(head, e.compressed);
    put32(head, e.size);
    put16(head, static_cast<std::uint32_t>(name.size()));
    put16(head, 0);
    head += name;
    head += packed;
    append(head);
    // Recorded only once the bytes are written, so the directory lists no entry whose append
    // threw.
    entries_.push_back(std::move(e));
}

void Writer::finish() {
    if (entries_.size() > 0xffff) throw std::runtime_error("too many files for an archive");
    std::string dir;
    for (const auto& e : entries_) {
        put32(dir, 0x02014b50);
        put16(dir, 20);
        put16(dir, 20);
        put16(dir, ascii(e.name) ? 0 : 0x0800);
        put16(dir, 8);
        put16(dir, e.time);
        put16(dir, e.date);
        put32(dir, e.crc);
        put32(dir, e.compressed);
        put32(dir, e.size);
        put16(dir, static_cast<std::uint32_t>(e.name.size()));
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        put16(dir, 0);
        put32(dir, 0);
        put32(dir, e.offset);
        dir += e.name;
    }
    // The directory starts where the last entry ended; the end record has to give this position,
    // so it is taken before the append moves it.
    std::uint64_t start = offset_;
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<std::uint32_t>(entries_.size()));
    put16(end, static_cast<std::uint32_t>(entries_.size()));
    put32(end, static_cast<std::uint32_t>(dir.size()));
    put32(end, static_cast<std::uint32_t>(start));
    put16(end, 0);
    append(dir + end);
}

}  // namespace qv::extlibs::zip_writer
