#include "settings_service.hpp"

#include "config.hpp"
#include "global_config.hpp"

namespace qv::settings_service {

void ConfigSettings::init_global_config() { global_config::init(); }

double ConfigSettings::fps_limit() { return config::get_number("fps_limit"); }

void ConfigSettings::apply_fullscreen() { config::run_change_handler("fullscreen", config::get("fullscreen")); }

void ConfigSettings::save() {
    // Nothing to save before a profile was opened (an exit during start-up).
    if (config::get_profile()) config::save();
}

}  // namespace qv::settings_service
