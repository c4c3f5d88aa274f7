/*
 * Keeps one thread's copy of the mirrored assets up to date and tells listeners what changed.
 * After `load` has found the thread's channel, `update` takes notifications from it and applies
 * each one: a table is patched in place where the mirror already holds one, and other values are
 * replaced. Listeners follow either a key or one particular table inside an asset, and have a
 * number of calls left or no limit. All state belongs to the calling thread, so listeners run in
 * the thread that calls `update`.
 */
#include "asset_system/mirror_client.hpp"

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "asset_system/mirror_server.hpp"
#include "asset_system/table_diff.hpp"
#include "context.hpp"
#include "platform/channel.hpp"
#include "threadify.hpp"

namespace qv::asset_system::mirror_client {

using platform::Channel;
using platform::get_channel;
using platform::Table;

namespace {

constexpr int unlimited = -1;
using Counts = std::map<Callback, int>;

struct TableListeners {
    std::weak_ptr<Table> table;  // tells a live table from a new one at a reused address
    // Ordered by the callbacks' addresses, so listeners are not called in the order they were
    // registered.
    Counts counts;
};

// Remembers the wrapper registered for a callback, since only that same pointer can take the
// listener off again.
struct Assignment {
    Value target;
    Callback listener;
};

struct ClientState {
    bool loaded = false;
    ThreadId id = 0;
    Channel* channel = nullptr;
    Value mirror = Value::table();
    std::map<std::string, Counts> key_listeners;
    std::map<const Table*, TableListeners> table_listeners;
    std::map<Callback, Assignment> assignments;
    std::uint64_t bytes = 0;

    ClientState() = default;
    // Not copyable, because the destructor reports the thread's end and a copy would report it a
    // second time.
    ClientState(const ClientState&) = delete;
    ClientState& operator=(const ClientState&) = delete;
    ~ClientState() {
        // The thread's state ends with the thread: the index must not wait for it any more.
        if (loaded) get_channel(mirror_server::ended_threads_channel).push(Value(id));
    }
};

ClientState& state() { return local<ClientState>(); }

// Throws when the value is no table, so callers test the type first.
const std::shared_ptr<Table>& table_ptr(const Value& v) { return std::get<Value::TablePtr>(v.storage()); }

// Finds the listeners of a key or table. Without `create` an unknown target gives null and nothing
// is added, so looking up or removing leaves no empty entries behind. The pointer stays valid
// while other targets are added, as map entries do not move.
Counts* counts_for(const Value& target, bool create) {
    auto& s = state();
    if (target.is_string()) {
        if (!create) {
            auto it = s.key_listeners.find(target.as_string());
            return it == s.key_listeners.end() ? nullptr : &it->second;
        }
        return &s.key_listeners[target.as_string()];
    }
    if (target.is_table()) {
        const auto& t = table_ptr(target);
        auto it = s.table_listeners.find(t.get());
        if (it != s.table_listeners.end() && it->second.table.lock() != t) {
            // A table that is gone left its listeners behind at this address.
            s.table_listeners.erase(it);
            it = s.table_listeners.end();
        }
        if (it == s.table_listeners.end()) {
            if (!create) return nullptr;
            it = s.table_listeners.emplace(t.get(), TableListeners{t, {}}).first;
        }
        return &it->second.counts;
    }
    throw std::runtime_error("a listener follows a mirror key or a table, not a " +
                             std::string(platform::type_name(target.type())));
}

void set_count(const Value& target, const Callback& callback, int count) {
    if (!callback) throw std::runtime_error("listener callback is missing");
    // A count of 0 means removal, and removing a listener that was never registered does nothing.
    if (count == 0) {
        if (auto* c = counts_for(target, false)) c->erase(callback);
        return;
    }
    (*counts_for(target, true))[callback] = count;
}

// Takes one call from every callback with calls left, then calls them: a callback may register
// listeners again while it runs.
void call_listeners(Counts* counts, const Value& value) {
    if (!counts) return;
    // The list owns its callbacks, so one that is removed from the counts, or removes itself while
    // running, stays alive until the calls are done. A listener with one call left is erased
    // before it runs and can therefore register itself again.
    std::vector<Callback> due;
    for (auto it = counts->begin(); it != counts->end();) {
        due.push_back(it->first);
        if (it->second != unlimited && --it->second <= 0) it = counts->erase(it);
        else ++it;
    }
    for (const auto& cb : due) (*cb)(value);
}

// Tables are compared by identity: two tables with equal contents are different targets.
bool same_target(const Value& a, const Value& b) {
    if (a.type() != b.type()) return false;
    if (a.is_table()) return table_ptr(a) == table_ptr(b);
    return a == b;
}

void apply(const Value& notification) {
    auto& s = state();
    if (!notification.is_table()) return;
    const auto& a = notification.as_table().array;
    if (a.empty() || !a[0].is_string()) return;
    const std::string& key = a[0].as_string();
    // A notification without a payload stands for nil, which replaces the asset's value in the
    // mirror.
    const Value payload = a.size() > 1 ? a[1] : Value();
    s.bytes += approximate_size(payload);
    Value current = s.mirror.get(Value(key));
    // Patching in place keeps the identity of the tables, so listeners on nested tables and
    // references held elsewhere go on working after a reload.
    if (current.is_table() && payload.is_table()) {
        std::vector<Value> changed;
        table_diff::patch(current, payload, [&](const Value& t) { changed.push_back(t); });
        // The changed tables are collected first and their listeners called once the patch is
        // complete, so no listener sees a half-patched asset.
        for (const auto& t : changed) call_listeners(counts_for(t, false), t);
    } else {
        s.mirror.set(Value(key), payload);
    }
    // Key listeners run last and for every notification of the key. The value and the counts are
    // looked up again here, since the listeners above may have changed them.
    call_listeners(counts_for(Value(key), false), s.mirror.get(Value(key)));
}

}  // namespace

// A listener is known by this pointer, not by its function: two callbacks made from the same
// function are separate, and the pointer must be kept to disable the listener later.
Callback make_callback(std::function<void(const Value&)> f) {
    return std::make_shared<const std::function<void(const Value&)>>(std::move(f));
}

void load() {
    auto& s = state();
    if (s.loaded) return;
    s.id = threadify::thread_id();
    s.channel = &get_channel(mirror_server::update_channel(s.id));
    s.loaded = true;
}

bool loaded() {
    // Searches for the state without creating it, so asking leaves a thread that never used the
    // mirror untouched.
    auto* s = Context::current().find<ClientState>();
    return s && s->loaded;
}

Value& mirror() { return state().mirror; }

// Without `all`, applies at most one waiting notification and returns at once. With it, goes on
// until none arrives within `timeout`; the wait starts anew after each one, so the whole call can
// last longer than that.
void update(bool all, double timeout) {
    auto& s = state();
    if (!s.loaded) return;
    for (;;) {
        std::optional<Value> n = all ? s.channel->demand(timeout) : s.channel->pop();
        if (!n) return;
        apply(*n);
        if (!all) return;
    }
}

void listen_once(const Value& target, const Callback& callback) { set_count(target, callback, 1); }
void listen(const Value& target, const Callback& callback) { set_count(target, callback, unlimited); }
void disable_listener(const Value& target, const Callback& callback) { set_count(target, callback, 0); }

// Gives a callback at most one assigned target. A new target replaces the old one, the same target
// changes nothing, and nil only ends the assignment.
void assign_asset_to_listener(const Callback& callback, const Value& target) {
    if (!callback) throw std::runtime_error("listener callback is missing");
    auto& s = state();
    auto it = s.assignments.find(callback);
    if (it != s.assignments.end()) {
        if (same_target(it->second.target, target)) return;
        disable_listener(it->second.target, it->second.listener);
        s.assignments.erase(it);
    } else if (target.is_nil()) {
        return;
    }
    if (target.is_nil()) return;
    // A listener of its own acts for the callback, so a listener the callback registered
    // directly on the same target is left alone.
    Callback listener = make_callback([callback](const Value& v) { (*callback)(v); });
    // `listen` throws for a target that is neither text nor a table, so the assignment is recorded
    // only after it has succeeded.
    listen(target, listener);
    s.assignments[callback] = Assignment{target, listener};
}

std::uint64_t bytes_received() { return state().bytes; }

// An estimate for the byte count, not a measured size: each table element adds 16 to its contents,
// so a list of 1 and "abc" counts (16 + 8) + (16 + 3) = 43.
std::uint64_t approximate_size(const Value& v) {
    using T = Value::Type;
    switch (v.type()) {
        case T::nil:
        case T::boolean: return 1;
        case T::number:
        case T::uint64:
        case T::handle: return 8;
        case T::string: return v.as_string().size();
        case T::table: {
            const Table& t = v.as_table();
            std::uint64_t n = 0;
            for (const auto& e : t.array) n += 16 + approximate_size(e);
            for (const auto& [k, e] : t.hash) n += 16 + approximate_size(k) + approximate_size(e);
            return n;
        }
    }
    return 0;
}

}  // namespace qv::asset_system::mirror_client
