/*
 * Picks the style, music and script names out of a level record, with a fixed name for what is
 * missing.
 */
#include "compat/game20/level.hpp"

#include "log.hpp"

namespace qv::compat::game20::level {

namespace {

// A number becomes its text; false, nil or a table gives the fallback.
std::string text_or(const platform::Value& v, const char* fallback) {
    if (v.is_string()) return v.as_string();
    if (v.is_number()) return log::format_number(v.as_number());
    return fallback;
}

}  // namespace

void level::set(const platform::Value& record) {
    style_id = text_or(record.get("style_id"), "nullStyleId");
    music_id = text_or(record.get("music_id"), "nullMusicId");
    lua_file = text_or(record.get("lua_file"), "nullLuaPath");
}

}  // namespace qv::compat::game20::level
