/*
 * Tests a virtual file system in which folders and zip archives are mounted at virtual paths and
 * writes land in a save directory. The tests build native input in a temporary directory, mount it
 * through the fixture, then read, list or write by virtual path and compare with the native side.
 * Mounts and the symbolic link switch are set through free functions and not held by the fixture,
 * so its TearDown undoes them. It doesn't clear the save directory, so names used there should not
 * clash between tests.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "platform/filesystem.hpp"
#include "support/test_support.hpp"

namespace qv::platform::fs {
namespace {

namespace stdfs = std::filesystem;

void write_native(const std::string& path, const std::string& data) {
    // ofstream doesn't create parent folders. The temporary stream is flushed and closed at the
    // end of its statement, before a test reads the file.
    stdfs::create_directories(stdfs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

// Computes the CRC-32 a zip entry needs, bit by bit from the low end, starting from all ones and
// inverting at the end.
std::uint32_t crc32(const std::string& s) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : s) {
        c ^= b;
        // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is mixed in only when a one is shifted out.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// A zip archive with stored (uncompressed) entries.
std::string make_zip(const std::map<std::string, std::string>& files) {
    // out collects each entry's local header and data while central collects the matching
    // directory records, which go in after the last entry. std::map hands over the names sorted
    // and without duplicates.
    std::string out, central;
    // Zip fields are little-endian whatever the host's byte order: u32 of 0x04034b50 appends 50 4b
    // 03 04.
    auto u16 = [](std::string& s, unsigned v) { s += char(v & 0xff), s += char((v >> 8) & 0xff); };
    auto u32 = [&](std::string& s, std::uint32_t v) { u16(s, v & 0xffff), u16(s, v >> 16); };
    for (const auto& [name, data] : files) {
        // The offset is taken before anything of this entry is appended, since the directory must
        // point at the start of its local header.
        std::uint32_t offset = static_cast<std::uint32_t>(out.size()), crc = crc32(data);
        std::uint32_t size = static_cast<std::uint32_t>(data.size());
        // Local header: signature, version needed, flags, method 0 for stored, time, and date
        // 0x21, which is 1 January 1980. Stored data has equal compressed and full sizes, hence
        // size twice.
        u32(out, 0x04034b50), u16(out, 10), u16(out, 0), u16(out, 0), u16(out, 0), u16(out, 0x21);
        u32(out, crc), u32(out, size), u32(out, size), u16(out, name.size()), u16(out, 0);
        out += name + data;
        // The directory record repeats the local header's values, with the version made by in
        // front and the entry's offset at the end; a mismatch could make a reader reject the
        // entry.
        u32(central, 0x02014b50), u16(central, 20), u16(central, 10), u16(central, 0), u16(central, 0);
        u16(central, 0), u16(central, 0x21), u32(central, crc), u32(central, size), u32(central, size);
        u16(central, name.size()), u16(central, 0), u16(central, 0), u16(central, 0), u16(central, 0);
        u32(central, 0), u32(central, offset);
        central += name;
    }
    // Must be read before central is appended, as the end record gives where the directory starts.
    std::uint32_t cd_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    // End record: two disk numbers, the entry count for this disk and in total, then the
    // directory's size and offset and an empty comment.
    u32(out, 0x06054b50), u16(out, 0), u16(out, 0), u16(out, files.size()), u16(out, files.size());
    u32(out, static_cast<std::uint32_t>(central.size())), u32(out, cd_offset), u16(out, 0);
    return out;
}

// Gives each test a new temporary directory and remembers the native paths it mounted, since
// unmount takes the native path and not the mount point.
struct FileSystem : testing::Test {
    std::string dir = test::make_temp_dir();
    std::vector<std::string> mounted;
    void TearDown() override {
        for (const auto& m : mounted) unmount(m);
        set_symlinks_allowed(true);
    }
    void mount_at(const std::string& native, const std::string& point) {
        mount(native, point);
        // Recorded only after mount returns: if it throws, there is nothing for TearDown to
        // unmount.
        mounted.push_back(native);
    }
};

TEST_F(FileSystem, FoldersAndArchivesMountAtAVirtualPath) {
    // Written before a.json, yet listed after it below: list sorts its names.
    write_native(dir + "/folder/pack/b.txt", "bee");
    write_native(dir + "/folder/pack/a.json", "{}");
    write_native(dir + "/folder/top.txt", "top");
    write_native(dir + "/packs.zip", make_zip({{"zipped/level.lua", "return 1"}, {"zipped/music.ogg", "ogg"}}));
    mount_at(dir + "/folder", "packs21");
    mount_at(dir + "/packs.zip", "packs20");

    EXPECT_EQ(list("packs21"), (std::vector<std::string>{"pack", "top.txt"}));
    EXPECT_EQ(list("packs21/pack"), (std::vector<std::string>{"a.json", "b.txt"}));
    EXPECT_EQ(read("packs21/pack/b.txt"), "bee");
    EXPECT_TRUE(is_directory("packs21/pack"));
    EXPECT_EQ(info("packs21/top.txt")->size, 3);
    EXPECT_EQ(list("packs20/zipped"), (std::vector<std::string>{"level.lua", "music.ogg"}));
    EXPECT_EQ(read("packs20/zipped/level.lua"), "return 1");
    // For an entry in an archive the real directory is the archive file itself.
    EXPECT_EQ(real_directory("packs20/zipped/level.lua"), dir + "/packs.zip");
    EXPECT_TRUE(list("nowhere").empty());
    EXPECT_FALSE(try_read("packs20/zipped/missing"));
    try {
        read("packs21/missing.txt");
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Could not open file packs21/missing.txt. Does not exist.");
    }
    EXPECT_THROW(mount(dir + "/absent.zip", "packs192"), Error);
}

TEST_F(FileSystem, WritesGoToTheSaveDirectoryAndShadowMounts) {
    write_native(dir + "/ro/config.json", "old");
    mount_at(dir + "/ro", "");
    EXPECT_EQ(read("config.json"), "old");
    create_directory("profiles/sub");
    write("profiles/sub/x.bin", std::string("\0\1\2", 3));
    append("profiles/sub/x.bin", "more");
    EXPECT_EQ(read("profiles/sub/x.bin"), std::string("\0\1\2more", 7));
    EXPECT_TRUE(stdfs::is_regular_file(save_directory() + "/profiles/sub/x.bin"));
    write("config.json", "new");
    EXPECT_EQ(read("config.json"), "new");
    // Removes only the copy in the save directory, so the mounted file shows through again.
    EXPECT_TRUE(remove("config.json"));
    EXPECT_EQ(read("config.json"), "old");
    EXPECT_TRUE(remove("profiles/sub/x.bin"));
    EXPECT_FALSE(exists("profiles/sub/x.bin"));
}

TEST_F(FileSystem, PathsThatClimbOutOfAMountAreRefused) {
    write_native(dir + "/outside.txt", "secret");
    write_native(dir + "/mounted/pack/a.txt", "a");
    mount_at(dir + "/mounted", "packs21");
    ASSERT_EQ(read("packs21/pack/a.txt"), "a");
    // packs21/pack/.. would resolve to packs21, which is inside the mount, yet it is refused too:
    // a .. segment is turned down as such and not worked out. The queries report nothing, while
    // write and create_directory throw.
    for (const std::string path : {"packs21/..", "packs21/pack/..", "packs21/../outside.txt", "packs21\\..\\x", ".."}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(info(path));
        EXPECT_FALSE(try_read(path));
        EXPECT_TRUE(list(path).empty());
        EXPECT_FALSE(real_directory(path));
        EXPECT_FALSE(remove(path));
        EXPECT_THROW(write(path, "x"), Error);
        EXPECT_THROW(create_directory(path), Error);
    }
    // ".." only as a whole segment: names that merely contain two dots are fine.
    write("a..b", "ok");
    EXPECT_EQ(read("a..b"), "ok");
}

TEST_F(FileSystem, ReadersReadSpreadPiecesFromFoldersAndArchives) {
    const std::string data = "0123456789abcdefghijklmnopqrstuvwxyz";
    write_native(dir + "/folder/data.bin", data);
    write_native(dir + "/packs.zip", make_zip({{"data.bin", data}}));
    mount_at(dir + "/folder", "packs21");
    mount_at(dir + "/packs.zip", "packs20");
    for (const char* path : {"packs21/data.bin", "packs20/data.bin"}) {
        SCOPED_TRACE(path);
        Reader r(path);
        EXPECT_EQ(r.size(), 36);
        r.seek(3);
        // Pieces of 4 every 6 bytes: the gaps keep what was there.
        std::string out(20, '.');
        // From offset 3, ten bytes go out as 3456 at 0, 789a at 6 and bc at 12. Only bytes read
        // move the position, not the gaps, so the next read starts at offset 13 with d.
        EXPECT_EQ(r.read_spread(out.data(), 10, 4, 6), 10u);
        EXPECT_EQ(out, "3456..789a..bc......");
        EXPECT_EQ(r.read(5), "defgh");
        r.seek(30);
        out.assign(20, '.');
        // Six of the 36 bytes are left after offset 30, so the count returned is short and the
        // second piece holds only yz.
        EXPECT_EQ(r.read_spread(out.data(), 10, 4, 6), 6u);  // the file ends first
        EXPECT_EQ(out, "uvwx..yz............");
        EXPECT_EQ(r.read(4), "");
        r.close();
        EXPECT_THROW(r.read(1), Error);
    }
}

TEST_F(FileSystem, SymbolicLinksAreRefusedWhenSwitchedOff) {
    write_native(dir + "/outside/secret.txt", "secret");
    write_native(dir + "/pack/level.lua", "ok");
    stdfs::create_symlink(dir + "/outside/secret.txt", dir + "/pack/link.txt");
    stdfs::create_directory_symlink(dir + "/outside", dir + "/pack/linkdir");
    mount_at(dir + "/pack", "packs21");

    set_symlinks_allowed(true);
    EXPECT_EQ(read("packs21/link.txt"), "secret");
    set_symlinks_allowed(false);
    EXPECT_FALSE(symlinks_allowed());
    EXPECT_FALSE(try_read("packs21/link.txt"));
    EXPECT_FALSE(try_read("packs21/linkdir/secret.txt"));
    // Reader refuses links itself, both as the file and as a folder on the way to it.
    EXPECT_THROW(Reader("packs21/link.txt"), Error);
    EXPECT_THROW(Reader("packs21/linkdir/secret.txt"), Error);
    EXPECT_FALSE(exists("packs21/link.txt"));
    EXPECT_EQ(list("packs21"), (std::vector<std::string>{"level.lua"}));
    EXPECT_EQ(read("packs21/level.lua"), "ok");
    // What the listing leaves out can still be named.
    EXPECT_TRUE(is_refused_link("packs21/link.txt"));
    EXPECT_TRUE(is_refused_link("packs21/linkdir"));
    EXPECT_FALSE(is_refused_link("packs21/level.lua"));
    EXPECT_FALSE(is_refused_link("packs21/missing"));
    EXPECT_EQ(refused_links("packs21"), (std::vector<std::string>{"link.txt", "linkdir"}));
    set_symlinks_allowed(true);
    EXPECT_FALSE(is_refused_link("packs21/link.txt"));
    EXPECT_TRUE(refused_links("packs21").empty());
}

TEST_F(FileSystem, LimitedReadsRefuseWhatCannotBeReadWhole) {
    // Exactly 1000 bytes passes a limit of 1000 and 1001 doesn't, which fixes the limit as
    // inclusive.
    write_native(dir + "/pack/exact.json", std::string(1000, 'x'));
    write_native(dir + "/pack/over.json", std::string(1001, 'x'));
    stdfs::create_directories(dir + "/pack/folder.json");
    // Opening a FIFO for reading waits for a writer, and there is none here, so a plain open would
    // hang the test.
    ASSERT_EQ(mkfifo((dir + "/pack/fifo.json").c_str(), 0644), 0);
    write_native(dir + "/pack.zip", make_zip({{"zipped/over.json", std::string(1001, 'y')}}));
    mount_at(dir + "/pack", "packs21");
    mount_at(dir + "/pack.zip", "packs20");

    EXPECT_EQ(read_limited("packs21/exact.json", 1000).size(), 1000u);
    struct Case {
        const char* path;
        const char* message;
    } cases[] = {
        {"packs21/over.json", "Could not read file packs21/over.json: it is larger than 1000 bytes"},
        {"packs20/zipped/over.json", "Could not read file packs20/zipped/over.json: it is larger than 1000 bytes"},
        {"packs21/folder.json", "Could not read file packs21/folder.json: it is not a regular file"},
        {"packs21/fifo.json", "Could not read file packs21/fifo.json: it is not a regular file"},  // would block
        {"packs21/missing.json", "Could not open file packs21/missing.json. Does not exist."},
    };
    for (const auto& c : cases) {
        try {
            read_limited(c.path, 1000);
            ADD_FAILURE() << c.path;
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    try {
        read_limited("packs21/over.json", 512);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Could not read file packs21/over.json: it is larger than 512 bytes");
    }
    EXPECT_EQ(text_file_limit, 16 << 20);
}

}  // namespace
}  // namespace qv::platform::fs

namespace qv::platform::fs {
namespace {

TEST_F(FileSystem, WriteReplacesTheWholeFileAndLeavesNoTemporary) {
    create_directory("atomic");
    write("atomic/a.json", "old contents");
    write("atomic/a.json", "new");
    EXPECT_EQ(read("atomic/a.json"), "new");
    // A temporary left beside the file would show up in this listing.
    EXPECT_EQ(list("atomic"), std::vector<std::string>{"a.json"});

    // A directory in the file's place: the write fails, says so, and leaves nothing behind.
    create_directory("atomic/dir.json");
    EXPECT_THROW(write("atomic/dir.json", "x"), Error);
    EXPECT_EQ(list("atomic"), (std::vector<std::string>{"a.json", "dir.json"}));
}

TEST_F(FileSystem, StagedFilesAreWrittenInPlaceAndFlushedAsATree) {
    create_directory("staged/a/b");
    write_new("staged/a/b/one.bin", std::string(100000, 'x'));
    // Seven bytes over 100000: reading back just "shorter" shows that the old tail is cut off.
    write_new("staged/a/b/one.bin", "shorter");
    write_new("staged/a/two", "");
    EXPECT_EQ(read("staged/a/b/one.bin"), "shorter");
    EXPECT_EQ(read("staged/a/two"), "");
    EXPECT_EQ(list("staged/a/b"), std::vector<std::string>{"one.bin"});
    EXPECT_NO_THROW(sync_tree("staged"));

    EXPECT_THROW(write_new("staged/../../outside", "x"), Error);
    EXPECT_THROW(write_new("staged/missing/x", "x"), Error);
    // A link in the file's place is not followed.
    write_native(dir + "/target", "kept");
    stdfs::create_symlink(dir + "/target", save_directory() + "/staged/link");
    EXPECT_THROW(write_new("staged/link", "x"), Error);
    EXPECT_EQ(read_native(dir + "/target"), "kept");
    EXPECT_THROW(sync_tree("staged/nothing_here"), Error);
    EXPECT_THROW(sync_tree("../x"), Error);
}

TEST_F(FileSystem, RenameAndStaleTemporaries) {
    create_directory("tmpwalk/sub");
    write("tmpwalk/one", "1");
    rename("tmpwalk/one", "tmpwalk/sub/two");
    EXPECT_FALSE(exists("tmpwalk/one"));
    EXPECT_EQ(read("tmpwalk/sub/two"), "1");
    EXPECT_THROW(rename("tmpwalk/missing", "tmpwalk/x"), Error);
    EXPECT_THROW(rename("tmpwalk/sub/two", "../outside"), Error);

    write_native(save_directory() + "/tmpwalk/keep.json", "k");
    // Planted as if a write had been cut off. The next one lies in a subfolder, so the count of 2
    // shows that the search goes down the tree.
    write_native(save_directory() + "/tmpwalk/keep.json.123.qvtmp", "cut");
    write_native(save_directory() + "/tmpwalk/sub/r.456.qvtmp", "cut");
    EXPECT_EQ(remove_stale_temporaries("tmpwalk"), 2);
    EXPECT_EQ(list("tmpwalk"), (std::vector<std::string>{"keep.json", "sub"}));
    EXPECT_EQ(list("tmpwalk/sub"), std::vector<std::string>{"two"});
}

TEST_F(FileSystem, NativePathsOfVirtualFilesAndOfFilesOutside) {
    write_native(dir + "/folder/pack/pack.json", "{}");
    write_native(dir + "/packs.zip", make_zip({{"zipped/pack.json", "{}"}}));
    mount_at(dir + "/folder", "packs21");
    mount_at(dir + "/packs.zip", "packs20");
    // Has to exist before the cases run: a path that names no file has no native path.
    write("saved.txt", "s");
    struct Case {
        std::string path;
        std::optional<std::string> native;
    } cases[] = {
        {"packs21/pack/pack.json", dir + "/folder/pack/pack.json"},
        {"packs21/pack", dir + "/folder/pack"},
        {"/packs21/pack/pack.json", dir + "/folder/pack/pack.json"},
        {"saved.txt", save_directory() + "/saved.txt"},  // the save directory, mounted at the root
        {"packs21/pack/missing.json", std::nullopt},
        {"packs20/zipped/pack.json", std::nullopt},  // inside an archive
        {"packs21/../folder/pack/pack.json", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(native_path(c.path), c.native) << c.path;

    EXPECT_EQ(read_native(dir + "/folder/pack/pack.json"), "{}");
    // A directory gives an empty result just like a missing file.
    EXPECT_FALSE(read_native(dir + "/folder"));
    EXPECT_FALSE(read_native(dir + "/absent"));
    EXPECT_EQ(absolute_native(dir), dir);
    EXPECT_EQ(absolute_native("rel/x"), (stdfs::current_path() / "rel/x").string());
}

}  // namespace
}  // namespace qv::platform::fs
