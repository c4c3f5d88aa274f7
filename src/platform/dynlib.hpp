// Native libraries loaded at run time by path, and their C functions.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace qv::platform::dynlib {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Library {
public:
    // Loads the library at that native path (never searched for: a name without a folder is
    // refused). Throws Error with the loader's own error text.
    static std::unique_ptr<Library> open(const std::string& path);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const std::string& path() const { return path_; }
    // The address of a C function, nullptr when the library has none of that name.
    void* find(const std::string& name) const;
    // The function cast to its signature; throws Error when it is missing.
    template <class F>
    F* function(const std::string& name) const {
        void* p = find(name);
        if (!p) throw Error("Library '" + path_ + "' has no function '" + name + "'");
        return reinterpret_cast<F*>(p);
    }

private:
    Library(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    void* handle_;
    std::string path_;
};

}  // namespace qv::platform::dynlib
