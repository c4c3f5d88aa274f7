/*
 * Runs time-varying numbers: waveforms, event queues and arithmetic over other signals, stepped
 * once per update(dt). The factories enter each such signal into a per-context Registry, which
 * refers to it weakly and visits it in registration order, so operands registered earlier are
 * already current when a dependent signal reads them. Constants and function signals are not
 * registered; they are simply read. An idle queue leaves the update list and is put back by its
 * next event. Persistent signals are also held strongly, so a queue nobody else keeps still plays
 * to its end.
 */
#include "ui/anim/signal.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

#include "context.hpp"
#include "log.hpp"

namespace qv::ui::anim::signal {

namespace {

const log::Logger& logger() {
    static const log::Logger l("ui.anim.signal");
    return l;
}

class Constant : public Signal {};

// Calls its function at every read and keeps no value, so it needs no place in the update list.
class Function : public Signal {
public:
    explicit Function(std::function<double()> fn) : fn_(std::move(fn)) {}
    double read() const override { return fn_ ? fn_() : 0; }

private:
    std::function<double()> fn_;
};

}  // namespace

struct Registry {
    // What update visits, in registration order: every live signal but the idle queues. A map,
    // so that a queue woken during an update joins it at its own place.
    std::map<std::uint64_t, std::weak_ptr<Signal>> updated;
    // Incremented before use, so real orders start at 1 and an order_ of 0 marks a signal that was
    // never registered.
    std::uint64_t last_order = 0;
    // Every registered signal, for counting; expired entries are dropped now and then.
    std::vector<std::weak_ptr<Signal>> all;
    std::size_t all_pruned_at = 0;
    // Persistent signals; a queue is held only while it is not idle.
    std::unordered_map<const Signal*, SignalPtr> persistent;
    // Keyed by the number's bits. The entries are weak, so a constant lives only as long as its
    // users.
    std::unordered_map<std::uint64_t, std::weak_ptr<Signal>> constants;

    ~Registry() {
        // Persistent signals may hold closures that hold other signals; let go of them first.
        auto held = std::move(persistent);
        held.clear();
    }

    void enter(const SignalPtr& s) {
        s->order_ = ++last_order;
        all.emplace_back(s);
        // Prunes only after the list has about doubled, which keeps the cost per registration low:
        // the first time at 65 entries, and with 40 survivors next at 145.
        if (all.size() > 2 * all_pruned_at + 64) {
            std::erase_if(all, [](const std::weak_ptr<Signal>& w) { return w.expired(); });
            all_pruned_at = all.size();
        }
        if (!s->idle()) list(s);
    }
    void list(const SignalPtr& s) {
        // updated_ mirrors membership in the map, so a signal is listed once however often it is
        // woken.
        if (s->updated_ || s->order_ == 0) return;
        s->updated_ = true;
        updated.emplace(s->order_, s);
    }
    void hold(const SignalPtr& s) {
        if (s->persistent_) persistent.emplace(s.get(), s);
    }
    // Lets go of the persistent hold; the signal may be destroyed by it.
    void release(const Signal* s) {
        auto it = persistent.find(s);
        if (it == persistent.end()) return;
        SignalPtr keep = std::move(it->second);  // released after the map no longer refers to it
        persistent.erase(it);
    }
};

namespace {

Registry& registry() { return local<Registry>(); }

template <class T>
std::shared_ptr<T> registered(std::shared_ptr<T> s) {
    registry().enter(s);
    return s;
}

std::uint64_t constant_key(double v) {
    if (v == 0) v = 0;  // -0 and 0 are one number
    std::uint64_t k;
    std::memcpy(&k, &v, sizeof k);
    return k;
}

// Returns exactly a at t = 0 and b at t = 1 for finite ends; a t outside that range extrapolates.
double lerp_of(double a, double b, double t) { return (1 - t) * a + t * b; }

}  // namespace

void Signal::persist() {
    if (persistent_) return;
    persistent_ = true;
    // An idle queue is only marked here; wake takes the strong hold when an event arrives. The
    // object must already be owned by a shared_ptr.
    if (!idle()) registry().hold(shared_from_this());
}

void Signal::no_persist() {
    if (!persistent_) return;
    // Written before the release, because that may drop the last reference and destroy this
    // object.
    persistent_ = false;
    registry().release(this);
}

void Signal::wake() {
    // A queue that appends to itself during its own update is still listed and returns here; the
    // pass then finds it not idle and keeps it.
    if (order_ == 0 || updated_) return;
    Registry& r = registry();
    const SignalPtr self = shared_from_this();
    r.list(self);
    r.hold(self);
}

Param::Param(double number) : signal_(new_signal(number)) {}
Param::Param(std::function<double()> fn) : signal_(std::make_shared<Function>(std::move(fn))) {}
Param::Param(SignalPtr signal) : signal_(std::move(signal)) {
    // A null signal reads as the constant 0, so signal() never yields null.
    if (!signal_) signal_ = new_signal(0.0);
}

void Waveform::update(double dt) {
    if (suspended) return;
    t += freq->read() * dt;
    // Keeps the phase instead of restarting: 0.95 plus a step of 0.1 continues at 0.05.
    if (t >= 1) t -= 1;
    value = curve ? curve(t) : 0;
}

Queue& Queue::append(Event e) {
    pending_.push_back(std::move(e));
    wake();
    return *this;
}

Queue& Queue::keyframe(double duration, double target, ease::Easing easing) {
    Event e;
    e.type = EventKind::keyframe;
    e.value = target;
    e.fn = std::move(easing);
    // The share of the event that passes per unit of dt: a duration of 0.5 gives 2, so a dt of 0.1
    // advances t by 0.2.
    e.freq = 1 / duration;
    return append(std::move(e));
}

Queue& Queue::waveform(double duration, std::function<double(double)> curve) {
    Event e;
    e.type = EventKind::waveform;
    e.fn = std::move(curve);
    e.freq = 1 / duration;
    return append(std::move(e));
}

Queue& Queue::wait(double duration) {
    Event e;
    e.type = EventKind::wait;
    e.freq = 1 / duration;
    return append(std::move(e));
}

Queue& Queue::set_value(double v) {
    Event e;
    e.type = EventKind::set_value;
    e.value = v;
    return append(std::move(e));
}

Queue& Queue::call(std::function<void()> fn) {
    Event e;
    e.type = EventKind::call;
    e.call = std::move(fn);
    return append(std::move(e));
}

// Leaves value where it stands. A t of 1 is the resting state, from which the next event starts at
// t - 1 = 0.
void Queue::stop() {
    pending_.clear();
    processing.reset();
    t = 1;
}

// Jumps to the end of everything queued, including the running event, which stays at the front
// while it plays: keyframes land on their targets, waveforms on curve(1), calls run and waits are
// dropped.
void Queue::fast_forward() {
    std::size_t ran = 0;
    while (!pending_.empty()) {
        if (++ran > immediate_limit) {
            logger()("a queue kept adding events while being fast-forwarded; the rest run at the next update");
            break;
        }
        // Taken out of the queue before it runs, since a call may append events or stop the queue
        // and a reference to the front would not survive that.
        Event e = std::move(pending_.front());
        pending_.pop_front();
        switch (e.type) {
            case EventKind::keyframe:
            case EventKind::set_value: value = e.value; break;
            case EventKind::waveform: value = e.fn ? e.fn(1) : 0; break;
            case EventKind::call:
                if (e.call) e.call();
                break;
            case EventKind::wait: break;
        }
    }
    t = 1;
    processing.reset();
}

// Advances the running event and, once it ends, runs the calls and value changes behind it and
// starts the next timed event in the same update. From value 0 with two keyframes to 10 and 20,
// duration 1, no easing and dt 0.4, the updates give 0, 4, 8 and 12: t reaches 1.2, so the second
// keyframe starts at 0.2.
void Queue::update(double dt) {
    if (suspended) return;
    if (processing && !pending_.empty()) {
        Event& e = pending_.front();
        t += e.freq * dt;
        // A zero duration with a zero step: the event ends here without an overshoot.
        if (std::isnan(t)) t = 1;
        if (t < 1) {
            if (e.type == EventKind::keyframe) value = lerp_of(start_value, e.value, e.fn ? e.fn(t) : t);
            else if (e.type == EventKind::waveform) value = e.fn ? e.fn(t) : 0;
            return;
        }
        // Sets the exact end value, since the last step usually passes over t = 1.
        if (e.type == EventKind::keyframe) value = e.value;
        else if (e.type == EventKind::waveform) value = e.fn ? e.fn(1) : 0;
        pending_.pop_front();
    }
    processing.reset();
    if (pending_.empty()) {
        // With nothing left to start, the overshoot is discarded.
        t = 1;
        return;
    }
    std::size_t ran = 0;
    while (pending_.front().type == EventKind::call || pending_.front().type == EventKind::set_value) {
        if (++ran > immediate_limit) {
            logger()("a queue ran too many immediate events in one update; the rest run at the next update");
            t = 1;
            return;
        }
        Event e = std::move(pending_.front());
        pending_.pop_front();
        if (e.type == EventKind::call) {
            if (e.call) e.call();
        } else {
            value = e.value;
        }
        // A call may have stopped the queue or started something itself.
        if (processing) return;
        if (pending_.empty()) {
            t = 1;
            return;
        }
    }
    Event& e = pending_.front();
    // What the finished event overshot, as a share of that event, becomes the starting progress of
    // this one.
    t = t - 1;
    processing = e.type;
    if (e.type == EventKind::keyframe) {
        // Captured at the start rather than when queued, so a keyframe continues from wherever the
        // earlier events left the value.
        start_value = value;
        value = lerp_of(start_value, e.value, e.fn ? e.fn(t) : t);
    } else if (e.type == EventKind::waveform) {
        value = e.fn ? e.fn(t) : 0;
    }
}

void Lerp::update(double) { value = lerp_of(a->read(), b->read(), t->read()); }

void Arithmetic::update(double) {
    const double x = a->read(), y = b->read();
    switch (op) {
        case Op::add: value = x + y; break;
        case Op::sub: value = x - y; break;
        case Op::mul: value = x * y; break;
        case Op::div: value = x / y; break;
    }
}

SignalPtr new_signal(double v) {
    // NaN bypasses the cache and gets a constant of its own each time.
    if (std::isnan(v)) {
        auto c = std::make_shared<Constant>();
        c->value = v;
        return c;
    }
    auto& cache = registry().constants;
    auto& slot = cache[constant_key(v)];
    // Equal numbers share one object, so its value must not be changed afterwards: every other
    // holder would see it.
    if (auto s = slot.lock()) return s;
    auto c = std::make_shared<Constant>();
    c->value = v;
    slot = c;
    return c;
}

SignalPtr new_signal(const Param& value) { return value.signal(); }

// The registry refers to it only weakly, so the caller has to keep the result for it to go on
// running; the same holds for lerp and the arithmetic factories.
std::shared_ptr<Waveform> new_waveform(const Param& freq, std::function<double(double)> curve) {
    return registered(std::make_shared<Waveform>(freq.signal(), std::move(curve)));
}

std::shared_ptr<Queue> new_queue(double value) {
    auto q = registered(std::make_shared<Queue>(value));
    // Lets a caller queue events and drop the pointer: the registry holds the queue until it is
    // idle.
    q->persist();
    return q;
}

std::shared_ptr<Lerp> lerp(const Param& a, const Param& b, const Param& t) {
    return registered(std::make_shared<Lerp>(a.signal(), b.signal(), t.signal()));
}

std::shared_ptr<Arithmetic> add(const Param& a, const Param& b) {
    return registered(std::make_shared<Arithmetic>(Op::add, a.signal(), b.signal()));
}
std::shared_ptr<Arithmetic> sub(const Param& a, const Param& b) {
    return registered(std::make_shared<Arithmetic>(Op::sub, a.signal(), b.signal()));
}
std::shared_ptr<Arithmetic> mul(const Param& a, const Param& b) {
    return registered(std::make_shared<Arithmetic>(Op::mul, a.signal(), b.signal()));
}
std::shared_ptr<Arithmetic> div(const Param& a, const Param& b) {
    return registered(std::make_shared<Arithmetic>(Op::div, a.signal(), b.signal()));
}

SignalPtr operator+(const SignalPtr& a, const Param& b) { return add(a, b); }
// The number turns into a shared constant through Param, so each operator adds one registered
// signal.
SignalPtr operator+(double a, const SignalPtr& b) { return add(a, b); }
SignalPtr operator-(const SignalPtr& a, const Param& b) { return sub(a, b); }
SignalPtr operator-(double a, const SignalPtr& b) { return sub(a, b); }
SignalPtr operator*(const SignalPtr& a, const Param& b) { return mul(a, b); }
SignalPtr operator*(double a, const SignalPtr& b) { return mul(a, b); }
SignalPtr operator/(const SignalPtr& a, const Param& b) { return div(a, b); }
SignalPtr operator/(double a, const SignalPtr& b) { return div(a, b); }

void update(double dt) {
    Registry& r = registry();
    // Signals registered during this pass wait for the next one; a queue woken during it is
    // visited when the pass reaches its place, as if it had been in the list all along (an idle
    // queue's update changes nothing).
    const std::uint64_t last = r.last_order;
    for (auto it = r.updated.begin(); it != r.updated.end() && it->first <= last;) {
        // The strong reference keeps the signal alive through its own update, even if a callback
        // drops the last outside one.
        SignalPtr s = it->second.lock();
        if (!s) {
            it = r.updated.erase(it);
            continue;
        }
        s->update(dt);
        if (!s->idle()) {
            ++it;
            continue;
        }
        // Idle: off the list until its next event, and no longer held (nothing can see an
        // idle queue that only the registry holds).
        s->updated_ = false;
        it = r.updated.erase(it);
        // After the reset the signal may already be gone, so the address serves only as a lookup
        // key. Resetting first leaves the persistent hold as the registry's last reference, which
        // release drops after its map is consistent again.
        const Signal* raw = s.get();
        s.reset();
        r.release(raw);
    }
}

// Counts the live registered signals, idle queues included; constants and function signals never
// enter this list.
std::size_t registered_count() {
    std::size_t n = 0;
    for (const auto& w : registry().all) n += w.expired() ? 0 : 1;
    return n;
}

}  // namespace qv::ui::anim::signal
