/*
 * Fetches the calling thread's service table out of that thread's local store.
 */
#include "services.hpp"

#include "context.hpp"

namespace qv::services {

Services& current() { return local<Services>(); }

}  // namespace qv::services
