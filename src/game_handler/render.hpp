// Rendering a replay to a video file: the game runs tick by tick at the video's pace (60 frames
// a second, each advancing the audio and the UI by exactly 1/60 s and the game by the ticks that
// have come due), every frame is drawn into a 1920x1080 canvas and handed to the encoder, and
// the mixed audio goes into the same file. The video ends 180 frames after the frame in which
// the player's death is first seen. Main thread only (it owns the window and the encoder).
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "async.hpp"
#include "platform/canvas.hpp"
#include "replay.hpp"
#include "services.hpp"

namespace qv::game_handler::render {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr int width = 1920;
inline constexpr int height = 1080;
inline constexpr int multisamples = 4;
inline constexpr int frame_rate = 60;
inline constexpr int frames_after_death = 180;
inline constexpr double progress_interval = 10;

// A replay file's path or a replay read already.
using ReplaySource = std::variant<std::string, std::shared_ptr<replay::Replay>>;

// One running render: its frame function and what it carries from frame to frame.
class Renderer : public platform::Handle {
public:
    Renderer(std::optional<double> final_score, std::shared_ptr<services::Ui> ui);
    std::string_view type_name() const override { return "Renderer"; }

    // The render frame function: 0 once the video is finished (the encoder and the game are
    // stopped then), an exit code when the event loop met a quit or a thread error (the loop
    // has stopped the encoder), nothing otherwise.
    std::optional<int> frame();
    // True once the 180 frames after the death are out (a returned 0 is then no quit's code).
    bool finished() const { return finished_; }

    double tick_balance() const { return balance_; }
    int frames_left_after_death() const { return after_death_; }
    int ticks_of_last_frame() const { return last_ticks_; }
    // Clock of the progress line (tests set their own).
    void set_clock(std::function<double()> now);

private:
    void log_progress();

    std::optional<double> final_score_;
    std::shared_ptr<services::Ui> ui_;
    std::shared_ptr<platform::Canvas> canvas_;
    std::function<double()> now_;
    double balance_ = 0;
    int after_death_ = frames_after_death;
    int last_ticks_ = 0;
    bool finished_ = false;
    double last_progress_ = 0;
};

// Sets the game dimensions to 1920x1080, opens the UI's screen "game", starts the encoder on
// `out_file` (its errors propagate), hands it the mixed audio, starts the replay and resolves
// with the Renderer (as a handle). A null `ui` is a UI that draws nothing.
async::promise render_replay(ReplaySource replay, std::string out_file, std::optional<double> final_score,
                             std::shared_ptr<services::Ui> ui);

// Waits (busy_await) for render_replay and gives its Renderer; errors propagate, with the
// text of a rejection raised as an Error.
std::shared_ptr<Renderer> await_render_replay(ReplaySource replay, const std::string& out_file,
                                              std::optional<double> final_score, std::shared_ptr<services::Ui> ui);

// The UI of this thread as the services give it, or one that draws nothing.
std::shared_ptr<services::Ui> make_ui();

// The text of an error caught while rendering (a rejection's first value for uncaught ones).
std::string error_text(const std::exception& e);

}  // namespace qv::game_handler::render
