// The 2.0 game module: starts a level of a 2.0 pack (preview, recorded attempt or replay), runs
// its simulation at 120 ticks a second (each tick 0.5 frames of 1/60 s) and draws its frames.
// A replay re-simulates only if every step of a start and a tick runs in the order written in
// game20.cpp. One module per thread; a headless module (replay verification) makes no drawing
// object and never draws.
//
// - `running` true from the end of a start until stop; `tickrate` 120, never changed.
// - start (pack id, which is the folder name, level id, level options): difficulty_mult
//   defaults to 1 in place; one seed through next_seed; the full pack under "20_" + id; lays
//   "config.json" and persistent_data into the virtual file store; runs the level script.
// - update_save_data: the virtual files without "config.json", when there are any.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "async.hpp"
#include "compat/game20/frame.hpp"
#include "compat/game20/game.hpp"
#include "compat/game20/lua_runtime.hpp"
#include "game_module.hpp"

namespace qv::compat::game20 {

using platform::Value;

inline constexpr const char* logger_name = "compat.game20";

// Draws a frame's description (the platform's GL drawing implements it; tests record it).
class Renderer {
public:
    virtual ~Renderer() = default;
    // Loads what the frames need (the message font); `init` awaits it.
    virtual async::promise load() { return async::resolved(); }
    virtual void draw(const frame::Frame& frame) = 0;
};

// The settings a frame reads, once at its start.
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

    // Every simulated value by name, after the last tick; `digest` hashes them. Re-simulation
    // tests compare them tick by tick.
    std::vector<std::pair<std::string, double>> digest_fields() const;
    std::uint64_t digest() const;

    // Moves the record's `attempt_ended` to the module's, where the handler sees it after
    // `update`; the last step of every tick.
    void hand_over_attempt_end();

    // The frame a draw of that size would make now (no drawing; the death effect's hue is
    // left alone).
    frame::Frame make_frame(int width, int height);

private:
    async::promise start_attempt(std::string pack_id, std::string level_id, Value level_settings);
    void lay_in_files();
    void reset_run();
    void carry_last_move();
    void run_level_script();

    void read_inputs(bool& focus, bool& swap, bool& right, bool& left);
    void steer(bool right, bool left);
    void fade_flash(double ft);
    void step_living(double ft, bool focus, bool swap);
    void advance_timelines(double ft);
    void advance_time(double ft);
    void increment_when_due();
    void change_sides_when_clear();
    void run_main_timeline(double ft);
    void advance_beat_pulse(double ft, double sync);
    void advance_pulse(double ft, double sync);
    void step_dead(double ft);
    void advance_pulse_3D(double ft);
    void rotate(double ft);

    frame::Frame build_frame(int width, int height, bool advance_effects);

    Options options_;
    lua_runtime::Runtime lua_;
    game::game game_;
};

// A module for the calling thread, headless when the parsed command line says so. `drawing`,
// unless headless, fills in what draws the frames.
std::shared_ptr<Game> make(const std::function<void(Options&)>& drawing = {});

}  // namespace qv::compat::game20
