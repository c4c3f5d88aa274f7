// The 2.0 settings file "config.json" given to level scripts (77 lines, keys in byte order;
// binding lists with the trailing commas the 2.0 game wrote, so not strictly JSON).
#pragma once

#include <string>

#include "compat/legacy/fake_config.hpp"

namespace qv::compat::game20::fake_config {

// Without a getter the settings of `config`.
std::string make(const legacy::fake_config::Getter& get = {});

}  // namespace qv::compat::game20::fake_config
