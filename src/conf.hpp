// The configuration step: what the program sets up before any window exists.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "args.hpp"
#include "platform/window.hpp"

namespace qv::conf {

// Which framework facilities run.
struct Facilities {
    bool window = true;
    bool graphics = true;
    bool audio = true;
    bool input = true;
};

struct Configuration {
    std::string identity = "qvane";
    Facilities facilities;
    platform::window::Config window;  // the program's window: "Quorvane", 960x540, ...
};

// The configuration for a parsed command line: headless switches window, graphics, audio and
// input off.
Configuration configuration_for(const args::Args& a);

// This thread's configuration, as set by `configure` (defaults before).
const Configuration& current();

// Mounts assets/ and extlibs/ beside the program, parses the command line (`arguments`
// without the program name), publishes it, sets the save-directory identity and opens the
// window unless headless. Gives the exit code when the parser ended the program (help, or a
// wrong command line, whose complaint it has printed).
std::optional<int> configure(const char* argv0, const std::vector<std::string>& arguments);

}  // namespace qv::conf
