// The per-run status of the 2.0 game: the one both legacy games keep alike.
#pragma once

#include "compat/legacy/status.hpp"

namespace qv::compat::game20::status {

using status = legacy::status::status;

}  // namespace qv::compat::game20::status
