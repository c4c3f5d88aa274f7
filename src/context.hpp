// Per-thread state. Each thread owns one Context; a module keeps its state in a slot of the
// current thread's context instead of in statics, so several game threads (and tests) each get
// their own. Tests can install a fresh context with Context::Scope.
#pragma once

#include <memory>
#include <typeindex>
#include <unordered_map>

namespace qv {

class Context {
public:
    Context() = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // The calling thread's context (created on first use and owned by the thread).
    static Context& current();

    // The state object of type T in this context, default-constructed on first use.
    template <class T>
    T& get() {
        auto it = slots_.find(std::type_index(typeid(T)));
        if (it == slots_.end()) {
            it = slots_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::make_shared<T>())).first;
        }
        return *static_cast<T*>(it->second.get());
    }
    template <class T>
    T* find() {
        auto it = slots_.find(std::type_index(typeid(T)));
        return it == slots_.end() ? nullptr : static_cast<T*>(it->second.get());
    }
    template <class T>
    void reset() { slots_.erase(std::type_index(typeid(T))); }

    // Makes `ctx` the calling thread's context until the scope ends.
    class Scope {
    public:
        explicit Scope(Context& ctx);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Context* previous_;
    };

private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> slots_;
};

// Shorthand: the calling thread's state of type T.
template <class T>
T& local() { return Context::current().get<T>(); }

}  // namespace qv
