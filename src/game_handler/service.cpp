#include "game_handler/service.hpp"

#include "game_handler.hpp"
#include "game_handler/video.hpp"
#include "replay.hpp"

namespace qv::game_handler::service {

HandlerService::HandlerService() { game_handler::load(); }

void HandlerService::init(std::function<void()> done) {
    if (!init_) init_ = game_handler::init();
    init_->done([done](const async::Values&) {
        if (done) done();
    });
}

void HandlerService::await_init() {
    if (!init_) init_ = game_handler::init();
    async::busy_await(*init_);
}

namespace {
// The message of a level that did not start, without the traceback a rejection carries (it was
// logged with it).
services::LevelStartError start_error(const std::string& text) {
    return services::LevelStartError(text.substr(0, text.find("\nstack traceback:")));
}
}  // namespace

void HandlerService::await_replay_start(const std::string& path) {
    auto replay = std::make_shared<replay::Replay>(replay::Replay::from_file(path));
    try {
        async::busy_await(game_handler::replay_start(std::move(replay)));
    } catch (const async::ThreadError&) {
        throw;
    } catch (const async::UncaughtError& e) {
        // A failure after a wait (the pack's load) arrives as a rejection nobody awaited; its text
        // is what went wrong, the traceback it carries was logged with it.
        throw start_error(!e.values().empty() && e.values()[0].is_string() ? e.values()[0].as_string() : e.what());
    } catch (const std::exception& e) {
        throw start_error(e.what());
    }
}

void HandlerService::update() { game_handler::update(true); }

void HandlerService::draw() {
    frame_timer_.step();
    game_handler::set_frame_duration(frame_timer_.delta());
    game_handler::draw();
}

void HandlerService::stop() { game_handler::stop(); }

bool HandlerService::is_running() { return game_handler::is_running() && !game_handler::is_preview(); }

void HandlerService::process_event(const std::string& name, const std::vector<platform::Value>& args) {
    game_handler::process_event(name, args);
}

void HandlerService::run_until_death(const std::function<bool()>& stop_condition) {
    game_handler::run_until_death(stop_condition);
}

bool HandlerService::is_replay_done() { return game_handler::is_replay_done(); }

bool HandlerService::is_dead() { return game_handler::is_dead(); }

double HandlerService::get_score() { return game_handler::get_score().score; }

double HandlerService::get_timed_score() { return game_handler::get_timed_score(); }

double HandlerService::get_tickrate() { return game_handler::get_tickrate(); }

bool EncoderService::running() { return video::running(); }
void EncoderService::stop() { video::stop(); }

}  // namespace qv::game_handler::service
