// The program's own services put in the services table of the main thread. It sits above every
// service module, so the table (services.hpp) stays below them all.
#pragma once

namespace qv::services {
struct Services;
}

namespace qv::installed_services {

// Fills the table with the program's services and defines the built games in the handler.
void install(services::Services& s);

}  // namespace qv::installed_services
