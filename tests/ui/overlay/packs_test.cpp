/*
 * Runs the pack browser overlay against a local HTTPS stub and checks what it lists, requests and
 * installs. Records gather in `packs` and download routes in `routes`, and publish() hands both to
 * the stub before open() starts the browser. No real main loop runs, so pump_until() turns it by
 * hand until a condition holds. Results are read from three places: the entries in the list, the
 * records passed to the install handler, and the stub's request log, which take_requests() also
 * empties.
 */
#include "ui/overlay/packs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "asset_system.hpp"
#include "asset_system/mirror_client.hpp"
#include "asset_system/loaders/pack_support.hpp"
#include "channel_callbacks.hpp"
#include "log.hpp"
#include "platform/window.hpp"
#include "ui/elements/label.hpp"
#include "ui/overlay/dialog.hpp"
#include "ui/overlay/overlay_support.hpp"
#include "ui/overlay/packs/download.hpp"
#include "ui/overlay/packs/pack_stub.hpp"

namespace qv::ui::overlay::packs {
namespace {

using platform::Value;
using test::packs::pack_record;
using test::packs::PackStub;

// `packs` and `routes` are only the test's own tables, so a change to them reaches the stub at the
// next publish() and not before. The stub is already running when SetUp() begins, because its
// constructor waits for the port.
struct BrowserTest : test::ui::OverlayTest {
    PackStub stub;
    Value packs = Value::table();
    Value routes = Value::table();
    std::vector<Value> installed;
    std::string archives = test::make_temp_dir();

    void SetUp() override {
        OverlayTest::SetUp();
        test::packs::publish_command_line(true);
        asset_system::load();
        platform::fs::mount(test::packs::source_dir() + "/assets", "assets", true);
        // Starts with no packs and no routes, so a test that adds nothing gets an empty list from
        // the server.
        publish();
        // The stub's certificate is self-signed, so the client gets that same certificate as its
        // CA file.
        set_server(Server{"127.0.0.1", 1, stub.port(), stub.ca_file()});
        // The handler only records what it is given, in call order. The dependency test relies on
        // that order.
        set_install_handler([this](const Value& record) { installed.push_back(record); });
    }
    // Replaces the whole config. set_config() writes a temporary file and renames it, so the
    // server cannot read a half-written one.
    void publish() {
        Value config = Value::table();
        config.set(Value("packs"), packs);
        config.set(Value("routes"), routes);
        stub.set_config(config);
    }
    // Runs the main loop's share of the messaging until `done` holds (or a generous bound).
    template <class F>
    bool pump_until(F done) {
        // At 5 ms of sleep a turn, 3000 turns wait at least 15 seconds. The condition is checked
        // before each turn, so one that already holds costs nothing.
        for (int i = 0; i < 3000; ++i) {
            if (done()) return true;
            threadify::update();
            asset_system::mirror_client::update();
            asset_system::run_main_thread_task();
            channel_callbacks::update();
            // UI time advances by a fixed 16 ms a turn while the sleep is 5 ms, so animations do
            // not depend on the real clock.
            qv::ui::update(0.016);
            qv::ui::overlay::update_layout();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The last turn may have made the condition true, so it is checked once more.
        return done();
    }
    // A few more turns for anything that should not happen.
    void pump(int turns = 40) {
        // The condition counts its own calls: with 40 turns it is false 40 times and true on call
        // 41, so exactly 40 turns run.
        int n = 0;
        pump_until([&] { return ++n > turns; });
    }
    // Lists folder names in display order. Labels get a "label:" prefix so that a placeholder such
    // as "Loading..." cannot pass for a pack, and other elements are skipped.
    std::vector<std::string> entry_names() {
        std::vector<std::string> out;
        for (const auto& n : *pack_list()->elements) {
            if (auto e = std::dynamic_pointer_cast<pack_entry>(n)) out.push_back(e->record.get(Value("folder_name")).as_string());
            else if (auto l = std::dynamic_pointer_cast<elements::label::label>(n)) out.push_back("label:" + l->text_value());
        }
        return out;
    }
    // Returns null when no entry has the folder, which tests use both to wait for an entry and to
    // wait for its removal.
    PackEntryPtr entry(const std::string& folder) {
        for (const auto& n : *pack_list()->elements) {
            auto e = std::dynamic_pointer_cast<pack_entry>(n);
            if (e && e->record.get(Value("folder_name")).as_string() == folder) return e;
        }
        return nullptr;
    }
    // A downloadable 2.1 pack: the example core pack under another name.
    Value downloadable(const std::string& folder, const std::string& name, std::vector<std::string> dependencies = {}) {
        // Copies into a fresh folder because pack.json is overwritten next and the example must
        // stay as it is.
        std::string root = test::make_temp_dir();
        std::filesystem::copy(test::packs::example_folder("21") + "/qv_core21", root + "/" + folder,
                              std::filesystem::copy_options::recursive);
        std::ofstream(root + "/" + folder + "/pack.json", std::ios::trunc)
            << "{\"disambiguator\":\"t\",\"name\":\"" << name << "\",\"author\":\"a\",\"version\":1}";
        std::string zip = archives + "/" + folder + ".zip";
        test::packs::zip_folder(root, folder, zip);
        Value route = Value::table();
        route.set(Value("file"), Value(zip));
        // The stub works with raw paths, so the folder is escaped here the same way as in the
        // request.
        routes.set(Value("/get_pack/21/" + download::escape(folder)), route);
        // The id repeats the fields written to pack.json: "t", "a", the name and 1 give
        // "t_a_One_1" for "One". The size is that of the real zip, which a successful download has
        // to match.
        Value r = pack_record("t_a_" + name + "_1", folder, 21, static_cast<double>(std::filesystem::file_size(zip)));
        Value deps = Value::table();
        for (const auto& d : dependencies) deps.as_table().push_back(Value(d));
        r.set(Value("dependency_ids"), deps);
        // Only the local table grows here; the caller still has to publish().
        packs.as_table().push_back(r);
        return r;
    }
    std::size_t count_of(const std::vector<std::string>& requests, const std::string& prefix) {
        std::size_t n = 0;
        // rfind() with position 0 can match only at the start, so this counts the requests that
        // begin with the prefix.
        for (const auto& r : requests) n += r.rfind(prefix, 0) == 0;
        return n;
    }
};

TEST_F(BrowserTest, NoPacksShowLoadingThenAnEmptyList) {
    open();
    EXPECT_EQ(entry_names(), std::vector<std::string>{"label:Loading..."});
    ASSERT_TRUE(pump_until([] { return all_loaded(); }));
    EXPECT_TRUE(entry_names().empty());
    // Everything is loaded by now, so these turns would bring out a second, unwanted request.
    pump();
    EXPECT_EQ(stub.take_requests(), std::vector<std::string>{"/get_packs%2f1%2f50"});
    get()->close();
    open();
    // The log was emptied above, so a request found now could only come from opening again.
    pump();
    EXPECT_TRUE(stub.take_requests().empty()) << "nothing more is asked";
}

TEST_F(BrowserTest, AFullyInstalledChunkMovesOnToTheNext) {
    // The first 50 records name an installed pack, under other folder names.
    platform::fs::mount(test::packs::example_folder("21"), "packs21", true);
    test::packs::index_call("prefix_changed", {Value("packs")});
    test::packs::request("pack_level_data", "pack.load_register");
    test::packs::index_call("reload", {Value("pack_level_data")});
    Value reg = test::packs::request("pack_level_data", "pack.load_register");
    ASSERT_TRUE(reg.is_table() && !reg.as_table().array.empty());
    const std::string id = reg.as_table().array[0].get(Value("id")).as_string();
    // Records 1 to 50 share the installed id and fill the first chunk; 51 to 100 have ids of their
    // own, "p51" to "p100".
    for (int i = 1; i <= 100; ++i) packs.as_table().push_back(pack_record(i <= 50 ? id : "p" + std::to_string(i), "f" + std::to_string(i), 21));
    publish();
    open();
    // Nobody scrolls here. The first chunk leaves nothing to show, so the browser has to ask for
    // the second by itself.
    ASSERT_TRUE(pump_until([] { return chunk_number() == 2; }));
    ASSERT_TRUE(pump_until([this] { return !entry_names().empty() && entry_names().back() == "f100"; }));
    std::vector<std::string> names = entry_names();
    ASSERT_EQ(names.size(), 50u);
    EXPECT_EQ(names.front(), "f51");
    EXPECT_EQ(stub.take_requests(), (std::vector<std::string>{"/get_packs%2f1%2f50", "/get_packs%2f51%2f100"}));
    // Takes the mounted packs away and tells the index, so they do not stay behind for later
    // tests.
    platform::fs::unmount(test::packs::example_folder("21"));
    test::packs::index_call("prefix_changed", {Value("packs")});
}

TEST_F(BrowserTest, OnlyTheBottomOfTheScrollLoadsMore) {
    // Entries get their heights from their text, measured with the UI font.
    platform::window::use_offscreen_driver();
    if (!platform::window::ensure_gl_context()) GTEST_SKIP() << "no GL context";
    for (int i = 1; i <= 120; ++i) packs.as_table().push_back(pack_record("p" + std::to_string(i), "f" + std::to_string(i), 21));
    publish();
    open();
    ASSERT_TRUE(pump_until([] { return chunk_number() >= 1 && !loading(); }));
    pump();
    // The number of chunks loaded so far is read, not assumed. With 120 records in ranges of 50
    // there are three, and one must still be left for the scroll to fetch.
    const int chunks = chunk_number();
    stub.take_requests();
    auto scroll = pack_scroll();
    // With a maximum of 0, halfway and bottom would be the same position and the test would prove
    // nothing.
    ASSERT_GT(scroll->max_scroll, 0);
    scroll->change_handler(scroll->max_scroll / 2);
    pump();
    EXPECT_TRUE(stub.take_requests().empty());
    scroll->change_handler(scroll->max_scroll);
    ASSERT_TRUE(pump_until([&] { return chunk_number() == chunks + 1; }));
    EXPECT_EQ(stub.take_requests().size(), 1u);
}

TEST_F(BrowserTest, DownloadingTwiceQuicklyRequestsOneArchive) {
    downloadable("dl_one", "One");
    publish();
    open();
    ASSERT_TRUE(pump_until([this] { return entry("dl_one") != nullptr; }));
    auto e = entry("dl_one");
    e->download_button->click();
    // No loop turn runs between the clicks, so the second one arrives before the first download
    // can finish.
    e->download_button->click();
    ASSERT_TRUE(pump_until([this] { return !installed.empty(); })) << dialog::message_dialog().text->text_value();
    EXPECT_EQ(installed[0].get(Value("id")), Value("t_a_One_1"));
    EXPECT_EQ(count_of(stub.take_requests(), "/get_pack/"), 1u);
    ASSERT_TRUE(pump_until([this] { return entry("dl_one") == nullptr; })) << "an installed pack leaves the browser";
}

TEST_F(BrowserTest, AnEntryInstalledUnderASearchIsGoneAfterIt) {
    downloadable("dl_found", "Found");
    packs.as_table().push_back(pack_record("other", "other", 21));
    publish();
    open();
    ASSERT_TRUE(pump_until([] { return all_loaded(); }));
    // Taken before the filter and clicked after it, so the entry object has to stay usable while
    // the list is filtered.
    auto e = entry("dl_found");
    filter("Found");
    EXPECT_EQ(entry_names(), std::vector<std::string>{"dl_found"});
    e->download_button->click();
    ASSERT_TRUE(pump_until([this] { return !installed.empty(); }));
    ASSERT_TRUE(pump_until([this] { return entry("dl_found") == nullptr; }));
    // Clearing the search brings back the full list, which must not revive the entry installed
    // meanwhile.
    filter("");
    ASSERT_TRUE(pump_until([] { return !loading(); }));
    EXPECT_EQ(entry_names(), std::vector<std::string>{"other"});
}

TEST_F(BrowserTest, ADependencyIsDownloadedFirst) {
    // The main pack is listed first and is the only one clicked, so the order seen below comes
    // from the dependency and not from the list.
    downloadable("dl_main", "Main", {"t_a_Dep_1"});
    downloadable("dl_dep", "Dep");
    publish();
    open();
    ASSERT_TRUE(pump_until([this] { return entry("dl_main") && entry("dl_dep"); }));
    entry("dl_main")->download_button->click();
    ASSERT_TRUE(pump_until([this] { return installed.size() == 2; }));
    std::vector<std::string> ids;
    for (const auto& r : installed) ids.push_back(r.get(Value("id")).as_string());
    EXPECT_EQ(ids, (std::vector<std::string>{"t_a_Dep_1", "t_a_Main_1"}));
    EXPECT_EQ(count_of(stub.take_requests(), "/get_pack/"), 2u);
}

TEST_F(BrowserTest, AFailedDownloadAlertsAndCanStartAgain) {
    Value r = downloadable("dl_fail", "Fail");
    // Claims one byte more than the zip has, so the complete archive still counts as 1 byte short.
    // The change goes into `packs` because that is what gets published.
    packs.as_table().array.back().set(Value("file_size"), Value(r.get(Value("file_size")).as_number() + 1));
    publish();
    open();
    ASSERT_TRUE(pump_until([this] { return entry("dl_fail") != nullptr; }));
    entry("dl_fail")->download_button->click();
    ASSERT_TRUE(pump_until([] { return dialog::message_dialog().overlay->is_open; }));
    EXPECT_EQ(dialog::message_dialog().text->text_value(), "Failed download: missing 1 bytes");
    EXPECT_EQ(entry("dl_fail")->progress->percentage, 0);
    dialog::message_dialog().overlay->close();
    // Forgets the first attempt, so the count below covers only the second.
    stub.take_requests();
    entry("dl_fail")->download_button->click();
    ASSERT_TRUE(pump_until([] { return dialog::message_dialog().overlay->is_open; }));
    EXPECT_EQ(count_of(stub.take_requests(), "/get_pack/"), 1u);
    EXPECT_TRUE(installed.empty());
}

TEST_F(BrowserTest, TheWebPlatformMakesNoRequest) {
    // Set before open(), since opening is what starts the requests.
    set_os_name([] { return std::string("Web"); });
    open();
    pump();
    EXPECT_TRUE(stub.take_requests().empty());
    // Skipping the requests must not be reported as a list that has loaded completely.
    EXPECT_FALSE(all_loaded());
}

}  // namespace
}  // namespace qv::ui::overlay::packs
