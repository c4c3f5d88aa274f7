#include "services.hpp"

#include "context.hpp"
#include "settings_service.hpp"

namespace qv::services {

Services& current() { return local<Services>(); }

void install(Services& s) {
    // Each service module registers itself here as it arrives.
    s.make_settings = [] { return std::make_shared<settings_service::ConfigSettings>(); };
}

}  // namespace qv::services
