// The two run modes that render replays to video: the render mode (the replay named on the
// command line into "output.mp4") and the server render mode (the ranking server in a thread of
// its own; every replay that becomes a new first place is rendered beside it in the save
// directory). Log lines under the module name `main`.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "args.hpp"
#include "services.hpp"

namespace qv::game_handler::render_modes {

using services::FrameFunction;

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws "trying to render replay without replay" without a replay file.
FrameFunction render_mode(const args::Args& a);
FrameFunction server_render_mode(const args::Args& a);

// How long a server render frame waits for a path on "replays_to_render" and for each further
// asset mirror update, in seconds.
struct ServerRenderWaits {
    double path = 1;
    double mirror_update = 1;
};

// The server render mode's frames once its set-up is done: each frame takes at most one path
// from "replays_to_render" and renders that replay within the frame; during a render,
// "abort_replay_render" is read once per video frame.
FrameFunction server_render_frames(std::shared_ptr<services::Ui> ui, ServerRenderWaits waits = {});

// The replay's file name (its hash) when `path` names a stored server replay: inside
// "server/replays/", no empty, "." or ".." part, plain folder names, a file name of hexadecimal
// digits only. Nothing otherwise: such a path never becomes a file name.
std::optional<std::string> stored_replay_name(std::string_view path);

}  // namespace qv::game_handler::render_modes
