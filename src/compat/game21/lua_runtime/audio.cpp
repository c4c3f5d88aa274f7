/*
 * Connects script calls for music and sounds to the running game. Installation stores host
 * closures in the current environment; they hold references to the game objects, so those must
 * outlive every call a script can make. Music requests meet in one helper that looks the id up in
 * the pack's records, while pitch and sound overrides are written to the level status for other
 * code to read.
 */
#include "compat/game21/lua_runtime/audio.hpp"

#include "compat/game21.hpp"
#include "compat/game21/game.hpp"
#include "compat/game21/lua_runtime/binding.hpp"
#include "compat/music.hpp"

namespace qv::compat::game21::lua_runtime::audio {

using platform::Value;

namespace {

std::string pack_id(const game::game& g) { return g.pack_data ? g.pack_data->id : std::string(); }

// Stops the music and plays the record of `id` from a segment or a second, at the game's pitch.
void play_music(lua_State* L, Game& module, game::game& g, const std::string& id, const Value& segment,
                std::optional<double> seconds) {
    music::MusicPtr record;
    if (g.pack_data) {
        if (auto it = g.pack_data->music.find(id); it != g.pack_data->music.end()) record = it->second;
    }
    // An unknown id, or a game without pack data, is reported before anything stops, so the
    // current music plays on and the script continues.
    if (!record) {
        error(L, "Music with id '" + id + "' doesn't exist!");
        return;
    }
    music::stop();
    auto pitch = module.refresh_music_pitch();
    music::play(record, segment, seconds, pitch ? Value(*pitch) : Value());
}

}  // namespace

void install(Game& module, game::game& g) {
    auto& ls = g.level_status;
    lua_State* L = state(g.lua);
    const int env = binding::push_env_index(L);
    wrapfun::set(L, env, "a_setMusic", 1, [](lua_State* L) {
        // The lookup happens at call time, so a script that replaces `a_setMusicSegment` in its
        // environment changes this function too.
        push_env(L);
        lua_getfield(L, -1, "a_setMusicSegment");
        lua_pushvalue(L, 1);
        lua_pushnumber(L, 0);
        lua_call(L, 2, 0);
        return 0;
    });
    wrapfun::set(L, env, "a_setMusicSegment", 2, [&module, &g](lua_State* L) {
        const std::string id = wrapfun::concat_text(L, 1);
        const double segment = binding::arith(L, 2);
        // Segment 0 from the script reaches `music::play` as 1; numeric text such as "2" becomes
        // 3.
        play_music(L, module, g, id, Value(segment + 1), std::nullopt);
        return 0;
    });
    wrapfun::set(L, env, "a_setMusicSeconds", 2, [&module, &g](lua_State* L) {
        const std::string id = wrapfun::concat_text(L, 1);
        const double seconds = binding::arith(L, 2);
        play_music(L, module, g, id, Value(), seconds);
        return 0;
    });
    wrapfun::set(L, env, "a_playSound", 1, [&g](lua_State* L) {
        g.play_pack_sound(wrapfun::concat_text(L, 1));
        return 0;
    });
    // Must follow the line that sets `a_playSound`, since the alias copies whatever the
    // environment holds at that moment.
    binding::alias(L, env, "u_playSound", "a_playSound");
    wrapfun::set(L, env, "a_playPackSound", 1, [&g](lua_State* L) {
        // Pack "abc" and "hit.ogg" give "abc_hit.ogg"; without pack data the name becomes
        // "_hit.ogg".
        g.play_pack_sound(pack_id(g) + "_" + wrapfun::concat_text(L, 1));
        return 0;
    });
    wrapfun::set(L, env, "a_syncMusicToDM", 1, [&module, &ls](lua_State* L) {
        // Stored before the refresh, so that the refresh can see the new value.
        ls.sync_music_to_dm = to_value(L, 1);
        module.refresh_music_pitch();
        return 0;
    });
    wrapfun::set(L, env, "a_setMusicPitch", 1, [&module, &ls](lua_State* L) {
        ls.music_pitch = to_value(L, 1);
        module.refresh_music_pitch();
        return 0;
    });
    // The closure copies `field`, because the parameter is gone once this helper returns.
    auto override_sound = [&](const char* name, std::string level_status::level_status::*field) {
        wrapfun::set(L, env, name, 1, [&g, &ls, field](lua_State* L) {
            ls.*field = pack_id(g) + "_" + wrapfun::concat_text(L, 1);
            return 0;
        });
    };
    override_sound("a_overrideBeepSound", &level_status::level_status::beep_sound);
    override_sound("a_overrideIncrementSound", &level_status::level_status::level_up_sound);
    override_sound("a_overrideSwapSound", &level_status::level_status::swap_sound);
    override_sound("a_overrideDeathSound", &level_status::level_status::death_sound);
    lua_pop(L, 1);
}

}  // namespace qv::compat::game21::lua_runtime::audio
