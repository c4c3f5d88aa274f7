#include "compat/game21/lua_runtime/calls.hpp"

extern "C" {
#include <lauxlib.h>
}

#include <exception>
#include <optional>
#include <utility>

#include "compat/game21/lua_runtime.hpp"
#include "compat/game21/lua_runtime/budget.hpp"
#include "compat/game21/lua_runtime/interpreter.hpp"
#include "compat/wrapfun.hpp"
#include "platform/filesystem.hpp"

namespace qv::compat::game21::lua_runtime::calls {

using interpreter::box_of;
using interpreter::error_text;
using interpreter::runtime_of;

int traceback_handler(lua_State* L) {
    int t = lua_type(L, 1);
    if (t == LUA_TSTRING || t == LUA_TNUMBER) {
        luaL_traceback(L, L, lua_tostring(L, 1), 1);
    } else {
        lua_pushfstring(L, "(error object is a %s value)", lua_typename(L, t));
        luaL_traceback(L, L, lua_tostring(L, -1), 1);
    }
    return 1;
}

namespace {

int run_body(lua_State* L, const std::function<void(lua_State*)>* body) {
    return wrapfun::guarded(L, [body](lua_State* L) {
        (*body)(L);
        return 0;
    });
}

}  // namespace

int host_step(lua_State* L) {
    auto* body = static_cast<const std::function<void(lua_State*)>*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return run_body(L, body);
}

void report(lua_State* L, const std::string& text) {
    Runtime& r = runtime_of(L);
    if (r.error_sound) {
        try {
            r.error_sound("error.ogg");
        } catch (const std::exception& e) {
            log_line(logger_name, std::string("Could not play the error sound: ") + e.what());
        }
    }
    log_line(logger_name, "Error: " + text);
}

namespace {

int protect_trampoline(lua_State* L) {
    auto* body = static_cast<const std::function<void(lua_State*)>*>(lua_touserdata(L, 1));
    lua_remove(L, 1);
    return run_body(L, body);
}

// Calls [fn, args...] on top of the stack with the traceback handler; leaves one result on
// success. Returns the report text on failure (the stack is then as before the function).
std::optional<std::string> call_under_reporter(lua_State* L, int nargs) {
    int fn_index = lua_gettop(L) - nargs;
    lua_rawgeti(L, LUA_REGISTRYINDEX, box_of(L).handler_ref);
    lua_insert(L, fn_index);
    int rc = budget::pcall(L, nargs, 1, fn_index);
    if (rc == 0) {
        lua_remove(L, fn_index);
        return std::nullopt;
    }
    std::string text = rc == LUA_ERRMEM ? std::string("not enough memory") : error_text(L, -1);
    lua_pop(L, 2);
    return text;
}

// The general path of a reported call: `push_fn` pushes the function inside the protected
// call (a nil one is skipped when `skip_nil`); its first result, or nil after a report.
template <class PushFn>
platform::Value call_and_report(lua_State* L, PushFn push_fn, bool skip_nil,
                                std::initializer_list<platform::Value> args) {
    platform::Value result;
    std::optional<std::string> failure;
    auto err = protect(L, [&](lua_State* L) {
        push_fn(L);
        if (skip_nil && lua_isnil(L, -1)) return;
        for (const auto& a : args) push_value(L, a);
        failure = call_under_reporter(L, static_cast<int>(args.size()));
        if (!failure) result = to_value(L, -1);
    });
    if (err) failure = err;
    if (failure) {
        report(L, *failure);
        return {};
    }
    return result;
}

// `protect` for the `n` values on top of the stack, which the body sees at 1..n and which are
// gone afterwards. Setting it up allocates nothing (lua_cpcall makes a closure per call), so it
// may run where no protected frame is.
std::optional<std::string> protect_values(lua_State* L, int n, const std::function<void(lua_State*)>& body) {
    const int base = lua_gettop(L) - n;
    lua_rawgeti(L, LUA_REGISTRYINDEX, box_of(L).step_ref);
    lua_insert(L, base + 1);
    lua_pushlightuserdata(L, const_cast<std::function<void(lua_State*)>*>(&body));
    const int rc = lua_pcall(L, n + 1, 0, 0);
    std::optional<std::string> out;
    if (rc == LUA_ERRMEM) out = "not enough memory";
    else if (rc != 0) out = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "(error object is not a string)";
    lua_settop(L, base);
    return out;
}

// Values whose push allocates nothing.
bool plain(const platform::Value& v) {
    using T = platform::Value::Type;
    const T t = v.type();
    return t == T::nil || t == T::boolean || t == T::number || t == T::uint64;
}

// Pushes `name` as a string of this state, made once, so that pushing it again allocates nothing.
bool push_interned(lua_State* L, Box& b, std::string_view name) {
    for (const auto& [text, ref] : b.names) {
        if (text == name) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
            return true;
        }
    }
    int ref = LUA_NOREF;
    protect(L, [&](lua_State* L) {
        lua_pushlstring(L, name.data(), name.size());
        ref = luaL_ref(L, LUA_REGISTRYINDEX);
    });
    if (ref == LUA_NOREF || ref == LUA_REFNIL) return false;
    b.names.emplace_back(std::string(name), ref);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    return true;
}

// The tick's way into run_fn_if_exists, without the closure and the wrappers of `protect`: when
// the environment is a plain table, the name holds a function or nothing, and the arguments
// are plain, nothing before the protected call can raise (the pushes stay within the stack
// the interpreter always keeps free). Gives nothing when the general path must run instead.
std::optional<platform::Value> run_plain(Runtime& r, lua_State* L, std::string_view name,
                                         std::initializer_list<platform::Value> args) {
    constexpr int own_slots = 4;  // handler, environment, name or function, metatable
    const int top = lua_gettop(L);
    if (top + own_slots + static_cast<int>(args.size()) > LUA_MINSTACK) return std::nullopt;
    for (const auto& a : args) {
        if (!plain(a)) return std::nullopt;
    }
    Box& b = *r.box;
    lua_rawgeti(L, LUA_REGISTRYINDEX, b.handler_ref);
    lua_rawgeti(L, LUA_REGISTRYINDEX, r.env_ref);
    if (!lua_istable(L, -1) || lua_getmetatable(L, -1) || !push_interned(L, b, name)) {
        lua_settop(L, top);
        return std::nullopt;
    }
    lua_rawget(L, -2);
    lua_remove(L, -2);
    if (lua_isnil(L, -1)) {
        lua_settop(L, top);
        return platform::Value();
    }
    if (!lua_isfunction(L, -1)) {
        lua_settop(L, top);
        return std::nullopt;
    }
    for (const auto& a : args) push_value(L, a);
    const int rc = budget::pcall(L, static_cast<int>(args.size()), 1, top + 1);
    platform::Value result;
    if (rc == 0) {
        switch (lua_type(L, -1)) {
            case LUA_TNIL: break;
            case LUA_TBOOLEAN: result = platform::Value(lua_toboolean(L, -1) != 0); break;
            case LUA_TNUMBER: result = platform::Value(static_cast<double>(lua_tonumber(L, -1))); break;
            default: protect_values(L, 1, [&](lua_State* L) { result = to_value(L, 1); });
        }
        lua_settop(L, top);
        return result;
    }
    std::string text = "not enough memory";
    if (rc != LUA_ERRMEM) {
        if (lua_type(L, -1) == LUA_TSTRING) text = lua_tostring(L, -1);
        else if (auto err = protect_values(L, 1, [&](lua_State* L) { text = error_text(L, 1); })) text = *err;
    }
    lua_settop(L, top);
    report(L, text);
    return platform::Value();
}

}  // namespace

}  // namespace qv::compat::game21::lua_runtime::calls

namespace qv::compat::game21::lua_runtime {

std::optional<std::string> protect(lua_State* L, const std::function<void(lua_State*)>& body) {
    int top = lua_gettop(L);
    int rc;
    {
        budget::Entry e(L);
        // The state's own step function once it has one: lua_cpcall makes a closure per call,
        // which a game's every tick would pay for.
        const int step = interpreter::box_of(L).step_ref;
        if (step > 0) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, step);
            lua_pushlightuserdata(L, const_cast<std::function<void(lua_State*)>*>(&body));
            rc = lua_pcall(L, 1, 0, 0);
        } else {
            rc = lua_cpcall(L, calls::protect_trampoline, const_cast<std::function<void(lua_State*)>*>(&body));
        }
    }
    if (rc == 0) {
        lua_settop(L, top);
        return std::nullopt;
    }
    std::string msg = rc == LUA_ERRMEM ? std::string("not enough memory") : interpreter::error_text(L, -1);
    lua_settop(L, top);
    return msg;
}

int pcall(lua_State* L, int nargs, int nresults, int handler) { return budget::pcall(L, nargs, nresults, handler); }

bool push_name(lua_State* L, std::string_view name) { return calls::push_interned(L, interpreter::box_of(L), name); }

void run_lua_file(const std::string& path) { run_lua_file(interpreter::of_thread(), path); }

void run_lua_file(Runtime& runtime, const std::string& path) {
    run_lua_file(interpreter::ensure_state(runtime), path);
}

void run_lua_file(lua_State* L, const std::string& path) {
    std::string compile_message, failure, run_error;
    auto err = protect(L, [&](lua_State* L) {
        Runtime& r = interpreter::runtime_of(L);
        auto it = r.cache.find(path);
        if (it == r.cache.end()) {
            std::string data;
            try {
                data = platform::fs::read_limited(path);
            } catch (const platform::fs::Error& e) {
                failure = "Failed to load '" + path + "': " + e.what();
                return;
            }
            std::string chunk_name = "@" + path;
            if (luaL_loadbufferx(L, data.data(), data.size(), chunk_name.c_str(), "t") != 0) {
                compile_message = interpreter::error_text(L, -1);
                lua_pop(L, 1);
                failure = "Failed to load '" + path + "'";
                return;
            }
            it = r.cache.emplace(path, luaL_ref(L, LUA_REGISTRYINDEX)).first;
        }
        lua_rawgeti(L, LUA_REGISTRYINDEX, it->second);
        push_env(L);
        lua_setfenv(L, -2);
        if (budget::pcall(L, 0, 0, 0) != 0) {
            run_error = interpreter::error_text(L, -1);
            lua_pop(L, 1);
        }
    });
    if (!compile_message.empty()) log_line(logger_name, compile_message);
    if (!failure.empty()) error(L, failure);
    if (!run_error.empty()) log_line(logger_name, run_error);
    if (err) log_line(logger_name, *err);
}

platform::Value run_fn_if_exists(std::string_view name, std::initializer_list<platform::Value> args) {
    return run_fn_if_exists(interpreter::of_thread(), name, args);
}

platform::Value run_fn_if_exists(Runtime& runtime, std::string_view name,
                                 std::initializer_list<platform::Value> args) {
    lua_State* L = interpreter::ensure_state(runtime);
    if (auto fast = calls::run_plain(runtime, L, name, args)) return std::move(*fast);
    return calls::call_and_report(
        L,
        [name](lua_State* L) {
            push_env(L);
            lua_getfield(L, -1, std::string(name).c_str());
            lua_remove(L, -2);
        },
        true, args);
}

platform::Value call_reported(const platform::Value& fn, std::initializer_list<platform::Value> args) {
    // A script value runs in the runtime that made it; anything else fails to call there.
    lua_State* L = nullptr;
    if (fn.is_handle()) {
        if (auto ref = std::dynamic_pointer_cast<ScriptRef>(fn.as_handle())) {
            if (!interpreter::box_of(ref->state()).owner) return {};  // its runtime has ended
            L = ref->state();
        }
    }
    if (!L) L = interpreter::ensure_state(interpreter::of_thread());
    return calls::call_and_report(L, [&fn](lua_State* L) { push_value(L, fn); }, false, args);
}

std::optional<int> declared_params(std::string_view name) { return declared_params(interpreter::of_thread(), name); }

std::optional<int> declared_params(Runtime& runtime, std::string_view name) {
    lua_State* L = interpreter::ensure_state(runtime);
    std::optional<int> out;
    protect(L, [&](lua_State* L) {
        push_env(L);
        lua_getfield(L, -1, std::string(name).c_str());
        if (lua_isfunction(L, -1)) out = wrapfun::param_info(L, -1).nparams;
    });
    return out;
}

platform::Value global(Runtime& runtime, const std::string& name) {
    lua_State* L = interpreter::ensure_state(runtime);
    platform::Value out;
    protect(L, [&](lua_State* L) {
        push_env(L);
        lua_getfield(L, -1, name.c_str());
        out = to_value(L, -1);
    });
    return out;
}

void error(const std::string& message) { error(interpreter::of_thread(), message); }
void error(Runtime& runtime, const std::string& message) { error(interpreter::ensure_state(runtime), message); }

void error(lua_State* L, const std::string& message) {
    std::string text = message;
    protect(L, [&](lua_State* L) {
        luaL_traceback(L, L, message.c_str(), 1);
        text = interpreter::error_text(L, -1);
    });
    calls::report(L, text);
}

bool compile(lua_State* L, std::string_view code, const std::string& chunk_name) {
    if (luaL_loadbufferx(L, code.data(), code.size(), chunk_name.c_str(), "t") != 0) {
        lua_pop(L, 1);
        return false;
    }
    push_env(L);
    lua_setfenv(L, -2);
    return true;
}

// ---- pack paths ----

std::string dependency_id(const std::string& disambiguator, const std::string& name, const std::string& author) {
    std::string id = disambiguator + "_" + author + "_" + name;
    for (char& c : id) {
        if (c == ' ') c = '_';
    }
    return id;
}

void exec_script(lua_State* L, const std::string& path) {
    const RunningPack* pack = running_pack(L);
    run_lua_file(L, (pack ? pack->folder() : std::string()) + "Scripts/" + path);
}

void exec_dependency_script(lua_State* L, const std::string& disambiguator, const std::string& name,
                            const std::string& author, const std::string& script) {
    const RunningPack* pack = running_pack(L);
    const RunningPack* dep = pack ? pack->dependency(dependency_id(disambiguator, name, author)) : nullptr;
    if (!dep) dep = pack;
    std::string folder = dep ? dep->folder() : std::string();
    push_env(L);
    int env = lua_gettop(L);
    lua_getfield(L, env, "u_execScript");
    int saved = lua_gettop(L);
    wrapfun::set(L, env, "u_execScript", 1, [folder](lua_State* L) {
        run_lua_file(L, folder + "Scripts/" + wrapfun::concat_text(L, 1));
        return 0;
    });
    run_lua_file(L, folder + "Scripts/" + script);
    lua_pushvalue(L, saved);
    lua_setfield(L, env, "u_execScript");
    lua_settop(L, env - 1);
}

}  // namespace qv::compat::game21::lua_runtime
