// Per-thread state. Each thread owns one Context; a module keeps its state in a slot of the
// current thread's context instead of in statics, so several game threads (and tests) each get
// their own. Tests can install a fresh context with Context::Scope.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace qv {

class Context;

namespace detail {
// The context a Scope installed on this thread; inline, as every module state lookup reads it.
inline constinit thread_local Context* installed = nullptr;
Context& own_context();
std::size_t next_slot_id();
// Each state type's slot, numbered once per process: a lookup is an index, not a hash of the
// type's name (the game ticks look their state up many times per tick).
template <class T>
std::size_t slot_id() {
    static const std::size_t id = next_slot_id();
    return id;
}
}  // namespace detail

class Context {
public:
    Context() = default;
    // The states go in the reverse order of their creation.
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // The calling thread's context (created on first use and owned by the thread).
    static Context& current() { return detail::installed ? *detail::installed : detail::own_context(); }

    // The state object of type T in this context, default-constructed on first use.
    template <class T>
    T& get() {
        const std::size_t id = detail::slot_id<T>();
        if (id < slots_.size() && slots_[id]) return *static_cast<T*>(slots_[id].get());
        // Made before it is stored: its constructor may take other states of this context.
        std::shared_ptr<void> made = std::make_shared<T>();
        if (id >= slots_.size()) slots_.resize(id + 1);
        if (!slots_[id]) {
            slots_[id] = std::move(made);
            created_.push_back(id);
        }
        return *static_cast<T*>(slots_[id].get());
    }
    template <class T>
    T* find() {
        const std::size_t id = detail::slot_id<T>();
        return id < slots_.size() ? static_cast<T*>(slots_[id].get()) : nullptr;
    }
    template <class T>
    void reset() {
        const std::size_t id = detail::slot_id<T>();
        if (id < slots_.size()) {
            std::shared_ptr<void> gone = std::move(slots_[id]);
            slots_[id].reset();
        }
    }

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
    std::vector<std::shared_ptr<void>> slots_;
    std::vector<std::size_t> created_;
};

// Shorthand: the calling thread's state of type T.
template <class T>
T& local() { return Context::current().get<T>(); }

}  // namespace qv
