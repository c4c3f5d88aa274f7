// The 1.92 game module: starts a level of a 1.92 pack (preview, recorded attempt or replay),
// runs its tick-exact simulation at the emulated, load-dependent tick rate of the legacy game
// (240 to 960 ticks a second from the wall count and the 3D depth) and draws its frames. A
// replay re-simulates only if every step of a start and a tick runs in the order written in
// game192.cpp. One module per thread; a headless module (replay verification) makes no
// drawing object and never draws.
//
// - `running` true from the end of a start until stop (false while a level change restarts
//   the level inside a tick); `tickrate` 960 at every start, after every tick 60 divided by
//   the emulated frame time; `reset_timings` true at the end of a tick in which the script
//   runtime met its call limit or busy-waited on a key.
// - start (pack folder name, level id, level options): difficulty_mult defaults to 1 in place;
//   one seed through next_seed; the full pack under "192_" + folder; raises "Level with id
//   '<id>' not found", "Style id cannot be 'nil'!" or "Style with id '<id>' does not exist.";
//   lays "config.json" and persistent_data into the virtual file store; runs the level script.
// - update: one tick; a tick blocked by a busy wait on the clock changes nothing at all.
// - update_save_data: the virtual files without "config.json", when there are any.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "async.hpp"
#include "compat/game192/game.hpp"
#include "compat/game192/lua_runtime.hpp"
#include "compat/game20.hpp"
#include "game_module.hpp"

namespace qv::compat::game192 {

using platform::Value;

inline constexpr const char* logger_name = "compat.game192";

// The frames are the 2.0 game's frame descriptions, drawn by the same renderers.
using Renderer = game20::Renderer;

struct FrameSettings {
    double _3D_multiplier = 1;
    bool background = true;
    bool background_preview_has_text = false;
    bool flash = true;

    void read();
};

struct Options {
    bool headless = true;
    std::shared_ptr<Renderer> renderer;
};

using game_module::DrawTarget;
using game_module::Score;

class Game : public game_module::GameModule {
public:
    explicit Game(Options options = {});
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    async::promise init() override;
    async::promise start(const std::string& pack_id, const std::string& level_id, Value level_settings) override;
    void update(double dt) override;
    void draw(DrawTarget& target, double frametime) override;
    void stop() override;
    Score get_score(bool compat = false) override;
    std::optional<double> get_timed_score() override;
    bool is_dead() override;
    void update_save_data() override;

    game::game& record() { return game_; }
    const game::game& record() const { return game_; }
    lua_runtime::Runtime& runtime() { return lua_; }
    bool headless() const { return options_.headless; }

    // Every simulated value by name, after the last tick; `digest` hashes them.
    std::vector<std::pair<std::string, double>> digest_fields() const;
    std::uint64_t digest() const;

    // What a tick left for the handler: the death callback once after a fatal death (and the
    // "menu" event's callback and stop; a preview's stop after the call limit). The last step of
    // every tick.
    void report_attempt_end();

    // The frame a draw of that size would make now (no drawing; the death effect's hue is left
    // alone).
    game20::frame::Frame make_frame(int width, int height);

    // The emulated frame time in frames for `walls` walls at `depth` layers (0.0625 to 0.25).
    static double target_frametime(double walls, double depth);

private:
    void start_now(const game::PackPtr& pack, const std::string& level_id, Value level_settings);
    void lay_in_files();
    void carry_state();

    bool take_frame_time(double dt, double& ft);
    void read_inputs(bool& focus, bool& right, bool& left);
    void steer(bool right, bool left);
    void fade_flash(double ft);
    void step_dead_effects(double ft);
    void step_alive(double ft);
    void advance_time(double ft);
    void increment_when_due();
    void run_main_timeline(double ft);
    void advance_beat_pulse(double ft);
    void advance_pulse(double ft);
    void advance_pulse_3D(double ft);
    void rotate(double ft);
    void restart_in_place();
    void hand_over_timings();
    void update_tickrate();

    game20::frame::Frame build_frame(int width, int height, bool advance_effects);

    Options options_;
    lua_runtime::Runtime lua_;
    game::game game_;
    bool reporting_ = false;
    bool has_run_ = false;  // a previous run's script environment exists
    // What a process carries from run to run, as it stood when the module was made.
    double loaded_blocked_updates_ = 0, loaded_frametime_ = 0.25 / 60;
};

// A module for the calling thread, headless when the parsed command line says so. `drawing`,
// unless headless, fills in what draws the frames.
std::shared_ptr<Game> make(const std::function<void(Options&)>& drawing = {});


}  // namespace qv::compat::game192
