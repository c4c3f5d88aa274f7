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

const log::Logger& logger() {
    static const log::Logger l(logger_name);
    return l;
}

// Name of the replay data entry that carries the steering direction a retry starts with.
constexpr const char* carried_last_move_key = "game21_last_move";

using log::text_of;

void seed_from(random::Generator& generator, const std::optional<Value>& seed) {
    if (seed && seed->is_uint64()) generator.set_seed(seed->as_uint64());
    else if (seed && seed->is_number()) generator.set_seed(seed->as_number());
    else generator.set_seed(0.0);
}

// The pseudo-3D layers draw the game's batches through the renderer.
class QuadsLayers : public pseudo3d::InstancedBatch {
public:
    QuadsLayers(dynamic_quads::Quads& q, Renderer& r) : q_(q), r_(r) {}
    void set_instance_attribute_array(std::string_view name, std::string_view format, int location,
                                      std::span<const double> values) override {
        q_.set_instance_attribute_array(std::string(name), std::string(format), location,
                                        split(values, format == "floatvec2" ? 2 : 4));
    }
    void draw_instanced(std::size_t count) override { r_.draw_quads_instanced(q_, count); }
    static std::vector<std::vector<double>> split(std::span<const double> values, std::size_t n) {
        std::vector<std::vector<double>> out;
        for (std::size_t i = 0; i + n <= values.size(); i += n) out.emplace_back(values.begin() + i, values.begin() + i + n);
        return out;
    }

private:
    dynamic_quads::Quads& q_;
    Renderer& r_;
};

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
    random::Generator generator;
    std::unique_ptr<dynamic_quads::Quads> wall_quads, pivot_quads;
    std::unique_ptr<dynamic_tris::Tris> player_tris, cap_tris;
    bool particles_ready = false;
};

Game::Game(Options options) : options_(std::move(options)), host_(std::make_unique<Host>()) {
    game_.module = this;
    pseudo3d_.init(&game_.current_rotation);
    if (!options_.headless) {
        host_->wall_quads = std::make_unique<dynamic_quads::Quads>();
        host_->pivot_quads = std::make_unique<dynamic_quads::Quads>();
        host_->player_tris = std::make_unique<dynamic_tris::Tris>();
        host_->cap_tris = std::make_unique<dynamic_tris::Tris>();
    }
}

Game::~Game() = default;

async::promise Game::init() {
    pseudo3d_.init(&game_.current_rotation);
    lua_runtime::set_error_sound([](const std::string& name) { sound::play_game(name); });
    if (options_.headless) co_return async::Results{};
    if (options_.load_assets) co_await options_.load_assets();
    co_await async::promise([](async::promise::Settle resolve, async::promise::Settle) {
        try {
            sound::init([resolve] { resolve({}); });
        } catch (const std::exception& e) {
            // A build or thread without the asset system's sounds plays silently.
            logger()("sounds unavailable:", e.what());
            resolve({});
        }
    });
    co_return async::Results{};
}

async::promise Game::start(const std::string& pack_id, const std::string& level_id, Value level_settings) {
    return start_attempt(pack_id, level_id, std::move(level_settings));
}

async::promise Game::start_attempt(std::string pack_id, std::string level_id, Value level_settings) {
    auto& g = game_;
    auto& ls = g.level_status;
    auto& st = g.status;
    // A retry's `onPreUnload` belongs to the previous attempt's script. In an attempt that is
    // recorded or replayed it runs before anything of the new attempt is set up, so nothing it
    // does can reach the new attempt's simulation (the verifying thread may have played another
    // level before, or none).
    const bool recorded = qv::input::is_recording() || qv::input::is_replaying();
    if (!first_play && recorded) lua_runtime::run_fn_if_exists("onPreUnload");

    // 1
    if (!options_.headless && options_.game_dimensions) {
        auto [w, h] = options_.game_dimensions();
        g.width = w;
        g.height = h;
    }
    // 2
    if (!level_settings.is_table()) level_settings = Value::table();
    if (level_settings.get("difficulty_mult").is_nil()) level_settings.set("difficulty_mult", Value(1.0));
    const double difficulty_mult =
        script_number::to_number(level_settings.get("difficulty_mult")).value_or(std::nan(""));
    // 3, 4
    const double seed = std::floor(platform::timer::now() * 1000000000.0);
    seed_from(host_->generator, qv::input::next_seed(Value(seed)));
    host_->generator.next();
    music::set_host_random([gen = &host_->generator](std::int64_t lo, std::int64_t hi) {
        return static_cast<std::int64_t>(gen->get_int(static_cast<double>(lo), static_cast<double>(hi)));
    });
    // 5
    async::Values loaded = co_await full_pack::request(pack_id);
    std::shared_ptr<const full_pack::FullPack> pack;
    if (!loaded.empty() && loaded[0].is_handle()) pack = loaded[0].handle_as<full_pack::FullPack>();
    if (!pack) throw std::runtime_error("pack with id '" + pack_id + "' does not exist.");
    g.pack_data = pack;
    g.sound_pack = full_pack::sound_pack(pack);
    // 6
    auto level = pack->levels.find(level_id);
    if (level == pack->levels.end()) throw std::runtime_error("Error: level with id '" + level_id + "' not found");
    g.level_data = level->second;
    // 7
    ls.reset(config::get_bool("sync_music_to_dm"));
    g.settings.read();
    // 8
    const std::string style_id = text_of(g.level_data.get("style_id"));
    style::Record style_record;
    if (auto s = pack->styles.find(style_id); s != pack->styles.end()) style_record = s->second;
    else logger()("Warn: style with id '" + style_id + "' not found");
    style::Style& style = style::instance();
    style.select(style_record);
    style.compute_colors();
    // 9
    g.difficulty_mult = difficulty_mult;
    st.reset_all_data();
    g.fragment_shaders = {};
    music::stop();
    // 10
    const std::string music_id = text_of(g.level_data.get("music_id"));
    auto music_record = pack->music.find(music_id);
    if (music_record == pack->music.end()) throw std::runtime_error("Music with id '" + music_id + "' doesn't exist!");
    started_once_ = true;
    const auto pitch = refresh_music_pitch();
    music::play(music_record->second, Value(!first_play), std::nullopt, pitch ? Value(*pitch) : Value());
    // 11
    if (auto segment = music::segment()) st.beat_pulse_delay += segment->beat_pulse_delay_offset.value_or(0);
    // 12
    seed_from(random::instance(), qv::input::next_seed(Value(seed)));
    // 13
    g.main_timeline.clear();
    g.event_timeline.clear();
    g.message_timeline.clear();
    custom_timelines::reset();
    g.walls.reset(ls);
    g.custom_walls.cw_clear();
    // 14
    g.player.reset(g.get_swap_cooldown(), config::get_number("player_size"), config::get_number("player_speed"),
                   config::get_number("player_focus_speed"));
    // 15
    flash::init(g.flash_color);
    g.current_rotation = 0;
    g.must_change_sides = false;
    // The steering direction a retry carries over from the previous attempt decides how both
    // steering keys held at once steer: the replay keeps it, and a replay without it starts as
    // a thread's first attempt does.
    if (auto replay = qv::input::get_replay(); replay && replay->data.is_table()) {
        if (qv::input::is_recording() && g.last_move != 0) {
            replay->data.set(carried_last_move_key, Value(g.last_move));
        } else if (qv::input::is_replaying()) {
            const Value& carried = replay->data.get(carried_last_move_key);
            g.last_move = carried.is_number() ? carried.as_number() : 0;
        }
    }
    // 16
    if (!first_play && !recorded) lua_runtime::run_fn_if_exists("onPreUnload");
    // 17
    lua_runtime::set_running_pack(full_pack::running_pack(pack));
    install_families();
    lua_runtime::run_lua_file(pack->folder + text_of(g.level_data.get("lua_file")));
    // 18
    if (first_play) {
        sound::play_game("select.ogg");
    } else {
        lua_runtime::run_fn_if_exists("onUnload");
        sound::play_game("restart.ogg");
    }
    // 19, 20, 21
    lua_runtime::run_fn_if_exists("onInit");
    g.set_sides(ls.sides);
    pulse::init(st, ls);
    beat_pulse::init(st, ls);
    // 22, 23
    st.start();
    g.message_text.clear();
    sound::play_game("go.ogg");
    lua_runtime::run_fn_if_exists("onLoad");
    // 24
    if (!options_.headless && options_.particle_image) {
        if (auto image = options_.particle_image()) {
            swap_particles::instance().init(*image);
            trail_particles::instance().init(*image, config::get_number("player_trail_alpha"),
                                             config::get_number("player_trail_decay"));
            host_->particles_ready = true;
        }
    }
    // 25, 26
    input_.init(g, &swap_particles::instance());
    running = true;
    co_return async::Results{};
}

void Game::install_families() {
    auto& g = game_;
    lua_runtime::Installers families;
    families.level = [&g] { lua_runtime::level::install(g); };
    families.style = [&g] { lua_runtime::style::install(g); };
    families.audio = [&g] { lua_runtime::audio::install(g); };
    families.timelines = [this, &g] { lua_runtime::timelines::install(*this, g); };
    families.utility = [this, &g] { lua_runtime::utility::install(*this, g); };
    families.walls = [&g] { lua_runtime::walls::install(g); };
    families.custom_timelines = [&g] { lua_runtime::custom_timelines::install(g); };
    families.custom_walls = [&g] { lua_runtime::custom_walls::install(g); };
    families.shaders = [this, &g] {
        lua_runtime::shaders::Setup setup;
        setup.headless = options_.headless;
        setup.bindings = &g.fragment_shaders;
        setup.is_hot_reloading = options_.is_hot_reloading;
        lua_runtime::shaders::use(setup);
    };
    lua_runtime::init_env(families);
}

namespace {

// Adds the seconds from its making to its end to `sum`, when `on`.
class StageClock {
public:
    StageClock(bool on, double& sum) : sum_(on ? &sum : nullptr) {
        if (sum_) start_ = std::chrono::steady_clock::now();
    }
    ~StageClock() {
        if (sum_) *sum_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    StageClock(const StageClock&) = delete;
    StageClock& operator=(const StageClock&) = delete;

private:
    double* sum_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace

void Game::update(double dt) {
    StageClock tick_clock(stage_times.on, stage_times.total);
    auto& g = game_;
    auto& st = g.status;
    auto& ls = g.level_status;
    // 1, 2, 3
    qv::input::update();
    const double frametime = dt * 60;
    flash::update(g.flash_color, st, frametime);
    if (!running) return;
    style::Style& style = style::instance();
    // 4.1, 4.2
    {
        StageClock clock(stage_times.on, stage_times.style);
        style.compute_colors();
    }
    input_.update(frametime);
    if (!st.has_died) {
        // 4.3
        level_update::update(g, frametime);
        custom_timelines::update(st.get_current_tp());
        const double sync = std::pow(g.difficulty_mult, 0.12);
        beat_pulse::update(st, ls, frametime, sync, g.settings.beatpulse);
        pulse::update(st, ls, frametime, sync);
        if (!g.settings.black_and_white) {
            StageClock clock(stage_times.on, stage_times.style);
            style.update(frametime, std::pow(g.difficulty_mult, 0.8));
        }
        g.player.update_position(st.radius);
        {
            StageClock clock(stage_times.on, stage_times.walls);
            g.walls.update(frametime, st.radius);
        }
        if (!preview_mode) {
            bool dead = false;
            {
                StageClock clock(stage_times.on, stage_times.collision);
                dead = g.walls.handle_collision(input_.move, frametime, g.player, st.radius);
                if (!dead) dead = g.custom_walls.handle_collision(input_.move, st.radius, g.player, frametime);
            }
            if (dead) {
                const bool fatal = !(g.settings.invincible || ls.tutorial_mode.truthy());
                g.player.kill(fatal);
                g.death(false);
            }
            g.custom_walls.update_old_vertices();
        }
    } else {
        // 4.4
        ls.rotation_speed *= 0.99;
    }
    // 4.5, 4.6, 4.7
    pseudo3d_.update(st, style.fields, frametime);
    if (g.settings.rotation) rotation::update(g.current_rotation, st, ls, frametime);
    camera_shake::update(st, frametime);
    // 4.8
    if (!st.has_died) {
        random::advance(std::abs(st.pulse));
        random::advance(std::abs(st.pulse3D));
        random::advance(std::abs(st.fast_spin));
        random::advance(std::abs(st.flash_effect));
        random::advance(std::abs(ls.rotation_speed));
    }
    // 4.9, 4.10: only seen, so headless runs skip them.
    if (options_.headless) return;
    auto& trail = g.current_trail_color;
    trail = style.get_player_color();
    if (g.settings.black_and_white) {
        trail[0] = trail[1] = trail[2] = 255;
    } else if (config::get_bool("player_trail_has_swap_color")) {
        g.player.get_color_adjusted_for_swap(trail);
    } else {
        g.player.get_color(trail);
    }
    trail[3] = config::get_number("player_trail_alpha");
    if (host_->particles_ready) {
        if (config::get_bool("show_player_trail") && st.show_player_trail.truthy())
            trail_particles::instance().update(frametime, trail, g.player, st.radius,
                                               config::get_number("player_trail_scale"));
        if (config::get_bool("show_swap_particles")) swap_particles::instance().update(frametime, trail);
    }
}

void Game::set_render_stage(int stage, bool fallback_layer_shader, bool instanced, double frametime) {
    Renderer& r = *options_.renderer;
    const auto& shader = game_.fragment_shaders[static_cast<std::size_t>(stage)];
    if (config::get_bool("shaders") && shader) {
        lua_runtime::run_fn_if_exists("onRenderStage", {Value(stage), Value(frametime * 60)});
        using lua_runtime::shaders::Variant;
        r.set_shader(shader.get(), instanced ? Variant::instance_shader : stage == 8 ? Variant::text_shader
                                                                                     : Variant::shader);
    } else if (fallback_layer_shader) {
        r.set_layer_shader();
    } else {
        r.set_shader(nullptr, lua_runtime::shaders::Variant::shader);
    }
}

void Game::draw(DrawTarget& target, double frametime) {
    if (options_.headless || !options_.renderer) return;
    Renderer& r = *options_.renderer;
    auto& g = game_;
    auto& st = g.status;
    auto& ls = g.level_status;
    style::Style& style = style::instance();
    const bool bw = g.settings.black_and_white;
    // 1, 2
    auto [w, h] = target.dimensions();
    g.width = w;
    g.height = h;
    const double zoom_factor = 1 / std::max(1024 / g.width, 768 / g.height);
    const double zoom = pulse::get_zoom(st, ls, zoom_factor, config::get_bool("pulse"));
    // 3
    r.scale(zoom, zoom);
    auto shake = camera_shake::apply(st, ls);
    r.translate(shake[0], shake[1]);
    pseudo3d::Settings p3;
    p3.enabled = config::get_bool("3D_enabled");
    p3.pulse = config::get_bool("pulse");
    p3.multiplier = config::get_number("3D_multiplier");
    if (auto sy = pseudo3d_.apply_skew(st, style.fields, p3)) r.scale(1, *sy);
    r.rotate(rotation::apply(g.current_rotation) * player::deg_to_rad);
    lua_runtime::shaders::check();
    // 5
    if (config::get_bool("background")) {
        set_render_stage(0, false, false, frametime);
        style.draw_background(ls.sides, ls.darken_uneven_background_chunk.truthy(), bw);
        r.draw_background(style.background());
    }
    // 6
    auto& walls = *host_->wall_quads;
    auto& pivot = *host_->pivot_quads;
    auto& player = *host_->player_tris;
    auto& caps = *host_->cap_tris;
    walls.clear();
    g.walls.draw(style, walls, bw);
    g.custom_walls.draw(walls);
    pivot.clear();
    player.clear();
    caps.clear();
    if (preview_mode) {
        g.player.draw_pivot(style, ls.sides, pivot, caps, bw);
    } else if (st.started) {
        g.player.draw(style, ls.sides, pivot, player, caps, config::get_number("player_tilt_intensity"),
                      config::get_bool("swap_blinking_effect"), bw);
    }
    // 7
    r.set_color(1, 1, 1, 1);
    QuadsLayers wall_layers(walls, r), pivot_layers(pivot, r);
    TrisLayers player_layers(player, r);
    pseudo3d_.draw(
        style, p3, bw, [this, frametime](int stage, bool instanced) { set_render_stage(stage, true, instanced, frametime); },
        &wall_layers, &pivot_layers, &player_layers);
    // 8
    if (!preview_mode) {
        if (config::get_bool("show_player_trail") && st.show_player_trail.truthy()) {
            r.set_shader(nullptr, lua_runtime::shaders::Variant::shader);
            r.draw_particles(true);
        }
        if (config::get_bool("show_swap_particles")) {
            r.set_shader(nullptr, lua_runtime::shaders::Variant::shader);
            r.draw_particles(false);
        }
    }
    // 9
    set_render_stage(4, false, false, frametime);
    r.draw_quads(walls);
    set_render_stage(5, false, false, frametime);
    r.draw_tris(caps);
    set_render_stage(6, false, false, frametime);
    r.draw_quads(pivot);
    set_render_stage(7, false, false, frametime);
    r.draw_tris(player);
    // 10
    r.origin();
    r.scale(zoom_factor, zoom_factor);
    shake = camera_shake::apply(st, ls);
    r.translate(shake[0], shake[1]);
    set_render_stage(8, false, false, frametime);
    if (!g.message_text.empty() && (!preview_mode || config::get_bool("background_preview_has_text"))) {
        auto c = style.get_text_color();
        if (bw) c[0] = c[1] = c[2] = 255;
        auto dc = color_transform::color_transform(c[0], c[1], c[2], c[3]);
        r.set_color(dc[0], dc[1], dc[2], dc[3]);
        r.print(g.message_text, g.width / zoom_factor / 2 - r.text_width(g.message_text) / 2,
                g.height / zoom_factor / 5.5);
    }
    // 11
    r.set_shader(nullptr, lua_runtime::shaders::Variant::shader);
    r.origin();
    r.scale(zoom_factor, zoom_factor);
    if (auto rect = flash::draw(g.flash_color, config::get_bool("flash"), zoom_factor, g.width, g.height)) {
        r.set_color(rect->color[0], rect->color[1], rect->color[2], rect->color[3]);
        r.fill_rectangle(rect->x, rect->y, rect->width, rect->height);
    }
}

void Game::stop() {
    running = false;
    music::stop();
}

Score Game::get_score(bool compat) {
    const auto& ls = game_.level_status;
    if (ls.score_overwritten) {
        const double custom = script_number::to_number(game::script_global(ls.score_overwrite)).value_or(0);
        if (compat && custom == 0) return {game_.status.get_time_seconds(), true};
        return {custom, true};
    }
    return {game_.status.get_time_seconds(), false};
}

std::optional<double> Game::get_timed_score() { return game_.status.get_total_accumulated_frametime_in_seconds(); }

bool Game::is_dead() { return game_.status.has_died; }

std::optional<double> Game::get_compat_custom_score() {
    return script_number::to_number(game_.status.get_custom_score());
}

std::optional<double> Game::refresh_music_pitch() {
    const auto& ls = game_.level_status;
    if (!started_once_ || !ls.music_pitch.truthy()) return std::nullopt;
    const double base = script_number::to_number(ls.music_pitch).value_or(std::nan(""));
    double pitch = base * config::get_number("music_speed_mult") *
                   (ls.sync_music_to_dm.truthy() ? std::pow(game_.difficulty_mult, 0.12) : 1.0);
    if (std::isnan(pitch)) pitch = 1;
    if (pitch <= 0) pitch = 0.001;
    music::set_pitch(Value(pitch));
    return pitch;
}

std::uint64_t Game::digest() {
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&h](double x) {
        std::uint64_t v = std::bit_cast<std::uint64_t>(x);
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xff;
            h *= 1099511628211ull;
        }
    };
    auto& g = game_;
    const auto& st = g.status;
    for (double x : {st.pulse, st.pulse_direction, st.pulse_delay, st.beat_pulse, st.beat_pulse_delay, st.pulse3D,
                     st.flash_effect, st.radius, st.fast_spin, st.camera_shake, st.get_total_accumulated_frametime(),
                     st.get_played_accumulated_frametime(), g.level_status.rotation_speed, g.level_status.speed_mult,
                     g.level_status.sides, g.current_rotation, g.player.get_player_angle(),
                     g.player.get_position().x, g.player.get_position().y, static_cast<double>(st.has_died)})
        mix(x);
    mix(static_cast<double>(random::instance().state() >> 11));
    for (const auto& w : g.walls.iter()) {
        for (double v : w.vertices) mix(v);
    }
    g.custom_walls.iter([&](std::uint32_t, const custom_walls::CustomWall& w) {
        for (double v : w.vertices) mix(v);
    });
    return h;
}

std::shared_ptr<Game> make(const std::function<void(Options&)>& drawing) {
    Options options;
    try {
        options.headless = args::get().headless;
    } catch (const std::exception&) {
        options.headless = true;
    }
    if (!options.headless && drawing) drawing(options);
    if (!full_pack::has_source())
        full_pack::set_source(full_pack::asset_source(full_pack::folder_source("packs21/")));
    return std::make_shared<Game>(std::move(options));
}

}  // namespace qv::compat::game21
