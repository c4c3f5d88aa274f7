// The legacy game fixture on a headless 2.0 game (the pack mounted as "packs20").
#pragma once

#include <string>

#include "compat/game20.hpp"
#include "compat/legacy/game_fixture.hpp"
#include "input.hpp"

namespace qv::test {

namespace g20 = qv::compat::game20;

class Game20Test : public LegacyGameTest<g20::Game> {
protected:
    Game20Test() : LegacyGameTest("fx20", "packs20") {}

    // A level with the pack's music and the style `style` (default "s").
    void level(const std::string& id, const std::string& script, const std::string& style = "s") const {
        write("Levels/" + id + ".json", "{\"id\": \"" + id + "\", \"musicId\": \"m\", \"styleId\": \"" + style +
                                            "\", \"luaFile\": \"Scripts/" + id + ".lua\"}");
        write("Scripts/" + id + ".lua", script);
    }
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            // As the handler drives a tick: the death is reported once the tick has ended.
            game->update(1.0 / 120);
            game->report_attempt_end();
            qv::input::end_tick();
        }
    }
};

}  // namespace qv::test
