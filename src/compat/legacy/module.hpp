// What the 1.92 and 2.0 game modules do alike around their simulations: laying a pack's files
// into the virtual file store at a start, carrying the steering direction of a retry through
// the replay, steering from the two keys, and deciding from the command line whether a module
// draws.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "log.hpp"
#include "platform/value.hpp"

namespace qv::compat::legacy::module {

// Empties the virtual file store, sets it to the pack, lays in "config.json" (`config_text`)
// and then the text entries of `persistent_data` (a replay's record comes from outside: other
// entries are left out, and one the store refuses is logged and leaves the rest out).
void lay_in_files(const std::string& pack_path, const std::string& folder_name, const std::string& config_text,
                  const platform::Value& persistent_data, const log::Logger& logger);

// The steering direction a retry carries over decides how both steering keys held at once
// steer: a recording keeps it in the replay's data under `key`, a replay takes it from there,
// and a replay without it starts as a thread's first attempt does.
void carry_last_move(const char* key, double& last_move);

// One key alone steers its way and becomes the last direction; both steer against the last
// direction; none stops.
void steer(bool right, bool left, double& move, double& last_move);

// Whether the parsed command line asks for a run without a window (also when there is none).
bool headless_run();

// A module for the calling thread, headless when the parsed command line says so; `drawing`,
// unless headless, fills in what draws the frames.
template <class Game, class Options>
std::shared_ptr<Game> make(const std::function<void(Options&)>& drawing) {
    Options options;
    options.headless = headless_run();
    if (!options.headless && drawing) drawing(options);
    return std::make_shared<Game>(std::move(options));
}

}  // namespace qv::compat::legacy::module
