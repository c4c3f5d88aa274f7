// Helpers of the pack loader tests: pack folders written into temporary native folders and
// mounted as version folders, the example packs, the command line that says whether the main
// thread has a window, and requests answered through this thread's mirror.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../asset_test_support.hpp"
#include "args.hpp"
#include "log.hpp"
#include "platform/channel.hpp"
#include "platform/filesystem.hpp"
#include "support/test_support.hpp"

namespace qv::test::packs {

using platform::Value;
using namespace qv::test::assets;

inline std::string source_dir() {
    const char* d = std::getenv("QVANE_SOURCE_DIR");
    return d && *d ? d : ".";
}

inline std::string example_folder(const std::string& version) { return source_dir() + "/examples/packs" + version; }

// Writes a file (and its folders) under a native root.
inline void write_file(const std::string& root, const std::string& rel, const std::string& contents) {
    std::filesystem::path p = std::filesystem::path(root) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contents;
}

inline void publish_command_line(bool main_headless) {
    args::Args a;
    a.headless = main_headless;
    a.is_main_headless = main_headless;
    args::set_main(a);
}

inline Value index_call(const std::string& op, threadify::Values args) {
    auto r = async::busy_await(asset_system::index_proxy().call(op, std::move(args)));
    return r.empty() ? Value() : r[0];
}

// Requests the asset under the key and gives this thread's mirrored value.
inline Value request(const std::string& key, const std::string& loader, std::vector<Value> arguments = {}) {
    async::busy_await(asset_system::request(Value(key), loader, std::move(arguments)));
    return asset_system::mirror().get(Value(key));
}

inline std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

inline Value find_by(const Value& list, const char* field, const Value& v) {
    if (!list.is_table()) return Value();
    for (const Value& e : list.as_table().array) {
        if (e.is_table() && e.get(Value(field)) == v) return e;
    }
    return Value();
}

inline std::vector<std::string> texts_of(const Value& list, const char* field = nullptr) {
    std::vector<std::string> out;
    if (!list.is_table()) return out;
    for (const Value& e : list.as_table().array) {
        const Value& v = field ? e.get(Value(field)) : e;
        out.push_back(v.is_string() ? v.as_string() : qv::log::to_text(v));
    }
    return out;
}

inline std::vector<double> numbers_of(const Value& list) {
    std::vector<double> out;
    if (!list.is_table()) return out;
    for (const Value& e : list.as_table().array) out.push_back(e.is_number() ? e.as_number() : -999);
    return out;
}

// The test thread as the main thread, with the asset system taken up, a published command line
// and the version folders it mounts; everything the index cached of packs is reloaded at the
// start, so tests that run in one process do not see each other's packs.
struct PackTest : AssetTest {
    std::vector<std::string> mounted;
    std::vector<std::string> persistent_channels;
    std::vector<std::string> keys;
    static constexpr int retain_rounds = 2;

    void SetUp() override {
        AssetTest::SetUp();
        publish_command_line(true);
        platform::fs::mount(source_dir() + "/assets", "assets", true);
    }
    void TearDown() override {
        // What this test requested goes, so that a later test in this process never reloads
        // assets of packs it does not have.
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
            if (*it == "pack_level_data") continue;
            try {
                index_call("unload", {Value(*it)});
            } catch (const std::exception&) {  // still used by another of them, or never loaded
            }
        }
        // Assets nothing uses any more are dropped after two further rounds.
        for (int i = 0; i <= retain_rounds; ++i) index_call("changed", {});
        for (const auto& m : mounted) platform::fs::unmount(m);
        for (const auto& c : persistent_channels) platform::get_channel(c).clear();
    }
    // `request` under a key this test owns (unloaded at its end).
    Value get(const std::string& key, const std::string& loader, std::vector<Value> arguments = {}) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
        return request(key, loader, std::move(arguments));
    }
    // The error text (its first line) of a request under a key this test owns.
    std::string rejected(const std::string& key, const std::string& loader, std::vector<Value> arguments = {}) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
        std::string e = rejection(asset_system::request(Value(key), loader, std::move(arguments)));
        return e.substr(0, e.find('\n'));
    }
    // A copy of a native folder (the file system mounts one folder once).
    std::string copy_of(const std::string& native) {
        std::string dir = qv::test::make_temp_dir();
        std::filesystem::copy(native, dir, std::filesystem::copy_options::recursive);
        return dir;
    }
    // Mounts a native folder as the version folder "packs<version>".
    void mount(const std::string& version, const std::string& native) {
        platform::fs::mount(native, "packs" + version, true);
        mounted.push_back(native);
        refresh();
    }
    void mount_examples(const std::vector<std::string>& versions = {"192", "20", "21"}) {
        for (const auto& v : versions) mount(v, example_folder(v));
    }
    // What a changed mount means to the index: every pack resource changed.
    void refresh() {
        // Assets that earlier tests of this process left behind may fail to reload; that is
        // theirs, not this test's.
        auto attempt = [](const std::string& op, const Value& arg) {
            try {
                index_call(op, {arg});
            } catch (const std::exception&) {
            }
        };
        attempt("prefix_changed", Value("packs"));
        attempt("prefix_changed", Value("persistent_data:"));
        // The root listing is not watched: a register built before a version folder was
        // mounted only finds it when reloaded.
        get("pack_level_data", "pack.load_register");
        attempt("reload", Value("pack_level_data"));
    }
    // Publishes a pack's persistent data as the game profile does, and tells the index.
    void publish_persistent(const std::string& pack_id, const std::string& json) {
        std::string name = "persistent_data:" + pack_id;
        auto& ch = platform::get_channel(name);
        ch.clear();
        ch.push(Value(json));
        persistent_channels.push_back(name);
        index_call("changed", {Value(name)});
    }
};

}  // namespace qv::test::packs
