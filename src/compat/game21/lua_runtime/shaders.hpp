// The shader family of the 2.1 level-script interface: shader ids of the running pack's compiled
// shaders, uniforms (type-checked, sent to all three compiled variants), render-stage bindings,
// and the per-frame re-send of uniforms to shaders that a hot reload replaced. In headless runs
// every id is -1 and nothing is sent or bound.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

struct lua_State;

namespace qv::compat::game21::lua_runtime::shaders {

enum class UniformType { float_, vec2, vec3, vec4, int_, ivec2, ivec3, ivec4 };
// The type's name as a shader's source writes it ("float", "vec2", ..., "ivec4").
const char* type_name(UniformType t);
int component_count(UniformType t);
bool is_int(UniformType t);

struct UniformValue {
    UniformType type = UniformType::float_;
    std::array<float, 4> f{};  // float types
    std::array<int, 4> i{};    // int types
};

enum class Variant { shader, instance_shader, text_shader };

// A pack shader compiled in its three variants, as the script interface needs it. The shader
// translation implements it for its compiled shader record.
class ScriptShader {
public:
    virtual ~ScriptShader() = default;
    // The type written in the source for a uniform that the compiled shader keeps, or null.
    virtual const std::string* uniform_type(const std::string& name) const = 0;
    // Sends a value to one variant.
    virtual void send(Variant variant, const std::string& name, const UniformValue& value) = 0;
    // The current plain variant (its identity changes when a reload replaces the variants).
    virtual std::shared_ptr<const void> plain_variant() const = 0;
};

// Render stage 0..8 -> bound shader (`fragment_shaders` of the game's status).
using FragmentShaders = std::array<std::shared_ptr<ScriptShader>, 9>;

struct Setup {
    bool headless = true;
    FragmentShaders* bindings = nullptr;
    std::function<bool()> is_hot_reloading;  // the asset system's flag; absent means off
};

// The level shaders of a game: the attempt's shader ids and stored uniform values, and what
// the reload check saw last.
class Shaders {
public:
    Shaders();
    ~Shaders();
    Shaders(const Shaders&) = delete;
    Shaders& operator=(const Shaders&) = delete;
    struct State;

private:
    friend void use(lua_State* L, Shaders& shaders, const Setup& setup);
    friend void check(lua_State* L, Shaders& shaders);
    std::unique_ptr<State> state_;
};

// Installs the shdr_ functions into the current environment and forgets the previous attempt's
// ids and stored uniform values. The running pack comes from the runtime of `L`.
void use(lua_State* L, Shaders& shaders, const Setup& setup);
// Once per frame, before drawing: re-sends stored uniforms to bound shaders that were reloaded.
void check(lua_State* L, Shaders& shaders);

inline constexpr const char* logger_name = "compat.game21.lua_runtime.shaders";

}  // namespace qv::compat::game21::lua_runtime::shaders
