// Animation signals: values that change over time, read by calling them. Keyframe queues,
// waveforms and arithmetic over signals, registered in the calling thread's registry, which the
// UI advances once per frame. The registry keeps nothing alive: a signal lives while someone
// holds it or while it is persistent (every queue is, from its creation; an idle queue that
// only that holds is let go, since nothing can see it any more). Idle queues, of which every
// node has several, cost an update nothing: only the signals that can change are visited.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

#include "ui/anim/ease.hpp"

namespace qv::ui::anim::signal {

struct Registry;
void update(double dt);

class Signal : public std::enable_shared_from_this<Signal> {
public:
    virtual ~Signal() = default;
    double operator()() const { return read(); }
    virtual double read() const { return value; }
    virtual void update(double dt) {}
    // Keeps the signal alive (and updated) until no_persist.
    void persist();
    void no_persist();
    bool persistent() const { return persistent_; }
    // True when an update can change nothing (an idle queue).
    virtual bool idle() const { return false; }

    double value = 0;

protected:
    // An idle queue that gets an event: the registry updates it again (and holds it while it
    // is persistent) until it is idle once more.
    void wake();

private:
    friend struct Registry;
    friend void update(double dt);
    bool persistent_ = false;
    std::uint64_t order_ = 0;  // place in the registration order; 0: not registered
    bool updated_ = false;     // in the registry's list of signals it updates
};

using SignalPtr = std::shared_ptr<Signal>;

// A signal parameter: a number, a callable returning a number, or a signal.
class Param {
public:
    Param(double number);
    Param(int number) : Param(static_cast<double>(number)) {}
    Param(std::function<double()> fn);
    template <class F, std::enable_if_t<std::is_invocable_r_v<double, F> && !std::is_arithmetic_v<F> &&
                                            !std::is_same_v<std::decay_t<F>, std::function<double()>>,
                                        int> = 0>
    Param(F fn) : Param(std::function<double()>(std::move(fn))) {}
    Param(SignalPtr signal);
    template <class S, std::enable_if_t<std::is_base_of_v<Signal, S>, int> = 0>
    Param(std::shared_ptr<S> signal) : Param(SignalPtr(std::move(signal))) {}
    const SignalPtr& signal() const { return signal_; }

private:
    SignalPtr signal_;
};

enum class EventKind { keyframe, waveform, wait, set_value, call };

struct Event {
    EventKind type = EventKind::wait;
    double value = 0;
    ease::Easing fn;            // keyframe easing or waveform curve
    std::function<void()> call;
    double freq = 0;            // 1 / duration
};

class Waveform : public Signal {
public:
    Waveform(SignalPtr freq, std::function<double(double)> curve) : freq(std::move(freq)), curve(std::move(curve)) {}
    void update(double dt) override;
    void suspend() { suspended = true; }
    void resume() { suspended = false; }

    double t = 0;
    SignalPtr freq;
    std::function<double(double)> curve;
    bool suspended = false;
};

class Queue : public Signal {
public:
    explicit Queue(double start = 0) { value = start; }

    Queue& keyframe(double duration, double target, ease::Easing easing = {});
    Queue& waveform(double duration, std::function<double(double)> curve);
    Queue& wait(double duration);
    Queue& set_value(double v);
    Queue& call(std::function<void()> fn);
    void set_immediate_value(double v) { value = v; }
    void stop();
    void fast_forward();
    void update(double dt) override;
    void suspend() { suspended = true; }
    void resume() { suspended = false; }
    bool idle() const override { return !processing && pending_.empty(); }
    std::size_t pending_count() const { return pending_.size(); }

    double t = 1;
    std::optional<EventKind> processing;
    double start_value = 0;
    bool suspended = false;

    // At most this many call and set-value events run in one update or fast_forward; the rest
    // wait for the next update (a call that appends itself would otherwise never let go).
    static constexpr std::size_t immediate_limit = 100000;

private:
    Queue& append(Event e);
    // The event in progress or next to start is pending_.front().
    std::deque<Event> pending_;
};

class Lerp : public Signal {
public:
    Lerp(SignalPtr a, SignalPtr b, SignalPtr t) : a(std::move(a)), b(std::move(b)), t(std::move(t)) {}
    void update(double) override;
    SignalPtr a, b, t;
};

enum class Op { add, sub, mul, div };

class Arithmetic : public Signal {
public:
    Arithmetic(Op op, SignalPtr a, SignalPtr b) : op(op), a(std::move(a)), b(std::move(b)) {}
    void update(double) override;
    Op op;
    SignalPtr a, b;
};

// The cached constant signal for a number.
SignalPtr new_signal(double value);
// A signal given is returned as it is.
SignalPtr new_signal(const Param& value);
std::shared_ptr<Waveform> new_waveform(const Param& freq, std::function<double(double)> curve);
std::shared_ptr<Queue> new_queue(double value = 0);
std::shared_ptr<Lerp> lerp(const Param& a, const Param& b, const Param& t);
std::shared_ptr<Arithmetic> add(const Param& a, const Param& b);
std::shared_ptr<Arithmetic> sub(const Param& a, const Param& b);
std::shared_ptr<Arithmetic> mul(const Param& a, const Param& b);
std::shared_ptr<Arithmetic> div(const Param& a, const Param& b);

SignalPtr operator+(const SignalPtr& a, const Param& b);
SignalPtr operator+(double a, const SignalPtr& b);
SignalPtr operator-(const SignalPtr& a, const Param& b);
SignalPtr operator-(double a, const SignalPtr& b);
SignalPtr operator*(const SignalPtr& a, const Param& b);
SignalPtr operator*(double a, const SignalPtr& b);
SignalPtr operator/(const SignalPtr& a, const Param& b);
SignalPtr operator/(double a, const SignalPtr& b);

// Advances every registered signal that is still alive, in registration order.
void update(double dt);
// Registered signals that are still alive (for tests and the benchmark).
std::size_t registered_count();

}  // namespace qv::ui::anim::signal
