/*
 * Restores the defaults by assigning a fresh object, so new fields need no code here.
 */
#include "compat/game21/level_status.hpp"

namespace qv::compat::game21::level_status {

void level_status::reset(bool sync_music_to_dm_setting) {
    *this = level_status{};
    sync_music_to_dm = sync_music_to_dm_setting;
}

}  // namespace qv::compat::game21::level_status
