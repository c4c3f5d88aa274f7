/*
 * Lets level scripts pick shaders, set their uniforms and bind them to render stages. `use` starts
 * an attempt: it resets the per-attempt data and installs closures that refer to the `State`
 * inside `Shaders`, which must therefore outlive the environment. A script first gets a numeric
 * id, and setters and bindings turn that id back into a shader through `tested`. Uniform values
 * pass through `set_uniform`, which also stores them during hot reloading. `check` then compares
 * bound shaders with what it saw last and uses the stored values to fill replaced variants.
 */
#include "compat/game21/lua_runtime/shaders.hpp"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <cmath>
#include <climits>
#include <cstdio>
#include <map>
#include <vector>

#include "compat/numeric.hpp"
#include "compat/game21/lua_runtime.hpp"
#include "compat/wrapfun.hpp"
#include "log.hpp"

namespace qv::compat::game21::lua_runtime::shaders {

namespace {

// Data that lasts for one attempt. `list` shares ownership of the shaders, so the raw pointers
// used as keys in `stored` stay valid as long as the ids do.
struct Attempt {
    Setup setup;
    std::vector<std::shared_ptr<ScriptShader>> list;            // id - 1 -> shader
    std::map<std::string, std::map<std::string, int>> ids;      // pack folder -> file -> id
    std::map<const ScriptShader*, std::map<std::string, UniformValue>> stored;
    UniformValue buffer;  // reused by every setter call
};

// What `check` saw at each stage last time. The shader is held weakly, so this memory does not
// prolong its life. The variant is held strongly: while it is kept, its address cannot be reused,
// so a differing pointer really means a replaced variant.
struct ReloadMemory {
    std::array<std::weak_ptr<ScriptShader>, 9> shader;
    std::array<std::shared_ptr<const void>, 9> variant;
};

}  // namespace

struct Shaders::State {
    Attempt attempt;
    ReloadMemory memory;
};

namespace {

using State = Shaders::State;

bool hot_reloading(State& s) {
    auto& f = s.attempt.setup.is_hot_reloading;
    return f && f();
}

// Finds the id of a pack's shader, assigning one on first use. A repeated request returns the same
// id. Ids count across packs: if the running pack's first shader gets 1, the next new one gets 2
// even when it comes from a dependency.
int shader_id_of(State& s, lua_State* L, const RunningPack* pack, const std::string& file) {
    Attempt& a = s.attempt;
    if (pack) {
        auto& files = a.ids[pack->folder()];
        if (auto it = files.find(file); it != files.end()) return it->second;
        if (auto shader = pack->shader(file)) {
            a.list.push_back(std::move(shader));
            int id = static_cast<int>(a.list.size());
            files.emplace(file, id);
            return id;
        }
    }
    error(L, "Shader '" + file + "' does not exist!");
    return -1;
}

// The shader of a valid id, or null (headless, or an id outside the list, which is logged).
ScriptShader* tested(State& s, lua_State* L, int index) {
    Attempt& a = s.attempt;
    if (a.setup.headless) return nullptr;
    // A value that is no number reads as 0 and so fails the range test. With two shaders in the
    // list, 1 and 2 pass, while 0, 3 and 1.5 are logged. The test is written as a negation so that
    // NaN, for which each comparison is false, is rejected too.
    double id = lua_tonumber(L, index);
    if (!(id >= 1 && id <= static_cast<double>(a.list.size()) && id == std::floor(id))) {
        log_line(logger_name, "Invalid shader id: '" + log::format_number(id) + "'");
        return nullptr;
    }
    return a.list[static_cast<std::size_t>(id) - 1].get();
}

// Steps shared by the setters and the reload check: look the uniform up, check its type, store
// it while hot reloading runs, send it to the three variants.
void set_uniform(State& s, lua_State* L, ScriptShader& shader, const std::string& name, const UniformValue& value) {
    const std::string* declared = shader.uniform_type(name);
    // A uniform the compiled shader does not keep is skipped silently, so scripts may set uniforms
    // that the source declares but does not use.
    if (!declared) return;
    // The match is exact: sending a float to a uniform declared "int" is an error, not a
    // conversion.
    if (*declared != type_name(value.type)) {
        char msg[512];
        std::snprintf(msg, sizeof msg, "Uniform '%s': type '%s' does not match the type in the shader '%s'",
                      name.c_str(), type_name(value.type), declared->c_str());
        error(L, msg);
        return;
    }
    // Stored only after the type check, and only while hot reloading is on; values sent earlier
    // are not there to be sent again.
    if (hot_reloading(s)) s.attempt.stored[&shader][name] = value;
    shader.send(Variant::shader, name, value);
    shader.send(Variant::instance_shader, name, value);
    shader.send(Variant::text_shader, name, value);
}

// Converts without leaving the range of int, where a plain cast would be undefined. NaN becomes 0,
// large values stop at the limits, and the rest lose their fraction toward zero: 2.9 gives 2 and
// -2.9 gives -2.
int to_int(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return INT_MAX;
    if (x <= -2147483648.0) return INT_MIN;
    return static_cast<int>(x);
}

void install_setter(State& s, lua_State* L, int env, const char* fname, UniformType type) {
    int n = component_count(type);
    // The parameters are id, uniform name and the components. A vec2 setter has n = 2 and declares
    // four; the loop reads arguments 3 and 4 and writes 0 to the last two slots, so nothing from
    // an earlier call stays in the array being filled.
    wrapfun::set(L, env, fname, 2 + n, [&s, type, n](lua_State* L) {
        if (lua_type(L, 1) != LUA_TNUMBER) return 0;
        ScriptShader* shader = tested(s, L, 1);
        // The id is tested before the name, so a bad id is logged even if the name is unusable. A
        // number is not accepted as a name.
        if (!shader || lua_type(L, 2) != LUA_TSTRING) return 0;
        UniformValue& v = s.attempt.buffer;
        v.type = type;
        for (int c = 0; c < 4; ++c) {
            double x = c < n ? wrapfun::number_or_zero(L, 3 + c) : 0.0;
            if (is_int(type)) v.i[c] = to_int(x);
            else v.f[c] = static_cast<float>(numeric::float_round(x));
        }
        set_uniform(s, L, *shader, lua_tostring(L, 2), v);
        return 0;
    });
}

// A stage argument: nil means 0; anything else that is not a number cannot be compared.
double stage_arg(lua_State* L, int index) {
    if (lua_isnil(L, index)) return 0;
    if (lua_type(L, index) != LUA_TNUMBER) {
        // `luaL_error` does not return, so the conversion below is reached with a real number
        // only. A numeric string such as "3" raises too.
        luaL_error(L, "attempt to compare %s with number", lua_typename(L, lua_type(L, index)));
    }
    return lua_tonumber(L, index);
}

// Stages 0 to 8 pass; 9, -1, 2.5 and NaN do not. Callers depend on this before they use the stage
// as an index into the nine bindings.
bool valid_stage(double stage) { return stage >= 0 && stage <= 8 && stage == std::floor(stage); }

// Headless runs stay silent here, unlike in `stage_arg`, which raises in both kinds of run.
void invalid_stage(const State& s, lua_State* L, double stage) {
    if (!s.attempt.setup.headless) error(L, "Invalid render_stage '" + log::format_number(stage) + "'");
}

}  // namespace

const char* type_name(UniformType t) {
    switch (t) {
        case UniformType::float_: return "float";
        case UniformType::vec2: return "vec2";
        case UniformType::vec3: return "vec3";
        case UniformType::vec4: return "vec4";
        case UniformType::int_: return "int";
        case UniformType::ivec2: return "ivec2";
        case UniformType::ivec3: return "ivec3";
        case UniformType::ivec4: return "ivec4";
    }
    return "?";
}

int component_count(UniformType t) {
    switch (t) {
        case UniformType::float_: case UniformType::int_: return 1;
        case UniformType::vec2: case UniformType::ivec2: return 2;
        case UniformType::vec3: case UniformType::ivec3: return 3;
        case UniformType::vec4: case UniformType::ivec4: return 4;
    }
    return 1;
}

bool is_int(UniformType t) {
    return t == UniformType::int_ || t == UniformType::ivec2 || t == UniformType::ivec3 || t == UniformType::ivec4;
}

Shaders::Shaders() : state_(std::make_unique<State>()) {}
Shaders::~Shaders() = default;

void use(lua_State* L, Shaders& shaders, const Setup& setup) {
    State& s = *shaders.state_;
    // Only the attempt is replaced. The reload memory stays, so a shader that remains bound can
    // still be compared with its last seen variant.
    s.attempt = Attempt{};
    s.attempt.setup = setup;
    push_env(L);
    int env = lua_gettop(L);

    // The name (and the dependency id's parts) must be texts or numbers in every run, so that a
    // headless run raises exactly where a drawn one does.
    wrapfun::set(L, env, "shdr_getShaderId", 1, [&s](lua_State* L) {
        std::string file = wrapfun::concat_text(L, 1);
        lua_pushnumber(L, s.attempt.setup.headless ? -1 : shader_id_of(s, L, running_pack(L), file));
        return 1;
    });
    wrapfun::set(L, env, "shdr_getDependencyShaderId", 4, [&s](lua_State* L) {
        std::string id = dependency_id(wrapfun::concat_text(L, 1), wrapfun::concat_text(L, 2), wrapfun::concat_text(L, 3));
        std::string file = wrapfun::concat_text(L, 4);
        if (s.attempt.setup.headless) {
            lua_pushnumber(L, -1);
            return 1;
        }
        const RunningPack* pack = running_pack(L);
        const RunningPack* dep = pack ? pack->dependency(id) : nullptr;
        // If the pack has no such dependency, the file is looked up in the running pack itself.
        lua_pushnumber(L, shader_id_of(s, L, dep ? dep : pack, file));
        return 1;
    });

    install_setter(s, L, env, "shdr_setUniformF", UniformType::float_);
    install_setter(s, L, env, "shdr_setUniformFVec2", UniformType::vec2);
    install_setter(s, L, env, "shdr_setUniformFVec3", UniformType::vec3);
    install_setter(s, L, env, "shdr_setUniformFVec4", UniformType::vec4);
    install_setter(s, L, env, "shdr_setUniformI", UniformType::int_);
    install_setter(s, L, env, "shdr_setUniformIVec2", UniformType::ivec2);
    install_setter(s, L, env, "shdr_setUniformIVec3", UniformType::ivec3);
    install_setter(s, L, env, "shdr_setUniformIVec4", UniformType::ivec4);

    wrapfun::set(L, env, "shdr_resetAllActiveFragmentShaders", 0, [&s](lua_State*) {
        Attempt& a = s.attempt;
        if (!a.setup.headless && a.setup.bindings) a.setup.bindings->fill(nullptr);
        return 0;
    });
    wrapfun::set(L, env, "shdr_resetActiveFragmentShader", 1, [&s](lua_State* L) {
        double stage = stage_arg(L, 1);
        Attempt& a = s.attempt;
        if (!valid_stage(stage)) {
            invalid_stage(s, L, stage);
            return 0;
        }
        if (!a.setup.headless && a.setup.bindings) (*a.setup.bindings)[static_cast<std::size_t>(stage)] = nullptr;
        return 0;
    });
    wrapfun::set(L, env, "shdr_setActiveFragmentShader", 2, [&s](lua_State* L) {
        double stage = stage_arg(L, 1);
        if (!valid_stage(stage)) {
            invalid_stage(s, L, stage);
            return 0;
        }
        stage_arg(L, 2);  // an id that is not a number cannot be compared either
        // A nil id is replaced by 0, which is never a valid id, so `tested` rejects it and the
        // binding stays as it was.
        if (lua_isnil(L, 2)) {
            lua_pushnumber(L, 0);
            lua_replace(L, 2);
        }
        ScriptShader* shader = tested(s, L, 2);
        Attempt& a = s.attempt;
        if (!shader || !a.setup.bindings) return 0;
        // `tested` has already confirmed a whole number within the list, so the cast and the
        // subtraction stay in range. The binding shares ownership of the shader.
        std::size_t id = static_cast<std::size_t>(lua_tonumber(L, 2));
        (*a.setup.bindings)[static_cast<std::size_t>(stage)] = a.list[id - 1];
        return 0;
    });
    lua_pop(L, 1);
}

void check(lua_State* L, Shaders& shaders) {
    State& s = *shaders.state_;
    Attempt& a = s.attempt;
    // Returning here also leaves the memory untouched, so the next active check compares with the
    // last one that ran to the end.
    if (a.setup.headless || !a.setup.bindings || !hot_reloading(s)) return;
    for (std::size_t stage = 0; stage < 9; ++stage) {
        const auto& bound = (*a.setup.bindings)[stage];
        auto last = s.memory.shader[stage].lock();
        // Values are sent again only if the same shader is still bound and its variant changed. A
        // newly bound shader is just remembered. Equality with the non-null `last` also guarantees
        // that `bound` may be dereferenced.
        if (last && last == bound && bound->plain_variant() != s.memory.variant[stage]) {
            auto it = a.stored.find(bound.get());
            if (it != a.stored.end()) {
                // A copy: re-sending stores the values again.
                auto values = it->second;
                for (const auto& [name, value] : values) {
                    // A reload may have changed a uniform's type, which makes `set_uniform` raise
                    // an error. The protected call turns that into a log line, and the remaining
                    // uniforms are still sent.
                    auto err = protect(L, [&](lua_State* L) { set_uniform(s, L, *bound, name, value); });
                    if (err) log_line(logger_name, *err);
                }
            }
        }
        // Updated after the comparison, so one replacement triggers one round of sending for this
        // stage. An empty stage is remembered as null.
        s.memory.shader[stage] = bound;
        s.memory.variant[stage] = bound ? bound->plain_variant() : nullptr;
    }
}

}  // namespace qv::compat::game21::lua_runtime::shaders
