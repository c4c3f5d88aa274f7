/*
 * Hands out the platform's anonymous files as owning handles and turns the platform's errors into
 * this namespace's Error.
 */
#include "compat/legacy/tmpfile.hpp"

#include "platform/filesystem.hpp"

namespace qv::compat::legacy::tmpfile {

File create() {
    try {
        return File(platform::fs::create_anonymous_file());
    } catch (const platform::fs::Error& e) {
        throw Error(e.what());
    }
}

void clear() {}

}  // namespace qv::compat::legacy::tmpfile
