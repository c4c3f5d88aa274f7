// The file monitor's lists and filter, and both backends on real files of the save directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstdio>

#include "asset_system/file_monitor.hpp"
#include "asset_system/file_monitor/event_watcher.hpp"
#include "asset_system/file_monitor/poll_watcher.hpp"
#include "asset_test_support.hpp"
#include "platform/filesystem.hpp"
#include "support/test_support.hpp"

using namespace qv::test::assets;
namespace fm = qv::asset_system::file_monitor;
namespace fs = qv::platform::fs;

namespace {

using Paths = std::vector<std::string>;

std::string native(const std::string& path) { return qv::test::save_dir() + "/" + path; }

void set_modtime(const std::string& path, long seconds) {
    utimbuf t{seconds, seconds};
    ASSERT_EQ(utime(native(path).c_str(), &t), 0);
}

// A backend that records the lists it was given.
struct Recorder : fm::Backend {
    std::vector<Paths>* rounds;
    explicit Recorder(std::vector<Paths>* r) : rounds(r) {}
    Paths round(const Paths& paths) override {
        rounds->push_back(paths);
        return {};
    }
};

}  // namespace

TEST(FileMonitorTest, FilterNarrowsTheWatchedPathsAndFollowsLaterAdditions) {
    std::vector<Paths> rounds;
    fm::Monitor m(std::make_unique<Recorder>(&rounds));
    m.add("packs21/a/level.lua");
    m.add("packs192/b/level.json");
    m.add("xpacks21/c");
    m.round();
    m.set_filter(std::string("packs2%d/"));
    m.round();
    m.add("packs21/d/style.json");
    m.add("packs192/e");
    m.round();
    m.remove("not/in/the/list");
    m.remove("packs21/a/level.lua");
    m.round();
    m.set_filter(std::nullopt);
    m.round();
    ASSERT_EQ(rounds.size(), 5u);
    EXPECT_EQ(rounds[0], (Paths{"packs21/a/level.lua", "packs192/b/level.json", "xpacks21/c"}));
    EXPECT_EQ(rounds[1], (Paths{"packs21/a/level.lua"}));
    EXPECT_EQ(rounds[2], (Paths{"packs21/a/level.lua", "packs21/d/style.json"}));
    EXPECT_EQ(rounds[3], (Paths{"packs21/d/style.json"}));
    EXPECT_EQ(m.file_list(), (Paths{"packs192/b/level.json", "xpacks21/c", "packs21/d/style.json", "packs192/e"}));
    EXPECT_EQ(rounds[4], m.file_list());
    EXPECT_THROW(m.set_filter(std::string("[")), std::runtime_error);
}

TEST(FileMonitorTest, EventBackendIsChosenWhereNotificationsExist) {
    auto b = fm::choose_backend();
    EXPECT_EQ(dynamic_cast<fm::event_watcher::EventWatcher*>(b.get()) != nullptr, fm::event_watcher::available());
}

TEST(PollWatcherTest, ReportsWhatChangedBetweenRounds) {
    std::string dir = unique("poll");
    fs::create_directory(dir);
    std::string file = dir + "/a.txt";
    fs::write(file, "one");
    set_modtime(file, 1000);
    fm::poll_watcher::PollWatcher w(0);
    Paths paths{file, dir};
    EXPECT_EQ(w.round(paths), Paths{});  // first sight reports nothing

    // Same size and time: no change, even with other contents.
    fs::write(file, "two");
    set_modtime(file, 1000);
    EXPECT_EQ(w.round(paths), Paths{});

    // Deleted and made again with another time between two rounds: one report.
    fs::remove(file);
    fs::write(file, "two");
    set_modtime(file, 2000);
    EXPECT_EQ(w.round(paths), Paths{file});
    EXPECT_EQ(w.round(paths), Paths{});

    // A folder that gains an item: reported once.
    fs::write(dir + "/b.txt", "b");
    EXPECT_EQ(w.round(paths), Paths{dir});
    EXPECT_EQ(w.round(paths), Paths{});

    // Gone, then still gone.
    fs::remove(dir + "/b.txt");
    fs::remove(file);
    EXPECT_EQ(w.round(paths), (Paths{file, dir}));
    EXPECT_EQ(w.round(paths), Paths{});
}

TEST(EventWatcherTest, ReplacedOnSaveGivesOneReportPerSaveAndStaysWatched) {
    if (!fm::event_watcher::available()) GTEST_SKIP() << "no change notifications on this system";
    std::string dir = unique("events");
    fs::create_directory(dir);
    std::string file = dir + "/level.lua";
    fs::write(file, "v1");
    fm::event_watcher::EventWatcher w(0);
    Paths paths{file};
    EXPECT_EQ(w.round(paths), Paths{});
    for (int save = 2; save <= 3; ++save) {
        // An editor writes a new file and moves it over the old one.
        fs::write(dir + "/tmp", "v" + std::to_string(save));
        ASSERT_EQ(std::rename(native(dir + "/tmp").c_str(), native(file).c_str()), 0);
        // The round that takes the event ends; the next one reports the path.
        EXPECT_EQ(w.round(paths), Paths{}) << "save " << save;
        EXPECT_EQ(w.round(paths), Paths{file}) << "save " << save;
        EXPECT_EQ(w.round(paths), Paths{}) << "save " << save;
    }
    // Written in place.
    fs::write(file, "v4");
    EXPECT_EQ(w.round(paths), Paths{});
    EXPECT_EQ(w.round(paths), Paths{file});
    EXPECT_EQ(w.round(paths), Paths{});
}

TEST(EventWatcherTest, DeletedFileIsReportedOnceAndAgainWhenItReturns) {
    if (!fm::event_watcher::available()) GTEST_SKIP() << "no change notifications on this system";
    std::string dir = unique("events");
    fs::create_directory(dir);
    std::string file = dir + "/gone.txt";
    fs::write(file, "x");
    fm::event_watcher::EventWatcher w(0);
    Paths paths{file};
    EXPECT_EQ(w.round(paths), Paths{});
    fs::remove(file);
    EXPECT_EQ(w.round(paths), Paths{});      // the event arrives at the end of this round
    EXPECT_EQ(w.round(paths), Paths{file});  // reported in the next
    EXPECT_EQ(w.round(paths), Paths{});
    fs::write(file, "back");
    EXPECT_EQ(w.round(paths), Paths{file});
    EXPECT_EQ(w.round(paths), Paths{});
}
