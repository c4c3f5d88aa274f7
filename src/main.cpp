#include <cstdio>
#include <cstdlib>

#include "installed_services.hpp"
#include "platform/baseline_math.hpp"
#include "run_modes.hpp"

int main(int argc, char** argv) {
    qv::platform::baseline_math::pin(argv);
    const int code = qv::run_modes::program_main(argc, argv, qv::installed_services::install);
    // Worker threads (asset index, file monitor, database, console, verification) serve until the
    // process ends; returning would destroy process-wide objects while they still run.
    std::fflush(nullptr);
    std::_Exit(code);
}
