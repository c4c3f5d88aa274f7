// A fresh save directory and thread context with a headless 1.92 game over a pack folder written
// by the test (mounted as "packs192"), scripted keys for the input gate and the script
// runtime's log lines captured.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "async.hpp"
#include "compat/game192.hpp"
#include "compat/game21/lua_runtime.hpp"
#include "game_handler.hpp"
#include "input.hpp"
#include "platform/filesystem.hpp"
#include "platform/input.hpp"
#include "settings_fixture.hpp"

namespace qv::test {

namespace g192 = qv::compat::game192;

class Game192Test : public SettingsTest {
protected:
    std::string packs = make_temp_dir();
    std::string pack_id = "fx192";
    platform::input::FakeState* keys = nullptr;
    std::vector<std::string> lines;
    std::shared_ptr<g192::Game> game;

    void write(const std::string& rel, const std::string& text) const {
        auto p = std::filesystem::path(packs) / pack_id / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    // A level with the pack's music and style "s" and rare increments; `extra` adds JSON members.
    void level(const std::string& id, const std::string& script, const std::string& extra = "") const {
        write("Levels/" + id + ".json", "{\"id\": \"" + id + "\", \"music_id\": \"m\", \"style_id\": \"s\", \"lua_file\": \"" +
                                            id + ".lua\", \"increment_time\": 1000" + (extra.empty() ? "" : ", " + extra) + "}");
        write("Scripts/" + id + ".lua", script);
    }

    void SetUp() override {
        SettingsTest::SetUp();
        write("pack.json", R"({"name": "fixtures", "author": "qv", "version": 1})");
        write("Music/m.json", R"({"id": "m", "segments": [{"time": 0.7}, {"time": 2.2}]})");
        write("Styles/s.json", R"({"id": "s", "colors": [{"value": [10, 20, 30, 255]}, {"value": [40, 50, 60, 255]}]})");
        platform::fs::mount(packs, "packs192");
        game_handler::load();
        keys = &platform::input::install_fake();
        compat::game21::lua_runtime::set_log_listener([this](std::string_view, std::string_view text) {
            lines.emplace_back(text);
        });
    }
    void TearDown() override {
        game.reset();
        platform::input::remove_fake();
        compat::game21::lua_runtime::shutdown();
        platform::fs::unmount(packs);
        SettingsTest::TearDown();
    }

    void start(const std::string& id, bool first_play = true, bool new_module = true) {
        if (new_module || !game) game = std::make_shared<g192::Game>();
        game->first_play = first_play;
        async::busy_await(game->start(pack_id, id, platform::Value::table()));
    }
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            game->update(1.0 / game->tickrate);
            qv::input::end_tick();
        }
    }
    std::vector<std::string> with(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& l : lines) {
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        }
        return out;
    }
};

}  // namespace qv::test
