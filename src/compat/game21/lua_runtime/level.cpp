/*
 * Binds the names a level script calls to fields of the live `game` object. Plain fields become
 * set and get pairs through one accessor generator, while operations that need more than a store
 * or a read are lambdas placed directly in the environment. Accessors and lambdas hold pointers or
 * references into the game, so a script call changes the record at once and the game must outlive
 * the environment. That environment must already be current when `install` runs, because both
 * routes look it up.
 */
#include "compat/game21/lua_runtime/level.hpp"

#include "compat/game21/game.hpp"
#include "compat/game21/lua_runtime/binding.hpp"
#include "compat/game21/lua_runtime/make_accessors.hpp"
#include "config.hpp"

namespace qv::compat::game21::lua_runtime::level {

void install(game::game& g) {
    auto& ls = g.level_status;
    auto& st = g.status;
    // Fields need their starting values by now: for a `platform::Value` the generator looks at
    // what it holds at this moment to choose rounded number accessors or plain ones.
    auto gen = make_accessors::make(state(g.lua));
    gen("l", "SpeedMult", ls.speed_mult);
    gen("l", "PlayerSpeedMult", ls.player_speed_mult);
    gen("l", "SpeedInc", ls.speed_inc);
    gen("l", "SpeedMax", ls.speed_max);
    gen("l", "RotationSpeed", ls.rotation_speed);
    gen("l", "RotationSpeedInc", ls.rotation_speed_inc);
    gen("l", "RotationSpeedMax", ls.rotation_speed_max);
    gen("l", "DelayMult", ls.delay_mult);
    gen("l", "DelayInc", ls.delay_inc);
    gen("l", "DelayMin", ls.delay_min);
    gen("l", "DelayMax", ls.delay_max);
    gen("l", "FastSpin", ls.fast_spin);
    gen("l", "IncTime", ls.inc_time);
    gen("l", "PulseMin", ls.pulse_min);
    gen("l", "PulseMax", ls.pulse_max);
    gen("l", "PulseSpeed", ls.pulse_speed);
    gen("l", "PulseSpeedR", ls.pulse_speed_r);
    gen("l", "PulseDelayMax", ls.pulse_delay_max);
    gen("l", "PulseInitialDelay", ls.pulse_initial_delay);
    gen("l", "SwapCooldownMult", ls.swap_cooldown_mult);
    gen("l", "BeatPulseMax", ls.beat_pulse_max);
    gen("l", "BeatPulseDelayMax", ls.beat_pulse_delay_max);
    gen("l", "BeatPulseInitialDelay", ls.beat_pulse_initial_delay);
    gen("l", "BeatPulseSpeedMult", ls.beat_pulse_speed_mult);
    gen("l", "RadiusMin", ls.radius_min);
    gen("l", "WallSkewLeft", ls.wall_skew_left);
    gen("l", "WallSkewRight", ls.wall_skew_right);
    gen("l", "WallAngleLeft", ls.wall_angle_left);
    gen("l", "WallAngleRight", ls.wall_angle_right);
    gen("l", "WallSpawnDistance", ls.wall_spawn_distance);
    // The script name need not follow the field's name: this pair becomes `l_set3dRequired` and
    // `l_get3dRequired`.
    gen("l", "3dRequired", ls.pseudo_3D_required);
    gen("l", "ShadersRequired", ls.shaders_required);
    gen("l", "CameraShake", ls.camera_shake);
    gen("l", "Sides", ls.sides);
    gen("l", "SidesMin", ls.sides_min);
    gen("l", "SidesMax", ls.sides_max);
    gen("l", "SwapEnabled", ls.swap_enabled);
    gen("l", "TutorialMode", ls.tutorial_mode);
    gen("l", "IncEnabled", ls.inc_enabled);
    gen("l", "DarkenUnevenBackgroundChunk", ls.darken_uneven_background_chunk);
    gen("l", "ManualPulseControl", ls.manual_pulse_control);
    gen("l", "ManualBeatPulseControl", ls.manual_beat_pulse_control);
    gen("l", "CurrentIncrements", ls.current_increments);

    gen("l", "Pulse", st.pulse);
    gen("l", "PulseDirection", st.pulse_direction);
    gen("l", "PulseDelay", st.pulse_delay);
    gen("l", "BeatPulse", st.beat_pulse);
    gen("l", "BeatPulseDelay", st.beat_pulse_delay);
    gen("l", "ShowPlayerTrail", st.show_player_trail);
    gen("l", "Rotation", g.current_rotation);

    lua_State* L = state(g.lua);
    const int env = binding::push_env_index(L);
    wrapfun::set_unwrapped(L, env, "l_enableRndSideChanges", [&ls](lua_State* L) {
        ls.rnd_side_changes_enabled = to_value(L, 1);
        return 0;
    });
    wrapfun::set(L, env, "l_addTracked", 2, [&ls](lua_State* L) {
        // Both arguments become text, and a name that is already tracked gets its second text
        // replaced. `l_removeTracked` converts its argument the same way, so the same name finds
        // the entry again.
        ls.tracked_variables[wrapfun::concat_text(L, 1)] = wrapfun::concat_text(L, 2);
        return 0;
    });
    wrapfun::set(L, env, "l_removeTracked", 1, [&ls](lua_State* L) {
        ls.tracked_variables.erase(wrapfun::concat_text(L, 1));
        return 0;
    });
    wrapfun::set(L, env, "l_clearTracked", 0, [&ls](lua_State*) {
        ls.tracked_variables.clear();
        return 0;
    });
    wrapfun::set(L, env, "l_getLevelTime", 0, [&st](lua_State* L) {
        lua_pushnumber(L, st.get_time_seconds());
        return 1;
    });
    wrapfun::set(L, env, "l_resetTime", 0, [&st](lua_State*) {
        st.reset_time();
        return 0;
    });
    wrapfun::set(L, env, "l_overrideScore", 1, [&ls](lua_State* L) {
        const std::string name = wrapfun::concat_text(L, 1);
        // Name and flag are recorded before the check below, so they are set whatever the variable
        // turns out to hold.
        ls.score_overwrite = name;
        ls.score_overwritten = true;
        push_env(L);
        lua_getfield(L, -1, name.c_str());
        // The type itself is tested, so a numeric string such as "12" is refused, as is an unset
        // name, which reads as nil.
        const bool number = lua_type(L, -1) == LUA_TNUMBER;
        // Drops the looked-up value and the environment; the type was noted first because the
        // value is gone after this.
        lua_pop(L, 2);
        if (!number) error(L, "Score override must be a number value");
        return 0;
    });
    wrapfun::set(L, env, "l_getOfficial", 0, [](lua_State* L) {
        // Looked up on each call, not once when the environment is built.
        push_value(L, config::get("official_mode"));
        return 1;
    });
    lua_pop(L, 1);
}

}  // namespace qv::compat::game21::lua_runtime::level
