// A small game behind the GameModule interface: a point moves along a line with the "left" and
// "right" inputs (speed from the setting camera_shake_mult) and dies when it reaches a wall
// whose place depends on the start seed, or after a fixed number of ticks. Its score is the game
// time; it keeps one persistent file with its tick count.
#pragma once

#include <cmath>
#include <array>
#include <optional>
#include <stdexcept>
#include <string>

#include "async.hpp"
#include "config.hpp"
#include "game_module.hpp"
#include "input.hpp"
#include "platform/graphics.hpp"

namespace qv::test {

using platform::Value;

class TestGame : public game_module::GameModule {
public:
    // Observations
    int inits = 0, starts = 0, ticks = 0, draws = 0;
    bool in_update = false;
    int death_tick = -1;
    std::pair<int, int> last_target{0, 0};
    platform::graphics::Transform draw_transform;
    bool preview_seen_in_draw = false;
    std::string pack, level;
    Value settings_seen;

    // Behaviour knobs
    int reset_timings_at_tick = -1;     // sets reset_timings after that tick
    int stop_at_tick = -1;              // stops itself after that tick
    int max_ticks = 5000;               // dies then at the latest
    std::optional<async::promise> start_gate;  // start waits on it
    std::array<double, 4> fill{1, 0, 0, 1};   // what draw fills its target with

    double seed = 0;
    double position = 0;
    double time = 0;
    bool dead = false;

    async::promise init() override {
        ++inits;
        return async::resolved();
    }

    async::promise start(const std::string& pack_id, const std::string& level_id, Value level_settings) override {
        std::string p = pack_id, l = level_id;
        Value s = level_settings;
        if (start_gate) co_await *start_gate;
        if (l == "missing") throw std::runtime_error("Level with id '" + l + "' not found");
        if (s.get("difficulty_mult").is_nil()) s.set(Value("difficulty_mult"), Value(1));
        ++starts;
        pack = p;
        level = l;
        settings_seen = s;
        auto drawn = input::next_seed(Value(static_cast<double>(1000 + starts * 7919 % 101)));
        seed = drawn && drawn->is_number() ? drawn->as_number() : 0;
        ticks = 0;
        position = 0;
        time = 0;
        dead = false;
        reset_timings = false;
        running = true;
        co_return async::Results{};
    }

    double wall() const { return 30 + std::fmod(seed, 17); }

    void update(double dt) override {
        in_update = true;
        step(dt);
        in_update = false;
    }

    void step(double dt) {
        input::update();
        ++ticks;
        time += dt;
        reset_timings = ticks == reset_timings_at_tick;
        if (!dead) {
            double speed = config::get_number("camera_shake_mult");
            if (input::get("right")) position += speed;
            if (input::get("left")) position -= speed;
            if ((!preview_mode && std::fabs(position) >= wall()) || ticks >= max_ticks) {
                dead = true;
                death_tick = ticks;
                // As every game does: the handler calls death_callback once the tick is over.
                attempt_ended = true;
            }
        }
        if (ticks == stop_at_tick) stop();
    }

    void draw(game_module::DrawTarget& target, double) override {
        ++draws;
        last_target = target.dimensions();
        draw_transform = platform::graphics::transform();
        preview_seen_in_draw = preview_mode;
        if (!preview_mode) platform::graphics::clear(fill[0], fill[1], fill[2], fill[3]);
    }

    void stop() override { running = false; }
    game_module::Score get_score(bool) override { return {time, std::nullopt}; }
    std::optional<double> get_timed_score() override { return time + 0.5; }
    bool is_dead() override { return dead; }
    void update_save_data() override {
        Value files = Value::table();
        files.set(Value("save.txt"), Value("ticks=" + std::to_string(ticks)));
        persistent_data = files;
    }
};

}  // namespace qv::test
