#include "game_handler/render.hpp"

#include <cmath>

#include "audio/audio.hpp"
#include "game_handler.hpp"
#include "game_handler/video.hpp"
#include "log.hpp"
#include "platform/graphics.hpp"
#include "platform/timer.hpp"
#include "platform/window.hpp"
#include "run_modes.hpp"

namespace qv::game_handler::render {

namespace {

const log::Logger& logger() {
    static const log::Logger l("main");
    return l;
}

constexpr double frame_time = 1.0 / frame_rate;

}  // namespace

Renderer::Renderer(std::optional<double> final_score, std::shared_ptr<services::Ui> ui)
    : final_score_(final_score), ui_(ui ? std::move(ui) : std::make_shared<services::NullUi>()),
      canvas_(std::make_shared<platform::Canvas>(width, height, multisamples)), now_(platform::timer::now),
      last_progress_(now_()) {}

void Renderer::set_clock(std::function<double()> now) {
    now_ = now ? std::move(now) : platform::timer::now;
    last_progress_ = now_();
}

void Renderer::log_progress() {
    // Without a usable final score there is no percentage to give (no "inf%" or "nan%").
    if (!final_score_ || *final_score_ == 0 || !std::isfinite(*final_score_)) return;
    double now = now_();
    if (now - last_progress_ <= progress_interval) return;
    double percent = 100 * game_handler::get_timed_score() / *final_score_;
    if (std::isfinite(percent)) logger()("Rendering progress: " + log::format_number(percent) + "%");
    last_progress_ = now;
}

std::optional<int> Renderer::frame() {
    namespace gfx = platform::graphics;
    log_progress();
    if (platform::window::can_draw()) {
        balance_ += game_handler::get_tickrate() / frame_rate;
        last_ticks_ = 0;
        while (balance_ >= 1) {
            balance_ -= 1;
            ++last_ticks_;
            game_handler::update(false);
        }
        audio::update(frame_time);

        std::shared_ptr<platform::Canvas> previous = gfx::get_canvas();
        gfx::set_canvas(canvas_);
        try {
            gfx::origin();
            // The game's own clear replaces this one (and may be left out); without a game the
            // UI's first draw or the change back of the target does it.
            gfx::clear_later(0, 0, 0, 1);
            game_handler::draw(frame_time);
            ui_->update(frame_time);
            ui_->draw();
        } catch (...) {
            gfx::set_canvas(previous);
            throw;
        }
        gfx::set_canvas(previous);
        video::supply_video_data(*canvas_);

        // A game that ended without a death (a level's own exit) ends the video the same way,
        // instead of rendering its last frame for ever.
        if (game_handler::is_dead() || !game_handler::is_running()) {
            if (--after_death_ <= 0) {
                video::flush_video_data();
                video::stop();
                game_handler::stop();
                finished_ = true;
                return 0;
            }
        }
    }
    return run_modes::event_loop();
}

std::shared_ptr<services::Ui> make_ui() {
    auto& s = services::current();
    std::shared_ptr<services::Ui> ui;
    if (s.make_ui) ui = s.make_ui();
    if (!ui) ui = std::make_shared<services::NullUi>();
    return ui;
}

namespace {

// Not a coroutine itself: an error of the replay's start reaches the caller with its own text
// instead of one wrapped in another "Uncaught error in promise".
async::promise start_replay(const ReplaySource& replay, std::optional<double> final_score,
                            std::shared_ptr<services::Ui> ui) {
    async::promise started = std::holds_alternative<std::string>(replay)
                                 ? game_handler::replay_start(std::get<std::string>(replay))
                                 : game_handler::replay_start(std::get<std::shared_ptr<replay::Replay>>(replay));
    return async::promise([&](const async::promise::Settle& resolve, const async::promise::Settle&) {
        started.done([resolve, final_score, ui](const async::Values&) {
            auto renderer = std::make_shared<Renderer>(final_score, ui);
            resolve({Value(Value::HandlePtr(renderer))});
        });
    });
}

}  // namespace

async::promise render_replay(ReplaySource replay, std::string out_file, std::optional<double> final_score,
                             std::shared_ptr<services::Ui> ui) {
    if (!ui) ui = std::make_shared<services::NullUi>();
    game_handler::set_game_dimensions(width, height);
    ui->open_screen("game");
    video::start(out_file, width, height, frame_rate, audio::sample_rate);
    audio::set_encoder(video::audio_sink());
    return start_replay(replay, final_score, std::move(ui));
}

std::shared_ptr<Renderer> await_render_replay(ReplaySource replay, const std::string& out_file,
                                              std::optional<double> final_score, std::shared_ptr<services::Ui> ui) {
    async::Values v;
    try {
        v = async::busy_await(render_replay(std::move(replay), out_file, final_score, std::move(ui)));
    } catch (const async::UncaughtError& e) {
        throw Error(error_text(e));
    }
    if (!v.empty() && v[0].is_handle()) {
        if (auto r = v[0].handle_as<Renderer>()) return r;
    }
    // A rejection: its first value is the error text.
    throw Error(!v.empty() && v[0].is_string() ? v[0].as_string() : std::string("the replay could not start"));
}

std::string error_text(const std::exception& e) {
    if (auto* u = dynamic_cast<const async::UncaughtError*>(&e)) {
        if (!u->values().empty() && u->values()[0].is_string()) return u->values()[0].as_string();
    }
    return e.what();
}

}  // namespace qv::game_handler::render
