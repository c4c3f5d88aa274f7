// What the 2.0 game reads of the level record it plays: the style, the music and the script.
#pragma once

#include <string>

#include "platform/value.hpp"

namespace qv::compat::game20::level {

struct level {
    std::string style_id = "nullStyleId";
    std::string music_id = "nullMusicId";
    std::string lua_file = "nullLuaPath";

    // Each of the three from the record; missing or false reads as its default.
    void set(const platform::Value& record);
};

}  // namespace qv::compat::game20::level
