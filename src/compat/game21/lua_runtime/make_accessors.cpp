/*
 * Turns a reference to a C++ field into two script functions that write and read it. `make`
 * captures the current environment in a `Generator`, and each call of the generator picks a pair
 * of closures by the field's type and hands them to `install`, which names and stores them. The
 * closures keep only the field's address, so they see later changes made by the game, and the
 * field must not move.
 */
#include "compat/game21/lua_runtime/make_accessors.hpp"

#include <string>

#include "compat/numeric.hpp"
#include "compat/game21/lua_runtime.hpp"
#include "compat/wrapfun.hpp"

namespace qv::compat::game21::lua_runtime::make_accessors {

using numeric::float_round;

namespace {

void install(lua_State* L, const ScriptRef& env, std::string_view prefix, std::string_view name,
             wrapfun::Host setter, wrapfun::Host getter) {
    env.push(L);
    // Prefix "l" and name "Sides" give `l_setSides` and `l_getSides`.
    std::string set_name = std::string(prefix) + "_set" + std::string(name);
    std::string get_name = std::string(prefix) + "_get" + std::string(name);
    wrapfun::set(L, -1, set_name.c_str(), 1, std::move(setter));
    wrapfun::set(L, -1, get_name.c_str(), 0, std::move(getter));
    lua_pop(L, 1);
}

}  // namespace

Generator::Generator(lua_State* L) : L_(L) {
    push_env(L);
    // The shared reference keeps the environment reachable after the pop below, and copies of the
    // generator use the same one.
    env_ = std::make_shared<ScriptRef>(L, -1);
    lua_pop(L, 1);
}

void Generator::operator()(std::string_view prefix, std::string_view name, double& field) const {
    double* f = &field;
    install(
        L_, *env_, prefix, name,
        [f](lua_State* L) {
            *f = float_round(wrapfun::number_or_zero(L, 1));
            return 0;
        },
        [f](lua_State* L) {
            lua_pushnumber(L, float_round(*f));
            return 1;
        });
}

void Generator::operator()(std::string_view prefix, std::string_view name, platform::Value& field) const {
    platform::Value* f = &field;
    if (field.is_number()) {
        install(
            L_, *env_, prefix, name,
            [f](lua_State* L) {
                *f = platform::Value(float_round(wrapfun::number_or_zero(L, 1)));
                return 0;
            },
            [f](lua_State* L) {
                // Game code may have put something else into the field since the pair was made, so
                // the getter checks again and rounds only a real number.
                if (f->is_number()) lua_pushnumber(L, float_round(f->as_number()));
                else push_value(L, *f);
                return 1;
            });
    } else {
        install(
            L_, *env_, prefix, name,
            [f](lua_State* L) {
                *f = to_value(L, 1);
                return 0;
            },
            [f](lua_State* L) {
                push_value(L, *f);
                return 1;
            });
    }
}

Generator make(lua_State* L) { return Generator(L); }

}  // namespace qv::compat::game21::lua_runtime::make_accessors
