// Temporary files that hold the contents of the virtual file store. Every file is anonymous:
// it has no name on disk and the system removes it when it is closed or the program ends, so
// nothing is ever left behind.
#pragma once

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace qv::compat::legacy::tmpfile {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Closer {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, Closer>;

// A new, empty file open for reading and writing. Throws Error "Could not create a temporary
// file: ..." when the system has none to give.
File create();

// Kept for the store's life cycle; anonymous files need no bookkeeping, so it does nothing.
void clear();

}  // namespace qv::compat::legacy::tmpfile
