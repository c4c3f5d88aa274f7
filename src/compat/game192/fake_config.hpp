// The 1.92 settings file "config.json" given to level scripts (66 lines).
#pragma once

#include <string>

#include "compat/legacy/fake_config.hpp"

namespace qv::compat::game192::fake_config {

// Without a getter the settings of `config`.
std::string make(const legacy::fake_config::Getter& get = {});

}  // namespace qv::compat::game192::fake_config
