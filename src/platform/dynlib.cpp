#include "platform/dynlib.hpp"

#include <dlfcn.h>

namespace qv::platform::dynlib {

std::unique_ptr<Library> Library::open(const std::string& path) {
    // dlopen searches the library path for a bare name; only explicit paths are loaded.
    if (path.find('/') == std::string::npos) throw Error(path + ": not a path to a library");
    dlerror();
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = dlerror();
        throw Error(e ? e : "unknown error");
    }
    return std::unique_ptr<Library>(new Library(h, path));
}

Library::~Library() {
    if (handle_) dlclose(handle_);
}

void* Library::find(const std::string& name) const {
    dlerror();
    return dlsym(handle_, name.c_str());
}

}  // namespace qv::platform::dynlib
