// A count-up timer in frame units with running and loop flags, used by the players of 2.0 and 2.1.
#pragma once

#include <optional>

namespace qv::compat::game21::timer {

class timer {
public:
    explicit timer(double time, std::optional<bool> running = std::nullopt)
        : time(time), running(running.value_or(true)) {}

    // Adds `frametime` while running; fires (true) once `current` reaches `time`.
    bool update(double frametime, std::optional<double> target = std::nullopt);
    void pause() { running = false; }
    void resume() { running = true; }
    void stop() { current = 0; pause(); }
    void restart(std::optional<double> target = std::nullopt);
    void reset_current() { current = 0; }
    void reset_ticks() { ticks = 0; }
    void reset_total() { total = 0; }
    void reset_all() { current = 0; ticks = 0; total = 0; }
    void set_loop(bool flag) { loop = flag; }

    double time;
    bool running;
    double current = 0;
    double total = 0;
    double ticks = 0;
    bool loop = true;
};

}  // namespace qv::compat::game21::timer
