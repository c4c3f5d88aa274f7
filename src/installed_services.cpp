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
#include "game_handler/service.hpp"
#include "game_handler/video.hpp"
#include "games.hpp"
#include "global_config.hpp"
#include "platform/graphics.hpp"
#include "server/init.hpp"
#include "server/player_tracker.hpp"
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
    s.server.start = [](bool web) { return server::init::load({"server", false, web}); };
    s.server.online_players = [] { return server::player_tracker::get().size(); };
    // "config.json" names the game profile; switching it goes through the profile module.
    global_config::set_game_profile_hooks({game_handler::profile::close, game_handler::profile::open_or_new});
}

}  // namespace qv::installed_services
