// The random source of the 1.92 and 2.0 games: the standard generator of the thread's script
// state (its original `math.random`, which level scripts reach too), so the game's own draws,
// the scripts' draws and the music segment come from one stream. Seeds go through the input
// gate's `next_seed`, so a replay draws exactly what its recording drew.
#pragma once

struct lua_State;

namespace qv::compat::legacy::random {

// Seeds the generator with `seed` as the interpreter's `randomseed` does.
void seed(double seed);
// Passes `seed` through the input gate's next_seed (recorded, or replaced while replaying) and
// seeds with the result.
void seed_through_gate(double seed);
// `random()`: a fraction in [0, 1).
double fraction();
// `random(m, n)`: a whole number in [m, n] as the interpreter maps a draw (m > n gives a value
// near m without stopping anything).
double integer(double m, double n);
// A hash of the generator's state (digests of the simulated state; draws nothing).
unsigned long long state_digest();
// Makes the music service draw its random segments from this generator.
void use_for_music();

// The sandboxes' `math.randomseed` (one argument, checked as the interpreter checks it): seeds
// through the gate. A lua_CFunction.
int script_randomseed(lua_State* L);

}  // namespace qv::compat::legacy::random
