/*
 * Answers pointer queries from a stored fake position if there is one, otherwise from SDL's mouse
 * state, or (0, 0) without an open window.
 */
#include "platform/pointer.hpp"

#include <SDL.h>

#include "context.hpp"
#include "platform/window.hpp"

namespace qv::platform::pointer {

namespace {

struct State {
    std::optional<std::pair<double, double>> fake;
};

}  // namespace

std::pair<double, double> position() {
    if (auto& f = local<State>().fake) return *f;
    if (!window::is_open()) return {0, 0};
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    return {static_cast<double>(x), static_cast<double>(y)};
}

// Passing nullopt removes the fake.
void set_fake_position(std::optional<std::pair<double, double>> p) { local<State>().fake = p; }

}  // namespace qv::platform::pointer
