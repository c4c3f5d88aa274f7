// ffprobe's view of a video file as JSON, and its streams by type.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "support/command.hpp"

namespace qv::test {

// The stream entries named (comma-separated, e.g. "codec_type,width,height"); `count_frames`
// decodes the whole file to give nb_read_frames.
inline nlohmann::json probe_video(const std::string& path, const std::string& entries, bool count_frames = false) {
    std::string cmd = std::string("ffprobe -v error ") + (count_frames ? "-count_frames " : "") +
                      "-show_entries stream=" + entries + " -of json '" + path + "'";
    const std::string out = run_command(cmd).second;
    return nlohmann::json::parse(out, nullptr, false);
}

// The first stream of that codec type ("video", "audio"), or null.
inline const nlohmann::json* stream_of(const nlohmann::json& probed, const std::string& type) {
    if (!probed.is_object() || !probed.contains("streams")) return nullptr;
    for (const auto& s : probed["streams"]) {
        if (s.value("codec_type", "") == type) return &s;
    }
    return nullptr;
}

}  // namespace qv::test
