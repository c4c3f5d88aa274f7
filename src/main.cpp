#include "run_modes.hpp"

int main(int argc, char** argv) { return qv::run_modes::program_main(argc, argv); }
