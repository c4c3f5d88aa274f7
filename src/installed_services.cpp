#include "installed_services.hpp"

#include "args.hpp"
#include "asset_system.hpp"
#include "asset_system/handler_access.hpp"
#include "asset_system/loaders/compat/sound_assets.hpp"
#include "asset_system/mirror_client.hpp"
#include "audio/audio.hpp"
#include "channel_callbacks.hpp"
#include "compat/sound.hpp"
#include "game_handler/profile.hpp"
#include "game_handler/render_modes.hpp"
#include "game_handler/service.hpp"
#include "game_handler/video.hpp"
#include "games.hpp"
#include "global_config.hpp"
#include "platform/graphics.hpp"
#include "server/extraction.hpp"
#include "server/game21/migrate.hpp"
#include "server/game_thread.hpp"
#include "server/control.hpp"
#include "server/init.hpp"
#include "server/player_tracker.hpp"
#include "server/web_api.hpp"
#include "services.hpp"
#include "settings_service.hpp"
#include "threadify.hpp"
#include "ui.hpp"
#include "ui/screens.hpp"

namespace qv::installed_services {

void install(services::Services& s) {
    games::define_builtin();
    // Each service module registers itself here as it arrives.
    // The main thread draws the first thread id, before any other thread exists.
    s.main_modules.emplace_back("threadify", [] { threadify::thread_id(); });
    s.worker_update = [] { threadify::update(); };
    s.channel_callbacks_update = [] { channel_callbacks::update(); };
    s.main_modules.emplace_back("audio", [] {
        const auto& a = args::get();
        // Rendering mixes in software for the encoder; everything else plays immediately.
        audio::load(a.render ? audio::Mode::queue : audio::Mode::immediate, a.headless);
    });
    s.audio_update = [] { audio::update(); };
    // Loading the asset system also gives the game handler, the games and the sound service
    // their access to assets.
    s.main_modules.emplace_back("asset_system", [] {
        asset_system::handler_access::install();
        compat::sound::set_assets(asset_system::loaders::compat::sound_assets::make());
    });
    s.run_main_thread_task = [] { asset_system::run_main_thread_task(); };
    s.mirror_update = [] { asset_system::mirror_client::update(); };
    s.make_settings = [] { return std::make_shared<settings_service::ConfigSettings>(); };
    s.main_modules.emplace_back("game_handler.video", [] { game_handler::video::load(); });
    s.reset_transform = [] { platform::graphics::origin(); };
    s.video_encoder = std::make_shared<game_handler::service::EncoderService>();
    s.make_game_handler = [] { return std::make_shared<game_handler::service::HandlerService>(); };
    s.make_ui = [] {
        auto service = std::make_shared<ui::Service>();
        ui::screens::install();
        return service;
    };
    server::web_api::install();
    s.server.start = [](bool web) { return server::init::load({"server", false, web}); };
    server::game_thread::install();
    s.extraction_mode = [](const args::Args&) -> services::FrameFunction {
        int code = server::extraction::run();
        return [code] { return std::optional<int>(code); };
    };
    s.server.online_players = [] { return server::player_tracker::get().size(); };
    // The server beside the server render mode: its handle lives as long as this table.
    s.server.start_in_thread = [thread = std::shared_ptr<platform::Thread>()](bool web) mutable {
        thread = server::init::make_thread();
        thread->start({platform::Value("server"), platform::Value(true), platform::Value(web)});
    };
    s.render_mode = game_handler::render_modes::render_mode;
    s.server_render_mode = game_handler::render_modes::server_render_mode;
    s.server.migrate = [](const std::string& path) { server::game21::migrate::run(path); };
    server::init::hooks().start_console = [] { server::control::start(); };
    // "config.json" names the game profile; switching it goes through the profile module.
    global_config::set_game_profile_hooks({game_handler::profile::close, game_handler::profile::open_or_new});
}

}  // namespace qv::installed_services
