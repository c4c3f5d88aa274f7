#include "compat/game21/lua_runtime/custom_walls.hpp"

#include <array>
#include <span>

#include "compat/game21/game.hpp"
#include "compat/game21/lua_runtime/binding.hpp"

namespace qv::compat::game21::lua_runtime::custom_walls {

using platform::Value;

namespace {

Value arg(lua_State* L, int i) { return to_value(L, i); }

// Up to N arguments from `first` on, without allocating (the walls are reshaped every tick).
template <std::size_t N>
struct Args {
    std::array<Value, N> values;
    std::size_t count = 0;
    Args(lua_State* L, int first) {
        const int top = lua_gettop(L);
        for (int i = first; i <= top && count < N; ++i) values[count++] = to_value(L, i);
    }
    std::span<const Value> span() const { return {values.data(), count}; }
};

int push_optional(lua_State* L, const std::optional<Value>& v) {
    if (!v) return 0;
    push_value(L, *v);
    return 1;
}

}  // namespace

void install(game::game& g) {
    auto& cw = g.custom_walls;
    lua_State* L = state(g.lua);
    const int env = binding::push_env_index(L);
    auto set = [&](const char* name, wrapfun::Host fn) { wrapfun::set_unwrapped(L, env, name, std::move(fn)); };

    set("cw_create", [&cw](lua_State* L) {
        lua_pushnumber(L, cw.cw_create());
        return 1;
    });
    set("cw_createDeadly", [&cw](lua_State* L) {
        lua_pushnumber(L, cw.cw_createDeadly());
        return 1;
    });
    set("cw_createNoCollision", [&cw](lua_State* L) {
        lua_pushnumber(L, cw.cw_createNoCollision());
        return 1;
    });
    set("cw_destroy", [&cw](lua_State* L) {
        cw.cw_destroy(arg(L, 1));
        return 0;
    });
    set("cw_setVertexPos", [&cw](lua_State* L) {
        cw.cw_setVertexPos(arg(L, 1), arg(L, 2), arg(L, 3), arg(L, 4));
        return 0;
    });
    set("cw_moveVertexPos", [&cw](lua_State* L) {
        cw.cw_moveVertexPos(arg(L, 1), arg(L, 2), arg(L, 3), arg(L, 4));
        return 0;
    });
    set("cw_moveVertexPos4Same", [&cw](lua_State* L) {
        cw.cw_moveVertexPos4Same(arg(L, 1), arg(L, 2), arg(L, 3));
        return 0;
    });
    set("cw_setVertexPos4", [&cw](lua_State* L) {
        // Scripts reshape their walls every tick, nearly always with plain numbers.
        std::array<double, 9> n;
        int plain = 0;
        while (plain < 9 && lua_type(L, plain + 1) == LUA_TNUMBER) {
            n[plain] = lua_tonumber(L, plain + 1);
            ++plain;
        }
        if (plain == 9) {
            cw.cw_setVertexPos4(n[0], {n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8]});
            return 0;
        }
        Args<8> xy(L, 2);
        cw.cw_setVertexPos4(arg(L, 1), xy.span());
        return 0;
    });
    set("cw_setVertexColor", [&cw](lua_State* L) {
        cw.cw_setVertexColor(arg(L, 1), arg(L, 2), arg(L, 3), arg(L, 4), arg(L, 5), arg(L, 6));
        return 0;
    });
    set("cw_setVertexColor4", [&cw](lua_State* L) {
        Args<16> rgba(L, 2);
        cw.cw_setVertexColor4(arg(L, 1), rgba.span());
        return 0;
    });
    set("cw_setVertexColor4Same", [&cw](lua_State* L) {
        cw.cw_setVertexColor4Same(arg(L, 1), arg(L, 2), arg(L, 3), arg(L, 4), arg(L, 5));
        return 0;
    });
    set("cw_setCollision", [&cw](lua_State* L) {
        cw.cw_setCollision(arg(L, 1), arg(L, 2));
        return 0;
    });
    set("cw_setDeadly", [&cw](lua_State* L) {
        cw.cw_setDeadly(arg(L, 1), arg(L, 2));
        return 0;
    });
    set("cw_setKillingSide", [&cw](lua_State* L) {
        cw.cw_setKillingSide(arg(L, 1), arg(L, 2));
        return 0;
    });
    set("cw_getCollision", [&cw](lua_State* L) { return push_optional(L, cw.cw_getCollision(arg(L, 1))); });
    set("cw_getDeadly", [&cw](lua_State* L) { return push_optional(L, cw.cw_getDeadly(arg(L, 1))); });
    set("cw_getKillingSide", [&cw](lua_State* L) { return push_optional(L, cw.cw_getKillingSide(arg(L, 1))); });
    set("cw_getVertexPos", [&cw](lua_State* L) {
        auto p = cw.cw_getVertexPos(arg(L, 1), arg(L, 2));
        if (!p) return 0;
        lua_pushnumber(L, (*p)[0]);
        lua_pushnumber(L, (*p)[1]);
        return 2;
    });
    set("cw_getVertexPos4", [&cw](lua_State* L) {
        auto p = cw.cw_getVertexPos4(arg(L, 1));
        if (!p) return 0;
        for (double x : *p) lua_pushnumber(L, x);
        return 8;
    });
    set("cw_clear", [&cw](lua_State*) {
        cw.cw_clear();
        return 0;
    });
    lua_pop(L, 1);
}

}  // namespace qv::compat::game21::lua_runtime::custom_walls
