/*
 * Covers the in-memory file store that stands between legacy scripts and the disk, together with
 * the JSON form of its contents. Scripts open files by path and mode; a path that is not in the
 * store may be read through from the running pack's folder, and from then on the copy in the store
 * is used. The tests follow files through opening, replacing, removing and dumping, including what
 * happens to handles still held at that point. The last tests need no store: they check that
 * records and values survive the trip through JSON.
 */
#include "compat/legacy/virtual_filesystem.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "compat/json_parser.hpp"
#include "context.hpp"
#include "support/test_support.hpp"

namespace vfs = qv::compat::legacy::virtual_filesystem;
using qv::platform::Value;

namespace {

// Binary mode keeps the bytes exactly as given, so reads can be compared with the literals.
void write_native(const std::filesystem::path& p, const std::string& contents) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contents;
}

// A fresh store per test, with a running pack "MyPack" whose folder holds a few files and which
// sits next to files the store must never reach.
class Store : public ::testing::Test {
protected:
    void SetUp() override {
        // The files on disk are shared by all tests of this fixture and written once per process.
        // That works because the store never writes to them; the store itself starts fresh with
        // each context.
        static bool written = false;
        if (!written) {
            std::filesystem::path root = qv::test::save_dir();
            write_native(root / "vfs" / "Packs" / "MyPack" / "data.txt", "pack data\n");
            write_native(root / "vfs" / "Packs" / "MyPack" / "sub" / "nested.txt", "nested");
            write_native(root / "vfs" / "Packs" / "MyPack" / "secret.txt", "inside");
            write_native(root / "vfs" / "Packs" / "Others" / "data.txt", "other pack");
            write_native(root / "vfs" / "secret.txt", "outside");
            write_native(root / "vfs" / "Packs" / "secret.txt", "outside");
            written = true;
        }
        vfs::set_pack("vfs/Packs/MyPack/", "MyPack");
    }

    qv::Context context;
    // Must follow context: members are destroyed in reverse order, so the scope ends before the
    // context it refers to.
    qv::Context::Scope scope{context};
};

// Both opens return the same object, so b continues at "cd" where a stopped after "ab".
TEST_F(Store, OpenForReadingSharesOneFileAndPosition) {
    vfs::load_files({{"notes.txt", "abcdef"}});
    auto a = vfs::open("notes.txt", "r");
    auto b = vfs::open("notes.txt", "rb");
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->read_chars(2), "ab");
    EXPECT_EQ(b->read_chars(2), "cd");
    EXPECT_TRUE(a->close());
    EXPECT_EQ(a->read_all(), "abcdef");  // close only rewinds
    EXPECT_EQ(vfs::open("notes.txt")->read_all(), "abcdef");
}

// Mode "w+" puts a new object in the store, while "a" returns the one already there, or creates an
// empty file if the name is unknown.
TEST_F(Store, WriteReplacesAppendExtends) {
    vfs::load_files({{"f", "old"}});
    auto old = vfs::open("f", "r");
    auto fresh = vfs::open("f", "w+");
    EXPECT_NE(old, fresh);
    EXPECT_EQ(fresh->read_all(), "");
    EXPECT_EQ(old->read_all(), "old");  // the earlier object keeps its contents, outside the store
    fresh->write("one");
    auto appended = vfs::open("f", "a");
    EXPECT_EQ(appended, fresh);
    appended->write("two");
    EXPECT_EQ(vfs::dump_files().at("f"), "onetwo");

    auto created = vfs::open("missing", "a");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->size(), 0u);
    EXPECT_EQ(vfs::dump_files().count("missing"), 1u);
}

// Removing closes the file under any handle still held, which then throws on use. This differs
// from replacing with "w", where the old object stays readable. Removing an unknown name does
// nothing.
TEST_F(Store, RemovedOrUnknownPathsGiveNothing) {
    vfs::load_files({{"gone.txt", "x"}});
    auto held = vfs::open("gone.txt");
    vfs::remove("gone.txt");
    vfs::remove("never-there");
    EXPECT_EQ(vfs::open("gone.txt", "r"), nullptr);
    EXPECT_EQ(vfs::open("./gone.txt", "r"), nullptr);
    EXPECT_THROW(held->read_all(), vfs::Error);  // its temporary file is closed
    EXPECT_TRUE(vfs::dump_files().empty());
}

TEST_F(Store, UnsupportedModes) {
    struct ModeCase {
        const char* mode;
        const char* message;
    };
    // Only the first character is checked and quoted in the message, which is why "+r" is reported
    // as "+". Case matters, so "R" is refused.
    const ModeCase cases[] = {
        {"x", "Unsupported file mode: x"},
        {"+r", "Unsupported file mode: +"},
        {"R", "Unsupported file mode: R"},
        {"", "Unsupported file mode: "},
    };
    for (const auto& c : cases) {
        try {
            vfs::open("a", c.mode);
            ADD_FAILURE() << "mode '" << c.mode << "' accepted";
        } catch (const vfs::Error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // The mode is checked before anything is created, so no empty file "a" is left over.
    EXPECT_TRUE(vfs::dump_files().empty());
}

TEST_F(Store, PackReadThroughStaysInsideThePack) {
    struct PathCase {
        const char* path;
        const char* contents;  // nullptr: nothing can be read
    };
    // Backslashes become slashes and "../" is removed until none is left, so a path never climbs.
    // In ".../...//" the first removal leaves "....//", the second "../" and the third nothing.
    // The climbing parts vanish without cancelling the folder before them:
    // ".\./../sub/../../secret.txt" ends up as "././sub/secret.txt", which does not exist.
    const PathCase cases[] = {
        {"Packs/MyPack/data.txt", "pack data\n"},
        {"Packs\\MyPack\\data.txt", "pack data\n"},
        {"Packs/Others/data.txt", "pack data\n"},  // a folder name of the same length is the running pack
        {"Packs/MyPack/sub\\nested.txt", "nested"},
        {"Packs/MyPack/../secret.txt", "inside"},
        {"Packs/MyPack/../../secret.txt", "inside"},
        {"Packs/MyPack/....//secret.txt", "inside"},  // removing one "../" leaves another
        {"Packs/MyPack/.../...//secret.txt", "inside"},
        {"Packs/MyPack/..\\..\\secret.txt", "inside"},
        {"Packs/MyPack/.\\./../sub/../../secret.txt", nullptr},
        {"Packs/MyPack/sub/..", nullptr},
        {"Packs/MyPack/..", nullptr},
        {"Packs/MyPack/", nullptr},
        {"Packs", nullptr},
        {"Packs/MyPack/missing.txt", nullptr},
        {"vfs/secret.txt", nullptr},  // not a "Packs" path: outside the pack folder
    };
    for (const auto& c : cases) {
        auto f = vfs::open(c.path, "r");
        if (!c.contents) {
            EXPECT_EQ(f, nullptr) << c.path;
            // A failed read must not leave an entry, or the record would list files that were
            // never there.
            EXPECT_EQ(vfs::dump_files().count(c.path), 0u) << c.path;
            continue;
        }
        ASSERT_TRUE(f) << c.path;
        EXPECT_EQ(f->read_all(), c.contents) << c.path;
    }
    // Read-through files join the store under the path as spelt, and are part of the record.
    auto dump = vfs::dump_files();
    // The spelling is the key, so one file on disk can have two independent entries here.
    EXPECT_EQ(dump.at("Packs\\MyPack\\data.txt"), "pack data\n");
    EXPECT_EQ(dump.at("Packs/MyPack/data.txt"), "pack data\n");
}

// Opening with "w" replaces the copy in the store, and later opens see that copy instead of
// reading the pack's file again. The file on disk keeps its contents.
TEST_F(Store, ReadThroughFileCanBeChangedAndIsKept) {
    auto f = vfs::open("Packs/MyPack/data.txt");
    ASSERT_TRUE(f);
    f = vfs::open("Packs/MyPack/data.txt", "w");
    f->write("changed");
    EXPECT_EQ(vfs::open("Packs/MyPack/data.txt")->read_all(), "changed");
    std::ifstream real(std::filesystem::path(qv::test::save_dir()) / "vfs/Packs/MyPack/data.txt");
    std::string on_disk((std::istreambuf_iterator<char>(real)), {});
    EXPECT_EQ(on_disk, "pack data\n");
}

// Loading a name that is already present replaces its contents. Clearing closes the files as well,
// so a handle from before the clear throws and the used size drops to zero.
TEST_F(Store, LoadAndDump) {
    vfs::load_files({{"config.json", "{}"}});
    EXPECT_EQ(vfs::dump_files(), (vfs::PersistentData{{"config.json", "{}"}}));
    vfs::load_files({{"a", "1"}, {"config.json", "{\"x\":1}"}});
    auto dump = vfs::dump_files();
    EXPECT_EQ(dump, (vfs::PersistentData{{"a", "1"}, {"config.json", "{\"x\":1}"}}));
    auto a = vfs::open("a");
    a->read_chars(1);
    vfs::dump_files();
    EXPECT_EQ(a->position(), 0);  // dumping leaves files rewound
    vfs::clear();
    EXPECT_TRUE(vfs::dump_files().empty());
    EXPECT_THROW(a->write("x"), vfs::Error);
    EXPECT_EQ(vfs::size_used(), 0u);
}

// Paths are tidied as for reading, so backslashes and "../" do not keep a file out of its pack's
// table, and the leading "Packs" is dropped. Since "a" is taken by a file, "a/b.txt" has no place
// in the tree.
TEST_F(Store, DumpOfPackFilesAsNestedTables) {
    vfs::load_files({
        {"Packs/MyPack/a", "file where a folder goes"},
        {"Packs/MyPack/a/b.txt", "left out"},
        {"Packs\\MyPack\\c.txt", "c"},
        {"Packs/../MyPack/d.txt", "d"},
        {"Packs/MyPack/sub/deep/e.txt", "e"},
        {"Packs/Other/f.txt", "f"},
        {"elsewhere/g.txt", "not a pack file"},
    });
    Value tree = vfs::dump_real_files_recurse();
    Value my = tree.get("MyPack");
    ASSERT_TRUE(my.is_table());
    EXPECT_EQ(my.get("a"), Value("file where a folder goes"));
    EXPECT_EQ(my.get("c.txt"), Value("c"));
    EXPECT_EQ(my.get("d.txt"), Value("d"));
    EXPECT_EQ(my.get("sub").get("deep").get("e.txt"), Value("e"));
    EXPECT_EQ(tree.get("Other").get("f.txt"), Value("f"));
    // Just MyPack and Other: paths that do not start with "Packs" are left out.
    EXPECT_EQ(tree.as_table().hash.size(), 2u);
    EXPECT_EQ(vfs::dump_files().size(), 7u);  // all stay in the store
}

TEST_F(Store, ReadsLikeLuaFileHandles) {
    auto f = vfs::open("r.txt", "w");
    f->write("12 -3.5e1 x\nsecond\n\nlast");
    f->rewind();
    EXPECT_EQ(f->read_number(), 12.0);
    EXPECT_EQ(f->read_number(), -35.0);
    // The failed read skips the blank but does not consume "x", which the next read_line returns.
    EXPECT_EQ(f->read_number(), std::nullopt);
    EXPECT_EQ(f->read_line(), "x");
    EXPECT_EQ(f->read_line(), "second");
    EXPECT_EQ(f->read_line(), "");
    // Reading zero characters is a test for the end: "" while something is left, nothing once the
    // end is reached. read_all, by contrast, gives "" even at the end.
    EXPECT_EQ(f->read_chars(0), "");  // not at the end yet
    EXPECT_EQ(f->read_line(), "last");
    EXPECT_EQ(f->read_line(), std::nullopt);
    EXPECT_EQ(f->read_chars(0), std::nullopt);
    EXPECT_EQ(f->read_chars(5), std::nullopt);
    EXPECT_EQ(f->read_all(), "");
    // The text is 12 + 7 + 1 + 4 = 24 bytes long, so four back from the end is 20, the start of
    // "last".
    EXPECT_EQ(f->seek(vfs::VirtualFile::Whence::end, -4), 20);
    EXPECT_EQ(f->read_chars(100), "last");
    EXPECT_EQ(f->seek(vfs::VirtualFile::Whence::set, -1), std::nullopt);
    EXPECT_EQ(f->seek(vfs::VirtualFile::Whence::set, 2), 2);
    // The byte at position 2 is the blank after "12". It is overwritten, not pushed along, and the
    // next read starts at 3 with "-3.".
    f->write("!");  // writing right after reading works at the position
    EXPECT_EQ(f->read_chars(3), "-3.");
    EXPECT_EQ(f->contents(), "12!-3.5e1 x\nsecond\n\nlast");

    auto bin = vfs::open("nul", "w");
    // The explicit length is needed because a plain literal would end at the nul. Lines end at a
    // newline only, so the nul comes back as part of the first line.
    bin->write(std::string("a\0b\nc", 5));
    bin->rewind();
    EXPECT_EQ(bin->read_line(), std::string("a\0b", 3));
}

// The limit covers the contents of all files together and may be reached exactly.
TEST_F(Store, SizeLimitTurnsRunawayWritesIntoErrors) {
    vfs::set_size_limit(1000);
    auto a = vfs::open("a", "w");
    a->write(std::string(600, 'a'));
    auto b = vfs::open("b", "w");
    // 600 + 401 is one byte too many. The refused write adds nothing, so the 400 bytes below still
    // fit.
    EXPECT_THROW(b->write(std::string(401, 'b')), vfs::Error);
    b->write(std::string(400, 'b'));
    EXPECT_EQ(vfs::size_used(), 1000u);
    a->rewind();
    a->write(std::string(600, 'A'));  // overwriting in place needs no room
    // After the overwrite the position is at 600, the end of the file, so even one byte would grow
    // it to 1001.
    EXPECT_THROW(a->write("x"), vfs::Error);
    // A seek far beyond the end cannot grow a file past the limit either.
    b->seek(vfs::VirtualFile::Whence::set, std::numeric_limits<std::int32_t>::max());
    EXPECT_THROW(b->write("x"), vfs::Error);
    EXPECT_THROW(vfs::load_files({{"c", std::string(10, 'c')}}), vfs::Error);
    vfs::remove("a");
    EXPECT_EQ(vfs::size_used(), 400u);
    // Loading adds to the store and "b" stays: 400 + 600 fills it to the limit again.
    vfs::load_files({{"c", std::string(600, 'c')}});
    EXPECT_EQ(vfs::dump_files().at("b"), std::string(400, 'b'));
    // A replaced file still counts while someone holds it.
    auto c_old = vfs::open("c", "r");
    // The new "c" is empty, but c_old still holds 600 bytes. Counting them stops a script from
    // getting round the limit by reopening files for writing while keeping the old handles.
    vfs::open("c", "w");
    EXPECT_EQ(vfs::size_used(), 1000u);
    // Dropping the last handle frees the replaced file, leaving the 400 bytes of "b".
    c_old.reset();
    EXPECT_EQ(vfs::size_used(), 400u);
}

// Names and contents are byte strings, not text, so nul bytes and sequences that are not valid
// UTF-8 must survive in both.
TEST(PersistentDataJson, RoundTripsArbitraryBytes) {
    std::string all_bytes;
    for (int i = 0; i < 256; ++i) all_bytes += static_cast<char>(i);
    const vfs::PersistentData record = {
        {"all bytes", all_bytes},
        {std::string("key\0with nul", 12), std::string("\0\0", 2)},
        {"Packs/p/invalid utf8", "\xC3\x28 \xFF\xFE \xED\xA0\x80 \xF4\x90\x80\x80"},
        {"quote\"back\\slash", "\"\\/\b\f\n\r\t\x1f\x7f"},
        {"empty", ""},
        {"\xE2\x82\xAC", "euro"},
    };
    const std::string json = vfs::to_json(record);
    EXPECT_EQ(vfs::from_json(json), record);
    // Control bytes are escaped, everything else passes unchanged.
    for (char c : json) EXPECT_GE(static_cast<unsigned char>(c), 0x20u);
    EXPECT_NE(json.find("\xFF\xFE"), std::string::npos);
}

TEST(PersistentDataJson, GoldenForm) {
    const vfs::PersistentData record = {{"b", "2\n"}, {"a", "x\"y"}, {"c", std::string("\0\x01", 2)}};
    EXPECT_EQ(vfs::to_json(record), R"({"a":"x\"y","b":"2\n","c":"\u0000\u0001"})");
    EXPECT_EQ(vfs::to_json(vfs::PersistentData{}), "{}");
    // Empty input and JSON that is not an object give an empty record instead of an error.
    EXPECT_TRUE(vfs::from_json("").empty());
    EXPECT_TRUE(vfs::from_json("[\"a\"]").empty());
}

// The text of a number must lead back to the same double, from the smallest subnormal 5e-324 up to
// 1e300. It is still kept short, so 0.1 is written as "0.1" and not with 17 digits.
TEST(ValueJson, NumbersReadBackExactlyAndKeysAreSorted) {
    const double numbers[] = {0.1, 1.0 / 3, 1e300, 5e-324, 2.2250738585072014e-308, 123456789012345680.0,
                              9007199254740993.0, -0.5, 100000, 0.30000000000000004};
    for (double d : numbers) {
        std::string text = vfs::to_json(Value(d));
        Value back = qv::compat::json_parser::parse(text);
        ASSERT_TRUE(back.is_number()) << text;
        EXPECT_EQ(back.as_number(), d) << text;
    }
    EXPECT_EQ(vfs::to_json(Value(100000)), "100000");
    EXPECT_EQ(vfs::to_json(Value(0.1)), "0.1");
    // JSON has no NaN, so null takes its place.
    EXPECT_EQ(vfs::to_json(Value(std::nan(""))), "null");

    qv::platform::Table t;
    t.set(Value("zeta"), Value(true));
    t.set(Value("alpha"), Value("\xFF"));
    // A table filled by push_back alone is written as an array, while one with string keys becomes
    // an object.
    qv::platform::Table list;
    list.push_back(Value(1));
    list.push_back(Value("two"));
    t.set(Value("list"), Value(std::move(list)));
    EXPECT_EQ(vfs::to_json(Value(std::move(t))), "{\"alpha\":\"\xFF\",\"list\":[1,\"two\"],\"zeta\":true}");
}

}  // namespace
