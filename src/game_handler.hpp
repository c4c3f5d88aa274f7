// The game handler: runs one game at a time in the calling thread, in one of three modes:
// preview (the level select's animated background: no death, no recording), record (an attempt
// the player plays, recorded through the input gate into a replay that is saved with the score
// into the game profile at the death) and replay (a replay played back with the settings it was
// recorded with). It owns the fixed-tick clock, the 16:9 game canvas and the routing of events
// to the game. All state is per thread.
//
// Calling order: init (its promise resolved) before any start; set_version before the first
// preview_start or record_start of a version (replay_start selects the replay's version); then
// a start; while a game runs the client calls update(true) and draw() every frame and passes
// every event to process_event.
//
// The current game profile is the module game_handler::profile.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "async.hpp"
#include "game_handler/data.hpp"
#include "game_module.hpp"
#include "platform/canvas.hpp"
#include "replay.hpp"

namespace qv::game_handler {

using platform::Value;
// The game interface and the replay record live below the handler and the games; the handler's
// callers keep naming them through it.
using game_module::DrawTarget;
using game_module::GameModule;
using game_module::Score;
namespace replay = ::qv::replay;

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr double aspect_ratio = 16.0 / 9.0;
inline constexpr int canvas_msaa = 4;

// Loading the module in this thread (once; later calls do nothing): creates the pack folders
// "packs192", "packs20", "packs21" in the save directory, connects the input gate to the
// settings and the input schemes, attaches the settings' change handlers that reach the handler
// and, unless headless, queues a "resize" event with the window's size.
void load();

// The version modules of this thread. The built-in versions are registered on first use; tests
// and later versions add theirs here.
void register_game(int version, std::shared_ptr<GameModule> game);
void unregister_game(int version);
std::shared_ptr<GameModule> current_game();
std::optional<int> current_version();

async::promise init();
void set_volume(std::optional<double> music, std::optional<double> sound);
// Throws Error "Game with version '%s' does not exist or is unsupported." for a version
// without module (the selection stays).
void set_version(int version);
// (Asynchronous functions take their arguments by value: they outlive the caller's.)
async::promise preview_start(std::string pack_id, std::string level_id, Value level_settings, bool is_retry = false,
                             bool resume = false);
async::promise record_start(std::string pack_id, std::string level_id, Value level_settings, bool is_retry = false);
async::promise retry();
async::promise replay_start(const std::string& path);
async::promise replay_start(std::shared_ptr<replay::Replay> replay);
void stop();
bool is_replaying();
void process_event(const std::string& name, const std::vector<Value>& args);

void set_game_dimensions(int width, int height);
std::pair<int, int> get_game_dimensions();
std::pair<double, double> get_game_position();
// Fractions of the window's width and height the game area covers.
std::pair<double, double> get_scale();
std::shared_ptr<platform::Canvas> get_canvas();

void save_score();
void update(bool ensure_tickrate);
// frametime: seconds; defaults to the duration of the last frame (set_frame_duration).
// When the target is a canvas that the game canvas would cover exactly (same size and
// multisampling, game position (0, 0), resolution scale 1, as in a render), the game is drawn
// straight into it: the same pixels, and the game canvas is left as it was.
void draw(std::optional<double> frametime = std::nullopt);
void set_frame_duration(double seconds);
bool is_replay_done();
Score get_score(bool compat = false);
double get_timed_score();
// Throws Error "attempted to get compat custom score in non 21 game version".
std::optional<double> get_compat_custom_score();
double get_tickrate();
// Ticks back to back while the game lives; a stop condition that returns true ends the run
// at once and leaves the game running. Once the game is dead (or stopped) it is stopped.
void run_until_death(const std::function<bool()>& stop_condition = {});
const std::vector<data::PackPtr>& get_packs();
bool is_dead();
bool is_running();
// True while the running game is a preview.
bool is_preview();

// The per-tick listener of the game screen (empty: none).
void set_onupdate(std::function<void()> listener);

// What "exit" and "restart" need of the user interface; unset hooks mean no overlay is open.
struct UiHooks {
    std::function<bool()> death_overlay_open;
    // Clicks the death overlay's element, counted from 1 (1 "Retry", 2 "Back").
    std::function<void(int element)> click_death_overlay;
    // The level select's score display.
    std::function<void()> refresh_score;
};
void set_ui_hooks(UiHooks hooks);

// The monotonic clock the tick clock reads (tests install their own).
void set_clock(std::function<double()> now);

}  // namespace qv::game_handler
