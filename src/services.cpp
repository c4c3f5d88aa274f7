#include "services.hpp"

#include "args.hpp"
#include "audio/audio.hpp"
#include "context.hpp"
#include "settings_service.hpp"

namespace qv::services {

Services& current() { return local<Services>(); }

void install(Services& s) {
    // Each service module registers itself here as it arrives.
    s.main_modules.emplace_back("audio", [] {
        const auto& a = args::get();
        // Rendering mixes in software for the encoder; everything else plays immediately.
        audio::load(a.render ? audio::Mode::queue : audio::Mode::immediate, a.headless);
    });
    s.audio_update = [] { audio::update(); };
    s.make_settings = [] { return std::make_shared<settings_service::ConfigSettings>(); };
}

}  // namespace qv::services
