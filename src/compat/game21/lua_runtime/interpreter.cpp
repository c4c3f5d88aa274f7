#include "compat/game21/lua_runtime/interpreter.hpp"

extern "C" {
#include <luajit.h>
#include <lualib.h>
}

#include <stdexcept>

#include "compat/game21/lua_runtime/budget.hpp"
#include "compat/game21/lua_runtime/calls.hpp"
#include "compat/game21/lua_runtime/sandbox.hpp"
#include "compat/wrapfun.hpp"
#include "context.hpp"
#include "log.hpp"

namespace qv::compat::game21::lua_runtime::interpreter {

namespace {

// The thread's runtime, shared with the games that play with it.
struct ThreadRuntime {
    std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>();
};

}  // namespace

Runtime& of_thread() { return *qv::local<ThreadRuntime>().runtime; }

Box& box_of(lua_State* L) {
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    return *static_cast<Box*>(ud);
}

std::string error_text(lua_State* L, int index) {
    int t = lua_type(L, index);
    if (t == LUA_TSTRING || t == LUA_TNUMBER) {
        std::size_t len = 0;
        lua_pushvalue(L, index);
        const char* s = lua_tolstring(L, -1, &len);
        std::string out(s, len);
        lua_pop(L, 1);
        return out;
    }
    return std::string("(error object is a ") + lua_typename(L, t) + " value)";
}

namespace {

void open_lib(lua_State* L, lua_CFunction f, const char* name) {
    lua_pushcfunction(L, f);
    lua_pushstring(L, name);
    lua_call(L, 1, 0);
}

int setup_state(lua_State* L) {
    open_lib(L, luaopen_base, "");
    open_lib(L, luaopen_table, LUA_TABLIBNAME);
    open_lib(L, luaopen_string, LUA_STRLIBNAME);
    open_lib(L, luaopen_math, LUA_MATHLIBNAME);
    open_lib(L, luaopen_io, LUA_IOLIBNAME);
    open_lib(L, luaopen_debug, LUA_DBLIBNAME);
    open_lib(L, luaopen_bit, LUA_BITLIBNAME);
    wrapfun::prepare_state(L);
    lua_pushcfunction(L, calls::traceback_handler);
    box_of(L).handler_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushcfunction(L, calls::host_step);
    box_of(L).step_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    sandbox::prepare(L);
    return 0;
}

}  // namespace

lua_State* ensure_state(Runtime& r) {
    if (r.box) return r.box->L;
    auto box = std::make_shared<Box>();
    box->owner = &r;
    box->cap = r.limits.memory_cap;
    lua_State* L = lua_newstate(budget::limited_alloc, box.get());
    if (!L) throw std::runtime_error("Could not create the script state");
    box->L = L;
    luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
    if (lua_cpcall(L, setup_state, nullptr) != 0) {
        std::string msg = error_text(L, -1);
        throw std::runtime_error("Could not set up the script state: " + msg);
    }
    budget::install_hook(*box, r.limits.hook_interval);
    r.box = std::move(box);
    lua_newtable(L);
    r.env_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    return L;
}

}  // namespace qv::compat::game21::lua_runtime::interpreter

namespace qv::compat::game21::lua_runtime {

using interpreter::of_thread;

std::shared_ptr<Runtime> thread_runtime() { return qv::local<interpreter::ThreadRuntime>().runtime; }
std::shared_ptr<Runtime> make_runtime() { return std::make_shared<Runtime>(); }

lua_State* state() { return interpreter::ensure_state(of_thread()); }
lua_State* state(Runtime& runtime) { return interpreter::ensure_state(runtime); }

void shutdown() { Context::current().reset<interpreter::ThreadRuntime>(); }

void set_running_pack(std::shared_ptr<const RunningPack> pack) { set_running_pack(of_thread(), std::move(pack)); }
void set_running_pack(Runtime& runtime, std::shared_ptr<const RunningPack> pack) { runtime.pack = std::move(pack); }
const RunningPack* running_pack() { return of_thread().pack.get(); }
const RunningPack* running_pack(lua_State* L) { return interpreter::runtime_of(L).pack.get(); }

void set_error_sound(std::function<void(const std::string&)> play) { set_error_sound(of_thread(), std::move(play)); }
void set_error_sound(Runtime& runtime, std::function<void(const std::string&)> play) {
    runtime.error_sound = std::move(play);
}
void set_log_listener(LogListener listener) { of_thread().listener = std::move(listener); }

void log_line(std::string_view module, const std::string& text) {
    log::Logger(std::string(module))(text);
    auto& listener = of_thread().listener;
    if (listener) listener(module, text);
}

// ---- values ----

ScriptRef::ScriptRef(lua_State* L, int index)
    : owner_(interpreter::runtime_of(L).box), main_(interpreter::runtime_of(L).box->L) {
    lua_pushvalue(L, index);
    ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
}

ScriptRef::~ScriptRef() { luaL_unref(main_, LUA_REGISTRYINDEX, ref_); }

void ScriptRef::push(lua_State* L) const { lua_rawgeti(L, LUA_REGISTRYINDEX, ref_); }

void push_value(lua_State* L, const platform::Value& v) {
    using T = platform::Value::Type;
    switch (v.type()) {
        case T::nil: lua_pushnil(L); return;
        case T::boolean: lua_pushboolean(L, v.as_bool()); return;
        case T::number: lua_pushnumber(L, v.as_number()); return;
        case T::uint64: lua_pushnumber(L, static_cast<double>(v.as_uint64())); return;
        case T::string: lua_pushlstring(L, v.as_string().data(), v.as_string().size()); return;
        case T::table: {
            const platform::Table& t = v.as_table();
            lua_createtable(L, static_cast<int>(t.array.size()), static_cast<int>(t.hash.size()));
            for (std::size_t i = 0; i < t.array.size(); ++i) {
                push_value(L, t.array[i]);
                lua_rawseti(L, -2, static_cast<int>(i + 1));
            }
            for (const auto& [k, val] : t.hash) {
                push_value(L, k);
                push_value(L, val);
                lua_rawset(L, -3);
            }
            return;
        }
        case T::handle:
            if (auto ref = std::dynamic_pointer_cast<ScriptRef>(v.as_handle())) ref->push(L);
            else lua_pushnil(L);
            return;
    }
    lua_pushnil(L);
}

platform::Value to_value(lua_State* L, int index) {
    switch (lua_type(L, index)) {
        case LUA_TNIL:
        case LUA_TNONE: return {};
        case LUA_TBOOLEAN: return platform::Value(lua_toboolean(L, index) != 0);
        case LUA_TNUMBER: return platform::Value(static_cast<double>(lua_tonumber(L, index)));
        case LUA_TSTRING: {
            std::size_t len = 0;
            const char* s = lua_tolstring(L, index, &len);
            return platform::Value(std::string(s, len));
        }
        default: return platform::Value(platform::Value::HandlePtr(std::make_shared<ScriptRef>(L, index)));
    }
}

}  // namespace qv::compat::game21::lua_runtime
