// The legacy game fixture on a headless 1.92 game (the pack mounted as "packs192").
#pragma once

#include <string>

#include "compat/game192.hpp"
#include "compat/legacy/game_fixture.hpp"
#include "input.hpp"

namespace qv::test {

namespace g192 = qv::compat::game192;

class Game192Test : public LegacyGameTest<g192::Game> {
protected:
    Game192Test() : LegacyGameTest("fx192", "packs192") {}

    // A level with the pack's music and style "s" and rare increments; `extra` adds JSON members.
    void level(const std::string& id, const std::string& script, const std::string& extra = "") const {
        write("Levels/" + id + ".json", "{\"id\": \"" + id + "\", \"music_id\": \"m\", \"style_id\": \"s\", \"lua_file\": \"" +
                                            id + ".lua\", \"increment_time\": 1000" + (extra.empty() ? "" : ", " + extra) + "}");
        write("Scripts/" + id + ".lua", script);
    }
    // The module reports a death at the end of its own tick.
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            game->update(1.0 / game->tickrate);
            qv::input::end_tick();
        }
    }
};

}  // namespace qv::test
