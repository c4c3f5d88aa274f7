#include "compat/game21/lua_runtime/custom_timelines.hpp"

#include "compat/game21/custom_timelines.hpp"
#include "compat/game21/game.hpp"
#include "compat/game21/lua_runtime/binding.hpp"

namespace qv::compat::game21::lua_runtime::custom_timelines {

namespace ct = ::qv::compat::game21::custom_timelines;
using platform::Value;

namespace {

ct::Handle handle_arg(lua_State* L) {
    if (lua_isnoneornil(L, 1)) return std::nullopt;
    return lua_tonumber(L, 1);
}

}  // namespace

void install(game::game& g) {
    auto hooks = std::make_shared<ct::Hooks>();
    hooks->compile = [&g](const std::string& code) -> std::optional<timeline::timeline::Action> {
        lua_State* L = state(g.lua);
        if (!compile(L, code, "=ct_eval")) return std::nullopt;
        Value fn = to_value(L, -1);
        lua_pop(L, 1);
        return [fn] { call_reported(fn); };
    };
    hooks->kill = [&g] { g.death(true); };
    hooks->pause_time = [&g](double seconds) { g.status.pause_time(seconds); };
    hooks->guard = [&g](const timeline::timeline::Action& step) { binding::reported(g.lua, step)(); };

    auto& list = g.custom_timelines;
    lua_State* L = state(g.lua);
    const int env = binding::push_env_index(L);
    wrapfun::set_unwrapped(L, env, "ct_create", [&list](lua_State* L) {
        lua_pushnumber(L, list.ct_create());
        return 1;
    });
    wrapfun::set_unwrapped(L, env, "ct_eval", [&list, hooks](lua_State* L) {
        ct::Handle h = handle_arg(L);
        list.get(h);
        if (lua_type(L, 2) != LUA_TSTRING && lua_type(L, 2) != LUA_TNUMBER) return 0;
        list.ct_eval(*hooks, h, lua_tostring(L, 2));
        return 0;
    });
    wrapfun::set_unwrapped(L, env, "ct_kill", [&list, hooks](lua_State* L) {
        list.ct_kill(*hooks, handle_arg(L));
        return 0;
    });
    wrapfun::set_unwrapped(L, env, "ct_stopTime", [&list, hooks](lua_State* L) {
        ct::Handle h = handle_arg(L);
        list.get(h);
        list.ct_stopTime(*hooks, h, binding::arith(L, 2));
        return 0;
    });
    wrapfun::set_unwrapped(L, env, "ct_stopTimeS", [&list, hooks](lua_State* L) {
        ct::Handle h = handle_arg(L);
        list.get(h);
        list.ct_stopTimeS(*hooks, h, binding::arith(L, 2));
        return 0;
    });
    wrapfun::set_unwrapped(L, env, "ct_wait", [&list](lua_State* L) {
        ct::Handle h = handle_arg(L);
        list.get(h);
        list.ct_wait(h, binding::arith(L, 2));
        return 0;
    });
    wrapfun::set_unwrapped(L, env, "ct_waitS", [&list](lua_State* L) {
        ct::Handle h = handle_arg(L);
        list.get(h);
        list.ct_waitS(h, binding::arith(L, 2));
        return 0;
    });
    wrapfun::set_unwrapped(L, env, "ct_waitUntilS", [&list](lua_State* L) {
        ct::Handle h = handle_arg(L);
        list.get(h);
        list.ct_waitUntilS(h, binding::arith(L, 2));
        return 0;
    });
    lua_pop(L, 1);
}

}  // namespace qv::compat::game21::lua_runtime::custom_timelines
