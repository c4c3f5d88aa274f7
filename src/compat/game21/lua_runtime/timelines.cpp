/*
 * Lets level scripts queue work on the main and event timelines: most functions here only append a
 * step, which runs when its timeline reaches it. Messages take two hops, since a step of the event
 * timeline decides whether to show the text and then queues showing, waiting and clearing on the
 * message timeline. Arguments are read at the call, game state when the step runs. The steps refer
 * to the game and the module, so both must outlive the timelines.
 */
#include "compat/game21/lua_runtime/timelines.hpp"

#include <cmath>
#include <memory>

#include "compat/game21.hpp"
#include "compat/game21/game.hpp"
#include "compat/game21/lua_runtime/binding.hpp"
#include "config.hpp"

namespace qv::compat::game21::lua_runtime::timelines {

using platform::Value;
using timeline::timeline;

namespace {

// Compiles the code argument as a chunk of the sandbox and appends a step that runs it; text
// that does not compile is dropped without a message.
void append_eval(lua_State* L, timeline& t, const char* chunk_name) {
    // lua_tolstring returns null for a type other than string or number, and a null must not reach
    // the string_view. A number is turned into its text in place.
    if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER) return;
    std::size_t len = 0;
    const char* code = lua_tolstring(L, 1, &len);
    if (!compile(L, std::string_view(code, len), chunk_name)) return;
    // Compiling happens at the call, running only when the step is reached. The step holds its own
    // copy of `fn`, so the stack slot can be popped.
    Value fn = to_value(L, -1);
    lua_pop(L, 1);
    t.append_do([fn] { call_reported(fn); });
}

// Changes only the ASCII letters a to z, whatever the locale; other bytes, such as those of
// multi-byte UTF-8 characters, pass through unchanged.
std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// The kind decides two things: on_first_play is dropped on later plays, and silent is the one kind
// shown without the beep.
enum class Message { on_first_play, important, silent };

void message(lua_State* L, int env, const char* name, Message kind, Game& module, game::game& g) {
    wrapfun::set(L, env, name, 2, [kind, &module, &g](lua_State* L) {
        std::string text = upper(wrapfun::concat_text(L, 1));
        const double duration = binding::arith(L, 2);
        g.event_timeline.append_do(binding::reported(g.lua, [kind, &module, &g, text, duration] {
            // Both conditions are tested when the event step runs, not when the script calls. A
            // message dropped here adds no wait to the message timeline either.
            if (kind == Message::on_first_play && !module.first_play) return;
            if (!config::get_bool("messages")) return;
            const bool sound = kind != Message::silent;
            g.message_timeline.append_do(binding::reported(g.lua, [&g, text, sound] {
                if (sound) g.play_pack_sound(g.level_status.beep_sound);
                g.message_text = text;
            }));
            g.message_timeline.append_wait_for_sixths(duration);
            g.message_timeline.append_do([&g] { g.message_text.clear(); });
        }));
        return 0;
    });
}

}  // namespace

void install(Game& module, game::game& g) {
    lua_State* L = state(g.lua);
    const int env = binding::push_env_index(L);
    // The closures below copy these pointers, because they are called long after the locals of
    // this function are gone.
    timeline* main = &g.main_timeline;
    timeline* event = &g.event_timeline;

    // ---- main timeline
    wrapfun::set(L, env, "t_eval", 1, [main](lua_State* L) {
        append_eval(L, *main, "=t_eval");
        return 0;
    });
    wrapfun::set(L, env, "t_clear", 0, [main](lua_State*) {
        main->clear(true);
        return 0;
    });
    wrapfun::set(L, env, "t_kill", 0, [main, &g](lua_State*) {
        // Death comes when the timeline gets to this step, so waits and steps appended earlier
        // still take place first.
        main->append_do(binding::reported(g.lua, [&g] { g.death(true); }));
        return 0;
    });
    wrapfun::set(L, env, "t_wait", 1, [main](lua_State* L) {
        main->append_wait_for_sixths(binding::arith(L, 1));
        return 0;
    });
    wrapfun::set(L, env, "t_waitS", 1, [main](lua_State* L) {
        main->append_wait_for_seconds(binding::arith(L, 1));
        return 0;
    });
    wrapfun::set(L, env, "t_waitUntilS", 1, [main, &g](lua_State* L) {
        // Seconds become whole milliseconds, rounded down: 1.2345 gives 1234. The level start is
        // read inside the function handed to the timeline, not at the time of the call.
        const double until = std::floor(binding::arith(L, 1) * 1000);
        main->append_wait_until_fn([&g, until] { return g.status.get_level_start_tp() + until; });
        return 0;
    });

    // ---- event timeline
    wrapfun::set(L, env, "e_eval", 1, [event](lua_State* L) {
        append_eval(L, *event, "=e_eval");
        return 0;
    });
    wrapfun::set(L, env, "e_kill", 0, [event, &g](lua_State*) {
        event->append_do(binding::reported(g.lua, [&g] { g.death(true); }));
        return 0;
    });
    wrapfun::set(L, env, "e_stopTime", 1, [event, &g](lua_State* L) {
        // The argument is in sixtieths of a second, so 90 pauses for 1.5 seconds; e_stopTimeS
        // below takes seconds directly.
        const double seconds = binding::arith(L, 1) / 60;
        event->append_do([&g, seconds] { g.status.pause_time(seconds); });
        return 0;
    });
    wrapfun::set(L, env, "e_stopTimeS", 1, [event, &g](lua_State* L) {
        const double seconds = binding::arith(L, 1);
        event->append_do([&g, seconds] { g.status.pause_time(seconds); });
        return 0;
    });
    wrapfun::set(L, env, "e_wait", 1, [event](lua_State* L) {
        event->append_wait_for_sixths(binding::arith(L, 1));
        return 0;
    });
    wrapfun::set(L, env, "e_waitS", 1, [event](lua_State* L) {
        event->append_wait_for_seconds(binding::arith(L, 1));
        return 0;
    });
    wrapfun::set(L, env, "e_waitUntilS", 1, [event, &g](lua_State* L) {
        const double until = std::floor(binding::arith(L, 1) * 1000);
        event->append_wait_until_fn([&g, until] { return g.status.get_level_start_tp() + until; });
        return 0;
    });
    message(L, env, "e_messageAdd", Message::on_first_play, module, g);
    message(L, env, "e_messageAddImportant", Message::important, module, g);
    message(L, env, "e_messageAddImportantSilent", Message::silent, module, g);
    wrapfun::set(L, env, "e_clearMessages", 0, [&g](lua_State*) {
        // Only the message timeline is emptied. Message steps still waiting in the event timeline
        // add their text when they are reached.
        g.message_timeline.clear();
        return 0;
    });

    binding::alias(L, env, "m_messageAdd", "e_messageAdd");
    binding::alias(L, env, "m_messageAddImportant", "e_messageAddImportant");
    binding::alias(L, env, "m_messageAddImportantSilent", "e_messageAddImportantSilent");
    binding::alias(L, env, "m_clearMessages", "e_clearMessages");
    binding::alias(L, env, "e_eventWaitS", "e_waitS");
    // The two kill aliases differ in their queue: u_eventKill waits for the event timeline, u_kill
    // for the main one.
    binding::alias(L, env, "u_eventKill", "e_kill");
    binding::alias(L, env, "u_kill", "t_kill");
    lua_pop(L, 1);
}

}  // namespace qv::compat::game21::lua_runtime::timelines
