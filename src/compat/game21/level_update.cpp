/*
 * Advances the clocks first, since the timelines and the increment check read them, then lets a
 * due increment raise a side change that waits until no walls are left.
 */
#include "compat/game21/level_update.hpp"

#include "compat/numeric.hpp"
#include "compat/game21/game.hpp"
#include "compat/game21/lua_runtime.hpp"

namespace qv::compat::game21::level_update {

using numeric::float_round;
using platform::Value;

void update(game::game& g, double frametime) {
    auto& ls = g.level_status;
    auto& st = g.status;
    st.accumulate_frametime(frametime);
    if (ls.score_overwritten) st.update_custom_score(g.script_global(ls.score_overwrite));
    if (g.event_timeline.update(st.get_time_tp())) g.event_timeline.clear();
    if (g.message_timeline.update(st.get_current_tp())) g.message_timeline.clear();

    if (ls.inc_enabled.truthy() && st.get_increment_time_seconds() >= ls.inc_time) {
        ls.current_increments += 1;
        g.increment_difficulty();
        st.reset_increment_time();
        g.must_change_sides = true;
    }

    if (g.must_change_sides && g.walls.empty()) {
        // Drawn even when side changes are off, so the generator's sequence does not depend on
        // that flag.
        const double sides = g.generator.get_int(ls.sides_min, ls.sides_max);
        ls.speed_mult = float_round(ls.speed_mult + ls.speed_inc);
        ls.delay_mult = float_round(ls.delay_mult + ls.delay_inc);
        if (ls.rnd_side_changes_enabled.truthy()) g.set_sides(sides);
        // Cleared before onIncrement runs, so a request raised there is not wiped.
        g.must_change_sides = false;
        g.play_pack_sound(ls.level_up_sound);
        lua_runtime::run_fn_if_exists(g.lua, "onIncrement");
    }

    if (!st.is_time_paused()) {
        lua_runtime::run_fn_if_exists(g.lua, "onUpdate", {Value(frametime)});
        // The timeline advances even while a side change is pending, but then it is neither
        // cleared nor followed by onStep.
        if (g.main_timeline.update(st.get_time_tp()) && !g.must_change_sides) {
            g.main_timeline.clear();
            lua_runtime::run_fn_if_exists(g.lua, "onStep");
        }
    }
}

}  // namespace qv::compat::game21::level_update
