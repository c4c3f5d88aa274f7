/*
 * Runs one attempt at a level of a 1.92 pack and describes its frames. start resets and seeds the
 * attempt, waits for the pack and passes it to start_now, which sets up level, style, walls,
 * player and script; update then advances game_ by one tick. The simulation steps pass values on
 * through game_ and its status, so their order within a tick affects the result. Flags such as
 * must_restart and attempt_ended are raised during a tick and acted on at its end.
 */
#include "compat/game192.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "compat/game192/fake_config.hpp"
#include "compat/game20/style.hpp"
#include "compat/legacy/digest.hpp"
#include "compat/legacy/module.hpp"
#include "compat/legacy/random.hpp"
#include "compat/legacy/sandbox.hpp"
#include "compat/legacy/status.hpp"
#include "compat/legacy/virtual_filesystem.hpp"
#include "compat/music.hpp"
#include "compat/numeric.hpp"
#include "compat/sound.hpp"
#include "config.hpp"
#include "input.hpp"
#include "log.hpp"
#include "platform/timer.hpp"

namespace qv::compat::game192 {

namespace {

namespace vfs = legacy::virtual_filesystem;

const log::Logger& logger() {
    static const log::Logger l(logger_name);
    return l;
}

// The replay data entry that carries the steering direction a retry starts with.
constexpr const char* carried_last_move_key = "game192_last_move";
constexpr double two_32 = 4294967296.0;
constexpr double performance = 0.04;

// Maps 0 to edge1 onto 0 to 1 along a curve that is flat at both ends; values outside are clamped.
// Half of edge1 gives t = 0.5 and 0.125 * (0.5 * -12 + 10) = 0.5.
double smoother_step(double x, double edge1) {
    double t = (x - 0) / (edge1 - 0);
    t = std::max(0.0, std::min(1.0, t));
    return t * t * t * (t * (6 * t - 15) + 10);
}

double sign(double v) { return v > 0 ? 1 : v == 0 ? 0 : -1; }

game20::style::Color to20(const style::Color& c) { return {c[0], c[1], c[2], c[3]}; }

}  // namespace

// game_ is built from lua_, so lua_ has to stay declared before it in the class. The loaded values
// are taken before a run can change them.
Game::Game(Options options) : options_(std::move(options)), game_(lua_) {
    tickrate = 960;
    game_.headless = options_.headless;
    loaded_blocked_updates_ = game_.blocked_updates;
    loaded_frametime_ = game_.current_frametime;
}

async::promise Game::init() {
    if (options_.headless) co_return async::Results{};
    if (options_.renderer) co_await options_.renderer->load();
    co_await sound::init_async();
    co_return async::Results{};
}

// Does the part of a start that belongs to a new attempt, including the wait for the pack.
// start_now does the rest without waiting, which lets restart_in_place use it inside a tick.
async::promise Game::start(const std::string& pack_id, const std::string& level_id, Value level_settings) {
    auto& g = game_;
    g.attempt_ended = g.menu_requested = g.stop_requested = false;
    // A retry's onUnload belongs to the previous attempt's script; in a recorded or replayed
    // attempt it runs before anything of the new attempt is set up.
    const bool recorded = qv::input::is_recording() || qv::input::is_replaying();
    if (!first_play && recorded && has_run_) lua_.run_fn_if_exists(g, "onUnload");
    // What a run carries over inside one attempt goes back to its value at load at the start
    // of every attempt, so an attempt re-simulates alone.
    g.blocked_updates = loaded_blocked_updates_;
    g.current_frametime = loaded_frametime_;
    lua_.clock_count = lua_.key_count = 0;
    if (!level_settings.is_table()) level_settings = Value::table();
    tickrate = 960;
    if (level_settings.get("difficulty_mult").is_nil()) level_settings.set("difficulty_mult", Value(1.0));
    // Seeding has to come before start_now, whose coin flip for the rotation draws from the
    // generator.
    legacy::random::seed_through_gate(std::floor(platform::timer::now() * 1000000000.0));
    legacy::random::use_for_music();
    g.real_time = 0;
    g.last_real_time = 0;

    async::Values loaded = co_await game20::full_pack::request(192, pack_id);
    std::shared_ptr<game20::full_pack::PackHandle> handle;
    if (!loaded.empty() && loaded[0].is_handle()) handle = loaded[0].handle_as<game20::full_pack::PackHandle>();
    if (!handle || !handle->pack) throw std::runtime_error("pack with id '" + pack_id + "' does not exist.");
    start_now(handle->pack, level_id, level_settings);
    legacy::module::carry_last_move(carried_last_move_key, g.last_move);
    co_return async::Results{};
}

// Needs a loaded pack and throws on a missing level, style id or style. These checks come before
// music, files and walls are touched, but g.pack and g.level may already hold the new values by
// then.
void Game::start_now(const game::PackPtr& pack, const std::string& level_id, Value level_settings) {
    auto& g = game_;
    const double dm = level::coerce(level_settings.get("difficulty_mult")).value_or(std::nan(""));
    const Value& level_record = pack->level(Value(level_id));
    if (!level_record.is_table()) throw std::runtime_error("Level with id '" + level_id + "' not found");
    g.pack = pack;
    g.level.set(level_record);
    const Value& style_id = level_record.get("style_id");
    if (style_id.is_nil()) throw std::runtime_error("Style id cannot be 'nil'!");
    const Value& style_record = pack->style(style_id);
    if (!style_record.is_table()) {
        const std::string id = style_id.is_string() ? style_id.as_string() : log::format_number(style_id.is_number() ? style_id.as_number() : 0);
        throw std::runtime_error("Style with id '" + id + "' does not exist.");
    }
    g.style.select(style_record);
    g.difficulty_mult = dm;
    g.settings.read();
    g.first_play = first_play;
    g.preview_mode = preview_mode;

    const Value& music_id = level_record.get("music_id");
    music::stop();
    g.play_music(music_id.is_string() ? music_id.as_string() : std::string(), std::nullopt, std::nullopt, !first_play);
    sound::play_game("go.ogg");

    legacy::module::lay_in_files(pack->path(), pack->folder_name(), fake_config::make(), persistent_data, logger());
    g.message_text = std::string();
    g.events.init(g.level.read("events"));
    g.status.reset();
    g.restart_id = level_id;
    g.restart_first_time = false;
    g.set_sides(g.level.number("sides"));
    g.walls.clear();
    g.walls.set_level_data(&g.level, dm);
    g.player.reset(g.settings.player);
    for (auto* tl : {&g.main_timeline, &g.message_timeline, &g.effect_timeline}) {
        tl->clear();
        tl->reset();
    }
    const bool recorded = qv::input::is_recording() || qv::input::is_replaying();
    // onUnload needs the old script environment, so it comes before init_env. Recorded and
    // replayed attempts are left out because start makes the call for them.
    if (!first_play && !recorded && has_run_) lua_.run_fn_if_exists(g, "onUnload");
    lua_.init_env(g);
    has_run_ = true;
    const Value& lua_file = level_record.get("lua_file");
    const std::string file = lua_file.is_string() ? lua_file.as_string() : std::string();
    const std::string relative = "Scripts/" + file;
    if (legacy::sandbox::is_inside_pack(relative)) lua_.run_lua_file(g, pack->path() + relative);
    else lua_.error("Failed to load '" + legacy::sandbox::escape_control(pack->path() + relative) + "'");
    lua_.run_fn_if_exists(g, "onLoad");
    // One draw decides the direction of the spin. It follows onLoad, so it also flips a
    // rotation_speed the script has just set, and comes after any draws the script made.
    if (legacy::random::integer(0, 1) == 0)
        g.level.set_value("rotation_speed", Value(-g.level.number("rotation_speed")));
    g.current_rotation = 0;
    g.depth = style::depth_of(style_record);
    g.shake = {0, 0};
    running = true;
}

// ---- the tick ----

void Game::update(double dt) {
    auto& g = game_;
    double ft = 0;
    // A blocked tick returns before the input is updated, so it uses up no input step either.
    if (!take_frame_time(dt, ft)) return;
    qv::input::update();
    legacy::status::fade_flash(g.status, ft);
    if (g.status.has_died) step_dead_effects(ft);
    // Once dead, the level loses 1% of its rotation speed per tick, whatever the frame time: about
    // half is left after 69 ticks.
    if (!g.status.has_died) step_alive(ft);
    else g.level.set_value("rotation_speed", Value(g.level.number("rotation_speed") * 0.99));
    if (g.settings._3D_enabled) advance_pulse_3D(ft);
    if (g.settings.rotation) rotate(ft);
    // After a restart the tick rate stays at the 960 set there, so both timing steps are skipped.
    if (g.status.must_restart) {
        restart_in_place();
    } else {
        hand_over_timings();
        update_tickrate();
    }
    report_attempt_end();
}

// A tick blocked by a busy wait on the clock changes nothing; otherwise the frame time since
// the last tick (with the busy-wait credit), at most 4 frames.
bool Game::take_frame_time(double dt, double& ft) {
    auto& g = game_;
    if (g.blocked_updates > 0) {
        g.blocked_updates -= 1;
        return false;
    }
    g.real_time += dt;
    // Times 60 turns seconds into frames: a tick of 1/960 s gives ft = 0.0625. Time above the cap
    // of 4 is lost to the simulation, though real_time keeps it.
    ft = (g.real_time - g.last_real_time) * 60;
    g.last_real_time = g.real_time;
    if (ft > 4) ft = 4;
    return true;
}

void Game::read_inputs(bool& focus, bool& right, bool& left) {
    focus = qv::input::get("focus");
    right = qv::input::get("right");
    left = qv::input::get("left");
}

void Game::step_dead_effects(double ft) {
    auto& tl = game_.effect_timeline;
    tl.update(ft);
    if (tl.finished()) {
        tl.clear();
        tl.reset();
    }
}

// Steering sets g.move before the player uses it, and the walls move first, so the player is
// tested against their new places. Events get the time as it stood before advance_time. A fatal
// hit does not cut the tick short: the remaining steps still run. A preview ignores the hit.
void Game::step_alive(double ft) {
    auto& g = game_;
    bool focus = false, right = false, left = false;
    read_inputs(focus, right, left);
    legacy::module::steer(right, left, g.move, g.last_move);
    g.walls.update(ft, g.status.radius);
    if (g.player.update(ft, g.status.radius, g.move, focus, g.walls) && !preview_mode) g.death();
    g.events.update(g, ft, g.status.current_time);
    legacy::status::advance_time(g.status, ft);
    increment_when_due();
    g.lua.run_fn_if_exists(g, "onUpdate", ft);
    run_main_timeline(ft);
    if (g.settings.beatpulse) advance_beat_pulse(ft);
    if (g.settings.pulse) advance_pulse(ft);
    if (!g.settings.black_and_white) g.style.update(ft);
}

void Game::increment_when_due() {
    auto& g = game_;
    if (g.status.increment_enabled && g.status.increment_time >= g.level.number("increment_time")) {
        g.status.increment_time = 0;
        g.increment_difficulty();
    }
}

// When the timeline has run out, onStep is called on an emptied one to fill it again; reset
// follows only then, with the new commands already in place.
void Game::run_main_timeline(double ft) {
    auto& g = game_;
    g.main_timeline.update(ft);
    if (g.main_timeline.finished()) {
        g.main_timeline.clear();
        g.lua.run_fn_if_exists(g, "onStep");
        g.main_timeline.reset();
    }
}

void Game::advance_beat_pulse(double ft) {
    auto& g = game_;
    auto& st = g.status;
    if (st.beatpulse_delay <= 0) {
        st.beatpulse = g.level.number("beatpulse_max");
        st.beatpulse_delay = g.level.number("beatpulse_delay_max");
    } else {
        st.beatpulse_delay -= ft;
    }
    if (st.beatpulse > 0) st.beatpulse -= 2 * ft;
    st.radius = g.level.number("radius_min") * (st.pulse / g.level.number("pulse_min")) + st.beatpulse;
}

// The pulse moves only when both delays have run out. Either limit sets pulse_delay_half, and the
// maximum, where the direction has just turned negative, sets pulse_delay as well. They count down
// side by side, so the longer one decides the hold.
void Game::advance_pulse(double ft) {
    auto& g = game_;
    auto& st = g.status;
    if (st.pulse_delay <= 0 && st.pulse_delay_half <= 0) {
        const bool growing = st.pulse_direction > 0;
        const double step = growing ? g.level.number("pulse_speed") : -g.level.number("pulse_speed_r");
        const double limit = growing ? g.level.number("pulse_max") : g.level.number("pulse_min");
        st.pulse += step * ft;
        if ((growing && st.pulse >= limit) || (!growing && st.pulse <= limit)) {
            st.pulse = limit;
            st.pulse_direction = -st.pulse_direction;
            st.pulse_delay_half = g.level.number("pulse_delay_half_max");
            if (st.pulse_direction < 0) st.pulse_delay = g.level.number("pulse_delay_max");
        }
    }
    st.pulse_delay -= ft;
    st.pulse_delay_half -= ft;
}

// Unlike the flat pulse, this one is not held to its limits and can overshoot them. The direction
// is assigned and not negated, so a value still outside on the next tick keeps heading back.
void Game::advance_pulse_3D(double ft) {
    auto& g = game_;
    auto& st = g.status;
    st.pulse_3D += g.style.number("3D_pulse_speed") * st.pulse_3D_direction * ft;
    if (st.pulse_3D > g.style.number("3D_pulse_max")) st.pulse_3D_direction = -1;
    else if (st.pulse_3D < g.style.number("3D_pulse_min")) st.pulse_3D_direction = 1;
}

// Adds degrees: speed 0.5 over 0.25 frames turns 0.5 * 10 * 0.25 = 1.25. A fast spin still at the
// level's full value adds 1 / 3.5 * 0.25 * 17, about 1.21, and fades as it runs down. The
// direction is applied last, so the spin follows the sign of speed, and speed 0 stops both.
void Game::rotate(double ft) {
    auto& g = game_;
    auto& st = g.status;
    const double speed = g.level.number("rotation_speed");
    double r = std::abs(speed) * 10 * ft;
    if (st.fast_spin > 0) {
        const double s = smoother_step(st.fast_spin, g.level.number("fast_spin"));
        r += std::abs(s / 3.5 * ft * 17);
        st.fast_spin -= ft;
    }
    g.current_rotation += r * sign(speed);
}

// A level change: a new start inside this tick, within the same attempt (the pack is at hand,
// so it completes at once). One that cannot start ends the attempt with the scores it had.
void Game::restart_in_place() {
    auto& g = game_;
    // Taken before start_now can reset the status and before real_time is zeroed, because the
    // failure path reports them.
    const double score = g.status.current_time, timed = g.real_time;
    running = false;
    first_play = g.restart_first_time;
    Value options = Value::table();
    options.set("difficulty_mult", Value(g.difficulty_mult));
    tickrate = 960;
    legacy::random::seed_through_gate(std::floor(platform::timer::now() * 1000000000.0));
    g.real_time = 0;
    g.last_real_time = 0;
    try {
        start_now(g.pack, g.restart_id, options);
    } catch (const std::exception& e) {
        logger()("Could not change the level: " + legacy::sandbox::escape_control(e.what()));
        // Left true, it would ask for the same level again on the next update. The end and stop
        // flags below are handled by report_attempt_end in this same tick.
        g.status.must_restart = false;
        g.death_score = score;
        g.death_timed_score = timed;
        g.attempt_ended = true;
        g.stop_requested = true;
    }
}

// The runtime's flag is true at the end of the tick that raised it and false after the next.
void Game::hand_over_timings() {
    if (reset_timings) lua_.reset_timings = false;
    reset_timings = lua_.reset_timings;
}

double Game::target_frametime(double walls, double depth) {
    double t = (0.785 * depth + 1) * (0.000461074 * performance + 0.000155698) * walls +
               performance * (0.025 * depth + 1);
    // NaN fails both comparisons below, so it is caught first and counts as full load.
    if (std::isnan(t)) return 0.25;
    if (t < 0.0625) t = 0.0625;
    if (t > 0.25) t = 0.25;
    return t;
}

void Game::update_tickrate() {
    auto& g = game_;
    const double target = target_frametime(g.walls.size(), g.depth);
    g.current_frametime = target;
    tickrate = 60 / target;
}

void Game::report_attempt_end() {
    auto& g = game_;
    // Each flag is cleared before its callback, so a callback that leads back here does not report
    // twice. While reporting_ is set, the score getters return the saved death values even if
    // has_died is false, as a failed level change needs. The menu case leaves it unset.
    if (g.attempt_ended) {
        g.attempt_ended = false;
        reporting_ = true;
        if (death_callback) death_callback();
        reporting_ = false;
    }
    if (g.menu_requested) {
        g.menu_requested = false;
        if (death_callback) death_callback();
        g.stop_requested = true;
    }
    if (g.stop_requested) {
        g.stop_requested = false;
        stop();
        stop_requested = true;
    }
}

// ---- the rest of the module interface ----

void Game::stop() {
    running = false;
    music::stop();
}

// Once dead, the score is the one the death callback saved (without the death tick's time
// step), so a re-simulation ends on the recorded score.
Score Game::get_score(bool) {
    const bool dead = reporting_ || game_.status.has_died;
    return {dead ? game_.death_score : game_.status.current_time, std::nullopt};
}

std::optional<double> Game::get_timed_score() {
    const bool dead = reporting_ || game_.status.has_died;
    return dead ? game_.death_timed_score : game_.real_time;
}

bool Game::is_dead() { return game_.status.has_died; }

void Game::update_save_data() {
    if (auto record = vfs::persistent_record()) persistent_data = std::move(*record);
}

// digest hashes this list, so a value left out here cannot show up as a difference between two
// runs. Flags count as 0 or 1, texts only by their length.
std::vector<std::pair<std::string, double>> Game::digest_fields() const {
    const auto& g = game_;
    const auto& st = g.status;
    std::vector<std::pair<std::string, double>> f;
    auto add = [&f](std::string name, double v) { f.emplace_back(std::move(name), v); };
    legacy::status::add_digest_fields(st, f);
    add("status.random_side_changes_enabled", st.random_side_changes_enabled);
    add("status.increment_enabled", st.increment_enabled);
    add("status.must_restart", st.must_restart);
    for (const auto& [key, v] : g.level.overrides()) {
        if (v.is_number()) add("level." + key, v.as_number());
        else if (v.is_bool()) add("level." + key, v.as_bool());
        else add("level." + key + ".text", static_cast<double>(v.is_string() ? v.as_string().size() : 0));
    }
    add("real_time", g.real_time);
    add("last_real_time", g.last_real_time);
    add("blocked_updates", g.blocked_updates);
    add("current_frametime", g.current_frametime);
    add("tickrate", tickrate);
    add("difficulty_mult", g.difficulty_mult);
    add("current_rotation", g.current_rotation);
    add("shake.x", g.shake[0]);
    add("shake.y", g.shake[1]);
    add("move", g.move);
    add("last_move", g.last_move);
    add("depth", g.depth);
    // -1 tells a missing message from an empty one, which gives 0.
    add("message_text", g.message_text ? static_cast<double>(g.message_text->size()) : -1);
    const auto& p = g.player;
    add("player.angle", p.angle);
    add("player.x", p.pos.x);
    add("player.y", p.pos.y);
    add("player.dead", p.dead);
    const auto& s = g.style;
    add("style.current_hue", s.current_hue);
    add("style.pulse_factor", s.pulse_factor);
    add("style.current_swap_time", s.current_swap_time);
    for (auto [name, tl] : {std::pair{"main", &g.main_timeline}, {"message", &g.message_timeline},
                            {"effect", &g.effect_timeline}}) {
        const std::string prefix = std::string("timeline.") + name;
        add(prefix + ".size", static_cast<double>(tl->commands().size()));
        add(prefix + ".index", static_cast<double>(tl->get_current_index()));
        add(prefix + ".current", tl->has_current());
        add(prefix + ".finished", tl->finished());
    }
    add("events.executing", static_cast<double>(g.events.executing().size()));
    add("events.queued", static_cast<double>(g.events.queued().size()));
    double done = 0;
    for (bool d : g.events.level_events().done) done += d;
    add("events.level_done", done);
    add("walls.size", g.walls.size());
    add("walls.imaginary", g.walls.imaginary_walls);
    add("walls.duplicates", g.walls.duplicate_wall_count);
    add("walls.need_to_check_stopped", g.walls.need_to_check_stopped);
    std::size_t i = 0;
    for (const auto* list : {&g.walls.moving, &g.walls.stopped}) {
        for (const auto& w : *list) {
            const std::string prefix = "wall" + std::to_string(i++) + ".";
            for (std::size_t k = 0; k < 8; ++k) add(prefix + "v" + std::to_string(k), w.vertices[k]);
            add(prefix + "times", w.times);
            add(prefix + "speed", w.speed);
        }
    }
    // Dropping 11 of the 64 bits leaves 53, which a double holds exactly.
    add("generator", static_cast<double>(legacy::random::state_digest() >> 11));
    return f;
}

std::uint64_t Game::digest() const { return legacy::digest::hash(digest_fields()); }

// ---- the frame ----

game20::frame::Frame Game::make_frame(int width, int height) { return build_frame(width, height, false); }

void Game::draw(DrawTarget& target, double) {
    if (options_.headless || !options_.renderer) return;
    auto [w, h] = target.dimensions();
    options_.renderer->draw(build_frame(w, h, true));
}

game20::frame::Frame Game::build_frame(int width, int height, bool advance_effects) {
    auto& g = game_;
    const auto& st = g.status;
    const bool bw = g.settings.black_and_white;
    FrameSettings settings;
    settings.read();
    game20::frame::Frame f;
    f.width = width;
    f.height = height;
    // The smaller of width / 1024 and height / 768, so the whole 1024 by 768 area fits: 1920 by
    // 1080 gives 1.40625. scale then shrinks the picture as the pulse rises above pulse_min.
    f.zoom = 1 / std::max(1024.0 / width, 768.0 / height);
    f.scale = f.zoom / (st.pulse / g.level.number("pulse_min"));
    f.shake = g.shake;
    const double e = g.style.number("3D_skew") * st.pulse_3D;
    f.skew = g.settings._3D_enabled ? 1 / (1 + e) : 1;
    f.rotation = g.current_rotation;
    g.style.compute_colors();
    const double sides = g.level.number("sides");
    // Brings the count into the range of an unsigned 32-bit number, so -1 becomes 4294967295.
    const double drawn_sides = numeric::floored_mod(sides, two_32);
    f.background = settings.background;
    if (f.background) {
        std::vector<style::Panel> panels;
        g.style.background(drawn_sides, bw, panels);
        for (const auto& p : panels) f.panels.push_back({p.points, to20(p.color)});
    }
    const style::Color main = g.get_main_color(bw);
    std::vector<player::Quad> quads;
    for (const auto* list : {&g.walls.moving, &g.walls.stopped}) {
        for (const auto& w : *list) {
            // One entry can stand for several equal walls and is emitted that many times; the cap
            // keeps a single entry from adding more than 4096 quads.
            const int times = static_cast<int>(std::min(w.times, 4096.0));
            for (int k = 0; k < times; ++k) quads.push_back({w.vertices, main});
        }
    }
    // draw works on the real player, so whatever its drawing advances is kept; make_frame uses the
    // copy and leaves it alone. The cap below is read from the same object, after its drawing.
    player::Player drawn = g.player;
    player::Player& p = advance_effects ? g.player : drawn;
    if (preview_mode) p.draw_pivot(drawn_sides, st.radius, quads, main);
    else p.draw(g.style, sides, st.radius, quads, bw, main);
    for (const auto& q : quads) f.quads.push_back({q.points, to20(q.color)});

    if (g.settings._3D_enabled && g.depth > 0) {
        const double step = g.style.number("3D_spacing") * g.style.number("3D_perspective_multiplier") *
                            settings._3D_multiplier * e * 3.6;
        style::Color c = g.style.get_3D_override_color();
        const double darken = g.style.number("3D_darken_multiplier");
        const double alpha_mult = g.style.number("3D_alpha_multiplier");
        // A zero multiplier gives 0 here instead of a division by zero.
        for (int i = 0; i < 3; ++i) c[i] = darken == 0 ? 0 : c[i] / darken;
        c[3] = alpha_mult == 0 ? 0 : c[3] / alpha_mult;
        const double rho = g.current_rotation * std::numbers::pi / 180;
        const int layers = game20::style::drawn_count(g.depth);
        const double falloff = g.style.number("3D_alpha_falloff");
        double alpha = c[3];
        for (int i = 1; i <= layers; ++i) {
            game20::frame::Layer l;
            // Turning (sin rho, cos rho) by rho gives (0, 1), so in the rotated picture the layers
            // are stacked along one fixed direction at any rotation.
            l.offset = {step * (i - 1) * std::sin(rho), step * (i - 1) * std::cos(rho)};
            l.color = {c[0], c[1], c[2], alpha};
            f.layers.push_back(l);
            // The alpha wraps instead of stopping at 0: 10 with a falloff of 30 becomes 236.
            alpha = numeric::floored_mod(alpha - falloff, 256);
        }
    }
    if (drawn_sides > 2) {
        f.cap = p.cap_vertices();
        f.cap_color = to20(g.style.get_second_color());
    }
    if (!preview_mode || settings.background_preview_has_text) {
        f.message = g.message_text.has_value();
        f.text.text = g.message_text.value_or(std::string());
        // Dividing by zoom gives the position in units of the 1024 by 768 area: 1920 by 1080 puts
        // the text at 682.7 and 128.
        f.text.x = width / f.zoom / 2;
        f.text.y = height / f.zoom / 6;
        f.text.outline = bw ? game20::style::Color{0, 0, 0, 0} : to20(g.style.get_second_color());
        f.text.fill = to20(main);
    }
    f.flash = st.flash_effect != 0 && settings.flash;
    f.flash_alpha = st.flash_effect;
    return f;
}

std::shared_ptr<Game> make(const std::function<void(Options&)>& drawing) {
    return legacy::module::make<Game>(drawing);
}

}  // namespace qv::compat::game192
