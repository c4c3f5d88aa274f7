/*
 * Carries a level attempt from set-up to score: start_attempt loads the pack, resets the state and
 * runs the level's script, update advances the simulation by one tick, draw renders it, and the
 * score and digest functions read it back. The simulation state lives in game_, which is also what
 * the script's functions are installed over, so a script call during a tick or a frame changes the
 * same object. Start has to finish before update does more than poll input and fade the flash,
 * because a tick stops early while running is false. Headless games run the same simulation but
 * have no drawing batches and skip the trail, the particles and the frame.
 */
#include "compat/game21.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "args.hpp"
#include "compat/game21/beat_pulse.hpp"
#include "compat/game21/camera_shake.hpp"
#include "compat/game21/color_transform.hpp"
#include "compat/game21/custom_timelines.hpp"
#include "compat/game21/flash.hpp"
#include "compat/game21/level_update.hpp"
#include "compat/game21/lua_runtime.hpp"
#include "compat/game21/lua_runtime/audio.hpp"
#include "compat/game21/lua_runtime/custom_timelines.hpp"
#include "compat/game21/lua_runtime/custom_walls.hpp"
#include "compat/game21/lua_runtime/level.hpp"
#include "compat/game21/lua_runtime/style.hpp"
#include "compat/game21/lua_runtime/timelines.hpp"
#include "compat/game21/lua_runtime/utility.hpp"
#include "compat/game21/lua_runtime/walls.hpp"
#include "compat/game21/pulse.hpp"
#include "compat/game21/random.hpp"
#include "compat/game21/rotation.hpp"
#include "compat/game21/script_number.hpp"
#include "compat/game21/swap_particles.hpp"
#include "compat/game21/trail_particles.hpp"
#include "compat/music.hpp"
#include "compat/sound.hpp"
#include "config.hpp"
#include "input.hpp"
#include "log.hpp"
#include "platform/timer.hpp"

namespace qv::compat::game21 {

namespace {

// The function-local static is built on the first call, once even with several threads, and later
// calls return the same logger.
const log::Logger& logger() {
    static const log::Logger l(logger_name);
    return l;
}

// Name of the replay data entry that carries the steering direction a retry starts with.
constexpr const char* carried_last_move_key = "game21_last_move";

using log::text_of;

// The 64-bit integer case comes first and passes the seed unconverted, because a double cannot
// hold all integers above 2^53. A missing seed, or one of another type, becomes 0, so the
// generator starts from a defined state in all three cases.
void seed_from(random::Generator& generator, const std::optional<Value>& seed) {
    if (seed && seed->is_uint64()) generator.set_seed(seed->as_uint64());
    else if (seed && seed->is_number()) generator.set_seed(seed->as_number());
    else generator.set_seed(0.0);
}

// The pseudo-3D layers draw the game's batches through the renderer.
class QuadsLayers : public pseudo3d::InstancedBatch {
public:
    // Keeps references, not copies: the batch and the renderer must outlive the adapter, as they
    // do in draw, where adapters last for one frame.
    QuadsLayers(dynamic_quads::Quads& q, Renderer& r) : q_(q), r_(r) {}
    // Turns the flat list of values into one row per instance: rows of two for the format
    // floatvec2, rows of four for any other format.
    void set_instance_attribute_array(std::string_view name, std::string_view format, int location,
                                      std::span<const double> values) override {
        q_.set_instance_attribute_array(std::string(name), std::string(format), location,
                                        split(values, format == "floatvec2" ? 2 : 4));
    }
    void draw_instanced(std::size_t count) override { r_.draw_quads_instanced(q_, count); }
    // Cuts values into rows of n and drops an incomplete last row: 9 values with n = 4 give the
    // rows 0 to 3 and 4 to 7, and the ninth is left out. n must be above zero, or i would not
    // advance.
    static std::vector<std::vector<double>> split(std::span<const double> values, std::size_t n) {
        std::vector<std::vector<double>> out;
        for (std::size_t i = 0; i + n <= values.size(); i += n) out.emplace_back(values.begin() + i, values.begin() + i + n);
        return out;
    }

private:
    dynamic_quads::Quads& q_;
    Renderer& r_;
};

// The same adapter for triangle batches, used for the player; it borrows split so that both kinds
// read the flat values alike.
class TrisLayers : public pseudo3d::InstancedBatch {
public:
    TrisLayers(dynamic_tris::Tris& t, Renderer& r) : t_(t), r_(r) {}
    void set_instance_attribute_array(std::string_view name, std::string_view format, int location,
                                      std::span<const double> values) override {
        t_.set_instance_attribute_array(std::string(name), std::string(format), location,
                                        QuadsLayers::split(values, format == "floatvec2" ? 2 : 4));
    }
    void draw_instanced(std::size_t count) override { r_.draw_tris_instanced(t_, count); }

private:
    dynamic_tris::Tris& t_;
    Renderer& r_;
};

}  // namespace

// What only this module's own thread uses: the host generator and the drawing batches.
struct Game::Host {
    // Separate from game_.generator, so that draws made for the music do not shift the random
    // sequence the simulation depends on.
    random::Generator generator;
    // These four stay null in a headless game; draw returns before it dereferences them.
    std::unique_ptr<dynamic_quads::Quads> wall_quads, pivot_quads;
    std::unique_ptr<dynamic_tris::Tris> player_tris, cap_tris;
    // Becomes true once an image has initialised both particle systems and is not set back here,
    // so it also holds for retries.
    bool particles_ready = false;
};

// options_ has to be initialised before runtime_ reads it, and runtime_ before game_ dereferences
// it. Members are initialised in the order the class declares them, not in the order of this list,
// so reordering the declarations would break this.
Game::Game(Options options)
    : options_(std::move(options)),
      runtime_(options_.runtime ? options_.runtime : lua_runtime::thread_runtime()),
      game_(*runtime_),
      host_(std::make_unique<Host>()) {
    if (!options_.headless) {
        host_->wall_quads = std::make_unique<dynamic_quads::Quads>();
        host_->pivot_quads = std::make_unique<dynamic_quads::Quads>();
        host_->player_tris = std::make_unique<dynamic_tris::Tris>();
        host_->cap_tris = std::make_unique<dynamic_tris::Tris>();
    }
}

// Defined here because Host is a complete type only in this source file, and destroying the owned
// Host needs the complete type.
Game::~Game() = default;

// The error sound is registered for headless games too, since it precedes the early return; assets
// and the sound system are loaded for drawn games only, assets first.
async::promise Game::init() {
    lua_runtime::set_error_sound(game_.lua, [](const std::string& name) { sound::play_game(name); });
    if (options_.headless) co_return async::Results{};
    if (options_.load_assets) co_await options_.load_assets();
    co_await sound::init_async();
    co_return async::Results{};
}

// Passes on to a coroutine that takes its strings by value: it can be suspended while the pack
// loads, and references to the caller's strings might be dangling by the time it resumes.
async::promise Game::start(const std::string& pack_id, const std::string& level_id, Value level_settings) {
    return start_attempt(pack_id, level_id, std::move(level_settings));
}

// Sets up an attempt, the first or a retry according to first_play, which this function reads but
// does not change. An unknown pack, level or music id throws before running is set, while an
// unknown style is only logged and replaced by a default record.
async::promise Game::start_attempt(std::string pack_id, std::string level_id, Value level_settings) {
    auto& g = game_;
    auto& ls = g.level_status;
    auto& st = g.status;
    g.attempt_ended = false;
    attempt_ended = false;
    // A retry's `onPreUnload` belongs to the previous attempt's script. In an attempt that is
    // recorded or replayed it runs before anything of the new attempt is set up, so nothing it
    // does can reach the new attempt's simulation (the verifying thread may have played another
    // level before, or none).
    const bool recorded = qv::input::is_recording() || qv::input::is_replaying();
    if (!first_play && recorded) lua_runtime::run_fn_if_exists(g.lua, "onPreUnload");

    // The drawing size, and the level settings with their default difficulty.
    if (!options_.headless && options_.game_dimensions) {
        auto [w, h] = options_.game_dimensions();
        g.width = w;
        g.height = h;
    }
    // Anything that is not a table is replaced by an empty one, so the default can be stored in it
    // below.
    if (!level_settings.is_table()) level_settings = Value::table();
    // Only a nil difficulty gets the default 1. A value that cannot be converted to a number
    // becomes NaN instead, not 1.
    if (level_settings.get("difficulty_mult").is_nil()) level_settings.set("difficulty_mult", Value(1.0));
    const double difficulty_mult =
        script_number::to_number(level_settings.get("difficulty_mult")).value_or(std::nan(""));
    // The host generator's seed (drawn through the input gate, so a replay gets the recorded one)
    // and its first draw; the music draws from it.
    const double seed = std::floor(platform::timer::now() * 1000000000.0);
    // An attempt takes two seeds through the input gate in a fixed order, first the host's and
    // later the simulation's. Swapping the two calls would give each generator the seed recorded
    // for the other.
    seed_from(host_->generator, qv::input::next_seed(Value(seed)));
    host_->generator.next();
    // The callback holds a plain pointer into host_, so it may be called only while this game
    // exists. The bounds go through double because get_int works on doubles, and the result is cut
    // back to an integer.
    music::set_host_random([gen = &host_->generator](std::int64_t lo, std::int64_t hi) {
        return static_cast<std::int64_t>(gen->get_int(static_cast<double>(lo), static_cast<double>(hi)));
    });
    // The pack and the level.
    async::Values loaded = co_await full_pack::request(pack_id);
    // Stays null when the request yields nothing or something other than a handle, so both cases
    // end in the same error below.
    std::shared_ptr<const full_pack::FullPack> pack;
    if (!loaded.empty() && loaded[0].is_handle()) pack = loaded[0].handle_as<full_pack::FullPack>();
    if (!pack) throw std::runtime_error("pack with id '" + pack_id + "' does not exist.");
    g.pack_data = pack;
    g.sound_pack = full_pack::sound_pack(pack);
    auto level = pack->levels.find(level_id);
    if (level == pack->levels.end()) throw std::runtime_error("Error: level with id '" + level_id + "' not found");
    g.level_data = level->second;
    // The level status and the settings of the attempt.
    ls.reset(config::get_bool("sync_music_to_dm"));
    // Read once here, before the script runs, and then used for the ticks of the attempt, unlike
    // the frame settings, which draw reads again for each frame.
    g.settings.read();
    // The level's style.
    const std::string style_id = text_of(g.level_data.get("style_id"));
    style::Record style_record;
    if (auto s = pack->styles.find(style_id); s != pack->styles.end()) style_record = s->second;
    else logger()("Warn: style with id '" + style_id + "' not found");
    g.style.select(style_record);
    g.style.compute_colors();
    // The status, the shader bindings and the music of the previous attempt go.
    g.difficulty_mult = difficulty_mult;
    st.reset_all_data();
    g.fragment_shaders = {};
    music::stop();
    // The level's music, at the attempt's pitch.
    const std::string music_id = text_of(g.level_data.get("music_id"));
    auto music_record = pack->music.find(music_id);
    if (music_record == pack->music.end()) throw std::runtime_error("Music with id '" + music_id + "' doesn't exist!");
    // Must be set before the next call: refresh_music_pitch returns nothing until it is true, and
    // the first attempt's music would then start without the level's pitch.
    started_once_ = true;
    const auto pitch = refresh_music_pitch();
    music::play(music_record->second, Value(!first_play), std::nullopt, pitch ? Value(*pitch) : Value());
    // Comes after reset_all_data, so the offset is added to the fresh delay. A segment without an
    // offset adds 0, and without a segment the delay stays as it is.
    if (auto segment = music::segment()) st.beat_pulse_delay += segment->beat_pulse_delay_offset.value_or(0);
    // The simulation generator's seed, the second one drawn through the input gate.
    seed_from(g.generator, qv::input::next_seed(Value(seed)));
    // Empty timelines and walls, the player placed afresh, no flash and no rotation.
    g.main_timeline.clear();
    g.event_timeline.clear();
    g.message_timeline.clear();
    g.custom_timelines.reset();
    g.walls.reset();
    g.custom_walls.cw_clear();
    g.player.reset(g.get_swap_cooldown(), config::get_number("player_size"), config::get_number("player_speed"),
                   config::get_number("player_focus_speed"));
    flash::init(g.flash_color);
    g.current_rotation = 0;
    g.must_change_sides = false;
    // The steering direction a retry carries over from the previous attempt decides how both
    // steering keys held at once steer: the replay keeps it, and a replay without it starts as
    // a thread's first attempt does.
    if (auto replay = qv::input::get_replay(); replay && replay->data.is_table()) {
        // A direction of 0 is not stored; the replay branch reads a missing entry as 0, so
        // recording and replay still start alike.
        if (qv::input::is_recording() && g.last_move != 0) {
            replay->data.set(carried_last_move_key, Value(g.last_move));
        } else if (qv::input::is_replaying()) {
            const Value& carried = replay->data.get(carried_last_move_key);
            g.last_move = carried.is_number() ? carried.as_number() : 0;
        }
    }
    // Outside recording and replay the old script's handler runs only here, after the state was
    // reset but before the new environment is built. What it changes in game_ can therefore still
    // reach the new attempt.
    if (!first_play && !recorded) lua_runtime::run_fn_if_exists(g.lua, "onPreUnload");
    // The level's script in a fresh environment.
    lua_runtime::set_running_pack(g.lua, full_pack::running_pack(pack));
    // The game's functions have to be in place before the script file runs, because its top-level
    // code may already call them. The handlers called further down exist only once that file has
    // run.
    install_families();
    lua_runtime::run_lua_file(g.lua, pack->folder + text_of(g.level_data.get("lua_file")));
    if (first_play) {
        sound::play_game("select.ogg");
    } else {
        // On a retry this calls the onUnload of the script just loaded, since the environment was
        // already replaced, whereas onPreUnload above came from the previous one.
        lua_runtime::run_fn_if_exists(g.lua, "onUnload");
        sound::play_game("restart.ogg");
    }
    // The script's set-up, then the sides and pulses it chose.
    lua_runtime::run_fn_if_exists(g.lua, "onInit");
    g.set_sides(ls.sides);
    pulse::init(st, ls);
    beat_pulse::init(st, ls);
    // The level starts.
    st.start();
    // Cleared between the two handlers: a message set in onInit is dropped, while one set in
    // onLoad stays.
    g.message_text.clear();
    sound::play_game("go.ogg");
    lua_runtime::run_fn_if_exists(g.lua, "onLoad");
    // The particles (drawn runs only).
    if (!options_.headless && options_.particle_image) {
        // Without an image the particle systems are left alone and update_particles does nothing;
        // the next start asks for the image again.
        if (auto image = options_.particle_image()) {
            g.swap_particles.init(*image);
            g.trail_particles.init(*image, config::get_number("player_trail_alpha"),
                                   config::get_number("player_trail_decay"));
            host_->particles_ready = true;
        }
    }
    input_.init(g);
    running = true;
    // Code run during the start may already have ended the attempt; this reports it now rather
    // than after the next tick.
    hand_over_attempt_end();
    co_return async::Results{};
}

// Collects one installer for each family of script functions; the installing happens when init_env
// calls them, not in the assignments. Audio, timelines and utility also get this Game, the other
// plain installers only game_.
void Game::install_families() {
    auto& g = game_;
    lua_runtime::Installers families;
    families.level = [&g] { lua_runtime::level::install(g); };
    families.style = [&g] { lua_runtime::style::install(g); };
    families.audio = [this, &g] { lua_runtime::audio::install(*this, g); };
    families.timelines = [this, &g] { lua_runtime::timelines::install(*this, g); };
    families.utility = [this, &g] { lua_runtime::utility::install(*this, g); };
    families.walls = [&g] { lua_runtime::walls::install(g); };
    families.custom_timelines = [&g] { lua_runtime::custom_timelines::install(g); };
    families.custom_walls = [&g] { lua_runtime::custom_walls::install(g); };
    families.shaders = [this, &g] {
        lua_runtime::shaders::Setup setup;
        setup.headless = options_.headless;
        // Points at the array that set_render_stage reads, which is how a shader the script binds
        // to a stage reaches the drawing.
        setup.bindings = &g.fragment_shaders;
        setup.is_hot_reloading = options_.is_hot_reloading;
        lua_runtime::shaders::use(lua_runtime::state(g.lua), g.shaders, setup);
    };
    lua_runtime::init_env(g.lua, families);
}

namespace {

// Adds the seconds from its making to its end to `sum`, when `on`.
class StageClock {
public:
    // When switched off, sum_ is null and the clock is never read. The time is added in the
    // destructor, so a scope left by an early return is counted as well. The tick's clock encloses
    // the stage clocks, so total already contains their times.
    StageClock(bool on, double& sum) : sum_(on ? &sum : nullptr) {
        if (sum_) start_ = std::chrono::steady_clock::now();
    }
    ~StageClock() {
        if (sum_) *sum_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    // A copy would add the same span to the sum a second time when it is destroyed.
    StageClock(const StageClock&) = delete;
    StageClock& operator=(const StageClock&) = delete;

private:
    double* sum_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace

// The tick has several early returns; handing over the end of the attempt out here makes sure it
// happens after each of them.
void Game::update(double dt) {
    tick(dt);
    hand_over_attempt_end();
}

// Moves the flag from the simulation to this object, so one end is taken over once. The flag here
// then stays set until the next start_attempt clears it, as far as this code goes.
void Game::hand_over_attempt_end() {
    if (!game_.attempt_ended) return;
    game_.attempt_ended = false;
    attempt_ended = true;
}

// Every step of a tick in the order the rules give; none may move, merge or be skipped.
void Game::tick(double dt) {
    StageClock tick_clock(stage_times.on, stage_times.total);
    auto& g = game_;
    auto& st = g.status;
    auto& ls = g.level_status;
    qv::input::update();
    // Time in sixtieths of a second: a dt of 1/240 s gives 0.25.
    const double frametime = dt * 60;
    // Runs before the check of running, so a flash goes on fading after stop.
    flash::update(g.flash_color, st, frametime);
    if (!running) return;
    {
        StageClock clock(stage_times.on, stage_times.style);
        g.style.compute_colors();
    }
    input_.update(g, frametime);
    if (!st.has_died) {
        step_alive(frametime);
    } else {
        // The rotation winds down after death.
        ls.rotation_speed *= 0.99;
    }
    pseudo3d_.update(st, g.style.fields, frametime);
    if (g.settings.rotation) rotation::update(g.current_rotation, st, ls, frametime);
    // Receives the simulation's generator, so any draw it makes counts in the random sequence.
    // That is why headless ticks run it too, and why it keeps its place before advance_generator.
    camera_shake::update(g.death_shake, st, g.generator, frametime);
    // Tested a second time because step_alive may have ended in a death; in that tick the
    // generator is then no longer advanced.
    if (!st.has_died) advance_generator();
    // The trail colour and the particles are only seen, so headless runs skip them.
    if (options_.headless) return;
    update_trail_color();
    update_particles(frametime);
}

// The part of a tick that stops with death. The script-driven level and timelines come first, then
// the pulses, then the player and the walls placed with the resulting radius, and collisions last,
// so they see the positions of this tick.
void Game::step_alive(double frametime) {
    auto& g = game_;
    auto& st = g.status;
    auto& ls = g.level_status;
    level_update::update(g, frametime);
    g.custom_timelines.update(st.get_current_tp());
    // The exponent softens the difficulty: a multiplier of 2 speeds the pulses up by about 1.087.
    // refresh_music_pitch uses the same power, so synced music and pulses change together.
    const double sync = std::pow(g.difficulty_mult, 0.12);
    beat_pulse::update(st, ls, frametime, sync, g.settings.beatpulse);
    pulse::update(st, ls, frametime, sync);
    if (!g.settings.black_and_white) {
        StageClock clock(stage_times.on, stage_times.style);
        g.style.update(frametime, std::pow(g.difficulty_mult, 0.8));
    }
    // Comes after the pulse updates, so player, walls and collision all work with the same radius
    // in this tick.
    g.player.update_position(st.radius);
    {
        StageClock clock(stage_times.on, stage_times.walls);
        g.walls.update(ls, frametime, st.radius);
    }
    // A preview moves the walls but has no collisions, and so no deaths from them.
    if (preview_mode) return;
    collide(frametime);
    // Must follow collide: it stores the present corners as the old ones for the next tick. Done
    // earlier, old and present corners would be equal and a wall's movement would be lost to the
    // collision.
    g.custom_walls.update_old_vertices();
}

void Game::collide(double frametime) {
    auto& g = game_;
    auto& st = g.status;
    bool dead = false;
    {
        StageClock clock(stage_times.on, stage_times.collision);
        dead = g.walls.handle_collision(input_.move, frametime, g.player, st.radius);
        // Custom walls are tested only if the ordinary walls did not kill. Both tests get the
        // player itself and may change it, so their order is part of the result.
        if (!dead) dead = g.custom_walls.handle_collision(input_.move, st.radius, g.player, frametime);
    }
    if (!dead) return;
    // With invincibility or tutorial mode the kill is marked as not fatal, yet both calls below
    // are still made.
    const bool fatal = !(g.settings.invincible || g.level_status.tutorial_mode.truthy());
    g.player.kill(fatal);
    g.death(false);
}

// The generator skips as many draws as the tick's effect values say, as the rules do.
void Game::advance_generator() {
    auto& g = game_;
    const auto& st = g.status;
    // The number of skipped draws depends on these values, so a small difference in one changes
    // the random numbers that follow. abs keeps the amount from going negative: a rotation speed
    // of -0.5 passes 0.5. One call with the sum could treat the fractions differently, so the five
    // stay separate.
    g.generator.advance(std::abs(st.pulse));
    g.generator.advance(std::abs(st.pulse3D));
    g.generator.advance(std::abs(st.fast_spin));
    g.generator.advance(std::abs(st.flash_effect));
    g.generator.advance(std::abs(g.level_status.rotation_speed));
}

// Writes straight into game_.current_trail_color through a reference. Black and white mode wins
// over the swap colour, and the player's plain colour is the last choice.
void Game::update_trail_color() {
    auto& g = game_;
    auto& trail = g.current_trail_color;
    trail = g.style.get_player_color();
    if (g.settings.black_and_white) {
        trail[0] = trail[1] = trail[2] = 255;
    } else if (config::get_bool("player_trail_has_swap_color")) {
        g.player.get_color_adjusted_for_swap(trail);
    } else {
        g.player.get_color(trail);
    }
    // Set last, so the configured alpha replaces whatever the colour source left there.
    trail[3] = config::get_number("player_trail_alpha");
}

// Both systems take the trail colour, so update_trail_color has to run before this in the same
// tick. The trail also needs the level's own consent in show_player_trail, the swap particles only
// the setting.
void Game::update_particles(double frametime) {
    auto& g = game_;
    if (!host_->particles_ready) return;
    if (config::get_bool("show_player_trail") && g.status.show_player_trail.truthy())
        g.trail_particles.update(frametime, g.current_trail_color, g.player, g.status.radius,
                                 config::get_number("player_trail_scale"));
    if (config::get_bool("show_swap_particles")) g.swap_particles.update(frametime, g.current_trail_color);
}

// Picks the shader for what is drawn next: the one the script bound to the stage, else the layer
// shader if the caller asks for it, else none. The index must lie within fragment_shaders.
void Game::set_render_stage(int stage, bool fallback_layer_shader, bool instanced, double frametime) {
    Renderer& r = *options_.renderer;
    const auto& shader = game_.fragment_shaders[static_cast<std::size_t>(stage)];
    if (frame_.shaders && shader) {
        // The handler runs only for stages with a bound shader, and before that shader is set. It
        // gets the time in sixtieths of a second: a frame of 1/60 s arrives as 1.
        lua_runtime::run_fn_if_exists(game_.lua, "onRenderStage", {Value(stage), Value(frametime * 60)});
        using lua_runtime::shaders::Variant;
        // Instancing takes precedence over the text variant, which is used for stage 8 alone.
        r.set_shader(shader.get(), instanced ? Variant::instance_shader : stage == 8 ? Variant::text_shader
                                                                                     : Variant::shader);
    } else if (fallback_layer_shader) {
        r.set_layer_shader();
    } else {
        r.set_shader(nullptr, lua_runtime::shaders::Variant::shader);
    }
}

// Reads all the settings at once, so a change made while a frame is being drawn, by a script for
// instance, cannot give one frame two different values.
void Game::FrameSettings::read() {
    background = config::get_bool("background");
    shaders = config::get_bool("shaders");
    pulse = config::get_bool("pulse");
    flash = config::get_bool("flash");
    show_player_trail = config::get_bool("show_player_trail");
    show_swap_particles = config::get_bool("show_swap_particles");
    swap_blinking_effect = config::get_bool("swap_blinking_effect");
    background_preview_has_text = config::get_bool("background_preview_has_text");
    player_tilt_intensity = config::get_number("player_tilt_intensity");
    pseudo3d.enabled = config::get_bool("3D_enabled");
    // Copies the value read above, so pulse has to be read first.
    pseudo3d.pulse = pulse;
    pseudo3d.multiplier = config::get_number("3D_multiplier");
}

void Game::draw(DrawTarget& target, double frametime) {
    // Also protects the batches below, which a headless game does not have.
    if (options_.headless || !options_.renderer) return;
    Renderer& r = *options_.renderer;
    auto& g = game_;
    auto& st = g.status;
    auto& ls = g.level_status;
    style::Style& style = g.style;
    const bool bw = g.settings.black_and_white;
    frame_.read();
    const FrameSettings& fs = frame_;
    // The zoom of the target's size and the pulse.
    auto [w, h] = target.dimensions();
    g.width = w;
    g.height = h;
    // Equals the smaller of width / 1024 and height / 768, so an area of 1024 by 768 units fits:
    // at 1920 by 1080 the ratios are 1.875 and 1.406, and the factor is 1.406.
    const double zoom_factor = 1 / std::max(1024 / g.width, 768 / g.height);
    const double zoom = pulse::get_zoom(st, ls, zoom_factor, fs.pulse);
    // The game's transform: zoom, shake, the pseudo-3D skew, the rotation.
    r.scale(zoom, zoom);
    auto shake = camera_shake::apply(g.death_shake, st, ls);
    r.translate(shake[0], shake[1]);
    if (auto sy = pseudo3d_.apply_skew(st, style.fields, fs.pseudo3d, g.current_rotation)) r.scale(1, *sy);
    r.rotate(rotation::apply(g.current_rotation) * player::deg_to_rad);
    lua_runtime::shaders::check(lua_runtime::state(g.lua), g.shaders);
    // The background.
    if (fs.background) {
        set_render_stage(0, false, false, frametime);
        style.draw_background(ls.sides, ls.darken_uneven_background_chunk.truthy(), bw);
        r.draw_background(style.background());
    }
    // The batches of walls, pivot, player and caps.
    auto& walls = *host_->wall_quads;
    auto& pivot = *host_->pivot_quads;
    auto& player = *host_->player_tris;
    auto& caps = *host_->cap_tris;
    // The batches are kept from frame to frame and must be emptied before they are filled.
    // Ordinary and custom walls go into the same batch and so share a render stage.
    walls.clear();
    g.walls.draw(style, walls, bw);
    g.custom_walls.draw(walls);
    pivot.clear();
    player.clear();
    caps.clear();
    // A preview shows pivot and caps but leaves the player's batch empty. Before the status has
    // started, outside a preview, all three stay empty.
    if (preview_mode) {
        g.player.draw_pivot(style, ls.sides, pivot, caps, bw);
    } else if (st.started) {
        g.player.draw(style, ls.sides, pivot, player, caps, fs.player_tilt_intensity, fs.swap_blinking_effect, bw);
    }
    // The pseudo-3D layers.
    r.set_color(1, 1, 1, 1);
    // The layers reuse the batches just filled and are drawn before them, so the real shapes cover
    // their own copies.
    QuadsLayers wall_layers(walls, r), pivot_layers(pivot, r);
    TrisLayers player_layers(player, r);
    pseudo3d_.draw(
        style, fs.pseudo3d, bw,
        [this, frametime](int stage, bool instanced) { set_render_stage(stage, true, instanced, frametime); },
        &wall_layers, &pivot_layers, &player_layers);
    // The particles.
    if (!preview_mode) {
        // The particles lie over the pseudo-3D layers and under the walls. The shader is reset
        // first because the layers may have left theirs set.
        if (fs.show_player_trail && st.show_player_trail.truthy()) {
            r.set_shader(nullptr, lua_runtime::shaders::Variant::shader);
            r.draw_particles(g.trail_particles.system(), true);
        }
        if (fs.show_swap_particles) {
            r.set_shader(nullptr, lua_runtime::shaders::Variant::shader);
            r.draw_particles(g.swap_particles.system(), false);
        }
    }
    // The batches themselves, each under its render stage.
    set_render_stage(4, false, false, frametime);
    // Drawing order decides what covers what: caps over walls, the pivot over the caps and the
    // player on top.
    r.draw_quads(walls);
    set_render_stage(5, false, false, frametime);
    r.draw_tris(caps);
    set_render_stage(6, false, false, frametime);
    r.draw_quads(pivot);
    set_render_stage(7, false, false, frametime);
    r.draw_tris(player);
    // The message, unrotated, with a fresh shake.
    r.origin();
    // Uses zoom_factor without the pulse, so the message does not grow and shrink with the walls.
    r.scale(zoom_factor, zoom_factor);
    shake = camera_shake::apply(g.death_shake, st, ls);
    r.translate(shake[0], shake[1]);
    set_render_stage(8, false, false, frametime);
    if (!g.message_text.empty() && (!preview_mode || fs.background_preview_has_text)) {
        auto c = style.get_text_color();
        if (bw) c[0] = c[1] = c[2] = 255;
        auto dc = color_transform::color_transform(c[0], c[1], c[2], c[3]);
        r.set_color(dc[0], dc[1], dc[2], dc[3]);
        // Dividing by the zoom turns pixels into message units. At 1920 by 1080 the area is about
        // 1365 by 768 units, so the text is centred on 683 and starts about 140 from the top.
        r.print(g.message_text, g.width / zoom_factor / 2 - r.text_width(g.message_text) / 2,
                g.height / zoom_factor / 5.5);
    }
    // The flash over everything.
    r.set_shader(nullptr, lua_runtime::shaders::Variant::shader);
    r.origin();
    r.scale(zoom_factor, zoom_factor);
    // The transform was reset just before, so the rectangle covers the screen without the shake.
    // No rectangle comes back when there is nothing to show.
    if (auto rect = flash::draw(g.flash_color, fs.flash, zoom_factor, g.width, g.height)) {
        r.set_color(rect->color[0], rect->color[1], rect->color[2], rect->color[3]);
        r.fill_rectangle(rect->x, rect->y, rect->width, rect->height);
    }
}

// Leaves the simulation state alone, so score, digest and drawing still work after it.
void Game::stop() {
    running = false;
    music::stop();
}

// The second field of the result tells whether the script's score is in force. It stays true when
// compat asks for the time in place of a custom score of 0, so callers cannot take it to mean that
// the number came from the script.
Score Game::get_score(bool compat) {
    const auto& ls = game_.level_status;
    if (ls.score_overwritten) {
        // score_overwrite names a script global that is looked up at the time of the call; a value
        // that is not a number counts as 0.
        const double custom = script_number::to_number(game_.script_global(ls.score_overwrite)).value_or(0);
        if (compat && custom == 0) return {game_.status.get_time_seconds(), true};
        return {custom, true};
    }
    return {game_.status.get_time_seconds(), false};
}

// Takes the total accumulated frame time, whatever the script's score is.
std::optional<double> Game::get_timed_score() { return game_.status.get_total_accumulated_frametime_in_seconds(); }

bool Game::is_dead() { return game_.status.has_died; }

// Reads the custom score kept in the status, not the script global that get_score looks up, and
// returns nothing if it is no number.
std::optional<double> Game::get_compat_custom_score() {
    return script_number::to_number(game_.status.get_custom_score());
}

// Multiplies the level's pitch by the player's speed setting and, when synced, by difficulty to
// the power 0.12: with 1, 1 and a difficulty of 2 the pitch is about 1.087. It sets the pitch at
// once and also returns it, so start_attempt can pass it to music::play. Before the first start,
// or without a level pitch, it changes nothing.
std::optional<double> Game::refresh_music_pitch() {
    const auto& ls = game_.level_status;
    if (!started_once_ || !ls.music_pitch.truthy()) return std::nullopt;
    const double base = script_number::to_number(ls.music_pitch).value_or(std::nan(""));
    double pitch = base * config::get_number("music_speed_mult") *
                   (ls.sync_music_to_dm.truthy() ? std::pow(game_.difficulty_mult, 0.12) : 1.0);
    // NaN needs its own test, since the comparison with 0 below is false for it. Zero and negative
    // pitches become 0.001, so the pitch handed on is above zero.
    if (std::isnan(pitch)) pitch = 1;
    if (pitch <= 0) pitch = 0.001;
    music::set_pitch(Value(pitch));
    return pitch;
}

namespace {

// FNV-1a over the bytes of doubles.
class Hasher {
public:
    // Mixes the exact bits, lowest byte first, so the slightest difference counts; even 0.0 and
    // -0.0 give different hashes. Shifting the value makes the order independent of the machine's
    // byte order.
    void operator()(double x) {
        const auto v = std::bit_cast<std::uint64_t>(x);
        for (int i = 0; i < 8; ++i) {
            h_ ^= (v >> (8 * i)) & 0xff;
            h_ *= 1099511628211ull;
        }
    }
    // The type goes in first, so the number 1 and the boolean true differ although both then add
    // 1.0. Types without a branch here, such as tables, contribute their type alone.
    void operator()(const Value& v) {
        (*this)(static_cast<double>(v.type()));
        if (v.is_number()) (*this)(v.as_number());
        else if (v.is_uint64()) (*this)(static_cast<double>(v.as_uint64()));
        else if (v.is_bool()) (*this)(v.as_bool() ? 1.0 : 0.0);
        else if (v.is_string()) {
            for (unsigned char c : v.as_string()) (*this)(static_cast<double>(c));
        }
    }
    std::uint64_t value() const { return h_; }

private:
    std::uint64_t h_ = 1469598103934665603ull;
};

}  // namespace

// Folds the main simulation values into one number for comparing two runs. The order of mixing is
// part of the result, so digests compare only between builds that mix the same values in the same
// order.
std::uint64_t Game::digest() {
    Hasher mix;
    auto& g = game_;
    const auto& st = g.status;
    for (double x : {st.pulse, st.pulse_direction, st.pulse_delay, st.beat_pulse, st.beat_pulse_delay, st.pulse3D,
                     st.flash_effect, st.radius, st.fast_spin, st.camera_shake, st.get_total_accumulated_frametime(),
                     st.get_played_accumulated_frametime(), g.level_status.rotation_speed, g.level_status.speed_mult,
                     g.level_status.sides, g.current_rotation, g.player.get_player_angle(),
                     g.player.get_position().x, g.player.get_position().y, static_cast<double>(st.has_died)})
        mix(x);
    // Keeps the upper 53 bits of the state, as many as a double holds exactly; a difference in the
    // lowest 11 bits does not show here.
    mix(static_cast<double>(g.generator.state() >> 11));
    for (const auto& w : g.walls.iter()) {
        for (double v : w.vertices) mix(v);
    }
    g.custom_walls.iter([&](std::uint32_t, const custom_walls::CustomWall& w) {
        for (double v : w.vertices) mix(v);
    });
    return mix.value();
}

// Covers more than digest and gives one hash per part of the state, so two runs that differ can be
// narrowed down to the part where they do.
std::vector<Game::DigestField> Game::digest_fields() {
    auto& g = game_;
    const auto& st = g.status;
    const auto& ls = g.level_status;
    std::vector<DigestField> out;
    // Starts a new hasher for each field, so a difference in one does not spill into those after
    // it.
    auto field = [&out](const char* name, const auto& fill) {
        Hasher h;
        fill(h);
        out.push_back({name, h.value()});
    };
    field("status", [&](Hasher& h) {
        for (double x : {st.pulse, st.pulse_direction, st.pulse_delay, st.beat_pulse, st.beat_pulse_delay,
                         st.pulse3D, st.pulse3D_direction, st.flash_effect, st.radius, st.fast_spin, st.camera_shake,
                         st.get_total_accumulated_frametime(), st.get_played_accumulated_frametime(),
                         st.get_increment_time_seconds(), static_cast<double>(st.is_time_paused()),
                         static_cast<double>(st.has_died), static_cast<double>(st.started)})
            h(x);
        h(st.get_custom_score());
        h(st.show_player_trail);
    });
    field("level status", [&](Hasher& h) {
        for (double x : {ls.speed_mult, ls.player_speed_mult, ls.speed_inc, ls.speed_max, ls.rotation_speed,
                         ls.rotation_speed_inc, ls.rotation_speed_max, ls.delay_mult, ls.delay_inc, ls.delay_min,
                         ls.delay_max, ls.fast_spin, ls.inc_time, ls.pulse_min, ls.pulse_max, ls.pulse_speed,
                         ls.pulse_speed_r, ls.pulse_delay_max, ls.pulse_initial_delay, ls.swap_cooldown_mult,
                         ls.beat_pulse_initial_delay, ls.beat_pulse_max, ls.beat_pulse_delay_max,
                         ls.beat_pulse_speed_mult, ls.radius_min, ls.wall_skew_left, ls.wall_skew_right,
                         ls.wall_angle_left, ls.wall_angle_right, ls.wall_spawn_distance, ls.camera_shake, ls.sides,
                         ls.sides_max, ls.sides_min, ls.current_increments, static_cast<double>(ls.score_overwritten)})
            h(x);
        // These are script values of any type, hashed with their type, so a switch from true to 1
        // shows up even though both count as on.
        for (const Value* v : {&ls.swap_enabled, &ls.tutorial_mode, &ls.inc_enabled, &ls.rnd_side_changes_enabled,
                               &ls.manual_pulse_control, &ls.manual_beat_pulse_control})
            h(*v);
    });
    field("game", [&](Hasher& h) {
        // Not `player_now_ready_to_swap`: carried from the thread's previous attempt, it only
        // gates a sound and the swap particles.
        for (double x : {g.current_rotation, g.difficulty_mult, g.last_move, static_cast<double>(g.must_change_sides)})
            h(x);
        for (double x : g.flash_color) h(x);
    });
    field("player", [&](Hasher& h) {
        const auto& p = g.player;
        for (double x : {p.get_player_angle(), p.get_position().x, p.get_position().y, p.last_angle(),
                         p.last_position().x, p.last_position().y, p.pre_push_position().x, p.pre_push_position().y,
                         p.hue(), p.size(), p.radius(), p.tilt(), p.current_speed(), p.max_safe_distance(),
                         static_cast<double>(p.forced_move()), static_cast<double>(p.is_dead()),
                         static_cast<double>(p.get_just_swapped()), static_cast<double>(p.is_ready_to_swap())})
            h(x);
    });
    field("walls", [&](Hasher& h) {
        for (const auto& w : g.walls.iter()) {
            for (double v : w.vertices) h(v);
            for (double x : {w.speed, w.accel, w.min_speed, w.max_speed, w.hue_modifier, w.ping_pong, w.old_speed,
                             static_cast<double>(w.curving)})
                h(x);
        }
    });
    field("custom walls", [&](Hasher& h) {
        // The id is mixed in as well, so equal walls under different ids give different hashes,
        // which digest does not notice.
        g.custom_walls.iter([&](std::uint32_t id, const custom_walls::CustomWall& w) {
            h(static_cast<double>(id));
            for (double v : w.vertices) h(v);
            for (double v : w.old_vertices) h(v);
            for (const Value* v : {&w.collision, &w.deadly, &w.killing_side}) h(*v);
        });
    });
    field("generator", [&](Hasher& h) {
        const auto state = g.generator.state();
        // Two halves of 32 bits each fit a double exactly, so the whole state counts here.
        h(static_cast<double>(state >> 32));
        h(static_cast<double>(state & 0xffffffffu));
        h(g.generator.get_seed());
    });
    field("style", [&](Hasher& h) { g.style.digest_into(h); });
    field("timelines", [&](Hasher& h) {
        for (const auto* t : {&g.main_timeline, &g.event_timeline, &g.message_timeline}) t->digest_into(h);
        g.custom_timelines.each([&h](const timeline::timeline& t) { t.digest_into(h); });
    });
    return out;
}

// Builds the options and the game. The drawing callback fills in what a drawn game needs, such as
// the renderer; without it draw returns at once.
std::shared_ptr<Game> make(const std::function<void(Options&)>& drawing) {
    Options options;
    try {
        options.headless = args::get().headless;
    } catch (const std::exception&) {
        // If the arguments cannot be read, the game falls back to headless, which needs neither a
        // window nor sound.
        options.headless = true;
    }
    if (!options.headless && drawing) drawing(options);
    // Only a default: a pack source set before this call is kept.
    if (!full_pack::has_source()) full_pack::set_source(full_pack::folder_source("packs21/"));
    return std::make_shared<Game>(std::move(options));
}

}  // namespace qv::compat::game21
