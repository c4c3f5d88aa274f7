// A fresh save directory and thread context with a headless legacy game module over a pack folder
// written by the test (mounted as the version's packs folder), scripted keys for the input gate
// and the script runtime's log lines captured. The 1.92 and 2.0 fixtures add how a level is
// written and how a tick is driven.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "async.hpp"
#include "compat/game21/lua_runtime.hpp"
#include "game_handler.hpp"
#include "input.hpp"
#include "platform/filesystem.hpp"
#include "platform/input.hpp"
#include "settings_fixture.hpp"

namespace qv::test {

template <class Game>
class LegacyGameTest : public SettingsTest {
protected:
    LegacyGameTest(std::string pack_id, std::string mount_point)
        : pack_id(std::move(pack_id)), mount_point_(std::move(mount_point)) {}

    std::string packs = make_temp_dir();
    std::string pack_id;
    platform::input::FakeState* keys = nullptr;
    std::vector<std::string> lines;
    std::shared_ptr<Game> game;

    void write(const std::string& rel, const std::string& text) const {
        auto p = std::filesystem::path(packs) / pack_id / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }

    void SetUp() override {
        SettingsTest::SetUp();
        write("pack.json", R"({"name": "fixtures", "author": "qv", "version": 1})");
        write("Music/m.json", R"({"id": "m", "segments": [{"time": 0.7}, {"time": 2.2}]})");
        write("Styles/s.json", R"({"id": "s", "colors": [{"value": [10, 20, 30, 255]}, {"value": [40, 50, 60, 255]}]})");
        platform::fs::mount(packs, mount_point_);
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

    // Starts `id` on a new headless module (or the current one, for a retry).
    void start(const std::string& id, bool first_play = true, bool new_module = true) {
        if (new_module || !game) game = std::make_shared<Game>();
        game->first_play = first_play;
        async::busy_await(game->start(pack_id, id, platform::Value::table()));
    }
    // The logged lines that begin with `prefix`.
    std::vector<std::string> with(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& l : lines) {
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        }
        return out;
    }

private:
    std::string mount_point_;
};

}  // namespace qv::test
