#include "game_handler/service.hpp"

#include "game_handler.hpp"
#include "game_handler/replay.hpp"
#include "game_handler/video.hpp"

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

void HandlerService::await_replay_start(const std::string& path) {
    auto replay = std::make_shared<replay::Replay>(replay::Replay::from_file(path));
    try {
        async::busy_await(game_handler::replay_start(std::move(replay)));
    } catch (const async::ThreadError&) {
        throw;
    } catch (const std::exception& e) {
        throw services::LevelStartError(e.what());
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
