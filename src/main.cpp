#include "platform/baseline_math.hpp"
#include "run_modes.hpp"

int main(int argc, char** argv) {
    qv::platform::baseline_math::pin(argv);
    return qv::run_modes::program_main(argc, argv);
}
