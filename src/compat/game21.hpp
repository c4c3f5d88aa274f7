// The 2.1 game module: starts a level of a 2.1 pack (preview, recorded attempt or replay), runs
// one tick of its simulation at 240 ticks a second and draws its frames. A replay re-simulates
// only if every step of a start and a tick runs in the order written in game21.cpp, so nothing
// there may be reordered, merged or skipped. The module owns the attempt's record (`record()`)
// with everything simulated; a tick does no file or database work: a fatal death sets
// `attempt_ended` and the handler calls `death_callback` once `update` returned. Headless
// modules (replay verification) make no batches, particles, fonts or sounds and never draw.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async.hpp"
#include "compat/game21/dynamic_quads.hpp"
#include "compat/game21/dynamic_tris.hpp"
#include "compat/game21/game.hpp"
#include "compat/game21/input.hpp"
#include "compat/game21/lua_runtime/shaders.hpp"
#include "compat/game21/particles.hpp"
#include "compat/game21/pseudo3d.hpp"
#include "compat/game21/style.hpp"
#include "game_module.hpp"
#include "platform/value.hpp"

namespace qv::compat::game21 {

using platform::Value;

inline constexpr const char* logger_name = "compat.game21";

// The drawing operations of a frame: the platform's drawing state implements them; tests record
// them. Transform operations compose on the right; colours are 0..1.
class Renderer {
public:
    virtual ~Renderer() = default;
    virtual void origin() = 0;
    virtual void translate(double x, double y) = 0;
    virtual void scale(double sx, double sy) = 0;
    virtual void rotate(double radians) = 0;
    virtual void set_color(double r, double g, double b, double a) = 0;
    // A level shader's variant, or nothing to clear the shader.
    virtual void set_shader(const lua_runtime::shaders::ScriptShader* shader, lua_runtime::shaders::Variant variant) = 0;
    // The pseudo-3D layers' own shader.
    virtual void set_layer_shader() = 0;
    virtual void draw_background(const std::vector<style::Triangle>& panels) = 0;
    virtual void draw_quads(dynamic_quads::Quads& quads) = 0;
    virtual void draw_tris(dynamic_tris::Tris& tris) = 0;
    virtual void draw_quads_instanced(dynamic_quads::Quads& quads, std::size_t count) = 0;
    virtual void draw_tris_instanced(dynamic_tris::Tris& tris, std::size_t count) = 0;
    // The trail (`trail`) or the swap particles; null before they were made.
    virtual void draw_particles(const particles::Particles* system, bool trail) = 0;
    virtual double text_width(const std::string& text) = 0;
    virtual void print(const std::string& text, double x, double y) = 0;
    virtual void fill_rectangle(double x, double y, double width, double height) = 0;
};

struct Options {
    bool headless = true;
    // The game handler's game size (not used headless).
    std::function<std::pair<int, int>()> game_dimensions;
    // The particle sprite; without it no particles are made.
    std::function<std::optional<particles::Image>()> particle_image;
    // Draws the frames (not used headless).
    std::shared_ptr<Renderer> renderer;
    // The asset system's hot-reload flag.
    std::function<bool()> is_hot_reloading;
    // Requests the drawing's assets (the message font, the particle image); `init` awaits it.
    std::function<async::promise()> load_assets;
    // The script runtime to play with; the thread's when not given.
    std::shared_ptr<lua_runtime::Runtime> runtime;
};

using game_module::DrawTarget;
using game_module::Score;

class Game : public game_module::GameModule {
public:
    explicit Game(Options options = {});
    ~Game() override;
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    async::promise init() override;
    // Asynchronous; writes difficulty_mult 1 into `level_settings` when it is absent.
    async::promise start(const std::string& pack_id, const std::string& level_id, Value level_settings) override;
    // One tick of `dt` seconds.
    void update(double dt) override;
    void draw(DrawTarget& target, double frametime) override;
    void stop() override;
    Score get_score(bool compat = false) override;
    std::optional<double> get_timed_score() override;
    bool is_dead() override;
    std::optional<double> get_compat_custom_score() override;
    std::optional<double> refresh_music_pitch() override;

    game::game& record() { return game_; }
    const game::game& record() const { return game_; }
    bool headless() const { return options_.headless; }
    const input::Input& tick_input() const { return input_; }
    // A digest of the main simulated values after the last tick (status, player, rotation,
    // generator, walls), as earlier builds computed it.
    std::uint64_t digest();
    // Every simulated value after the last tick, hashed part by part in a fixed order (tests
    // compare recordings with their re-simulations tick by tick and name the first part that
    // differs).
    struct DigestField {
        const char* name;
        std::uint64_t hash;
        bool operator==(const DigestField&) const = default;
    };
    std::vector<DigestField> digest_fields();

    // Where the ticks' time goes, summed while `on` (benchmarks; off, it costs a test per stage).
    // Script calls are the runtime's own count (lua_runtime::call_seconds).
    struct StageTimes {
        bool on = false;
        double total = 0, walls = 0, collision = 0, style = 0;
    };
    StageTimes stage_times;

private:
    // The start's steps; takes its arguments by value, since it outlives the caller's.
    async::promise start_attempt(std::string pack_id, std::string level_id, Value level_settings);
    void install_families();
    // The tick's steps.
    void tick(double dt);
    // The level, timelines, pulses, style, player and walls of a tick while alive.
    void step_alive(double frametime);
    // Collision with walls and custom walls; a hit kills.
    void collide(double frametime);
    void advance_generator();
    void update_trail_color();
    void update_particles(double frametime);
    // Tells the handler (`attempt_ended`) of a fatal death of the record, once.
    void hand_over_attempt_end();
    void set_render_stage(int stage, bool fallback_layer_shader, bool instanced, double frametime);

    // The settings a frame draws with, read once at its start.
    struct FrameSettings {
        bool background = true, shaders = true, pulse = true, flash = true;
        bool show_player_trail = true, show_swap_particles = true, swap_blinking_effect = true;
        bool background_preview_has_text = false;
        double player_tilt_intensity = 1;
        pseudo3d::Settings pseudo3d;
        void read();
    };

    Options options_;
    std::shared_ptr<lua_runtime::Runtime> runtime_;
    game::game game_;
    input::Input input_;
    pseudo3d::Pseudo3D pseudo3d_;
    FrameSettings frame_;
    bool started_once_ = false;
    struct Host;
    std::unique_ptr<Host> host_;
};

// A module for the calling thread, headless when the parsed command line says so. Unless the
// thread has a pack source, packs come from the asset system, or where the thread has none,
// straight from the folder "packs21/" of the file system. `drawing`, unless headless, fills in
// what draws the frames (renderer, particle image).
std::shared_ptr<Game> make(const std::function<void(Options&)>& drawing = {});

}  // namespace qv::compat::game21
