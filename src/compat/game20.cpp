/*
 * Plays one attempt of a level at a time over a single record, `game_`. A start loads the pack,
 * sets the level, style and settings in the record, resets what the last attempt left, runs the
 * level script and only then sets `running`. An update reads the inputs, takes either the living
 * or the dead step, then advances the 3D pulse and the rotation. Script hooks, walls and timelines
 * work on the same record, so the order of the steps decides the result. Frames are built from
 * that record too, and the digest flattens it into named numbers.
 */
#include "compat/game20.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "compat/game20/fake_config.hpp"
#include "compat/game21/hue.hpp"
#include "compat/legacy/digest.hpp"
#include "compat/legacy/module.hpp"
#include "compat/legacy/random.hpp"
#include "compat/legacy/sandbox.hpp"
#include "compat/legacy/status.hpp"
#include "compat/legacy/utils.hpp"
#include "compat/legacy/virtual_filesystem.hpp"
#include "compat/music.hpp"
#include "compat/numeric.hpp"
#include "compat/sound.hpp"
#include "config.hpp"
#include "input.hpp"
#include "log.hpp"
#include "platform/timer.hpp"

namespace qv::compat::game20 {

namespace {

namespace vfs = legacy::virtual_filesystem;
namespace random = legacy::random;

const log::Logger& logger() {
    static const log::Logger l(logger_name);
    return l;
}

// The replay data entry that carries the steering direction a retry starts with.
constexpr const char* carried_last_move_key = "game20_last_move";

// A string counts only if strtod consumes it to the end: "1.5" gives 1.5, while "1.5x" gives
// nullopt, as do values that are neither numbers nor strings.
std::optional<double> to_number(const Value& v) {
    if (v.is_number()) return v.as_number();
    if (v.is_string()) {
        const std::string& s = v.as_string();
        char* end = nullptr;
        const double d = std::strtod(s.c_str(), &end);
        if (end != s.c_str() && *end == '\0') return d;
    }
    return std::nullopt;
}

// Maps 0..edge1 to 0..1 with zero slope at both ends. At half of edge1, t is 0.5 and the result is
// 0.125 * (0.5 * -12 + 10) = 0.5. The clamp also covers an edge1 of 0 with a positive x: the
// infinite quotient becomes 1.
double smoother_step(double x, double edge1) {
    double t = (x - 0) / (edge1 - 0);
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return t * t * t * (t * (6 * t - 15) + 10);
}

}  // namespace

// `lua_` is declared before `game_` in the class, so it is already constructed when `game_`
// receives it. Keep that member order.
Game::Game(Options options) : options_(std::move(options)), game_(lua_) { tickrate = 120; }

// A headless module returns before touching the renderer or the sound. With drawing but no
// renderer, the sound is still initialised.
async::promise Game::init() {
    if (options_.headless) co_return async::Results{};
    if (options_.renderer) co_await options_.renderer->load();
    co_await sound::init_async();
    co_return async::Results{};
}

async::promise Game::start(const std::string& pack_id, const std::string& level_id, Value level_settings) {
    return start_attempt(pack_id, level_id, std::move(level_settings));
}

// The parameters are taken by value because this is a coroutine: the copies live in its frame and
// stay valid after the co_await, when the references given to `start` may be gone.
async::promise Game::start_attempt(std::string pack_id, std::string level_id, Value level_settings) {
    auto& g = game_;
    // A retry's onUnload belongs to the previous attempt's script. In an attempt that is recorded
    // or replayed it runs before anything of the new attempt is set up, so nothing it does can
    // reach the new attempt's simulation (a verifying thread may have played another level
    // before, or none).
    g.attempt_ended = false;
    const bool recorded = qv::input::is_recording() || qv::input::is_replaying();
    if (!first_play && recorded) g.lua.run_fn_if_exists("onUnload");
    g.first_play = first_play;

    if (!level_settings.is_table()) level_settings = Value::table();
    if (level_settings.get("difficulty_mult").is_nil()) level_settings.set("difficulty_mult", Value(1.0));
    // Only a missing multiplier defaults to 1. One that is present but not numeric becomes NaN
    // here.
    const double difficulty_mult = to_number(level_settings.get("difficulty_mult")).value_or(std::nan(""));

    // The clock in seconds is scaled by 1e9 and floored to a whole number. Seeding comes before
    // the level script runs and before a side change draws a number.
    random::seed_through_gate(std::floor(platform::timer::now() * 1000000000.0));
    random::use_for_music();

    async::Values loaded = co_await full_pack::request(pack_id);
    std::shared_ptr<full_pack::PackHandle> handle;
    if (!loaded.empty() && loaded[0].is_handle()) handle = loaded[0].handle_as<full_pack::PackHandle>();
    if (!handle || !handle->pack) throw std::runtime_error("pack with id '" + pack_id + "' does not exist.");
    const full_pack::Ptr pack = handle->pack;

    // An unknown pack or level throws before the record's pack, level and status are replaced
    // below.
    const Value& level_record = pack->level(Value(level_id));
    if (!level_record.is_table()) throw std::runtime_error("Level with id '" + level_id + "' not found");
    g.pack = pack;
    g.difficulty_mult = difficulty_mult;
    g.level.set(level_record);
    g.level_status.reset();
    // Read before the music pitch, the depth limit and the player's reset, which all use these
    // settings.
    g.settings.read();

    const Value& style_record = pack->style(Value(g.level.style_id));
    g.style.set(style_record.is_table() ? style_record : Value::table());

    music::stop();
    if (auto m = pack->music(Value(g.level.music_id))) {
        // The exponent 0.12 keeps the change of pitch small: a multiplier of 2 gives about 1.087.
        // `step_living` computes the same factor for the pulses, so change both together.
        const double pitch = g.settings.sync_music_to_dm ? std::pow(difficulty_mult, 0.12) : 1.0;
        music::play(m, Value(!first_play), std::nullopt, Value(pitch));
    }
    sound::play_game("go.ogg");

    legacy::module::lay_in_files(pack->path(), pack->folder_name(), fake_config::make(), persistent_data, logger());
    reset_run();
    // `reset_run` leaves `last_move` alone, so it still holds the previous attempt's direction
    // here. This has to come before the first tick, where `steer` uses it.
    legacy::module::carry_last_move(carried_last_move_key, g.last_move);
    // The counterpart of the call near the top, for attempts neither recorded nor replayed;
    // `recorded` keeps the two exclusive. It must stay ahead of `run_level_script`, which sets up
    // the script environment anew.
    if (!first_play && !recorded) g.lua.run_fn_if_exists("onUnload");
    run_level_script();
    // The script may have changed the side count in its body, onInit or onLoad, so it is applied
    // only after they ran.
    g.set_sides(g.level_status.sides);
    g.current_rotation = 0;
    g.depth = std::min(style::depth_of(style_record.is_table() ? style_record : Value::table()),
                       g.settings._3D_max_depth);
    running = true;
    co_return async::Results{};
}

// Clears what a run accumulates. The level status, the settings, the rotation and `last_move` are
// not touched here: `start_attempt` handles them, and it must have read the settings first because
// the player's reset takes them.
void Game::reset_run() {
    auto& g = game_;
    g.message_text.clear();
    g.event_timeline.clear();
    g.event_timeline.reset();
    g.message_timeline.clear();
    g.message_timeline.reset();
    g.walls.init();
    g.player.reset(g.settings.player);
    g.main_timeline.clear();
    g.main_timeline.reset();
    g.effect_timeline.clear();
    g.effect_timeline.reset();
    g.must_change_sides = false;
    g.status.reset();
    g.real_time = 0;
    g.shake = {0, 0};
}

void Game::run_level_script() {
    auto& g = game_;
    g.lua.init_env(g);
    const std::string& file = g.level.lua_file;
    // The file name comes from the level data, so it is checked before it is joined to the pack
    // path and run. A refused name is reported with its control characters escaped.
    if (legacy::sandbox::is_inside_pack(file)) {
        g.lua.run_lua_file(g.pack->path() + file);
    } else {
        g.lua.error("Failed to load '" + legacy::sandbox::escape_control(g.pack->path() + file) + "'");
    }
    // These hooks can only be looked up after the file has run, since running it is what defines
    // them.
    g.lua.run_fn_if_exists("onInit");
    g.lua.run_fn_if_exists("onLoad");
}

// ---- the tick ----

void Game::update(double dt) {
    auto& g = game_;
    g.real_time += dt;
    // Simulation steps are measured in frames of 1/60 s: a dt of 1/120 gives an ft of 0.5.
    const double ft = dt * 60;
    bool focus = false, swap = false, right = false, left = false;
    read_inputs(focus, swap, right, left);
    legacy::module::steer(right, left, g.move, g.last_move);
    legacy::status::fade_flash(g.status, ft);
    // The state is tested once per tick. If the player dies inside `step_living`, the rest of that
    // step still runs, and `step_dead` first runs on the next tick.
    if (!g.status.has_died) step_living(ft, focus, swap);
    else step_dead(ft);
    advance_pulse_3D(ft);
    rotate(ft);
    hand_over_attempt_end();
}

// All four inputs are read on every tick, in this order and after a single input update, even when
// the player is dead or the level is a preview.
void Game::read_inputs(bool& focus, bool& swap, bool& right, bool& left) {
    qv::input::update();
    focus = qv::input::get("focus");
    swap = qv::input::get("swap");
    right = qv::input::get("right");
    left = qv::input::get("left");
}

// Walls move first, so the player is tested against this tick's positions. In preview mode the
// short circuit skips the player's update altogether, so it can neither move nor die here. Time
// advances before the increment check, which reads it.
void Game::step_living(double ft, bool focus, bool swap) {
    auto& g = game_;
    g.walls.update(ft, g.status.radius);
    if (!preview_mode &&
        g.player.update(ft, g.move, focus, swap, g.level_status, g.status.radius, g.walls, g.get_speed_mult_dm()))
        g.death(false);
    advance_timelines(ft);
    legacy::status::advance_time(g.status, ft);
    increment_when_due();
    change_sides_when_clear();
    run_main_timeline(ft);
    const double sync = g.settings.sync_music_to_dm ? std::pow(g.difficulty_mult, 0.12) : 1.0;
    if (g.settings.beatpulse) advance_beat_pulse(ft, sync);
    if (g.settings.pulse) advance_pulse(ft, sync);
    if (!g.settings.black_and_white) g.style.update(ft, std::pow(g.difficulty_mult, 0.8));
}

// A finished timeline is emptied and rewound at once, ready for new commands. The main timeline is
// not in this loop because onStep refills it, see `run_main_timeline`.
void Game::advance_timelines(double ft) {
    for (auto* tl : {&game_.event_timeline, &game_.message_timeline}) {
        tl->update(ft);
        if (tl->finished()) {
            tl->clear();
            tl->reset();
        }
    }
}

void Game::increment_when_due() {
    auto& g = game_;
    if (g.level_status.inc_enabled && g.status.increment_time >= g.level_status.inc_time) {
        // Set to zero, not reduced by `inc_time`, so any overshoot is dropped: with an `inc_time`
        // of 15, reaching 15.004 starts again from 0.
        g.status.increment_time = 0;
        g.increment_difficulty();
        // The difficulty rises now, but the side change waits until no walls are left. Until then
        // this flag also holds back onStep.
        g.must_change_sides = true;
    }
}

void Game::change_sides_when_clear() {
    auto& g = game_;
    if (!g.must_change_sides || !g.walls.entities.empty()) return;
    auto& ls = g.level_status;
    // Drawn before onIncrement and even when random side changes are off, so the generator
    // advances by the same draw either way. Moving it or making it conditional would shift later
    // random numbers and break replays.
    const double sides = random::integer(ls.sides_min, ls.sides_max);
    g.lua.run_fn_if_exists("onIncrement");
    // Added after the hook, so onIncrement still sees the multipliers from before this step.
    ls.speed_mult += ls.speed_inc;
    ls.delay_mult += ls.delay_inc;
    if (ls.rnd_side_changes_enabled) g.set_sides(sides);
    g.must_change_sides = false;
}

void Game::run_main_timeline(double ft) {
    auto& g = game_;
    // A time stop suspends only onUpdate, the main timeline and onStep. Walls, the player and the
    // other timelines have already advanced in this tick.
    if (g.status.time_stop > 0) return;
    g.lua.run_fn_if_exists("onUpdate", ft);
    g.main_timeline.update(ft);
    // While a side change is pending, a finished timeline is left as it is and onStep does not
    // run. That lets the remaining walls drain, which `change_sides_when_clear` waits for.
    if (g.main_timeline.finished() && !g.must_change_sides) {
        g.main_timeline.clear();
        g.lua.run_fn_if_exists("onStep");
        g.main_timeline.reset();
    }
}

// On a beat the pulse jumps to its maximum and the delay is refilled; otherwise the delay runs
// down. With a maximum of 15, ft 0.5 and sync 1, the beat tick already ends at 14, since the decay
// follows in the same call. The last decay step may go slightly below 0. The radius uses the pulse
// from the previous tick, because `advance_pulse` runs later.
void Game::advance_beat_pulse(double ft, double sync) {
    auto& st = game_.status;
    const auto& ls = game_.level_status;
    if (st.beatpulse_delay <= 0) {
        st.beatpulse = ls.beat_pulse_max;
        st.beatpulse_delay = ls.beat_pulse_delay_max;
    } else {
        st.beatpulse_delay -= ft * sync;
    }
    if (st.beatpulse > 0) st.beatpulse -= 2 * ft * sync;
    st.radius = ls.radius_min * (st.pulse / ls.pulse_min) + st.beatpulse;
}

// The pulse moves only once both delays have run out. Reaching a limit snaps it there and flips
// the direction: from 84.8 with a speed of 1, ft 0.5 and a maximum of 85, it would reach 85.3 and
// is set to 85. The half delay follows both limits, the full delay only the upper one, as the
// direction is tested after the flip. The movement is scaled by sync, the delays are not.
void Game::advance_pulse(double ft, double sync) {
    auto& st = game_.status;
    const auto& ls = game_.level_status;
    if (st.pulse_delay <= 0 && st.pulse_delay_half <= 0) {
        const bool growing = st.pulse_direction > 0;
        const double step = growing ? ls.pulse_speed : -ls.pulse_speed_r;
        const double limit = growing ? ls.pulse_max : ls.pulse_min;
        st.pulse += step * ft * sync;
        if ((growing && st.pulse >= limit) || (!growing && st.pulse <= limit)) {
            st.pulse = limit;
            st.pulse_direction = -st.pulse_direction;
            st.pulse_delay_half = ls.pulse_delay_half_max;
            if (st.pulse_direction < 0) st.pulse_delay = ls.pulse_delay_max;
        }
    }
    st.pulse_delay -= ft;
    st.pulse_delay_half -= ft;
}

void Game::step_dead(double ft) {
    auto& g = game_;
    g.effect_timeline.update(ft);
    if (g.effect_timeline.finished()) {
        g.effect_timeline.clear();
        g.effect_timeline.reset();
    }
    // Applied per tick and not scaled by ft, so the slowdown depends on the tick rate: after 120
    // ticks about 30% of the speed is left.
    g.level_status.rotation_speed *= 0.99;
}

void Game::advance_pulse_3D(double ft) {
    auto& g = game_;
    if (!g.settings._3D_enabled) return;
    auto& st = g.status;
    // The value is not clamped: it may pass a limit by part of a step, and the direction then
    // turns it back.
    st.pulse_3D += g.style._3D_pulse_speed * st.pulse_3D_direction * ft;
    if (st.pulse_3D > g.style._3D_pulse_max) st.pulse_3D_direction = -1;
    else if (st.pulse_3D < g.style._3D_pulse_min) st.pulse_3D_direction = 1;
}

void Game::rotate(double ft) {
    auto& g = game_;
    if (!g.settings.rotation) return;
    auto& st = g.status;
    double r = g.level_status.rotation_speed * 10;
    if (st.fast_spin > 0) {
        const double s = smoother_step(st.fast_spin, g.level_status.fast_spin);
        // The spin adds up to 17 / 3.5, about 4.86 degrees per frame, in the direction of the
        // rotation, and fades as the counter runs down. With a rotation speed of 0.1, r starts at
        // 1 and becomes 5.86, or 2.93 degrees in a tick of 0.5 frames. An r of exactly 0 spins in
        // the negative direction.
        r += std::abs(s / 3.5 * 17) * (r > 0 ? 1 : -1);
        st.fast_spin -= ft;
    }
    g.current_rotation = numeric::floored_mod(g.current_rotation + r * ft, 360);
}

// A fatal death inside the tick only marked the record; the handler calls the death callback
// (which writes the replay and the score) once `update` has returned.
void Game::hand_over_attempt_end() {
    if (!game_.attempt_ended) return;
    game_.attempt_ended = false;
    attempt_ended = true;
}

// ---- the rest of the module interface ----

void Game::stop() {
    running = false;
    music::stop();
}

Score Game::get_score(bool) { return {game_.status.current_time, std::nullopt}; }

// Counts every update since the start, including those after death, unlike the status time in
// `get_score`, which is advanced only by the living step.
std::optional<double> Game::get_timed_score() { return game_.real_time; }

bool Game::is_dead() { return game_.status.has_died; }

void Game::update_save_data() {
    // Without a record the previous `persistent_data` is kept, and the next start lays it in
    // again.
    if (auto record = vfs::persistent_record()) persistent_data = std::move(*record);
}

// Flags are stored as 0 or 1. Each wall adds twelve entries, so the list grows and shrinks with
// the walls, and two runs can be compared entry by entry only if this order is fixed.
std::vector<std::pair<std::string, double>> Game::digest_fields() const {
    const auto& g = game_;
    const auto& st = g.status;
    const auto& ls = g.level_status;
    std::vector<std::pair<std::string, double>> f;
    auto add = [&f](std::string name, double v) { f.emplace_back(std::move(name), v); };
    legacy::status::add_digest_fields(st, f);
    for (auto [name, v] : {std::pair{"speed_mult", ls.speed_mult}, {"speed_inc", ls.speed_inc},
                           {"rotation_speed", ls.rotation_speed}, {"rotation_speed_inc", ls.rotation_speed_inc},
                           {"rotation_speed_max", ls.rotation_speed_max}, {"delay_mult", ls.delay_mult},
                           {"delay_inc", ls.delay_inc}, {"fast_spin", ls.fast_spin}, {"inc_time", ls.inc_time},
                           {"pulse_min", ls.pulse_min}, {"pulse_max", ls.pulse_max}, {"pulse_speed", ls.pulse_speed},
                           {"pulse_speed_r", ls.pulse_speed_r}, {"pulse_delay_max", ls.pulse_delay_max},
                           {"beat_pulse_max", ls.beat_pulse_max}, {"beat_pulse_delay_max", ls.beat_pulse_delay_max},
                           {"radius_min", ls.radius_min}, {"wall_skew_left", ls.wall_skew_left},
                           {"wall_skew_right", ls.wall_skew_right}, {"wall_angle_left", ls.wall_angle_left},
                           {"wall_angle_right", ls.wall_angle_right}, {"sides", ls.sides},
                           {"sides_min", ls.sides_min}, {"sides_max", ls.sides_max}})
        add(std::string("level_status.") + name, v);
    add("level_status.swap_enabled", ls.swap_enabled);
    add("level_status.tutorial_mode", ls.tutorial_mode);
    add("level_status.inc_enabled", ls.inc_enabled);
    add("level_status.rnd_side_changes_enabled", ls.rnd_side_changes_enabled);
    add("real_time", g.real_time);
    add("difficulty_mult", g.difficulty_mult);
    add("current_rotation", g.current_rotation);
    add("shake.x", g.shake[0]);
    add("shake.y", g.shake[1]);
    add("move", g.move);
    add("last_move", g.last_move);
    add("must_change_sides", g.must_change_sides);
    add("depth", g.depth);
    add("message_text.size", static_cast<double>(g.message_text.size()));
    const auto& p = g.player;
    add("player.angle", p.angle);
    add("player.last_angle", p.last_angle);
    add("player.x", p.position.x);
    add("player.y", p.position.y);
    add("player.dead", p.dead);
    for (auto [name, t] : {std::pair{"swap", &p.swap_timer}, {"blink", &p.blink_timer}, {"death_effect", &p.death_effect_timer}}) {
        add(std::string("player.") + name + "_timer.current", t->current);
        add(std::string("player.") + name + "_timer.running", t->running);
    }
    const auto& s = g.style;
    add("style.current_hue", s.current_hue);
    add("style.hue_increment", s.hue_increment);
    add("style.pulse_factor", s.pulse_factor);
    add("style.pulse_increment", s.pulse_increment);
    add("style.current_swap_time", s.current_swap_time);
    for (auto [name, tl] : {std::pair{"main", &g.main_timeline}, {"event", &g.event_timeline},
                            {"message", &g.message_timeline}, {"effect", &g.effect_timeline}}) {
        const std::string prefix = std::string("timeline.") + name;
        add(prefix + ".size", static_cast<double>(tl->commands().size()));
        add(prefix + ".index", tl->current_index());
        add(prefix + ".current", tl->has_current());
        add(prefix + ".finished", tl->finished());
    }
    add("walls.count", static_cast<double>(g.walls.entities.size()));
    for (std::size_t i = 0; i < g.walls.entities.size(); ++i) {
        const auto& w = g.walls.entities[i];
        const std::string prefix = "wall" + std::to_string(i) + ".";
        for (std::size_t k = 0; k < 8; ++k) add(prefix + "v" + std::to_string(k), w.vertices[k]);
        add(prefix + "speed", w.speed.speed);
        add(prefix + "accel", w.speed.accel);
        add(prefix + "curve", w.curve.speed);
        add(prefix + "curve_accel", w.curve.accel);
    }
    // A double holds whole numbers exactly up to 53 bits, so the low 11 bits of the 64 are dropped
    // to avoid rounding.
    add("generator", static_cast<double>(random::state_digest() >> 11));
    return f;
}

std::uint64_t Game::digest() const { return legacy::digest::hash(digest_fields()); }

// ---- the frame ----

frame::Frame Game::make_frame(int width, int height) { return build_frame(width, height, false); }

void Game::draw(DrawTarget& target, double) {
    if (options_.headless || !options_.renderer) return;
    auto [w, h] = target.dimensions();
    options_.renderer->draw(build_frame(w, h, true));
}

// Called for every frame, so a changed option shows on the next one, while the record's own
// settings are read once per start.
void FrameSettings::read() {
    _3D_multiplier = config::get_number("3D_multiplier");
    background = config::get_bool("background");
    background_preview_has_text = config::get_bool("background_preview_has_text");
    flash = config::get_bool("flash");
}

frame::Frame Game::build_frame(int width, int height, bool advance_effects) {
    auto& g = game_;
    const auto& st = g.status;
    const auto& ls = g.level_status;
    const bool bw = g.settings.black_and_white;
    FrameSettings settings;
    settings.read();
    frame::Frame f;
    f.width = width;
    f.height = height;
    // The smaller of the two ratios to 1024 by 768 wins, so that area always fits. For 1920 by
    // 1080, the larger quotient is 768 / 1080 and the zoom is 1.40625.
    f.zoom = 1 / std::max(1024.0 / width, 768.0 / height);
    f.scale = f.zoom / (st.pulse / ls.pulse_min);
    f.shake = g.shake;
    const double e = g.style._3D_skew * st.pulse_3D * settings._3D_multiplier;
    f.skew = g.settings._3D_enabled ? 1 / (1 + e) : 1;
    f.rotation = g.current_rotation;
    // Must come before the panels, the walls and the player take their colours from the style.
    g.style.compute_colors();
    f.background = settings.background;
    if (f.background) g.style.background(ls.sides, bw, f.panels);

    style::Color base = g.style.get_main_color();
    if (bw) base[0] = base[1] = base[2] = 255;
    for (const auto& w : g.walls.entities) {
        style::Color c = base;
        if (w.hue_mod != 0) {
            auto t = game21::hue::transform(w.hue_mod, base[0], base[1], base[2]);
            c = {t[0], t[1], t[2], t[3]};
        }
        player::Quad q;
        q.points = w.vertices;
        q.color = c;
        f.quads.push_back(q);
    }
    if (preview_mode) g.player.draw_pivot(ls.sides, st.radius, g.style, f.quads);
    else g.player.draw(ls.sides, st.radius, g.style, f.quads);

    if (g.settings._3D_enabled && g.depth > 0) {
        const auto& s = g.style;
        // The distance between layers follows the 3D pulse through e: with a spacing and
        // perspective factor of 1 and e at 0.25 it is 0.9. A divisor of 0 below yields 0 instead
        // of a division by zero.
        const double step = s._3D_spacing * s._3D_perspective_mult * e * 3.6;
        style::Color c = s.get_3D_override_color();
        for (int i = 0; i < 3; ++i) c[i] = s._3D_darken_mult == 0 ? 0 : c[i] / s._3D_darken_mult;
        c[3] = s._3D_alpha_mult == 0 ? 0 : c[3] / s._3D_alpha_mult;
        const double rho = g.current_rotation * std::numbers::pi / 180;
        const int layers = style::drawn_count(g.depth);
        double alpha = c[3];
        for (int i = 1; i <= layers; ++i) {
            frame::Layer l;
            l.offset = {step * i * std::sin(rho), step * i * std::cos(rho)};
            l.color = {c[0], c[1], c[2], alpha};
            f.layers.push_back(l);
            // The alpha wraps around instead of stopping at 0: 10 less a falloff of 20 becomes
            // 246.
            alpha = numeric::floored_mod(alpha - s._3D_alpha_falloff, 256);
        }
    }
    // Only a real draw asks for the death effect, because that advances its hue. In a frame from
    // `make_frame` the list stays empty.
    if (advance_effects) g.player.death_effect(ls.sides, f.death_effect);
    f.cap = g.player.cap_vertices();
    f.cap_color = g.player.cap_color(g.style);

    if (!preview_mode || settings.background_preview_has_text) {
        f.message = !g.message_text.empty();
        f.text.text = g.message_text;
        // Dividing by the zoom converts pixels to message units: at 1920 by 1080 the text sits at
        // x 682.67 and y 128.
        f.text.x = width / f.zoom / 2;
        f.text.y = height / f.zoom / 6;
        f.text.outline = bw ? style::Color{0, 0, 0, 0} : g.style.get_color(2);
        f.text.fill = base;
    }
    f.flash = st.flash_effect != 0 && settings.flash;
    f.flash_alpha = st.flash_effect;
    return f;
}

std::shared_ptr<Game> make(const std::function<void(Options&)>& drawing) {
    return legacy::module::make<Game>(drawing);
}

}  // namespace qv::compat::game20
