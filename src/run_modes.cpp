/*
 * Brings the program up, turns the parsed command line into a frame function and calls it until it
 * yields an exit code; an empty optional means one more frame. The headless replay does its whole
 * run during set-up and returns a function that just delivers the code. Services come from a
 * shared table that must be filled before run is called. Where one is absent, a mode ends with
 * code 1 or the client falls back to a null object. Quit and thread error events become exit codes
 * in event_loop, which the server, client and headless modes share.
 */
#include "run_modes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>

#include "async.hpp"
#include "conf.hpp"
#include "log.hpp"
#include "platform/channel.hpp"
#include "platform/events.hpp"
#include "platform/filesystem.hpp"
#include "platform/timer.hpp"
#include "platform/window.hpp"

namespace qv::run_modes {

using platform::Value;

namespace {

const log::Logger& logger() {
    static const log::Logger l("main");
    return l;
}

// Hooks in the services table may be unset, and calling an empty std::function throws, so an unset
// hook is skipped.
void call(const std::function<void()>& f) {
    if (f) f();
}

// Fractions are cut toward zero and large values saturate: 3.9 gives 3, 1e12 gives 2147483647. No
// argument, or one that is neither kind of number, gives 0.
int exit_code_of(const platform::events::Event& e) {
    if (!e.args.empty() && e.args[0].is_number()) {
        double d = e.args[0].as_number();
        // Saturated: a cast of a number beyond int is undefined.
        if (std::isfinite(d)) return static_cast<int>(std::clamp(d, -2147483648.0, 2147483647.0));
    }
    if (!e.args.empty() && e.args[0].is_uint64())
        return static_cast<int>(std::min<std::uint64_t>(e.args[0].as_uint64(), 2147483647));
    return 0;
}

// Searches from the back because a thread argument may stand before the message. Without a string
// the last argument is rendered as text.
std::string thread_error_message(const platform::events::Event& e) {
    for (auto it = e.args.rbegin(); it != e.args.rend(); ++it) {
        if (it->is_string()) return it->as_string();
    }
    return e.args.empty() ? std::string("nil") : log::to_text(e.args.back());
}

// A mode whose service has not arrived: say so and end with a failure.
FrameFunction unavailable(const std::string& what) {
    logger()(what + " is not available in this build");
    return [] { return std::optional<int>(1); };
}

FrameFunction exit_with(int code) {
    return [code] { return std::optional<int>(code); };
}

void check_version_text(const std::string& version) {
    if (version.find('/') != std::string::npos || version.find('\\') != std::string::npos ||
        version.find("..") != std::string::npos) {
        throw Error("Invalid pack folder version '" + version +
                    "': it becomes part of a path and must not contain '/', '\\' or '..'");
    }
}

// Never returns null: an unset factory and one that gives null both end in NullSettings, so
// callers need no test. load_game_handler can return null, and its callers do have to test.
std::shared_ptr<services::Settings> load_settings(services::Services& s) {
    if (s.make_settings) {
        if (auto p = s.make_settings()) return p;
    }
    return std::make_shared<services::NullSettings>();
}

std::shared_ptr<services::GameHandler> load_game_handler(services::Services& s) {
    if (s.make_game_handler) return s.make_game_handler();
    return nullptr;
}

FrameFunction server_mode(const args::Args& a) {
    auto& s = services::current();
    if (!s.server.start) return unavailable("The server mode");
    // The service is started once, during set-up; what it returns is called again on each frame
    // and may be empty.
    std::function<void()> run_function = s.server.start(a.web);
    return [run_function] {
        auto& sv = services::current();
        call(run_function);
        call(sv.mirror_update);
        call(sv.run_main_thread_task);
        // Comes before event_loop so that a quit posted here can be handled in the same frame.
        server_exit();
        return event_loop();
    };
}

// Runs the whole re-simulation before it returns. A death gives 0, the time limit gives
// exit_no_death, and an interrupt gives the quit code or 1.
FrameFunction headless_replay_mode(const args::Args& a, const std::shared_ptr<services::Settings>& settings,
                                   const std::shared_ptr<services::GameHandler>& game_handler) {
    if (!a.replay_file) throw Error("Started headless mode without replay");
    if (!game_handler) return unavailable("The headless replay mode (no game handler)");
    const std::string& file = *a.replay_file;
    settings->init_global_config();
    game_handler->await_init();
    try {
        game_handler->await_replay_start(file);
    } catch (const services::LevelStartError& e) {
        // The game's own text first: some of them begin with "Error: " themselves.
        throw Error(std::string(e.what()) + " (starting the replay " + file + ")");
    }
    ReplayTimeLimit limit;
    std::optional<int> quit;
    bool limit_reached = false;
    // Returning true ends the run. event_loop gets no objects here, so other events are dropped
    // and a quit neither stops the handler nor saves the settings.
    game_handler->run_until_death([&] {
        // Only quit and thread errors matter here: an interrupt ends even a run that never would.
        if ((quit = event_loop())) return true;
        limit_reached = limit.exceeded(game_handler->is_replay_done(), game_handler->get_timed_score(),
                                       game_handler->get_tickrate());
        return limit_reached;
    });
    // Death is tested first: a quit or a reached limit seen in the same run does not matter once
    // the player is dead, and the result is code 0.
    if (!game_handler->is_dead()) {
        if (quit) {
            logger()("The re-simulation of " + file + " was interrupted before the player died");
            // A quit with code 0 is turned into 1, because 0 would tell the caller that the replay
            // ran to the player's death.
            return exit_with(*quit != 0 ? *quit : 1);
        }
        if (limit_reached) {
            logger()("The replay " + file + " ended without a death: the player was still alive " +
                     log::format_number(ReplayTimeLimit::seconds_after_input) +
                     " s of game time after its input ran out");
            logger()("Score: " + log::format_number(game_handler->get_score()));
            return exit_with(exit_no_death);
        }
    }
    logger()("Score: " + log::format_number(game_handler->get_score()));
    return exit_with(0);
}

// Owned by the client's frame function; the callback given to the game handler refers to it
// weakly.
struct ClientState {
    std::shared_ptr<services::Settings> settings;
    std::shared_ptr<services::GameHandler> game_handler;
    std::shared_ptr<services::Ui> ui;
    std::unique_ptr<FrameLimiter> limiter;
    platform::timer::FrameTimer timer;
};

FrameFunction client_mode(const args::Args& a, std::shared_ptr<services::Settings> settings,
                          std::shared_ptr<services::GameHandler> game_handler) {
    auto& s = services::current();
    auto st = std::make_shared<ClientState>();
    st->settings = std::move(settings);
    if (!game_handler) {
        logger()("The game handler is not available in this build; no game can run");
        // The null object lets the frame code below call the handler without testing for null.
        game_handler = std::make_shared<services::NullGameHandler>();
    }
    st->game_handler = std::move(game_handler);
    if (s.make_ui) st->ui = s.make_ui();
    if (!st->ui) {
        logger()("The user interface is not available in this build; frames draw nothing");
        st->ui = std::make_shared<services::NullUi>();
    }

    st->ui->open_screen("loading");
    // The global configuration is set up before the fullscreen setting is applied and the frame
    // limit is read.
    st->settings->init_global_config();
    st->settings->apply_fullscreen();
    st->limiter = std::make_unique<FrameLimiter>(st->settings->fps_limit(), platform::timer::now, interruptible_sleep);

    std::optional<std::string> replay = a.replay_file;
    // The state owns the game handler. If the handler keeps this callback, a shared pointer in it
    // would close a cycle and the state would never be freed. When the client is already gone, the
    // callback does nothing.
    std::weak_ptr<ClientState> weak = st;
    st->game_handler->init([weak, replay] {
        auto c = weak.lock();
        if (!c) return;
        if (replay) {
            // A replay that was read but whose level cannot start (its music does not decode,
            // its pack is gone) costs that replay, not the program.
            try {
                c->game_handler->await_replay_start(*replay);
                c->ui->open_screen("game");
            } catch (const services::LevelStartError& e) {
                std::string why = e.what();
                // Seven is the length of "Error: ", which would otherwise stand in the middle of
                // the log line.
                if (why.rfind("Error: ", 0) == 0) why.erase(0, 7);
                logger()("Could not start the replay " + *replay + ": " + why);
                c->ui->open_screen("levelselect");
            }
        } else {
            c->ui->open_screen("levelselect");
        }
    });

    return [st]() -> std::optional<int> {
        auto& sv = services::current();
        // The limit is read anew for each frame, so a changed setting takes effect at the next
        // wait.
        st->limiter->wait(st->settings->fps_limit());
        // An error skips the remaining updates of this frame. If the hook accepts it, drawing, the
        // timer step and the event loop still follow.
        try {
            call(sv.worker_update);
            call(sv.channel_callbacks_update);
            st->ui->update(st->timer.delta());
            call(sv.audio_update);
            call(sv.run_main_thread_task);
            call(sv.mirror_update);
            st->game_handler->update();
        } catch (const async::ThreadError&) {
            // Passed on as it is, so that no handler below can offer it to uncaught_rejection and
            // keep the client running.
            throw;
        } catch (const async::UncaughtError& e) {
            // A level start that failed after a wait arrives here, not at its caller.
            const auto& v = e.values();
            // The hook gets the first error value if that is a string, otherwise what(). The error
            // counts as handled just when the hook is set and returns true; in the other cases it
            // leaves the frame function.
            if (!sv.uncaught_rejection || !sv.uncaught_rejection(!v.empty() && v[0].is_string() ? v[0].as_string() : e.what()))
                throw;
        } catch (const std::exception& e) {
            if (!sv.uncaught_rejection || !sv.uncaught_rejection(e.what())) throw;
        }
        if (platform::window::can_draw()) {
            call(sv.reset_transform);
            platform::window::clear(0, 0, 0, 1);
            st->game_handler->draw();
            if (st->ui->preview_active() && !st->game_handler->is_running()) st->ui->draw_preview();
            st->ui->draw();
            platform::window::present();
        }
        st->timer.step();
        // Runs last, so a quit posted by this frame's updates can end the client without another
        // frame.
        return event_loop(st->settings.get(), st->game_handler.get(), st->ui.get());
    };
}

}  // namespace

const char* name(RunMode m) {
    switch (m) {
        case RunMode::server: return "server";
        case RunMode::server_render: return "server render";
        case RunMode::extraction: return "extraction";
        case RunMode::headless_replay: return "headless replay";
        case RunMode::render: return "render";
        case RunMode::client: return "client";
    }
    return "?";
}

// The earlier test wins: server with headless gives server, and headless with render gives
// headless_replay.
RunMode choose(const args::Args& a) {
    if (a.server && !a.render) return RunMode::server;
    if (a.server && a.render) return RunMode::server_render;
    if (a.extract_working_replays) return RunMode::extraction;
    if (a.headless) return RunMode::headless_replay;
    if (a.render) return RunMode::render;
    return RunMode::client;
}

std::optional<int> event_loop(services::Settings* config, services::GameHandler* game_handler, services::Ui* ui) {
    platform::events::pump();
    // Polls until the queue is empty, so events that a handler posts while this loop runs are
    // handled in the same call.
    while (auto e = platform::events::poll()) {
        std::optional<int> code;
        if (e->name == "quit") {
            code = exit_code_of(*e);
        } else if (e->name == "threaderror") {
            logger()("Error in thread: " + thread_error_message(*e));
            code = 1;
        }
        if (code) {
            auto& encoder = services::current().video_encoder;
            if (encoder && encoder->running()) encoder->stop();
            if (game_handler) game_handler->stop();
            if (config) config->save();
            return code;
        }
        // Passes on at most the first six arguments; a shorter list goes over whole, since the end
        // is clamped to its size.
        std::vector<Value> args(e->args.begin(), e->args.begin() + std::min<std::size_t>(e->args.size(), 6));
        if (game_handler) game_handler->process_event(e->name, args);
        if (ui) ui->process_event(e->name, args);
    }
    return std::nullopt;
}

// Peeking leaves the code in the channel, so a scheduled exit outlives the frames in which a
// player is online or a game thread runs, and is tried again on the next call.
void server_exit() {
    auto scheduled = platform::get_channel("scheduled_exit").peek();
    if (!scheduled || scheduled->is_nil()) return;
    auto& s = services::current();
    // Without a player counter this condition is skipped and the game thread alone can hold the
    // exit back.
    if (s.server.online_players && s.server.online_players() > 0) return;
    auto running = platform::get_channel("game_thread_running").peek();
    if (running && running->truthy()) return;
    platform::events::push("quit", {*scheduled});
}

// target_ is the length of a frame in seconds, about 0.0167 for a limit of 60. schedule_ calls
// now_, so now_ has to stay declared before it: members are initialised in the order of
// declaration.
FrameLimiter::FrameLimiter(double fps_limit, Clock now, Sleep sleep)
    : now_(std::move(now)), sleep_(std::move(sleep)), limit_(fps_limit),
      target_(fps_limit != 0 ? 1 / fps_limit : 0), schedule_(now_()) {}

void FrameLimiter::wait(double fps_limit) {
    if (fps_limit != limit_) {
        limit_ = fps_limit;
        target_ = fps_limit != 0 ? 1 / fps_limit : 0;
    }
    if (limit_ == 0) return;
    // With a target of 0.02, a schedule point of 10 and the time 10.005, this sleeps 0.015 and
    // moves the point to 10.02. At 10.05 it would not sleep, yet the point still moves by one
    // target, so late frames are made up by later ones that wait less or not at all.
    double ahead = target_ - (now_() - schedule_);
    if (ahead > 0) sleep_(ahead);
    schedule_ += target_;
}

bool ReplayTimeLimit::exceeded(bool input_done, double timed_score, double tickrate) {
    // Nothing counts while input remains. The call that first sees it done records the game's time
    // and already counts one tick.
    if (!input_end_) {
        if (!input_done) return false;
        input_end_ = timed_score;
    }
    // Measures time in ticks, apart from the game's own clock. At 240 ticks per second a stopped
    // clock ends the run after about 144000 ticks, which are 600 s. A tickrate of 0 makes this
    // infinite and ends the run at once.
    ticked_ += 1 / tickrate;
    // Written so that a time that is not a number ends the run too.
    return !(timed_score - *input_end_ <= seconds_after_input) || !(ticked_ <= 10 * seconds_after_input);
}

// Sleeps in slices of at most 0.05 s, so an interrupt is noticed after about one slice: 0.12 s
// becomes 0.05, 0.05 and 0.02. Zero, negative and NaN durations return without sleeping.
void interruptible_sleep(double seconds) {
    const double end = platform::timer::now() + seconds;
    for (;;) {
        if (platform::events::interrupt_pending()) return;
        double left = end - platform::timer::now();
        if (!(left > 0)) return;
        platform::timer::sleep(std::min(left, 0.05));
    }
}

FrameFunction run(const args::Args& a) {
    auto& s = services::current();
    // No level may reach files outside through a link.
    platform::fs::set_symlinks_allowed(false);

    // A migration ends the program whatever mode flags came with it, and before any pack folder is
    // mounted.
    if (a.migrate) {
        if (!s.server.migrate) return unavailable("The migration");
        s.server.migrate(*a.migrate);
        return exit_with(0);
    }

    // All versions are checked before the first mount, so a bad one leaves none of the folders
    // mounted.
    for (const auto& [version, path] : a.mount_pack_folder) check_version_text(version);
    for (const auto& [version, path] : a.mount_pack_folder) {
        logger()("mounting " + path + " to packs" + version);
        platform::fs::mount(platform::fs::absolute_native(path), "packs" + version);
    }

    RunMode mode = choose(a);
    // The plain server uses neither settings nor a game handler, so it returns before they are
    // created.
    if (mode == RunMode::server) return server_mode(a);

    std::shared_ptr<services::Settings> settings = load_settings(s);
    std::shared_ptr<services::GameHandler> game_handler = load_game_handler(s);
    switch (mode) {
        case RunMode::server_render:
            return s.server_render_mode ? s.server_render_mode(a) : unavailable("The server render mode");
        case RunMode::extraction:
            return s.extraction_mode ? s.extraction_mode(a) : unavailable("The extraction mode");
        case RunMode::headless_replay: return headless_replay_mode(a, settings, game_handler);
        case RunMode::render: return s.render_mode ? s.render_mode(a) : unavailable("The render mode");
        // The client leaves the switch for the return below. The server has already returned above
        // and is listed to keep the switch complete.
        case RunMode::client:
        case RunMode::server: break;
    }
    return client_mode(a, std::move(settings), std::move(game_handler));
}

int main_loop(const FrameFunction& frame) {
    for (;;) {
        if (auto code = frame()) return *code;
    }
}

int program_main(int argc, char** argv, const std::function<void(services::Services&)>& install) {
    try {
        // With argc 0 there is no program name to skip, and both pointers are then equal, giving
        // an empty list.
        std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
        // A code from here ends the program before any service is installed or main module loaded.
        if (auto code = conf::configure(argc > 0 ? argv[0] : nullptr, arguments)) return *code;
        auto& s = services::current();
        install(s);
        for (auto& [module, load] : s.main_modules) call(load);
        FrameFunction frame = run(args::get());
        int code = main_loop(frame);
        platform::window::close();
        return code;
    } catch (const std::exception& e) {
        // Standard output is buffered; flushing it first keeps earlier log lines ahead of the
        // error where both streams go to the same place.
        std::fflush(stdout);
        // Some of the system's own texts already begin so ("Error: level with id ...").
        std::string message = e.what();
        if (message.rfind("Error: ", 0) != 0) message = "Error: " + message;
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    }
}

}  // namespace qv::run_modes
