// The settings module and "config.json" as the frame's Settings service.
#pragma once

#include "services.hpp"

namespace qv::settings_service {

class ConfigSettings : public services::Settings {
public:
    void init_global_config() override;
    double fps_limit() override;
    void apply_fullscreen() override;
    void save() override;
};

}  // namespace qv::settings_service
