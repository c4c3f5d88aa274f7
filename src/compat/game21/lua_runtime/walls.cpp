#include "compat/game21/lua_runtime/walls.hpp"

#include <array>

#include "compat/game21/game.hpp"
#include "compat/game21/lua_runtime/binding.hpp"

namespace qv::compat::game21::lua_runtime::walls {

using platform::Value;

namespace {

// The spawn's arguments after the two multipliers: hue modifier, side, thickness, speed
// multiplier, acceleration, minimum and maximum speed, ping-pong, curving, speed-data flag.
using Args = std::array<Value, 10>;

// `map[k]` is the argument slot of parameter k; `fixed` fills slots no parameter takes.
void spawner(lua_State* L, int env, const char* name, game::game& g, std::vector<int> map,
             std::vector<std::pair<int, Value>> fixed) {
    const int n = static_cast<int>(map.size());
    wrapfun::set(L, env, name, n, [&g, map = std::move(map), fixed = std::move(fixed)](lua_State* L) {
        Args a;
        for (const auto& [slot, v] : fixed) a[slot] = v;
        for (std::size_t k = 0; k < map.size(); ++k) a[map[k]] = to_value(L, static_cast<int>(k) + 1);
        g.main_timeline.append_do(binding::reported(g.lua, [&g, a] {
            g.walls.wall(g.level_status, g.get_speed_mult_dm(), g.difficulty_mult, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
                         a[8], a[9]);
        }));
        return 0;
    });
}

}  // namespace

void install(game::game& g) {
    lua_State* L = state(g.lua);
    const int env = binding::push_env_index(L);
    const Value zero(0.0);
    spawner(L, env, "w_wall", g, {1, 2}, {{0, zero}});
    spawner(L, env, "w_wallAdj", g, {1, 2, 3}, {{0, zero}});
    spawner(L, env, "w_wallAcc", g, {1, 2, 3, 4, 5, 6}, {{0, zero}});
    spawner(L, env, "w_wallHModSpeedData", g, {0, 1, 2, 3, 4, 5, 6, 7}, {{8, Value(false)}, {9, Value(true)}});
    spawner(L, env, "w_wallHModCurveData", g, {0, 1, 2, 3, 4, 5, 6, 7}, {{8, Value(true)}});
    lua_pop(L, 1);
}

}  // namespace qv::compat::game21::lua_runtime::walls
