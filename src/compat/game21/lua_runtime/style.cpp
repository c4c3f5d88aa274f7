/*
 * Exposes the game's style to level scripts: plain parameters get generated accessors over the
 * style's fields, while the cap colour, the colour reads and the style switch get closures of
 * their own. Closures hold references to the game and its style, so both must outlive the script's
 * use of these functions. A style switch selects the new record and recomputes the colours within
 * the same call.
 */
#include "compat/game21/lua_runtime/style.hpp"

#include "compat/game21/game.hpp"
#include "compat/game21/lua_runtime/binding.hpp"
#include "compat/game21/lua_runtime/make_accessors.hpp"
#include "compat/game21/style.hpp"

namespace qv::compat::game21::lua_runtime::style {

namespace st = ::qv::compat::game21::style;

void install(game::game& g) {
    st::Style& s = g.style;
    auto& f = s.fields;
    auto gen = make_accessors::make(state(g.lua));
    gen("s", "HueMin", f.hue_min);
    gen("s", "HueMax", f.hue_max);
    // Both script names are bound to the same field, so they are two ways to one value; the pulse
    // increment below is paired the same way.
    gen("s", "HueInc", f.hue_increment);
    gen("s", "HueIncrement", f.hue_increment);
    gen("s", "PulseMin", f.pulse_min);
    gen("s", "PulseMax", f.pulse_max);
    gen("s", "PulseInc", f.pulse_increment);
    gen("s", "PulseIncrement", f.pulse_increment);
    gen("s", "HuePingPong", f.hue_ping_pong);
    gen("s", "MaxSwapTime", f.max_swap_time);
    gen("s", "3dDepth", f.pseudo_3D_depth);
    gen("s", "3dSkew", f.pseudo_3D_skew);
    gen("s", "3dSpacing", f.pseudo_3D_spacing);
    gen("s", "3dDarkenMult", f.pseudo_3D_darken_mult);
    gen("s", "3dAlphaMult", f.pseudo_3D_alpha_mult);
    gen("s", "3dAlphaFalloff", f.pseudo_3D_alpha_falloff);
    gen("s", "3dPulseMax", f.pseudo_3D_pulse_max);
    gen("s", "3dPulseMin", f.pseudo_3D_pulse_min);
    gen("s", "3dPulseSpeed", f.pseudo_3D_pulse_speed);
    gen("s", "3dPerspectiveMult", f.pseudo_3D_perspective_mult);
    gen("s", "BGTileRadius", f.bg_tile_radius);
    gen("s", "BGColorOffset", f.bg_color_offset);
    gen("s", "BGRotationOffset", f.bg_rot_off);

    lua_State* L = state(g.lua);
    const int env = binding::push_env_index(L);
    wrapfun::set(L, env, "s_setCapColorMain", 0, [&s](lua_State*) {
        s.set_cap_color(style_data::cap_mode::main);
        return 0;
    });
    wrapfun::set(L, env, "s_setCapColorMainDarkened", 0, [&s](lua_State*) {
        s.set_cap_color(style_data::cap_mode::main_darkened);
        return 0;
    });
    wrapfun::set(L, env, "s_setCapColorByIndex", 1, [&s](lua_State* L) {
        // A nil index counts as 0 and never reaches the arithmetic conversion. The index is an
        // offset from panel_base, so 2 passes panel_base + 2.
        const double index = lua_isnil(L, 1) ? 0 : binding::arith(L, 1);
        s.set_cap_color(style_data::cap_mode::panel_base + index);
        return 0;
    });
    // The script functions outlive this helper, so the inner closure copies the function pointer
    // `get` and refers only to the style. The result count of 4 matches the components of the
    // colour pushed.
    auto color_getter = [&](const char* name, st::Color (*get)(st::Style&)) {
        wrapfun::set(L, env, name, 0, [&s, get](lua_State* L) {
            binding::push_color(L, get(s));
            return 4;
        });
    };
    color_getter("s_getMainColor", [](st::Style& s) { return s.get_main_color(); });
    color_getter("s_getPlayerColor", [](st::Style& s) { return s.get_player_color(); });
    color_getter("s_getTextColor", [](st::Style& s) { return s.get_text_color(); });
    color_getter("s_get3DOverrideColor", [](st::Style& s) { return s.get_3D_override_color(); });
    color_getter("s_getCapColorResult", [](st::Style& s) { return s.get_cap_color_result(); });
    wrapfun::set(L, env, "s_getColor", 1, [&s](lua_State* L) {
        binding::push_color(L, s.get_color(binding::arith(L, 1)));
        return 4;
    });
    wrapfun::set(L, env, "s_setStyle", 1, [&s, &g](lua_State* L) {
        const std::string id = wrapfun::concat_text(L, 1);
        st::Record record;
        bool found = false;
        if (g.pack_data) {
            if (auto it = g.pack_data->styles.find(id); it != g.pack_data->styles.end()) {
                record = it->second;
                found = true;
            }
        }
        // Without pack data the lookup is skipped, which ends here just like an unknown id: the
        // current style is left as it was.
        if (!found) {
            error(L, "Trying to load an invalid style '" + id + "'");
            return 0;
        }
        s.select(record);
        // This has to follow the selection, or the colours would be computed from the previous
        // style.
        s.compute_colors();
        return 0;
    });
    lua_pop(L, 1);
}

}  // namespace qv::compat::game21::lua_runtime::style
