/*
 * Checks the web API at two levels: its helpers called directly, and the built program asked
 * through curl over HTTP and HTTPS. The direct tests cover JSON output, the checks on names taken
 * from paths, tree times, the zip writer and the list of newest scores. For the rest, a fixture
 * copies the example packs, starts the server on them, waits until the packs are archived and
 * reads the port from its log. Tests then change the database, the save directory or the packs on
 * disk and look at the raw answers. Python's zipfile serves as a second opinion on the archives.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <thread>

#include "extlibs/zip.hpp"
#include "extlibs/zip_writer.hpp"
#include "platform/channel.hpp"
#include "platform/data.hpp"
#include "platform/filesystem.hpp"
#include "platform/sqlite.hpp"
#include "server/server_process.hpp"
#include "server/web_api.hpp"
#include "server/web_api/json.hpp"
#include "support/command.hpp"
#include "support/test_support.hpp"

namespace qv::server::web_api {
namespace {

namespace stdfs = std::filesystem;
using platform::Value;

// Missing parent folders are created and an existing file is replaced. The stream is a temporary,
// so the data is flushed and the file closed before the function returns.
void write_native(const std::string& path, const std::string& data) {
    stdfs::create_directories(stdfs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}
std::string read_native(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
// Maps each regular file below the root, by relative path, to its bytes. Links need a test of
// their own because is_regular_file follows them.
std::map<std::string, std::string> tree(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : stdfs::recursive_directory_iterator(root))
        if (e.is_regular_file() && !e.is_symlink()) out[e.path().lexically_relative(root).string()] = read_native(e.path().string());
    return out;
}
std::string run_output(const std::string& command) { return qv::test::run_command(command).second; }

TEST(WebJson, CompactExactAndSafe) {
    Value t = Value::table();
    t.set(Value("b"), Value(1.0));
    t.set(Value("a"), Value(0.1));
    t.set(Value("e"), Value::table());
    t.set(Value("i"), Value(std::numeric_limits<double>::infinity()));
    // Both stray bytes are invalid UTF-8: 0xff cannot occur in it, and 0xc3 at the end lacks its
    // second byte. Each becomes one U+FFFD, the bytes ef bf bd.
    t.set(Value("n"), Value(std::string("bad\xff name\xc3")));
    Value list = Value::table();
    list.as_table().push_back(Value(-3.0));
    list.as_table().push_back(Value(1e300));
    list.as_table().push_back(Value(true));
    t.set(Value("l"), list);
    // Keys come out sorted whatever the order they were set in, whole numbers lose their decimal
    // point, an empty table is a list, and positive infinity becomes 1e500, a number too large for
    // a double.
    EXPECT_EQ(json::write(t),
              "{\"a\":0.1,\"b\":1,\"e\":[],\"i\":1e500,\"l\":[-3,1e+300,true],\"n\":\"bad\xef\xbf\xbd name\xef\xbf\xbd\"}");
    EXPECT_EQ(json::write(Value::table()), "[]");
    EXPECT_EQ(json::write_number(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(json::write_number(-0.0), "0");
    // JSON has no form for these two, and unlike positive infinity they are refused with an
    // exception.
    EXPECT_THROW(json::write(Value(std::nan(""))), json::Error);
    EXPECT_THROW(json::write(Value(-std::numeric_limits<double>::infinity())), json::Error);
    // The euro sign passes unchanged. The last three bytes would encode a surrogate, which UTF-8
    // forbids, and each of them is replaced separately.
    EXPECT_EQ(json::valid_utf8("\xe2\x82\xac ok \xed\xa0\x80"), "\xe2\x82\xac ok \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(WebCaptures, OnlyPlainNamesBecomePaths) {
    EXPECT_TRUE(is_replay_hash("ab12"));
    for (const char* bad : {"", "..", "ab/12", "xyz", "ab\\12"}) EXPECT_FALSE(is_replay_hash(bad)) << bad;
    EXPECT_TRUE(is_folder_name("qv_core21"));
    // The explicit length 3 keeps the null byte inside the string; without it the text would end
    // at "a" and be a valid name.
    for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b"), std::string("a\\b"),
                            std::string("a\0b", 3), std::string("a\nb")})
        EXPECT_FALSE(is_folder_name(bad)) << bad;
    EXPECT_EQ(game_version("21"), 21);
    EXPECT_EQ(game_version("192"), 192);
    // A version is digits only: 21.0 is refused even though it equals 21 as a number.
    EXPECT_FALSE(game_version("2_1"));
    EXPECT_FALSE(game_version("21.0"));
    EXPECT_EQ(number_of(" 10 "), 10);
    EXPECT_FALSE(number_of("abc"));
    // Usual number parsers accept "nan", so it has to be refused explicitly. Spaces around a
    // number are allowed, as the line for " 10 " shows.
    EXPECT_FALSE(number_of("nan"));
    EXPECT_FALSE(number_of(""));
}

TEST(WebArchive, TheNewestTimeOfTheTreeCounts) {
    std::string root = test::save_dir() + "/tree_time";
    stdfs::remove_all(root);
    write_native(root + "/a.txt", "a");
    write_native(root + "/deep/er/b.txt", "b");
    auto old = stdfs::file_time_type::clock::now() - std::chrono::hours(48);
    // Everything except b.txt is set back two days, its own folder included, so only a walk down
    // to the deepest file finds the newest time. This comes after the writes because creating a
    // file renews the time of its folder.
    for (auto p : {root, root + "/a.txt", root + "/deep", root + "/deep/er"}) stdfs::last_write_time(p, old);
    auto newest = newest_modtime("tree_time");
    EXPECT_GT(newest, platform::fs::info("tree_time")->modtime);
    EXPECT_EQ(newest, platform::fs::info("tree_time/deep/er/b.txt")->modtime);
    EXPECT_EQ(files_below("tree_time"), (std::vector<std::string>{"a.txt", "deep/er/b.txt"}));
    // A missing tree gives -1, which is older than the time of a present-day file.
    EXPECT_EQ(newest_modtime("no_such_tree"), -1);
}

TEST(ZipWriter, ArchivesPassZipfileAndExtractAgain) {
    std::string big;
    // Bytes that are the same on every run. The largest product, 199999 * 7919 = 1583792081, still
    // fits a 32-bit int.
    for (int i = 0; i < 200000; ++i) big += static_cast<char>((i * 7919) >> 5);
    std::vector<std::pair<std::string, std::string>> files = {
        {"pack/a.json", "{\"x\":1}"}, {"pack/empty.txt", ""}, {"pack/music/song.bin", big}, {"pack/z\xc3\xa9.lua", "x"}};
    {
        // The inner scope destroys the writer before Python and the unzipper open the file.
        extlibs::zip_writer::Writer w("written.zip");
        for (auto& [name, data] : files) w.add(name, data, 1700000000);
        w.finish();
    }
    std::string path = test::save_dir() + "/written.zip";
    // testzip reads every entry and compares checksums. Flag bit 8 would mean that sizes follow
    // the data instead of standing in the entry's header, and type 8 is deflate, which is expected
    // for the empty file too.
    std::string check = run_output(
        "python3 -c \"import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n"
        "assert not z.comment\nfor i in z.infolist():\n  assert i.flag_bits & 8 == 0 and i.compress_type == 8 and not "
        "i.is_dir(), i\nprint(','.join(i.filename for i in z.infolist()))\" '" +
        path + "' 2>&1");
    EXPECT_EQ(check, "pack/a.json,pack/empty.txt,pack/music/song.bin,pack/z\xc3\xa9.lua\n");
    // Files left by an earlier extraction would be counted in the tree below.
    stdfs::remove_all(test::save_dir() + "/unzipped");
    extlibs::zip::Zip("written.zip").unzip("unzipped");
    auto out = tree(test::save_dir() + "/unzipped");
    // The count must match first: looking up a missing name in the map yields an empty string,
    // which would pass for pack/empty.txt.
    ASSERT_EQ(out.size(), files.size());
    for (auto& [name, data] : files) EXPECT_EQ(out[name], data) << name;
}

// ---------------------------------------------------------------------------------------------
// The whole server with the example packs, over HTTP and over HTTPS.

struct Served {
    std::string status, headers, body;
    std::string header(const std::string& name) const {
        std::smatch m;
        // Each header is found by the line break before it, which works for the first one too
        // because the status line is part of the text. The name is matched with its case, and an
        // absent header gives an empty string.
        if (std::regex_search(headers, m, std::regex("\r\n" + name + ": ([^\r]*)"))) return m[1];
        return "";
    }
};

// The parameter chooses the transport: true is HTTPS. Each test gets its own server, packs and
// save directory, so it may change them freely.
class WebApi : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        packs_ = test::make_temp_dir();
        std::string source = std::getenv("QVANE_SOURCE_DIR") ? std::getenv("QVANE_SOURCE_DIR") : ".";
        for (const char* v : {"192", "20", "21"})
            stdfs::copy(source + "/examples/packs" + std::string(v), packs_ + "/packs" + v, stdfs::copy_options::recursive);
        // Something outside, a link to it inside a pack, and a folder that is no pack.
        write_native(packs_ + "/secret.txt", "outside");
        // The link leads out of the pack folder; PackArchives checks that the file behind it does
        // not get into the archive.
        stdfs::create_symlink(packs_ + "/secret.txt", packs_ + "/packs21/qv_core21/link.txt");
        // The data home is chosen here so that a restart with the same settings finds the archives
        // of the first server again. The port settings of 0 let the system pick free ports.
        std::vector<std::string> env = {"XDG_DATA_HOME=" + test::make_temp_dir(), "QVANE_WEB_PORT=0", "QVANE_WEB_PLAIN_PORT=0", "QVANE_WEB_ADDRESS=127.0.0.1",
                                        "QVANE_CONSOLE_PORT=0", "QVANE_WEB_REQUEST_TIMEOUT=1"};
        if (GetParam()) {
            std::string dir = test::make_temp_dir();
            // A self-signed certificate for localhost; curl accepts it because the requests pass
            // -k.
            std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout '" + dir +
                              "/key.pem' -out '" + dir + "/cert.pem' >/dev/null 2>&1";
            ASSERT_EQ(std::system(cmd.c_str()), 0);
            env.push_back("TLS_KEY=" + dir + "/key.pem");
            env.push_back("TLS_CERT=" + dir + "/cert.pem");
        }
        start(env);
    }
    // Also used to restart: ArchivesFollowTheirTrees passes env_ itself, and assigning a vector to
    // itself leaves it unchanged. The new server has another port, so base_ is set again each
    // time.
    void start(const std::vector<std::string>& env) {
        env_ = env;
        std::vector<std::string> args = {"--web"};
        for (const char* v : {"192", "20", "21"}) {
            args.push_back("--mount-pack-folder");
            args.push_back(v);
            args.push_back(packs_ + "/packs" + v);
        }
        server_ = std::make_unique<test::ServerProcess>(env, args);
        // Requests wait for the archives of the registered packs, whose file times
        // ArchivesFollowTheirTrees reads straight after the start.
        ASSERT_TRUE(server_->wait_for("Done compressing all packs")) << server_->output();
        std::string out = server_->output();
        std::smatch m;
        std::string kind = GetParam() ? "https" : "http";
        ASSERT_TRUE(std::regex_search(out, m, std::regex("listening for " + kind + " on\t[^\t]+\t([0-9]+)"))) << out;
        base_ = kind + "://127.0.0.1:" + std::string(m[1]);
    }
    Served get(const std::string& target, const std::string& extra = "") {
        // With --raw the chunk sizes stay in the body, and with --path-as-is curl sends ".." as
        // written instead of resolving it before the server sees it.
        std::string out = run_output("curl -s -k --raw -i --path-as-is " + extra + " '" + base_ + target + "' 2>/dev/null");
        Served s;
        std::size_t end = out.find("\r\n\r\n");
        // Without a complete header block everything stays empty. Tests expecting the status ""
        // therefore check that the server gave no answer at all.
        if (end == std::string::npos) return s;
        // The line break of the last header is kept, so that the header lines all end alike.
        s.headers = out.substr(0, end + 2);
        s.status = out.substr(0, out.find("\r\n"));
        s.body = out.substr(end + 4);
        return s;
    }
    std::string body(const std::string& target) { return get(target).body; }
    // Unlike get, this lets curl undo the chunking, so the saved file holds just the content.
    void download(const std::string& target, const std::string& path) {
        run_output("curl -s -k -o '" + path + "' '" + base_ + target + "'");
    }
    std::string save() const { return server_->data_home() + "/qvane"; }

    std::string packs_;
    std::vector<std::string> env_;
    std::unique_ptr<test::ServerProcess> server_;
    std::string base_;
};

TEST_P(WebApi, PackListsAndPreviews) {
    std::string all = body("/get_packs/1/10");
    // The path is decoded before it is split, so encoded slashes separate the parts as plain ones
    // do.
    EXPECT_EQ(body("/get_packs%2F1%2F10"), all);
    auto count = [](const std::string& s) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = s.find("\"folder_name\"", at)) != std::string::npos; ++at) ++n;
        return n;
    };
    ASSERT_EQ(count(all), 4u) << all;
    // The two numbers are the first and last position, counted from 1 and both included: of four
    // packs, 1 to 2 gives two, and 3 to 10 gives the third and fourth.
    EXPECT_EQ(count(body("/get_packs/1/2")), 2u);
    EXPECT_EQ(count(body("/get_packs/3/10")), 2u);
    // A range that starts after its end, or at 0, is answered with an empty list. Something that
    // is no number, as in "a" below, gets no answer.
    EXPECT_EQ(body("/get_packs/5/1"), "[]");
    EXPECT_EQ(body("/get_packs/0/3"), "[]");
    EXPECT_NE(all.find("\"file_size\":"), std::string::npos);
    EXPECT_EQ(get("/get_packs/1/2").header("content-type"), "application/json");
    auto nope = get("/nope");
    EXPECT_EQ(nope.status, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(nope.body, "failed to find file /nope");
    EXPECT_EQ(get("/get_packs/1/2", "-X HEAD").status, "");
    EXPECT_EQ(get("/get_packs/a/2").status, "");

    // A version without packs gets no answer, while an unknown pack of a mounted version gets an
    // empty list. The name ".." is treated as unknown.
    EXPECT_EQ(get("/get_pack_preview_data/7/x").status, "");
    EXPECT_EQ(body("/get_pack_preview_data/21/nosuch"), "[]");
    EXPECT_EQ(body("/get_pack_preview_data/21/.."), "[]");
    std::string preview = body("/get_pack_preview_data/21/qv_core21");
    EXPECT_NE(preview.find("\"rotation_speed\":"), std::string::npos) << preview;
    EXPECT_NE(preview.find("\"sides\":"), std::string::npos);
}

TEST_P(WebApi, ScoresReplaysAndVideos) {
    EXPECT_EQ(body("/get_newest_scores/abc"), "[]");
    EXPECT_EQ(body("/get_newest_scores/0"), "[]");
    EXPECT_EQ(body("/get_newest_scores/999999999"), "[]");
    {
        platform::sqlite::Database db(server_->database_path());
        // The second name ends in a byte that is not UTF-8, so the leaderboard has to replace it
        // to stay valid JSON.
        db.exec("INSERT INTO users VALUES ('h', 's1', 'alice'), ('h', 's2', 'b\xff')");
        // The row with the options 'other' has the highest score, so it would take first place if
        // the options were not compared. The row without a replay hash must appear without that
        // key.
        db.exec("INSERT INTO scores (level, level_options, pack, replay_hash, score, steam_id, time) VALUES "
                "('l', 'ga9kaWZmaWN1bHR5X211bHQB', 'p', 'ab12', 20, 's1', 20),"
                "('l', 'ga9kaWZmaWN1bHR5X211bHQB', 'p', NULL, 30, 's2', 30),"
                "('l', 'other', 'p', NULL, 40, 's2', 40)");
    }
    std::string replay(3000, 'r');
    write_native(save() + "/server/replays/ab/ab12", replay);
    // Encoded twice: %257B is decoded to %7B and then to an opening brace, which gives
    // {"difficulty_mult":1}.
    std::string options = "%257B%2522difficulty_mult%2522%253A1%257D";
    std::string board = body("/get_leaderboard/p/l/" + options);
    // The timestamps are copied from the answer itself, the first by a lazy match and the last by
    // a greedy one. The comparison thus fixes order, keys and names but not the times.
    EXPECT_EQ(board,
              "[{\"has_video\":false,\"position\":1,\"timestamp\":" + std::regex_replace(board, std::regex(".*?\"timestamp\":([0-9]+).*"), "$1") +
                  ",\"user_name\":\"b\xef\xbf\xbd\",\"value\":30},{\"has_video\":false,\"position\":2,\"replay_hash\":\"ab12\",\"timestamp\":" +
                  std::regex_replace(board, std::regex(".*\"timestamp\":([0-9]+).*"), "$1") +
                  ",\"user_name\":\"alice\",\"value\":20}]")
        << board;
    // An extra key makes these different options, which have no scores. The two malformed requests
    // after it, plain text and an empty object, get no answer.
    EXPECT_EQ(body("/get_leaderboard/p/l/%257B%2522difficulty_mult%2522%253A1%252C%2522x%2522%253A2%257D"), "[]");
    EXPECT_EQ(get("/get_leaderboard/p/l/abc").status, "");
    EXPECT_EQ(get("/get_leaderboard/p/l/%257B%257D").status, "");

    EXPECT_EQ(body("/get_replay/.."), "invalid replay hash");
    // The encoded slash is decoded before the route is chosen, so the path has one part too many
    // for a replay and ends as a file that does not exist.
    EXPECT_EQ(body("/get_replay/%2E%2E%2Fserver.db"), "failed to find file /get_replay/../server.db");
    auto r = get("/get_replay/ab12", "-H 'Range: bytes=0-1499'");
    EXPECT_EQ(r.status, "HTTP/1.1 206");
    EXPECT_EQ(r.header("content-range"), "bytes 0-1499/3000");
    EXPECT_EQ(r.header("content-type"), "application/octet-stream");
    // The range covers 1500 bytes, sent in chunks of at most 1024: 0x400 is 1024, 0x1dc is 476,
    // and the chunk of size 0 ends the body.
    EXPECT_EQ(r.body, "400\r\n" + replay.substr(0, 1024) + "\r\n1dc\r\n" + replay.substr(1024, 476) + "\r\n0\r\n\r\n");
    auto v = get("/get_video/abcdef");
    EXPECT_EQ(v.status, "HTTP/1.1 200 OK");
    EXPECT_EQ(v.body, "video for this replay hasn't finished processing, or doesn't exist");
    // A replay without a video gives the same text as an unknown hash, with status 200 in the
    // latter case.
    EXPECT_EQ(body("/get_video/ab12"), v.body);
    write_native(save() + "/server/replays/ab/ab12.mp4", std::string(10, 'v'));
    // The header name is in lower case here and still counts. From offset 2, a file of 10 bytes
    // leaves 8, and this body comes without chunk sizes.
    auto video = get("/get_video/ab12", "-H 'range: bytes=2-'");
    EXPECT_EQ(video.status, "HTTP/1.1 206");
    EXPECT_EQ(video.header("content-type"), "video/mp4");
    EXPECT_EQ(video.header("cache-control"), "max-age=604800, must-revalidate");
    EXPECT_EQ(video.body, std::string(8, 'v'));
    // The flag was false for the same replay earlier in this test; the new file is noticed without
    // a restart.
    EXPECT_NE(body("/get_leaderboard/p/l/" + options).find("\"has_video\":true"), std::string::npos);
}

TEST_P(WebApi, PackArchives) {
    EXPECT_EQ(body("/get_pack/21/.."), "Could not find pack at 'packs21/..'!");
    EXPECT_EQ(body("/get_pack/2_1/qv_core21"), "Could not find pack at 'packs2_1/qv_core21'!");
    EXPECT_EQ(body("/get_pack/21/nosuch"), "Could not find pack at 'packs21/nosuch'!");
    // The null byte must stay part of the name. If the text were cut there, the existing pack
    // qv_core21 would be served.
    EXPECT_EQ(body("/get_pack/21/qv_core21%00"), std::string("Could not find pack at 'packs21/qv_core21") + '\0' + "'!");
    EXPECT_EQ(body("/get_pack/21/qv_core21%5C.."), "Could not find pack at 'packs21/qv_core21\\..'!");

    std::string archive = test::make_temp_dir() + "/a.zip";
    download("/get_pack/21/qv_core21", archive);
    std::string check = run_output(
        "python3 -c \"import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n"
        "for i in z.infolist():\n  assert i.flag_bits & 8 == 0 and not i.is_dir(), i\nprint(len(z.infolist()))\" '" +
        archive + "' 2>&1");
    // tree skips links, so equal counts mean that link.txt has no entry.
    EXPECT_EQ(std::to_string(tree(packs_ + "/packs21/qv_core21").size()) + "\n", check);  // the link left out
    std::string out = test::make_temp_dir() + "/packs21";
    EXPECT_EQ(std::system(("mkdir -p '" + out + "' && cd '" + out + "' && python3 -m zipfile -e '" + archive + "' .").c_str()), 0);
    auto original = tree(packs_ + "/packs21/qv_core21");
    original.erase("link.txt");
    // Entry names begin with the pack's folder, which is why the extracted files are found one
    // level down.
    EXPECT_EQ(tree(out + "/qv_core21"), original);
    auto headers = get("/get_pack/21/qv_core21", "-r 0-10");
    EXPECT_EQ(headers.header("content-type"), "application/zip");
    EXPECT_EQ(headers.header("cache-control"), "max-age=604800, must-revalidate");

    // A folder that is no registered pack is archived on demand; a failure mid-write leaves no
    // archive, and the next request builds a whole one.
    std::string zips = save() + "/zip_cache";
    write_native(packs_ + "/packs21/extra/readme.txt", "no pack here");
    write_native(packs_ + "/packs21/extra/a.txt", "first");
    { std::ofstream(packs_ + "/packs21/extra/zz_huge.bin"); }
    // 5 << 30 is 5368709120 bytes, while the size fields of a plain zip end at 4294967295. The
    // name sorts after a.txt and readme.txt, the order in which the listing below shows them.
    stdfs::resize_file(packs_ + "/packs21/extra/zz_huge.bin", 5ull << 30);  // sparse; past the format's limit
    EXPECT_EQ(body("/get_pack/21/extra"), "Failed to compress pack");
    // No name containing "extra" is allowed, so a partly written file under a temporary name of
    // that kind would fail as well.
    for (const auto& e : stdfs::directory_iterator(zips)) EXPECT_EQ(e.path().string().find("extra"), std::string::npos) << e.path();
    stdfs::remove(packs_ + "/packs21/extra/zz_huge.bin");
    std::string extra = test::make_temp_dir() + "/extra.zip";
    download("/get_pack/21/extra", extra);
    // tail drops the heading and awk keeps the names. They come in sorted order although
    // readme.txt was created first.
    EXPECT_EQ(run_output("python3 -m zipfile -l '" + extra + "' | tail -n +2 | awk '{print $1}'"), "extra/a.txt\nextra/readme.txt\n");
}

TEST_P(WebApi, ArchivesFollowTheirTrees) {
    std::string zips = save() + "/zip_cache";
    auto time_of = [&](const std::string& name) { return stdfs::last_write_time(zips + "/" + name); };
    auto core = time_of("21_qv_core21.zip");
    auto showcase = time_of("21_qv_showcase21.zip");
    // An archive newer than its tree is kept; a file changed deep inside rebuilds it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    std::string deep;
    for (const auto& e : stdfs::recursive_directory_iterator(packs_ + "/packs21/qv_showcase21"))
        if (e.is_regular_file() && e.path().parent_path() != packs_ + "/packs21/qv_showcase21" &&
            (e.path().extension() == ".lua" || e.path().extension() == ".json"))
            deep = e.path().string();
    ASSERT_FALSE(deep.empty());
    auto folder_time = stdfs::last_write_time(packs_ + "/packs21/qv_showcase21");
    write_native(deep, read_native(deep) + "\n-- changed\n");
    // With the folder's own time put back, only the changed file itself can show that the archive
    // is out of date.
    stdfs::last_write_time(packs_ + "/packs21/qv_showcase21", folder_time);
    // The old server must be gone before the next one opens the same data home; the assignment in
    // start would destroy it only after the new one is running.
    server_.reset();
    start(env_);
    EXPECT_EQ(time_of("21_qv_core21.zip"), core);
    EXPECT_GT(time_of("21_qv_showcase21.zip"), showcase);
    std::string archive = test::make_temp_dir() + "/s.zip";
    download("/get_pack/21/qv_showcase21", archive);
    // Taken relative to packs21 and not to the pack, to match entry names that begin with the
    // pack's folder.
    std::string rel = stdfs::relative(deep, packs_ + "/packs21").string();
    EXPECT_NE(run_output("python3 -c \"import zipfile,sys\nprint(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]).decode())\" '" + archive +
                         "' '" + rel + "'")
                  .find("-- changed"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Transport, WebApi, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

}  // namespace
}  // namespace qv::server::web_api

namespace qv::server::web_api {
namespace {

Value score(double timestamp, const std::string& name) {
    Value r = Value::table();
    r.set(Value("timestamp"), Value(timestamp));
    r.set(Value("user_name"), Value(name));
    return r;
}

std::vector<std::string> names(const Value& list) {
    std::vector<std::string> out;
    for (const auto& r : list.as_table().array) out.push_back(r.get(Value("user_name")).as_string());
    return out;
}

TEST(NewestScores, ChannelRecordsJoinInOrderAndOldOnesLeave) {
    // Channels are found by name and shared within the process, so records left by other code are
    // removed first.
    auto& channel = platform::get_channel("new_scores");
    channel.clear();
    const double now = 2'000'000'000;
    Value start = Value::table();
    // Aged 2999000 seconds at first and 3001000 when asked at now + 2000: the step crosses the
    // limit beyond which records are dropped.
    start.as_table().push_back(score(now - 2'999'000, "old"));
    start.as_table().push_back(score(now - 50, "recent"));
    NewestScores newest(start);
    channel.push(score(now - 10, "new1"));
    channel.push(score(now - 5, "new2"));
    using V = std::vector<std::string>;
    // Asking also takes the waiting records from the channel. Of the ages 50, 10 and 5, the last
    // two are within 30 seconds.
    EXPECT_EQ(names(newest.answer(30, now)), V({"new1", "new2"}));
    EXPECT_EQ(channel.count(), 0u);
    EXPECT_EQ(names(newest.answer(0, now)), V());
    EXPECT_EQ(names(newest.answer(999'999'999, now)), V({"old", "recent", "new1", "new2"}));
    // Past the window a record can never be answered again, and is dropped.
    EXPECT_EQ(names(newest.answer(999'999'999, now + 2000)), V({"recent", "new1", "new2"}));
    // The size shows that the old record was really removed and not just left out of the answer.
    EXPECT_EQ(newest.size(), 3u);
    // A score improved later is a record of its own beside the old one.
    channel.push(score(now + 1990, "recent"));
    // The new record is 10 seconds old. The earlier one of the same name is 2050 seconds old and
    // falls outside the 100 asked for, but it stays stored, which makes four.
    EXPECT_EQ(names(newest.answer(100, now + 2000)), V({"recent"}));
    EXPECT_EQ(newest.size(), 4u);
}

}  // namespace
}  // namespace qv::server::web_api
