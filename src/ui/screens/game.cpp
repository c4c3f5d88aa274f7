/*
 * Runs the game screen: `create` builds the timer and takes in the button row, then installs
 * `onupdate`, which refreshes both and decides whether the game goes on, shows the death overlay
 * or leaves for the menu. The runtime is reached mostly through a replaceable environment, kept in
 * the same state as the timer label. The overlay's retry and back actions end in the same
 * environment.
 */
#include "ui/screens/game.hpp"

#include <cmath>

#include "args.hpp"
#include "config.hpp"
#include "context.hpp"
#include "game_handler.hpp"
#include "log.hpp"
#include "platform/events.hpp"
#include "platform/timer.hpp"
#include "ui.hpp"
#include "ui/elements/quad.hpp"
#include "ui/layout/flex.hpp"
#include "ui/overlay/death.hpp"
#include "ui/screens/game/controls.hpp"
#include "ui/screens/levelselect/score.hpp"

namespace qv::ui::screens::game {

namespace {

namespace el = elements;

const log::Logger& logger() {
    static const log::Logger l("ui.screens.game");
    return l;
}

Environment default_environment() {
    Environment e;
    e.get_score = [] { return game_handler::get_score().score; };
    e.is_dead = [] { return game_handler::is_dead(); };
    e.is_replaying = [] { return game_handler::is_replaying(); };
    e.is_running = [] { return game_handler::is_running(); };
    e.stop = [] { game_handler::stop(); };
    e.retry = [] { return game_handler::retry(); };
    e.resume_as_preview = [] {
        // Empty pack and level names go with the resume flag: the running game is carried on as
        // the preview and no level is named. A rejection is only logged.
        game_handler::preview_start("", "", platform::Value::table(), false, true)
            .err([](const async::Values& v) {
                logger()("Could not keep the game as background: " + (v.empty() ? std::string() : log::to_text(v[0])));
            });
    };
    e.open_screen = [](const std::string& name) { ui::open_screen(name); };
    e.refresh_score = [] { levelselect::score::score().refresh(); };
    e.render = [] { return args::get().render; };
    e.replay_viewer = [] { return args::get().replay_viewer; };
    e.now = [] { return platform::timer::now(); };
    e.quit = [] { platform::events::push("quit"); };
    return e;
}

// `timer` and `timer_box` are null until `create` has run, and `stop_time` is empty until a replay
// has died in replay-viewer mode.
struct State {
    Environment env = default_environment();
    el::label::LabelPtr timer;
    el::quad::QuadPtr timer_box;
    std::optional<double> stop_time;
};
State& state() { return local<State>(); }

// Stops the dead attempt and closes the overlay before starting again. A failure can arrive in two
// ways: a rejected promise is logged, while an exception thrown by the call itself also leads back
// to the menu.
void retry_clicked() {
    Environment& env = state().env;
    if (env.stop) env.stop();
    overlay::death::death().close();
    if (env.retry) {
        try {
            env.retry().err([](const async::Values& v) {
                logger()("Could not retry the level: " + (v.empty() ? std::string() : log::to_text(v[0])));
            });
        } catch (const std::exception& e) {
            logger()(std::string("Could not retry the level: ") + e.what());
            // Nothing is resumed as background, since the game was stopped above.
            back_to_menu(false);
        }
    }
}

// The game is handed over to the preview before the level select opens, and the score display is
// refreshed so that it can show the attempt that just ended.
void back_clicked() {
    Environment& env = state().env;
    if (env.resume_as_preview) env.resume_as_preview();
    if (env.refresh_score) env.refresh_score();
    if (env.open_screen) env.open_screen("levelselect");
    overlay::death::death().close();
}

}  // namespace

std::string format_timer(double score) {
    // Infinities and NaN have no decimals to cut or pad.
    if (!std::isfinite(score)) return log::format_number(score);
    // Rounded down, so the timer doesn't show a thousandth that hasn't been reached yet.
    std::string text = log::format_number(std::floor(score * 1000) / 1000);
    // Zeros appended to a text such as "1e+20" would change its exponent, so it is returned as it
    // is.
    if (text.find_first_of("eE") != std::string::npos) return text;
    // The padding counts the characters after the dot: "12.5" has one and becomes "12.500", while
    // "12" has no dot and gets ".000".
    const auto dot = text.find('.');
    if (dot == std::string::npos) return text + ".000";
    while (text.size() - dot - 1 < 3) text += '0';
    return text;
}

void set_environment(Environment env) { state().env = std::move(env); }

el::label::LabelPtr timer_label() { return state().timer; }

node::NodePtr create() {
    State& s = state();
    el::label::options lo;
    lo.font_size = 64;
    s.timer = el::label::create("0.000", lo);
    el::quad::options qo;
    qo.child_element = s.timer;
    qo.style = node::Style{{"padding", 0.0}, {"border_thickness", 0.0}};
    qo.vertex_offsets = {0, 0, 40, 0, 0, 0, 0, 0};
    s.timer_box = el::quad::create(qo);
    // The registry outlives the screen, so each new root takes in the same button row.
    auto& registry = controls::buttons();
    auto root = layout::flex::create(node::NodeList{s.timer_box, registry.layout}, {});
    overlay::death::set_actions({retry_clicked, back_clicked});
    game_handler::set_onupdate(onupdate);
    return root;
}

// A preview has to be resumed before the level select opens. Callers pass false when the game has
// already been stopped.
void back_to_menu(bool resume) {
    Environment& env = state().env;
    overlay::death::death().close();
    if (resume && env.resume_as_preview) env.resume_as_preview();
    if (env.open_screen) env.open_screen("levelselect");
}

// The timer and the buttons are updated before the state is looked at, so the last score is shown
// even on the tick that leaves the screen. Environment members may be empty and are then skipped,
// but `now` has to be set whenever `replay_viewer` can return true.
void onupdate() {
    State& s = state();
    Environment& env = s.env;
    if (s.timer) {
        s.timer->set_text(format_timer(env.get_score ? env.get_score() : 0));
        if (s.timer_box) s.timer_box->update_size();
    }
    controls::buttons().update();
    if (env.is_dead && env.is_dead()) {
        if (env.is_replaying && env.is_replaying()) {
            // While rendering, a dead replay is left alone: this hook neither changes the screen
            // nor quits.
            if (env.render && env.render()) return;
            if (env.replay_viewer && env.replay_viewer()) {
                const double now = env.now();
                // Only the first tick that finds the replay dead sets the time. With that tick at
                // 10.0, the program is asked to quit on the first tick later than 13.0.
                if (!s.stop_time) s.stop_time = now;
                if (now - *s.stop_time > 3 && env.quit) env.quit();
            } else {
                // Only the value "full" keeps the finished replay going as background; with any
                // other value it is stopped.
                const bool resume = config::get_string("background_preview") == "full";
                // Not kept as background, the finished replay ends here (its settings are put
                // back) instead of calling this hook at every tick from behind the menu.
                if (!resume && env.stop) env.stop();
                back_to_menu(resume);
            }
        } else if (!overlay::death::death().is_open()) {
            overlay::death::death().open();
        }
    } else if (env.is_running && !env.is_running()) {
        // Not dead and not running means the game was stopped from elsewhere, so there is nothing
        // to resume.
        back_to_menu(false);
    }
}

}  // namespace qv::ui::screens::game
