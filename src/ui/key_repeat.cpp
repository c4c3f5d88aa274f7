/*
 * Polls each input once per update and compares it with the entry at the same index in the shared
 * state. A press is timed for repeats, and a change of state is sent as an edge. A receiver that
 * is not set is skipped.
 */
#include "ui/key_repeat.hpp"

#include <optional>

#include "context.hpp"
#include "input.hpp"

namespace qv::ui::key_repeat {

namespace {

struct Input {
    std::optional<bool> last;
    double held = 0;
    double interval = 0.4;
};

struct State {
    std::array<Input, key_repeat::inputs.size()> held;
    Receiver ui, game;
};

State& state() { return local<State>(); }

}  // namespace

void set_receivers(Receiver ui, Receiver game) {
    State& s = state();
    s.ui = std::move(ui);
    s.game = std::move(game);
}

void update(double dt) {
    State& s = state();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string name = inputs[i];
        Input& in = s.held[i];
        const bool down = input::get(name, false);
        const node::Args args{platform::Value(name)};
        if (down) {
            in.held += dt;
            if (in.held > in.interval) {
                in.held = 0;
                // Repeats speed up while the input stays down: the first comes once `held` passes
                // 0.4, the next after 0.35, then 0.3, down to 0.1.
                in.interval = in.interval - 0.05;
                if (in.interval < 0.1) in.interval = 0.1;
                if (s.ui) s.ui("customkeyrepeat", args);
            }
        } else {
            in.held = 0;
            in.interval = 0.4;
        }
        // `last` is empty on the first update, so each input sends an edge then, "customkeyup" if
        // it is not down.
        if (!in.last || *in.last != down) {
            const char* edge = down ? "customkeydown" : "customkeyup";
            if (s.ui) s.ui(edge, args);
            if (s.game) s.game(edge, args);
        }
        in.last = down;
    }
}

}  // namespace qv::ui::key_repeat
