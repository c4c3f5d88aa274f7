/*
 * Exercises zip reading and extraction end to end. Archives come from the zip command, from
 * Python's zipfile through python_zip, or field by field from raw_zip, and are handed over as a
 * file put down by place or as bytes in memory. Output goes either to a folder of the save
 * directory, cleared by fresh_target and inspected with read_native and tree, or to a Sink that
 * keeps files in a map. Failures are compared by message through error_of, mostly together with a
 * check of what was written before the failure. The zip and python3 commands must be available to
 * the shell.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "extlibs/zip.hpp"
#include "platform/data.hpp"
#include "platform/filesystem.hpp"
#include "support/test_support.hpp"

namespace qv::extlibs::zip {
namespace {

namespace stdfs = std::filesystem;

// Parent folders are made first because an ofstream does not create them. An existing file is
// truncated, so nothing of its old contents remains.
void write_native(const std::string& path, const std::string& data) {
    stdfs::create_directories(stdfs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

// A file that cannot be opened reads as an empty string, so comparing the result with non-empty
// text also fails when the file is missing.
std::string read_native(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// ASSERT_EQ returns only from this helper: a failed command marks the test as failed, but the
// calling test goes on to its next line.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Every file and folder under a native folder: relative path -> contents ("/" for folders).
std::map<std::string, std::string> tree(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : stdfs::recursive_directory_iterator(root)) {
        // Paths are kept relative to the root so that trees under two different roots can be
        // compared with a plain map equality.
        std::string rel = stdfs::relative(e.path(), root).string();
        out[rel] = e.is_directory() ? "/" : read_native(e.path().string());
    }
    return out;
}

// A source tree with a binary file, a file two folders deep and an empty folder.
std::string make_source() {
    std::string dir = test::make_temp_dir();
    std::string binary;
    // 70000 bytes, more than 64 KiB, with values spread over the byte range: i = 1 gives 7919 >> 3
    // = 989, whose low byte is 0xDD. The largest product is about 554 million and still fits an
    // int.
    for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 7919) >> 3);
    write_native(dir + "/pack.json", "{\"name\": \"zipped\"}\n");
    write_native(dir + "/Scripts/deep/level.lua", "function onInit()\n  l_setSides(5)\nend\n");
    write_native(dir + "/Music/song.bin", binary);
    // One repeated letter shrinks well under deflate, which gives the compressing run of the zip
    // command at least one entry worth compressing.
    write_native(dir + "/Levels/a.json", std::string(4000, 'a'));
    stdfs::create_directories(dir + "/Empty");
    return dir;
}

// A fresh folder of the save directory for one test's output.
std::string fresh_target(const std::string& name) {
    // The folder is removed but not created again, so tests can assert that a refused or empty
    // archive leaves no target behind. The name returned is relative to the save directory, as
    // unzip expects it.
    stdfs::remove_all(test::save_dir() + "/" + name);
    return name;
}

// Places archive bytes in the save directory and gives their virtual path.
std::string place(const std::string& name, const std::string& bytes) {
    write_native(test::save_dir() + "/" + name, bytes);
    return name;
}

// The script gets the output path as sys.argv[1] and has zipfile and sys already imported. A
// failing script is reported with EXPECT, since ASSERT cannot be used in a function that returns a
// value; the bytes returned are then whatever was written, possibly none.
std::string python_zip(const std::string& script) {
    std::string dir = test::make_temp_dir();
    write_native(dir + "/make.py", "import zipfile, sys\n" + script);
    std::string out = dir + "/out.zip";
    std::string cmd = "cd '" + dir + "' && python3 make.py '" + out + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return read_native(out);
}

// An empty result means that nothing was thrown. Exceptions that are not an Error pass through and
// fail the test, so this also pins down the exception type.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

// A hand-made archive of stored entries, to give records fields no tool writes.
struct Raw {
    // Tests fill this by position: {"b.txt", "bzip", 12} sets name, data and method and leaves the
    // rest at their defaults. Reordering the fields would silently change what those lists mean.
    std::string name;
    std::string data;
    // Only the number in the headers changes with this; the data is written as given, and both
    // size fields hold its plain length.
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t attributes = 0;
    std::uint16_t made_by = 0x031e;
};
std::string raw_zip(const std::vector<Raw>& entries) {
    std::string out, central;
    // Zip numbers are little-endian: 0x1234 is appended as 34 12. Bits above the low 16 are
    // dropped.
    auto u16 = [](std::string& s, unsigned v) { s += char(v & 0xff), s += char((v >> 8) & 0xff); };
    auto u32 = [&](std::string& s, std::uint32_t v) { u16(s, v & 0xffff), u16(s, v >> 16); };
    for (const Raw& e : entries) {
        // Taken before the local header is appended, so it is the position the central record must
        // point to. Central records gather in their own string because they have to follow the
        // data of the last entry.
        auto offset = static_cast<std::uint32_t>(out.size());
        std::uint32_t crc = platform::data::crc32(e.data);
        auto size = static_cast<std::uint32_t>(e.data.size());
        // The fixed part of the local header adds up to 30 bytes, with the compressed size at
        // offset 18. Tests that patch archives count on these positions.
        u32(out, 0x04034b50), u16(out, 20), u16(out, e.flags), u16(out, e.method), u16(out, 0), u16(out, 0x21);
        u32(out, crc), u32(out, size), u32(out, size), u16(out, e.name.size()), u16(out, 0);
        out += e.name + e.data;
        // The fixed part of a central record is 46 bytes: uncompressed size at offset 24, name
        // length at 28, local header offset at 42.
        u32(central, 0x02014b50), u16(central, e.made_by), u16(central, 20), u16(central, e.flags);
        u16(central, e.method), u16(central, 0), u16(central, 0x21), u32(central, crc), u32(central, size);
        u32(central, size), u16(central, e.name.size()), u16(central, 0), u16(central, 0), u16(central, 0);
        u16(central, 0), u32(central, e.attributes), u32(central, offset);
        central += e.name;
    }
    // Must be read before the central records are appended, as it is the offset at which they
    // start.
    auto cd = static_cast<std::uint32_t>(out.size());
    out += central;
    // The end record is 22 bytes with no comment after it; the central directory offset sits 16
    // bytes into it.
    u32(out, 0x06054b50), u16(out, 0), u16(out, 0), u16(out, entries.size()), u16(out, entries.size());
    u32(out, central.size()), u32(out, cd), u16(out, 0);
    return out;
}

TEST(Zip, DebianZipArchivesExtractByteForByte) {
    std::string src = make_source();
    for (const char* flags : {"-r -q", "-r -q -0"}) {
        SCOPED_TRACE(flags);
        // The archive lives in a temporary folder of its own, outside the tree being zipped, so it
        // cannot become one of its own entries.
        std::string archive = test::make_temp_dir() + "/pack.zip";
        // Run inside the tree so that entry names are relative; zip writes an extended
        // timestamp and Unix ids, so its local and central extra fields differ in length.
        run("cd '" + src + "' && zip " + flags + " '" + archive + "' .");
        std::string target = fresh_target("packs21");
        Zip zip(place("pack.zip", read_native(archive)));
        bool stored = std::string(flags).find("-0") != std::string::npos;
        int compressed = 0;
        // Adds up a flag per entry, giving the number of compressed entries. This proves that the
        // two flag sets really lead to different archives: none compressed with -0, at least one
        // without.
        for (const Entry& e : zip.list_files()) compressed += e.compressed;
        if (stored) EXPECT_EQ(compressed, 0);
        else EXPECT_GT(compressed, 0);
        zip.unzip(target);
        EXPECT_EQ(tree(test::save_dir() + "/" + target), tree(src));
    }
}

TEST(Zip, PythonArchivesExtractTwoFoldersDeep) {
    for (const char* method : {"ZIP_STORED", "ZIP_DEFLATED"}) {
        SCOPED_TRACE(method);
        std::string bytes = python_zip(std::string("z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.") + method + ")\n" +
                                       "z.writestr('one/two/file.txt', 'deep' * 300)\n"
                                       "z.writestr('top.bin', bytes(range(256)) * 10)\n"
                                       "z.writestr('folder/', '')\n"
                                       "z.close()\n");
        std::string target = fresh_target("packs21");
        // Only the outer folder exists beforehand; unzip has to make "mypack" itself and cope with
        // the slash at the end of the target.
        stdfs::create_directories(test::save_dir() + "/" + target);
        Zip(place("py.zip", bytes)).unzip(target + "/mypack/");
        std::string root = test::save_dir() + "/" + target + "/mypack";
        std::string deep;
        for (int i = 0; i < 300; ++i) deep += "deep";
        // Ten runs of all 256 byte values, NUL and line endings included, so any text conversion
        // on the way would show.
        std::string all;
        for (int i = 0; i < 10; ++i)
            for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
        EXPECT_EQ(read_native(root + "/one/two/file.txt"), deep);
        EXPECT_EQ(read_native(root + "/top.bin"), all);
        EXPECT_TRUE(stdfs::is_directory(root + "/folder"));
    }
}

TEST(Zip, EmptyArchiveExtractsNothing) {
    std::string bytes = python_zip("zipfile.ZipFile(sys.argv[1], 'w').close()\n");
    // 22 bytes is a bare end record: no entries and no comment.
    ASSERT_EQ(bytes.size(), 22u);
    std::string target = fresh_target("empty_out");
    Zip zip(place("empty.zip", bytes));
    EXPECT_TRUE(zip.list_files().empty());
    zip.unzip(target);
    // The target folder is created only when an entry needs it.
    EXPECT_FALSE(stdfs::exists(test::save_dir() + "/" + target));
}

TEST(Zip, UnreadableArchives) {
    std::string src = make_source();
    std::string dir = test::make_temp_dir();
    run("cd '" + src + "' && zip -q -r '" + dir + "/c.zip' pack.json && echo 'a comment' | zip -q -z '" + dir + "/c.zip'");
    std::string commented = read_native(dir + "/c.zip");
    std::string valid = raw_zip({{"a.txt", "hello"}});
    struct Case {
        const char* what;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"comment", commented, ".ZIP file comments not supported"},
        {"one byte of comment", valid + "x", ".ZIP file comments not supported"},
        {"under 22 bytes", valid.substr(valid.size() - 21), "not a zip file: shorter than its end record"},
        {"nothing", "", "not a zip file: shorter than its end record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built outside error_of on purpose: opening a malformed archive succeeds, and the error
        // comes from list_files or unzip. A file that cannot be opened, by contrast, fails in the
        // constructor, as checked after the loop.
        Zip zip(place("bad.zip", c.bytes));
        EXPECT_EQ(error_of([&] { zip.list_files(); }), c.error);
        EXPECT_EQ(error_of([&] { zip.unzip(fresh_target("bad_out")); }), c.error);
        EXPECT_FALSE(stdfs::exists(test::save_dir() + "/bad_out"));
    }
    // Only the start of the message is compared. rfind with position 0 gives 0 exactly when the
    // text begins with the prefix.
    EXPECT_EQ(error_of([] { Zip("no/such.zip"); }).rfind("Error opening zip file: ", 0), 0u);
}

TEST(Zip, OffsetsOutsideTheArchiveAreErrors) {
    std::string valid = raw_zip({{"a.txt", "hello"}});
    // Counts back from the end: 22 bytes of end record, then a central record of 46 bytes plus the
    // 5 of "a.txt". The archive is 30 + 5 + 5 + 51 + 22 = 113 bytes, so end is 91 and cd is 40.
    std::size_t end = valid.size() - 22, cd = end - 46 - 5;
    // Takes the string by value, so each case alters its own copy and valid stays intact for the
    // next.
    auto patch32 = [](std::string s, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
        return s;
    };
    struct Case {
        const char* what;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"central directory offset", patch32(valid, end + 16, 0xfffffff0u), "invalid central directory offset"},
        {"local header offset", patch32(valid, cd + 42, 0x7fffffffu), "invalid local header offset of 'a.txt'"},
        {"local header signature", patch32(valid, 0, 0x12345678u), "invalid local header signature"},
        {"data size", patch32(valid, 18, 0x10000u), "the data of 'a.txt' runs past the end of the zip file"},
        {"name length", patch32(valid, cd + 28, 0xffffu), "truncated zip file: a record runs past its end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // list_files alone must report these errors; no extraction is needed to find a bad offset
        // or size.
        EXPECT_EQ(error_of([&] { Zip("x", c.bytes).list_files(); }), c.error);
    }
}

TEST(Zip, AlteredDataFailsTheChecksum) {
    for (const char* method : {"ZIP_STORED", "ZIP_DEFLATED"}) {
        SCOPED_TRACE(method);
        std::string bytes = python_zip(std::string("z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.") + method + ")\n" +
                                       "z.writestr('first.txt', 'untouched')\n"
                                       "z.writestr('f.txt', 'some text that compresses ' * 40)\n"
                                       "z.close()\n");
        // The second entry's data starts after its 30-byte header and 5-byte name.
        std::size_t second = bytes.find("PK\3\4", 4);
        ASSERT_NE(second, std::string::npos);
        // Flips one bit in the fourth byte of the data. The length stays the same, so the headers
        // still fit and only the contents are wrong.
        bytes[second + 30 + 5 + 3] ^= 0x01;
        std::string target = fresh_target("crc_out");
        std::string error = error_of([&] { Zip(place("crc.zip", bytes)).unzip(target); });
        // An altered deflate stream may also be found broken before its checksum is.
        if (error.find("Cannot extract entry 'f.txt'") != 0) {
            EXPECT_EQ(error, "checksum verification failed");
        }
        // The file must not appear even in part, so its data has to be verified before it is
        // written.
        EXPECT_FALSE(stdfs::exists(test::save_dir() + "/" + target + "/f.txt"));
        // Entries before the failure stay.
        EXPECT_EQ(read_native(test::save_dir() + "/" + target + "/first.txt"), "untouched");
    }
}

TEST(Zip, RefusedEntriesWriteNothing) {
    std::string src = make_source();
    std::string dir = test::make_temp_dir();
    stdfs::create_symlink("/etc/passwd", src + "/link");
    // With -y the link itself is stored instead of the file it points to.
    run("cd '" + src + "' && zip -q -y '" + dir + "/link.zip' pack.json link");
    run("cd '" + src + "' && zip -q -P secret '" + dir + "/enc.zip' pack.json");
    // Pipe offers write and flush but no seek or tell, so zipfile cannot go back to fill in sizes
    // and puts a descriptor after the data instead. This holds for writestr too, which is why the
    // error names 'ok.txt', the first entry.
    std::string descriptor = python_zip(
        "class Pipe:\n"
        "    def __init__(self, f): self.f = f\n"
        "    def write(self, b): return self.f.write(b)\n"
        "    def flush(self): pass\n"
        "with open(sys.argv[1], 'wb') as f:\n"
        "    z = zipfile.ZipFile(Pipe(f), 'w', zipfile.ZIP_DEFLATED)\n"
        "    z.writestr('ok.txt', 'fine')\n"
        "    with z.open('streamed.txt', 'w') as e: e.write(b'streamed')\n"
        "    z.close()\n");
    struct Case {
        const char* what;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"parent", raw_zip({{"ok.txt", "ok"}, {"../x", "evil"}}), "Cannot extract entry '../x': the name climbs out of the folder"},
        {"inner parent", raw_zip({{"a/../../x", "evil"}}), "Cannot extract entry 'a/../../x': the name climbs out of the folder"},
        {"absolute", raw_zip({{"/x", "evil"}}), "Cannot extract entry '/x': the name is absolute"},
        {"backslash", raw_zip({{"..\\x", "evil"}}), "Cannot extract entry '..\\x': the name holds a backslash"},
        {"drive", raw_zip({{"C:x", "evil"}}), "Cannot extract entry 'C:x': the name begins with a drive"},
        {"empty component", raw_zip({{"a//x", "evil"}}), "Cannot extract entry 'a//x': the name has an empty component"},
        {"empty name", raw_zip({{"", "evil"}}), "Cannot extract entry '': the name is empty"},
        {"nul", raw_zip({{std::string("a\0b", 3), "evil"}}),
         "Cannot extract entry 'a\\0b': the name holds a NUL byte"},
        {"symlink by zip -y", read_native(dir + "/link.zip"), "Cannot extract entry 'link': symbolic links are not supported"},
        {"encrypted by zip -P", read_native(dir + "/enc.zip"), "Cannot extract entry 'pack.json': encryption is not supported"},
        {"data descriptor", descriptor, "Cannot extract entry 'ok.txt': data descriptors are not supported"},
        {"method", raw_zip({{"b.txt", "bzip", 12}}), "Cannot extract entry 'b.txt': compression method 12 is not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string target = fresh_target("refused/inside");
        EXPECT_EQ(error_of([&] { Zip(place("refused.zip", c.bytes)).unzip(target); }), c.error);
        // Looks at the parent of the target, which catches both the target itself and a file that
        // "../x" would have put beside it.
        EXPECT_FALSE(stdfs::exists(test::save_dir() + "/refused")) << "something was written";
        EXPECT_FALSE(stdfs::exists(test::save_dir() + "/x"));
    }
    // An empty reason means the name is accepted. The trailing slash of a folder entry does not
    // count as an empty component, unlike the double slash in "a//x".
    EXPECT_EQ(unsafe_name_reason("a/b/"), "");
    EXPECT_EQ(unsafe_name_reason("a/b.c"), "");
}

TEST(Zip, SizesAreCappedBeforeInflating) {
    std::string big = python_zip("z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                                 "z.writestr('small.txt', 'x' * 1000)\n"
                                 "z.writestr('zeros.bin', bytes(2 << 20))\n"
                                 "z.close()\n");
    // Under 20000 bytes that inflate to over 2 MiB, so the size of the archive says little about
    // the size of its contents.
    ASSERT_LT(big.size(), 20000u);
    struct MemorySink : Sink {
        std::map<std::string, std::string> files;
        // Claiming that every folder exists keeps folder creation out of this test.
        bool is_directory(const std::string&) override { return true; }
        bool create_directory(const std::string&) override { return true; }
        void write(const std::string& p, std::string_view d) override { files[p] = std::string(d); }
    };
    {
        MemorySink sink;
        // The first limit applies to a single entry, the second to the whole archive. Here 2 MiB
        // exceeds the 1 MiB allowed per entry.
        EXPECT_EQ(error_of([&] { Zip("big", big).unzip("out", sink, {1 << 20, 1 << 30}); }),
                  "Cannot extract entry 'zeros.bin': it is larger than allowed");
        // The entries total 2097152 + 1000 bytes, one more than the limit of 2097152 + 999, while
        // each is within the 4 MiB per entry.
        EXPECT_EQ(error_of([&] { Zip("big", big).unzip("out", sink, {4 << 20, (2 << 20) + 999}); }),
                  "Cannot extract entry 'zeros.bin': the archive is larger than allowed");
        // Not even small.txt, which comes first and fits, was written: declared sizes are checked
        // for all entries before the first write.
        EXPECT_TRUE(sink.files.empty());
        Zip("big", big).unzip("out", sink, {4 << 20, 4 << 20});
        EXPECT_EQ(sink.files["out/zeros.bin"], std::string(2 << 20, '\0'));
    }
    // An entry that declares less than it inflates to stops at its declared size.
    std::string lying = big;
    std::size_t cd = lying.find("PK\1\2");
    // The first match is the central record of small.txt; searching on from 4 bytes later finds
    // that of zeros.bin.
    cd = lying.find("PK\1\2", cd + 4);
    ASSERT_NE(cd, std::string::npos);
    // Bytes 0, 0, 1, 0 in little-endian order make 0x10000. That passes the 1 MiB limit, so only
    // the inflating step can notice the real 2 MiB.
    lying[cd + 24] = 0, lying[cd + 25] = 0, lying[cd + 26] = 1, lying[cd + 27] = 0;  // 64 KiB
    MemorySink sink;
    EXPECT_EQ(error_of([&] { Zip("lying", lying).unzip("out", sink, {1 << 20, 1 << 30}); }),
              "Cannot extract entry 'zeros.bin': decompressed data exceeds the size limit");
    // count is used because operator[] would insert the very key whose absence is being checked.
    EXPECT_FALSE(sink.files.count("out/zeros.bin"));
}

TEST(Zip, ExistingFilesAreOverwritten) {
    std::string target = fresh_target("over");
    // The old text is longer than the new one, so a write that failed to truncate would leave a
    // visible tail.
    write_native(test::save_dir() + "/over/a.txt", "an older and longer text");
    Zip("x", raw_zip({{"a.txt", "new"}})).unzip(target);
    EXPECT_EQ(read_native(test::save_dir() + "/over/a.txt"), "new");
}

// A sink whose folders appear only after some attempts, as when another writer races us.
struct FlakySink : Sink {
    explicit FlakySink(int r) : refusals(r) {}
    int refusals;  // create_directory calls that fail before they work
    std::vector<std::string> calls;
    std::set<std::string> dirs;
    std::map<std::string, std::string> files;
    bool is_directory(const std::string& p) override { return dirs.count(p) > 0; }
    bool create_directory(const std::string& p) override {
        // Recorded before the refusal is decided, so failed attempts show up in calls too.
        calls.push_back(p);
        if (refusals > 0) {
            --refusals;
            return false;
        }
        // Success makes the ancestors as well: "out/a/b" also adds "out" and "out/a".
        for (std::size_t s = p.find('/'); s != std::string::npos; s = p.find('/', s + 1)) dirs.insert(p.substr(0, s));
        dirs.insert(p);
        return true;
    }
    void write(const std::string& p, std::string_view d) override { files[p] = std::string(d); }
};

TEST(Zip, FolderCreationIsRetried) {
    std::string archive = raw_zip({{"a/b/c.txt", "deep"}});
    {
        // The folder itself fails, then its parent "out/a" can be made; the next pass makes it.
        FlakySink sink(1);
        Zip("x", archive).unzip("out", sink);
        EXPECT_EQ(sink.files["out/a/b/c.txt"], "deep");
        // "out" is never tried, because making "out/a" succeeded and ended that pass.
        EXPECT_EQ(sink.calls, (std::vector<std::string>{"out/a/b", "out/a", "out/a/b"}));
    }
    {
        // 1000 refusals are far more than the 33 attempts made, so the folder never appears and
        // unzip has to give up.
        FlakySink sink(1000);
        EXPECT_EQ(error_of([&] { Zip("x", archive).unzip("out", sink); }), "Could not create directory: 'out/a/b'");
        // Eleven passes, each trying the folder and then its two ancestors.
        EXPECT_EQ(sink.calls.size(), 11u * 3u);
        EXPECT_TRUE(sink.files.empty());
    }
    {
        struct Failing : FlakySink {
            Failing() : FlakySink(0) {}
            void write(const std::string&, std::string_view) override { throw std::runtime_error("disk full"); }
        } failing;
        // The sink's runtime_error must come out as an Error naming the file, with the cause
        // appended. The target "out/" also shows that a trailing slash is not doubled in the path.
        EXPECT_EQ(error_of([&] { Zip("x", archive).unzip("out/", failing); }), "Could not write file 'out/a/b/c.txt': disk full");
    }
}

}  // namespace
}  // namespace qv::extlibs::zip
