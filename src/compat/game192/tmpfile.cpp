#include "compat/game192/tmpfile.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qv::compat::game192::tmpfile {

File create() {
    // tmpfile() gives a file with no name (unlinked at once, or never linked).
    if (std::FILE* f = std::tmpfile()) return File(f);
    const int tmp_errno = errno;
    // Where no temporary folder is writable, a memory-backed file serves just as well.
    int fd = memfd_create("qvane-store", MFD_CLOEXEC);
    if (fd >= 0) {
        if (std::FILE* f = fdopen(fd, "w+b")) return File(f);
        ::close(fd);
    }
    throw Error(std::string("Could not create a temporary file: ") + std::strerror(tmp_errno));
}

void clear() {}

}  // namespace qv::compat::game192::tmpfile
