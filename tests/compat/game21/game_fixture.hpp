// A fresh thread context with a headless 2.1 game, a pack folder on disk served as the thread's
// pack source, scripted keys for the input gate and the runtime's log lines captured.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "async.hpp"
#include "compat/game21.hpp"
#include "compat/game21/full_pack.hpp"
#include "compat/game21/lua_runtime.hpp"
#include "context.hpp"
#include "input.hpp"
#include "platform/filesystem.hpp"
#include "replay.hpp"
#include "support/test_support.hpp"

namespace qv::test {

namespace g21 = qv::compat::game21;

// Pack files written into a folder of the virtual file system.
struct PackFolder {
    std::string native;  // the pack's own native folder
    std::string mount;   // mount point of the packs folder
    std::string pack_id = "t_a_n_1";

    void write(const std::string& rel, const std::string& text) const {
        std::filesystem::path p = std::filesystem::path(native) / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    // A level with the pack's music and style and its script.
    void level(const std::string& id, const std::string& script, const std::string& extra = "") const {
        write("Levels/" + id + ".json", "{\"id\": \"" + id + "\", \"musicId\": \"m\", \"styleId\": \"s\", \"luaFile\": \"Scripts/" +
                                            id + ".lua\"" + extra + "}");
        write("Scripts/" + id + ".lua", script);
    }
};

inline PackFolder make_pack_folder() {
    static std::atomic<int> counter{0};
    PackFolder p;
    const std::string packs = make_temp_dir();
    p.native = packs + "/pack";
    p.mount = "g21packs" + std::to_string(counter++);
    p.write("pack.json", R"({"disambiguator": "t", "author": "a", "name": "n", "version": 1})");
    p.write("Music/m.json", R"({"id": "m", "segments": [{"time": 0, "beat_pulse_delay_offset": 3}, {"time": 2}]})");
    p.write("Styles/s.json", R"({"id": "s", "hue_min": 0, "hue_max": 360, "hue_increment": 1})");
    platform::fs::mount(packs, p.mount);
    return p;
}

// Keys held down, by the name the gate asks the keyboard scheme for.
struct Keys {
    std::set<std::string> held;
    void install() {
        input::Sources s;
        s.is_down = [this](const std::string&, const std::string& id) { return held.count(id) > 0; };
        input::set_sources(std::move(s));
    }
};

struct LogLine {
    std::string module, text;
};

class GameFixture : public ::testing::Test {
protected:
    qv::Context ctx;
    qv::Context::Scope scope{ctx};
    PackFolder pack = make_pack_folder();
    Keys keys;
    std::vector<LogLine> lines;
    std::shared_ptr<g21::Game> game;

    void SetUp() override {
        g21::full_pack::set_source(g21::full_pack::folder_source(pack.mount + "/"));
        g21::lua_runtime::set_log_listener(
            [this](std::string_view m, std::string_view t) { lines.push_back({std::string(m), std::string(t)}); });
        keys.install();
        game = std::make_shared<g21::Game>();
        async::await(game->init());
    }
    void TearDown() override {
        game.reset();
        g21::lua_runtime::shutdown();
        platform::fs::unmount(std::filesystem::path(pack.native).parent_path().string());
    }

    // Starts a level (the pack source answers at once, so the start completes here).
    void start(const std::string& level, platform::Value options = platform::Value::table()) {
        auto p = game->start(pack.pack_id, level, options);
        ASSERT_TRUE(p.resolved()) << (p.result().empty() ? std::string() : p.result()[0].as_string());
    }
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            game->update(1.0 / 240);
            game->report_attempt_end();
            input::end_tick();
        }
    }
    platform::Value global(const std::string& name) { return rec().script_global(name); }
    // Runs script code in the current environment, as a file of the pack.
    void run(const std::string& code) {
        static std::atomic<int> n{0};
        const std::string rel = "Scripts/run" + std::to_string(n++) + ".lua";
        pack.write(rel, code);
        g21::lua_runtime::run_lua_file(pack.mount + "/pack/" + rel);
    }
    platform::Value eval(const std::string& expr) {
        run("__result = " + expr);
        return global("__result");
    }
    double number(const std::string& name) {
        auto v = global(name);
        return v.is_number() ? v.as_number() : -12345;
    }
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const auto& l : lines) {
            if (l.text.rfind("Error: ", 0) == 0) out.push_back(l.text);
        }
        return out;
    }
    bool logged(const std::string& prefix) const {
        for (const auto& l : lines) {
            if (l.text.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }
    g21::game::game& rec() { return game->record(); }
};

}  // namespace qv::test
