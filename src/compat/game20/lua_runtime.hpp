// The 2.0 level-script runtime on the thread's script state: the sandbox each start builds anew
// (the standard functions the 2.0 game offered, `math` through the shared generator, `io` over
// the virtual file store, `load` and `dofile` for source text only, and the 62 functions of the
// 2.0 interface bound to one game record), script files compiled once per start, callbacks, and
// the error reporter. Every protected run the game starts gets the state's instruction budget;
// a failing script never stops the game.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct lua_State;

namespace qv::compat::game20::game {
struct game;
}

namespace qv::compat::game20::lua_runtime {

inline constexpr const char* logger_name = "compat.game20.lua_runtime";

// The key names of `u_isKeyPressed` codes 0..100 (nothing for any other value).
std::optional<std::string> key_name(double code);

class Runtime {
public:
    Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Empties the compiled-file cache and makes a new sandbox, bound to `g`, current; logs
    // "initialized environment". The previous sandbox stays current until then.
    void init_env(game::game& g);
    // Runs a file of the virtual file system in the current sandbox (its letter case resolved,
    // compiled once per start). A file that cannot be read or compiled is reported through
    // `error`; an error while it runs is logged as its plain message.
    void run_lua_file(const std::string& path);
    // Calls the sandbox's global `name` when it holds a value, protected, with `arg` when given;
    // an error is reported through `error`. True when a call was made and returned.
    bool run_fn_if_exists(std::string_view name, std::optional<double> arg = std::nullopt);
    // Logs "Error: " + message with the interpreter's traceback.
    void error(const std::string& message);
    // The same inside a host function, with the traceback of the running script `L`.
    void error(lua_State* L, const std::string& message);

    // Inside a host function: runs a file as run_lua_file does, within the calling run's budget.
    void run_nested(lua_State* L, const std::string& path);
    // Pushes the current sandbox (nil before the first init_env).
    void push_env(lua_State* L) const;

    // Where its sandbox and file cache live in the state's registry.
    const void* registry_key() const { return key_; }

private:
    void load_and_run(lua_State* L, const std::string& path);

    const void* key_;
};

}  // namespace qv::compat::game20::lua_runtime
