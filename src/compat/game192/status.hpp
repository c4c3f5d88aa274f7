// The per-run status block of the 1.92 game, reset at every start: the one both legacy games
// keep alike, and the switches of increments and side changes and a pending level change.
#pragma once

#include "compat/legacy/status.hpp"

namespace qv::compat::game192::status {

struct status : legacy::status::status {
    bool random_side_changes_enabled = true;
    bool increment_enabled = true;
    bool must_restart = false;

    void reset() { *this = status{}; }
};

}  // namespace qv::compat::game192::status
