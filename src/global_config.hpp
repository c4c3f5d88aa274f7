// "config.json" in the save directory: the names of the settings profile and the game profile in
// use. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "config.hpp"

namespace qv::global_config {

// How the game profiles are closed and opened; the game profile module registers these. Until
// then, switching the game profile only records its name.
struct GameProfileHooks {
    std::function<void()> close;
    std::function<void(const std::string& name)> open_or_new;
};
void set_game_profile_hooks(GameProfileHooks hooks);

// Opens the settings and game profiles "config.json" names; at a first start creates both as
// "default". A bad or missing name falls back to "default"; an unreadable "config.json" is moved
// aside and the first start is made again.
void init();
// Creates the settings profile from the current values when it is not there, opens it and
// records it in "config.json".
void set_settings_profile(const std::string& name);
// Closes the open game profile, opens or creates the named one and records it.
void set_game_profile(const std::string& name);

// The names recorded now (empty before `init`).
std::string settings_profile();
std::string game_profile();
// The whole object of "config.json", keys the program does not know included.
const config::Values& get();

}  // namespace qv::global_config
