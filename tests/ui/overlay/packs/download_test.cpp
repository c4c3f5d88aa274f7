/*
 * Tests pack downloading at two levels. Helpers for escaping, naming, checking answers and retry
 * delays are called directly; the worker is driven through calls to its thread and talks to a stub
 * server on this machine, which answers from a config table and records the requested paths. The
 * archive tests zip small folders, publish them as routes and list records, let the worker list
 * and fetch them, then look at the returned value, the progress channel and the files in the save
 * directory. For "get", nil means success and a string is the error.
 */
#include "ui/overlay/packs/download.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "asset_system/loaders/pack_support.hpp"
#include "platform/channel.hpp"
#include "ui/overlay/packs/download_thread.hpp"
#include "ui/overlay/packs/pack_stub.hpp"

namespace qv::ui::overlay::packs {
namespace {

using platform::Value;
using test::packs::pack_record;
using test::packs::PackStub;
namespace dt = download_thread;

// Escaping works on bytes with lower case hex, so the two byte character becomes %c3%84. A slash
// is escaped as well, which lets a whole request with its arguments travel as one path segment.
TEST(PackDownload, EscapingLeavesOnlyLettersDigitsAndUnderscore) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"get_packs/1/50", "get_packs%2f1%2f50"},
        {"My Pack", "My%20Pack"},
        {"a.b-c~", "a%2eb%2dc%7e"},
        {"\xc3\x84%", "%c3%84%25"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(download::escape(c.in), c.out) << c.in;
}

// Channel and file names carry the folder name as it is, without escaping. The tests below build
// the same names to find progress values and cache files.
TEST(PackDownload, NamesOfChannelsAndCacheFile) {
    EXPECT_EQ(download::progress_channel(21, "My Pack"), "pack_download_progress_21_My Pack");
    EXPECT_EQ(download::error_channel(192, "x"), "pack_download_error_192_x");
    EXPECT_EQ(download::cache_file("download_cache/", 20, "x"), "download_cache/20_x.zip");
}

// An empty text means the download may go ahead; otherwise the text is the reason. Folder names
// become part of paths such as packs21/<folder>, so separators and the dot names are refused. A
// version must be a whole number of zero or more: the string "21" is refused too.
TEST(PackDownload, OnlyWholeVersionsAndPlainFolderNamesAreDownloaded) {
    EXPECT_EQ(download::refusal(Value(21), "ok name"), "");
    for (const char* folder : {"", ".", "..", "a/b", "a\\b"}) EXPECT_NE(download::refusal(Value(21), folder), "") << folder;
    for (Value v : {Value(2.5), Value("21"), Value(), Value(-1)}) EXPECT_NE(download::refusal(v, "x"), "");
}

TEST(PackDownload, AnswerBodiesAreCheckedBeforeDecoding) {
    EXPECT_FALSE(dt::decode_body(""));
    EXPECT_FALSE(dt::decode_body("<html>"));
    EXPECT_FALSE(dt::decode_body(" [1]")) << "the first character decides";
    EXPECT_FALSE(dt::decode_body("[1,"));
    ASSERT_TRUE(dt::decode_body("[1,{\"a\":\"[[[[\"}]"));
    // Nesting of exactly max_json_depth is accepted and one level more is not, even though the
    // brackets are balanced.
    std::string deep(dt::max_json_depth + 1, '[');
    deep += std::string(dt::max_json_depth + 1, ']');
    EXPECT_FALSE(dt::decode_body(deep));
    std::string fits(dt::max_json_depth, '[');
    fits += std::string(dt::max_json_depth, ']');
    EXPECT_TRUE(dt::decode_body(fits));
}

TEST(PackDownload, RecordsNeedIdFolderAndWholeVersion) {
    // Like refusal(), an empty text means no fault. The faulty records have no id, a number as
    // folder name, a fractional version, or are no table at all.
    EXPECT_EQ(dt::record_fault(pack_record("a", "a", 21)), "");
    Value no_id = pack_record("a", "a", 21);
    no_id.set(Value("id"), Value());
    Value no_folder = pack_record("a", "a", 21);
    no_folder.set(Value("folder_name"), Value(3));
    for (const Value& r : {no_id, no_folder, pack_record("a", "a", 2.5), Value("x")}) EXPECT_NE(dt::record_fault(r), "");
}

// The delay doubles from 1 second with each failed attempt. The sixth would be 32 and is capped at
// 30.
TEST(PackDownload, RetriesBackOffToThirtySeconds) {
    std::vector<double> got;
    for (int i = 1; i <= 7; ++i) got.push_back(dt::retry_delay(i));
    EXPECT_EQ(got, (std::vector<double>{1, 2, 4, 8, 16, 30, 30}));
}

// The worker against the stub, with the example 2.1 packs installed.
struct DownloadWorkerTest : test::packs::PackTest {
    PackStub stub;
    Value installed;  // a register record of an installed pack
    threadify::ThreadProxy worker = dt::require();

    void SetUp() override {
        PackTest::SetUp();
        mount_examples({"21"});
        Value reg = get("pack_level_data", "pack.load_register");
        // The installed pack is needed for the list tests, so an empty register stops here rather
        // than at the index below.
        ASSERT_TRUE(reg.is_table() && !reg.as_table().array.empty());
        installed = reg.as_table().array[0];
        serve(stub.ca_file());
        // Files cached by an earlier test would be used instead of a request and upset the request
        // counts.
        std::filesystem::remove_all(test::save_dir() + "/download_cache");
    }
    // Every test has its own stub, so the worker has to be told its port and certificate again. A
    // test can call this with another certificate file to make the connection fail.
    void serve(const std::string& ca_file) {
        call("set_server", {Value("127.0.0.1"), Value(1), Value(stub.port()), Value(ca_file)});
    }
    // Blocks until the worker has answered. An answer without values is turned into nil, so
    // callers can look at one value in any case.
    Value call(const std::string& op, threadify::Values args) {
        auto r = async::busy_await(worker.call(op, std::move(args)));
        return r.empty() ? Value() : r[0];
    }
    // Anything but a table gives an empty vector, so the nil of a failure and the true of the
    // list's end cannot pass for a list with entries.
    std::vector<std::string> folders_of(const Value& list) {
        std::vector<std::string> out;
        if (list.is_table()) {
            for (const Value& r : list.as_table().array) out.push_back(r.get(Value("folder_name")).as_string());
        }
        return out;
    }
    // Same id, folder and version as the pack on disk, which is how the worker can tell that it is
    // already there.
    Value installed_record() {
        return pack_record(installed.get(Value("id")).as_string(), installed.get(Value("folder_name")).as_string(),
                           installed.get(Value("game_version")).as_number());
    }
};

TEST_F(DownloadWorkerTest, ListsWhatIsNotInstalledInServerOrder) {
    Value packs = Value::table();
    packs.as_table().push_back(pack_record("b", "B", 21));
    packs.as_table().push_back(installed_record());
    // A version given as a string makes the record faulty. It is left out without spoiling the
    // rest of the list.
    Value broken = pack_record("c", "C", 21);
    broken.set(Value("game_version"), Value("21"));
    packs.as_table().push_back(broken);
    packs.as_table().push_back(pack_record("a", "A", 20));
    Value config = Value::table();
    config.set(Value("packs"), packs);
    stub.set_config(config);

    // B comes before A as on the server, so the list is not sorted. The installed and the faulty
    // record are missing.
    EXPECT_EQ(folders_of(call("get_pack_list", {Value(1), Value(50)})), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(stub.take_requests(), std::vector<std::string>{"/get_packs%2f1%2f50"});
    // Past the end: true; a range of installed packs only: an empty list, not the end.
    EXPECT_EQ(call("get_pack_list", {Value(51), Value(100)}), Value(true));
    // Ranges count from 1 and include both ends, so 2 to 2 is exactly the installed record.
    Value only_installed = call("get_pack_list", {Value(2), Value(2)});
    ASSERT_TRUE(only_installed.is_table());
    EXPECT_TRUE(only_installed.as_table().array.empty());

    config.set(Value("fail_lists"), Value(true));
    stub.set_config(config);
    // A failed request gives nil, which callers can tell from an empty range and from the end of
    // the list.
    EXPECT_TRUE(call("get_pack_list", {Value(1), Value(50)}).is_nil());
    // The next request comes after a pause and is answered once the server is back.
    config.set(Value("fail_lists"), Value(false));
    stub.set_config(config);
    EXPECT_EQ(folders_of(call("get_pack_list", {Value(1), Value(50)})), (std::vector<std::string>{"B", "A"}));
}

TEST_F(DownloadWorkerTest, AnUnknownCertificateFails) {
    Value config = Value::table();
    Value packs = Value::table();
    packs.as_table().push_back(pack_record("b", "B", 21));
    config.set(Value("packs"), packs);
    stub.set_config(config);
    // A newly made certificate that the stub does not use. The connection is refused while it is
    // being set up, so no request is recorded.
    serve(test::packs::make_certificate() + "/cert.pem");
    EXPECT_TRUE(call("get_pack_list", {Value(1), Value(50)}).is_nil());
    EXPECT_TRUE(stub.take_requests().empty());
}

TEST_F(DownloadWorkerTest, PreviewDataIsCachedOnceItArrived) {
    Value routes = Value::table();
    Value failing = Value::table();
    failing.set(Value("status"), Value(500));
    // The name and both arguments are escaped together as one segment. Archive routes differ:
    // there the slashes stay and the folder name alone is escaped.
    routes.set(Value("/get_pack_preview_data%2f21%2fMy%20Pack"), failing);
    Value config = Value::table();
    config.set(Value("routes"), routes);
    stub.set_config(config);
    EXPECT_TRUE(call("get_preview_data", {Value(21), Value("My Pack")}).is_nil());

    Value answer = Value::table();
    answer.set(Value("body"), Value("{\"level\":{\"sides\":6}}"));
    routes.set(Value("/get_pack_preview_data%2f21%2fMy%20Pack"), answer);
    config.set(Value("routes"), routes);
    stub.set_config(config);
    for (int i = 0; i < 2; ++i) {
        Value v = call("get_preview_data", {Value(21), Value("My Pack")});
        EXPECT_EQ(v.get(Value("level")).get(Value("sides")), Value(6));
    }
    // The failure was not cached, or the later calls would not have reached the server. Of the two
    // successful calls only the first did.
    EXPECT_EQ(stub.take_requests().size(), 2u) << "the failed request and one more";
}

// Archives made in the test and served for "get_pack/<version>/<folder>".
struct ArchiveTest : DownloadWorkerTest {
    std::string pack_dir = test::make_temp_dir();
    Value routes = Value::table();
    Value packs = Value::table();

    std::string native(const std::string& rel) { return test::save_dir() + "/" + rel; }
    // A pack folder "<folder>/" with the files, zipped; returns the archive's size.
    std::uint64_t archive(const std::string& folder, const std::map<std::string, std::string>& files, Value route = Value::table(),
                          std::optional<double> file_size = std::nullopt, bool store = false) {
        // A new folder for each call, so an archive made again under the same name holds just the
        // files given this time. The old zip is removed for the same reason.
        std::string root = test::make_temp_dir();
        for (const auto& [name, data] : files) test::packs::write_file(root, folder + "/" + name, data);
        std::string zip = pack_dir + "/" + folder + ".zip";
        std::filesystem::remove(zip);
        test::packs::zip_folder(root, folder, zip, store);
        std::uint64_t size = std::filesystem::file_size(zip);
        // Other settings in route, such as chunk sizes, are kept; the file is added to them.
        route.set(Value("file"), Value(zip));
        routes.set(Value("/get_pack/21/" + download::escape(folder)), route);
        // Each call appends a list record, by default with the true size. Tests that archive a
        // folder a second time clear packs first, and tests that need a wrong size edit the last
        // record.
        packs.as_table().push_back(pack_record("id_" + folder, folder, 21, file_size ? *file_size : static_cast<double>(size)));
        publish();
        return size;
    }
    // Tests that change routes or packs after archive() call this again to hand the new state to
    // the stub.
    void publish() {
        Value config = Value::table();
        config.set(Value("routes"), routes);
        config.set(Value("packs"), packs);
        stub.set_config(config);
    }
    // Lists (so the worker knows the sizes) and downloads.
    Value download(const std::string& folder) {
        call("get_pack_list", {Value(1), Value(50)});
        // Drops the list request, so that a test sees just the requests made for the archive.
        stub.take_requests();
        return call("get", {Value(21), Value(folder)});
    }
    // Reading empties the channel, so a second call returns only what was reported since.
    std::vector<double> progress(const std::string& folder) {
        std::vector<double> out;
        auto& ch = platform::get_channel(download::progress_channel(21, folder));
        while (auto m = ch.pop()) out.push_back(m->as_number());
        return out;
    }
    // Installed packs would otherwise be found by later tests. The folders are named one by one,
    // so a test that installs a new name has to add it here.
    void TearDown() override {
        for (const char* f : {"My Pack", "small", "short", "long", "gone", "nosize", "foreign", "bad", "again"}) {
            std::filesystem::remove_all(native(std::string("packs21/") + f));
        }
        DownloadWorkerTest::TearDown();
    }
};

TEST_F(ArchiveTest, AOneChunkArchiveIsInstalledAndItsCacheFileRemoved) {
    archive("My Pack", {{"pack.json", "{}"}, {"Levels/a.json", "level a"}});
    EXPECT_TRUE(download("My Pack").is_nil());
    EXPECT_EQ(stub.take_requests(), std::vector<std::string>{"/get_pack/21/My%20Pack"});
    // 0 is reported at the start and 100 when the single chunk completes the file.
    EXPECT_EQ(progress("My Pack"), (std::vector<double>{0, 100}));
    EXPECT_EQ(test::packs::read_native_file(native("packs21/My Pack/Levels/a.json")), "level a");
    // Neither the zip nor the folder it was unpacked into may stay behind after a successful
    // install.
    EXPECT_FALSE(std::filesystem::exists(native("download_cache/21_My Pack.zip")));
    EXPECT_FALSE(std::filesystem::exists(native("download_cache/21_My Pack.staging")));
}

TEST_F(ArchiveTest, SmallChunksReportEachPercentageOnce) {
    std::string data;
    // Varied bytes, stored without compression, keep the archive above 400000 bytes. With chunks
    // of 1000 that is about four chunks per percent, so repeated percentages would show up.
    for (unsigned i = 0; i < 400000; ++i) data += static_cast<char>((i * 7919u + i / 13) & 0xff);
    Value route = Value::table();
    route.set(Value("first_chunk"), Value(100));
    route.set(Value("chunk"), Value(1000));
    archive("small", {{"data.bin", data}}, route, std::nullopt, true);
    EXPECT_TRUE(download("small").is_nil());
    std::vector<double> p = progress("small");
    ASSERT_GE(p.size(), 3u);
    EXPECT_EQ(p[0], 0);
    // The first 100 bytes are far below one percent and report 0 again after the 0 of the start.
    // From there on each value must be larger than the one before.
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p.back(), 100);
    for (std::size_t i = 2; i < p.size(); ++i) EXPECT_GT(p[i], p[i - 1]);
    EXPECT_EQ(test::packs::read_native_file(native("packs21/small/data.bin")), data);
}

TEST_F(ArchiveTest, LengthsOtherThanTheListedSizeFail) {
    std::uint64_t size = archive("short", {{"a", "a"}});
    // The record just added by archive() is the last one. The list promises one byte more than is
    // served here, and one less for "long".
    packs.as_table().array.back().set(Value("file_size"), Value(static_cast<double>(size + 1)));
    std::uint64_t long_size = archive("long", {{"a", "a"}});
    packs.as_table().array.back().set(Value("file_size"), Value(static_cast<double>(long_size - 1)));
    publish();
    EXPECT_EQ(download("short"), Value("Failed download: missing 1 bytes"));
    EXPECT_TRUE(std::filesystem::exists(native("download_cache/21_short.zip"))) << "a short download stays";
    EXPECT_EQ(download("long"), Value("Failed download: more than " + std::to_string(long_size - 1) + " bytes"));
    // Too many bytes remove the cache file, unlike a short download, whose file is kept. Neither
    // of them is unpacked.
    EXPECT_FALSE(std::filesystem::exists(native("download_cache/21_long.zip")));
    EXPECT_FALSE(std::filesystem::exists(native("packs21/short")));
    EXPECT_FALSE(std::filesystem::exists(native("packs21/long")));
}

TEST_F(ArchiveTest, WithoutAListedSizeThereIsNoLengthCheck) {
    archive("nosize", {{"a", "a"}});
    // A listed size of 0 counts as unknown, and the progress still ends at 100.
    packs.as_table().array.back().set(Value("file_size"), Value(0));
    publish();
    EXPECT_TRUE(download("nosize").is_nil());
    EXPECT_EQ(progress("nosize"), (std::vector<double>{0, 100}));
    // Never listed at all: the same.
    std::filesystem::remove_all(native("packs21/nosize"));
    EXPECT_TRUE(call("get", {Value(21), Value("nosize")}).is_nil());
    // The folder was removed above, so its file can only come from the second download.
    EXPECT_TRUE(std::filesystem::exists(native("packs21/nosize/a")));
}

TEST_F(ArchiveTest, AnErrorAnswerIsAFailedRequest) {
    archive("gone", {{"a", "a"}});
    Value missing = Value::table();
    missing.set(Value("status"), Value(404));
    missing.set(Value("body"), Value("Could not find pack"));
    routes.set(Value("/get_pack/21/gone"), missing);
    publish();
    Value error = download("gone");
    ASSERT_TRUE(error.is_string());
    // rfind with position 0 tests for a prefix; what follows it is left open. The body of the 404
    // answer must not be saved as an archive.
    EXPECT_EQ(error.as_string().rfind("Failed http request: ", 0), 0u) << error.as_string();
    EXPECT_FALSE(std::filesystem::exists(native("download_cache/21_gone.zip")));
    EXPECT_FALSE(std::filesystem::exists(native("packs21/gone")));
}

TEST_F(ArchiveTest, AnArchiveOfAnotherFolderOrABrokenOneChangesNoPack) {
    archive("again", {{"old.txt", "OLDCONTENT"}}, Value::table(), std::nullopt, true);
    ASSERT_TRUE(download("again").is_nil());
    // "foreign" is served an archive that holds "again/" instead.
    archive("foreign", {{"x", "x"}});
    routes.set(Value("/get_pack/21/foreign"), routes.get(Value("/get_pack/21/again")));
    // Without a size the length check is skipped. Otherwise the foreign archive could fail for its
    // length before its folder name is looked at.
    packs.as_table().array.back().set(Value("file_size"), Value());
    publish();
    Value error = download("foreign");
    ASSERT_TRUE(error.is_string());
    EXPECT_NE(error.as_string().find("'foreign'"), std::string::npos) << error.as_string();
    EXPECT_FALSE(std::filesystem::exists(native("packs21/foreign")));

    // A damaged archive of a pack already there leaves the old pack whole.
    std::string zip = pack_dir + "/again.zip";
    std::string bytes = test::packs::read_native_file(zip);
    ASSERT_NE(bytes.find("OLDCONTENT"), std::string::npos);
    // Flips one bit of the file's data. This works because the archive is stored uncompressed, so
    // the text appears in it as written. The length stays the same and only the checksum can
    // reveal the damage.
    bytes[bytes.find("OLDCONTENT")] ^= 1;
    std::string bad = pack_dir + "/bad.zip";
    std::ofstream(bad, std::ios::binary) << bytes;
    Value route = Value::table();
    route.set(Value("file"), Value(bad));
    routes.set(Value("/get_pack/21/again"), route);
    packs.as_table().array.clear();
    publish();
    EXPECT_EQ(download("again"), Value("checksum verification failed"));
    // The old pack is untouched, so the contents are verified before anything is replaced.
    EXPECT_EQ(test::packs::read_native_file(native("packs21/again/old.txt")), "OLDCONTENT");
    EXPECT_TRUE(std::filesystem::exists(native("download_cache/21_again.zip"))) << "a failed extraction keeps the file";
}

TEST_F(ArchiveTest, ANewerArchiveReplacesThePackWhole) {
    archive("again", {{"old.txt", "old"}, {"keep/a", "1"}});
    ASSERT_TRUE(download("again").is_nil());
    // Removes the first record, so the folder is listed once, with the size of the new archive.
    packs.as_table().array.clear();
    archive("again", {{"new.txt", "new"}, {"keep/a", "2"}});
    ASSERT_TRUE(download("again").is_nil());
    // The new pack takes the place of the old folder and is not merged into it: a file missing
    // from the new archive disappears, and one in both has the new contents.
    EXPECT_FALSE(std::filesystem::exists(native("packs21/again/old.txt")));
    EXPECT_EQ(test::packs::read_native_file(native("packs21/again/new.txt")), "new");
    EXPECT_EQ(test::packs::read_native_file(native("packs21/again/keep/a")), "2");
    EXPECT_FALSE(std::filesystem::exists(native("download_cache/21_again.old")));
}

TEST_F(ArchiveTest, RefusedNamesFailBeforeAnyRequest) {
    EXPECT_TRUE(call("get", {Value(21), Value("..")}).is_string());
    EXPECT_TRUE(call("get", {Value(2.5), Value("x")}).is_string());
    // The calls go out without listing first, so an empty record shows that the refusal came
    // before any contact with the server.
    EXPECT_TRUE(stub.take_requests().empty());
}

}  // namespace
}  // namespace qv::ui::overlay::packs
