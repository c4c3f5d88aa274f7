// One result of every math library call on every x86-64 CPU. glibc picks variants of sin, cos,
// pow, exp, log, atan2 and the rest (the sincos the compiler substitutes too) by the CPU at run
// time; the FMA ones round differently in the last bits. Simulations and level scripts (LuaJIT
// calls the same functions) must not depend on that, so the process runs with those variants
// masked for its whole life: `pin` re-executes the program once with the masking tunable added
// before anything else has run, which the dynamic loader reads before it resolves any symbol.
#pragma once

namespace qv::platform::baseline_math {

// The tunable setting the process runs with.
inline constexpr const char* tunable = "glibc.cpu.hwcaps=-AVX2,-FMA,-FMA4";

// Call first in main: returns when the process already runs with the masking (or the program
// cannot be executed again, which is logged on standard error); otherwise it does not return.
void pin(char** argv);
// True when the environment carries the masking.
bool pinned();

}  // namespace qv::platform::baseline_math
