#include "services.hpp"

#include "context.hpp"

namespace qv::services {

Services& current() { return local<Services>(); }

void install(Services& s) {
    // Each service module registers itself here as it arrives, e.g.
    //   s.make_game_handler = [] { return game_handler::make(); };
    (void)s;
}

}  // namespace qv::services
