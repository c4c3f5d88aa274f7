/*
 * Turns replays into video files, either one replay named by the arguments or a stream of paths
 * arriving on a channel. Both modes prepare the settings and the game handler first, then return a
 * function to be called once per frame. In the single mode each call draws one video frame. In the
 * server mode one call checks a path and runs a whole render to its end, writing under a temporary
 * name that becomes the final one only on success.
 */
#include "game_handler/render_modes.hpp"

#include <filesystem>

#include "asset_system.hpp"
#include "asset_system/mirror_client.hpp"
#include "game_handler.hpp"
#include "game_handler/render.hpp"
#include "game_handler/video.hpp"
#include "log.hpp"
#include "platform/channel.hpp"
#include "platform/filesystem.hpp"
#include "replay.hpp"
#include "run_modes.hpp"

namespace qv::game_handler::render_modes {

namespace {

const log::Logger& logger() {
    static const log::Logger l("main");
    return l;
}

constexpr std::string_view replay_folder = "server/replays/";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The dot is left out, so "." and ".." can't pass as folder names, and neither can a backslash or
// a colon.
bool is_plain(char c) { return is_hex(c) || (c >= 'g' && c <= 'z') || (c >= 'G' && c <= 'Z') || c == '_' || c == '-'; }

// A text for a log line: control characters (a line break that would fake a log line) as '?'.
std::string printable(std::string text) {
    for (char& c : text) {
        // Without the cast, bytes of 0x80 and above would be negative where char is signed, and
        // each byte of a UTF-8 letter would turn into '?'.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return text;
}

// init of global_config and of the game handler, as every rendering mode starts.
void init_settings_and_handler() {
    auto& s = services::current();
    std::shared_ptr<services::Settings> settings = s.make_settings ? s.make_settings() : nullptr;
    if (!settings) settings = std::make_shared<services::NullSettings>();
    settings->init_global_config();
    if (!s.make_game_handler) throw Error("The game handler is not available in this build");
    s.make_game_handler()->await_init();
}

class ServerRender {
public:
    ServerRender(std::shared_ptr<services::Ui> ui, ServerRenderWaits waits) : ui_(std::move(ui)), waits_(waits) {}

    std::optional<int> frame() {
        // Waits up to waits_.path seconds. On a timeout the path is empty and the frame still does
        // its asset work and event loop.
        std::optional<Value> path = platform::get_channel("replays_to_render").demand(waits_.path);
        asset_system::mirror_client::update(true, waits_.mirror_update);
        asset_system::run_main_thread_task(true);
        if (path) {
            // Only a quit or a thread error gives a code here. Finished, skipped, aborted and
            // failed renders give nothing, and the server goes on.
            if (auto code = render(*path)) return code;
        }
        run_modes::server_exit();
        return run_modes::event_loop();
    }

private:
    // Renders one replay within the frame; an exit code when a quit or a thread error came.
    std::optional<int> render(const Value& message) {
        if (!message.is_string()) {
            logger()("skipping a replay to render that is not a path:", message);
            return std::nullopt;
        }
        const std::string& path = message.as_string();
        std::optional<std::string> name = stored_replay_name(path);
        if (!name) {
            logger()("skipping a replay to render outside '" + std::string(replay_folder) +
                         "' or without a hexadecimal name:",
                     printable(path));
            return std::nullopt;
        }
        const std::string native = platform::fs::save_directory() + "/" + path;
        // The error_code overloads report failure through ec instead of throwing, which matters
        // here because these calls stand outside the try block.
        std::error_code ec;
        // Gone when its player has set a better score since.
        if (!std::filesystem::is_regular_file(native, ec)) return std::nullopt;
        // A replay "ab12" is written as "ab12.part.mp4" and renamed to "ab12.mp4" in the same
        // folder, so a half-written video never carries the final name.
        const std::string part = native + ".part.mp4";

        bool aborted = false;
        std::optional<std::string> error;
        std::optional<int> exit_code;
        try {
            auto replay = std::make_shared<replay::Replay>(replay::Replay::from_file(native));
            logger()("Got new #1 on '" + replay->level_id + "' from '" + replay->pack_id + "', rendering...");
            std::shared_ptr<render::Renderer> renderer = render::await_render_replay(replay, part, replay->score, ui_);
            for (;;) {
                std::optional<int> code = renderer->frame();
                if (code) {
                    // A finished video and a quit can both return 0, so finished() decides whether
                    // the code has to leave the program.
                    if (!renderer->finished()) {
                        exit_code = code;
                        aborted = true;
                    }
                    break;
                }
                // One message is taken per video frame, and one that names another replay is
                // dropped.
                std::optional<Value> abort = platform::get_channel("abort_replay_render").pop();
                if (abort && abort->is_string() && abort->as_string() == *name) {
                    aborted = true;
                    break;
                }
            }
        } catch (const std::exception& e) {
            // The error ends this render only; it is logged below and the next path can still be
            // served.
            error = render::error_text(e);
        }

        if (aborted || error) {
            if (error) logger()("Got error:", *error);
            logger()("aborted rendering.");
            // A running encoder would refuse the next render, and the game would go on ticking.
            video::stop();
            game_handler::stop();
            // The partial file may not exist if the start failed, hence the ec overload again.
            std::filesystem::remove(part, ec);
        } else {
            // The renderer stopped the encoder before it reported the end, so the file is complete
            // when it gets its final name.
            std::filesystem::rename(part, native + ".mp4", ec);
            if (ec) logger()("Got error:", "could not rename '" + part + "': " + ec.message());
            else logger()("done.");
        }
        return exit_code;
    }

    std::shared_ptr<services::Ui> ui_;
    ServerRenderWaits waits_;
};

}  // namespace

// Walks the path part by part: "server/replays/ab/ab12" loses its prefix, "ab" passes as a folder,
// and "ab12" has no slash after it, so it must be hexadecimal and is returned.
std::optional<std::string> stored_replay_name(std::string_view path) {
    if (path.substr(0, replay_folder.size()) != replay_folder) return std::nullopt;
    std::string_view rest = path.substr(replay_folder.size());
    for (;;) {
        std::size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        // Catches a doubled slash, a trailing slash and the bare folder itself.
        if (part.empty()) return std::nullopt;
        if (slash == std::string_view::npos) {
            for (char c : part) {
                if (!is_hex(c)) return std::nullopt;
            }
            return std::string(part);
        }
        for (char c : part) {
            if (!is_plain(c)) return std::nullopt;
        }
        rest = rest.substr(slash + 1);
    }
}

FrameFunction render_mode(const args::Args& a) {
    if (!a.replay_file) throw Error("trying to render replay without replay");
    init_settings_and_handler();
    // The replay starts before the function is returned, so a failed start throws from here and
    // not from the first frame. Without a final score no progress is logged.
    std::shared_ptr<render::Renderer> renderer =
        render::await_render_replay(*a.replay_file, "output.mp4", std::nullopt, render::make_ui());
    return [renderer] { return renderer->frame(); };
}

FrameFunction server_render_frames(std::shared_ptr<services::Ui> ui, ServerRenderWaits waits) {
    auto render = std::make_shared<ServerRender>(ui ? std::move(ui) : render::make_ui(), waits);
    // Copies of the returned function share one ServerRender through the pointer.
    return [render] { return render->frame(); };
}

FrameFunction server_render_mode(const args::Args& a) {
    auto& s = services::current();
    if (!s.server.start_in_thread) {
        logger()("The server render mode (no ranking server) is not available in this build");
        return [] { return std::optional<int>(1); };
    }
    s.server.start_in_thread(a.web);
    init_settings_and_handler();
    return server_render_frames(render::make_ui());
}

}  // namespace qv::game_handler::render_modes
