// libFuzzer target of the ZIP extractor. Every input must either fail with a zip error or
// extract into memory; whatever it writes must stay inside the target folder, be a file whose
// CRC-32 its entry declared, and stay within the size caps.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "extlibs/zip.hpp"
#include "platform/data.hpp"

namespace zip = qv::extlibs::zip;

namespace {

constexpr std::uint64_t entry_cap = 1u << 20;
constexpr std::uint64_t total_cap = 4u << 20;

[[noreturn]] void fail(const char* why, const std::string& path) {
    std::fprintf(stderr, "%s: '%s'\n", why, path.c_str());
    std::abort();
}

bool inside(const std::string& path) {
    if (path.rfind("out/", 0) != 0) return false;
    std::string_view rest(path);
    rest.remove_prefix(4);
    return zip::unsafe_name_reason(rest).empty() || rest.empty();
}

struct MemorySink : zip::Sink {
    std::set<std::string> dirs;
    std::map<std::string, std::string> files;
    std::uint64_t written = 0;
    bool is_directory(const std::string& path) override { return dirs.count(path) > 0; }
    bool create_directory(const std::string& path) override {
        if (!inside(path + "/")) fail("folder outside the target", path);
        if (files.count(path)) return false;
        for (std::size_t s = path.find('/'); s != std::string::npos; s = path.find('/', s + 1)) {
            if (files.count(path.substr(0, s))) return false;
        }
        for (std::size_t s = path.find('/'); s != std::string::npos; s = path.find('/', s + 1)) dirs.insert(path.substr(0, s));
        dirs.insert(path);
        return true;
    }
    void write(const std::string& path, std::string_view data) override {
        if (!inside(path)) fail("file outside the target", path);
        if (dirs.count(path)) throw std::runtime_error("is a folder");
        written += data.size();
        if (data.size() > entry_cap || written > total_cap) fail("size cap passed", path);
        files[path] = std::string(data);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::string in(reinterpret_cast<const char*>(bytes), size);
    zip::Zip archive("fuzz.zip", in);
    MemorySink sink;
    std::vector<zip::Entry> entries;
    try {
        entries = archive.list_files();
        archive.unzip("out", sink, {entry_cap, total_cap});
    } catch (const zip::Error&) {
        return 0;
    }
    // A complete extraction wrote each file entry as its checksum says.
    for (const zip::Entry& e : entries) {
        if (e.name.back() == '/') continue;
        auto it = sink.files.find("out/" + e.name);
        if (it == sink.files.end()) fail("entry not written", e.name);
        // A later entry of the same name may have replaced it.
        bool replaced = false;
        for (const zip::Entry& later : entries) replaced |= &later != &e && later.name == e.name;
        if (!replaced && qv::platform::data::crc32(it->second) != e.crc) fail("checksum not checked", e.name);
    }
    return 0;
}
