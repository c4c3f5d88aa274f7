#include "context.hpp"

namespace qv {

namespace {
thread_local Context* installed = nullptr;
}

Context& Context::current() {
    if (installed) return *installed;
    thread_local Context own;
    return own;
}

Context::Scope::Scope(Context& ctx) : previous_(installed) { installed = &ctx; }
Context::Scope::~Scope() { installed = previous_; }

}  // namespace qv
