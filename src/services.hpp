// The services the frame drives but does not own: settings, game handler, user interface,
// ranking server, video encoder, the render/extraction/migration modes and the per-frame pumps
// of the worker layer, channel callbacks, audio, asset tasks and mirrors. Each is reached
// through the small interfaces and hooks below; an empty hook or a null service means "not
// present yet". The table lives in the thread's context: the main thread fills it at start-up
// (installed_services), tests fill their own.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/value.hpp"

namespace qv::args {
struct Args;
}

namespace qv::services {

// One call per frame; a returned code ends the program.
using FrameFunction = std::function<std::optional<int>()>;

// The settings module `config` together with the settings-file module `global_config`.
class Settings {
public:
    virtual ~Settings() = default;
    // `init` of global_config: opens the settings and game profile named by "config.json".
    virtual void init_global_config() = 0;
    // The current value of the setting `fps_limit` (0: no limit).
    virtual double fps_limit() = 0;
    // Calls the change handler of `fullscreen` with its current value.
    virtual void apply_fullscreen() = 0;
    // Saves the current settings profile.
    virtual void save() = 0;
};

// A level that could not start (a missing pack or level, music that does not decode); the
// replay or attempt it belonged to is lost, nothing else.
class LevelStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class GameHandler {
public:
    virtual ~GameHandler() = default;
    // Starts `init`; `done` runs in whichever later frame the initialisation completes.
    virtual void init(std::function<void()> done) = 0;
    // Waits (pumping as busy_await does) for `init` to complete; errors propagate.
    virtual void await_init() = 0;
    // Waits for `replay_start` of a replay file; errors (missing or unreadable file) propagate,
    // a level that does not start as LevelStartError.
    virtual void await_replay_start(const std::string& path) = 0;
    // Real-time update: as many fixed ticks as the elapsed time requires.
    virtual void update() = 0;
    virtual void draw() = 0;
    // Stops the running game; puts back settings a running replay applied.
    virtual void stop() = 0;
    // True while a game (not just a preview) runs.
    virtual bool is_running() = 0;
    virtual void process_event(const std::string& name, const std::vector<platform::Value>& args) = 0;
    // Ticks without drawing or regard to real time until the player dies or the condition,
    // checked after every tick, gives true (the game is then left running).
    virtual void run_until_death(const std::function<bool()>& stop_condition) = 0;
    // True once the recorded input of the replay being played is used up.
    virtual bool is_replay_done() = 0;
    virtual bool is_dead() = 0;
    virtual double get_score() = 0;
    // The game's time in seconds (its score where it has no timed score).
    virtual double get_timed_score() = 0;
    // Ticks per second of the running game.
    virtual double get_tickrate() = 0;
};

// The user interface with the level select's background preview.
class Ui {
public:
    virtual ~Ui() = default;
    virtual void open_screen(const std::string& name) = 0;
    virtual void update(double dt) = 0;
    virtual void draw() = 0;
    virtual void process_event(const std::string& name, const std::vector<platform::Value>& args) = 0;
    // `current_preview_active` and `draw(true)` of `current_preview`.
    virtual bool preview_active() = 0;
    virtual void draw_preview() = 0;
};

class VideoEncoder {
public:
    virtual ~VideoEncoder() = default;
    virtual bool running() = 0;
    virtual void stop() = 0;
};

// The ranking server as the frame sees it.
struct Server {
    // Loads the ranking server (with its web API when asked) and gives back its run function:
    // one pass of the protocol loop.
    std::function<std::function<void()>(bool web)> start;
    // Number of online players (`get` of the player tracker).
    std::function<std::size_t()> online_players;
    // The legacy database migration; errors propagate.
    std::function<void(const std::string& path)> migrate;
    // Starts the ranking server in a thread of its own (module "server", as a thread, with its
    // web API when asked); its verification queues new first places on "replays_to_render".
    std::function<void(bool web)> start_in_thread;
};

struct Services {
    // Modules loaded with the main module, in order, after the command line is parsed
    // (async, worker layer, channel callbacks, audio, asset system, video encoder, ...).
    std::vector<std::pair<std::string, std::function<void()>>> main_modules;

    // Per-frame pumps: each does at most its one unit of work.
    std::function<void()> worker_update;             // one reply per worker module
    std::function<void()> channel_callbacks_update;  // one message per registered channel
    std::function<void()> audio_update;
    std::function<void()> run_main_thread_task;      // one main-thread asset task
    std::function<void()> mirror_update;             // one asset mirror update
    std::function<void()> reset_transform;           // drawing state at the start of a frame
    // An error of an asynchronous function that failed after a wait (or a rejection nobody
    // handled) reached the client's frame: true when the interface took it as the failure of what
    // it was waiting for (a level start); otherwise it ends the program.
    std::function<bool(const std::string& error_text)> uncaught_rejection;

    std::function<std::shared_ptr<Settings>()> make_settings;
    std::function<std::shared_ptr<GameHandler>()> make_game_handler;
    std::function<std::shared_ptr<Ui>()> make_ui;
    std::shared_ptr<VideoEncoder> video_encoder;
    Server server;

    // The modes that live elsewhere: each sets itself up and gives back its frame function.
    std::function<FrameFunction(const args::Args&)> server_render_mode;
    std::function<FrameFunction(const args::Args&)> extraction_mode;
    std::function<FrameFunction(const args::Args&)> render_mode;
};

// This thread's table.
Services& current();

// Stand-ins used where a service is not present.
class NullSettings : public Settings {
public:
    void init_global_config() override {}
    double fps_limit() override { return 60; }
    void apply_fullscreen() override {}
    void save() override {}
};

class NullGameHandler : public GameHandler {
public:
    void init(std::function<void()> done) override {
        if (done) done();
    }
    void await_init() override {}
    void await_replay_start(const std::string&) override {}
    void update() override {}
    void draw() override {}
    void stop() override {}
    bool is_running() override { return false; }
    void process_event(const std::string&, const std::vector<platform::Value>&) override {}
    void run_until_death(const std::function<bool()>&) override {}
    bool is_replay_done() override { return true; }
    bool is_dead() override { return true; }
    double get_score() override { return 0; }
    double get_timed_score() override { return 0; }
    double get_tickrate() override { return 240; }
};

class NullUi : public Ui {
public:
    void open_screen(const std::string&) override {}
    void update(double) override {}
    void draw() override {}
    void process_event(const std::string&, const std::vector<platform::Value>&) override {}
    bool preview_active() override { return false; }
    void draw_preview() override {}
};

}  // namespace qv::services
