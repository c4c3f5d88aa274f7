/*
 * Keeps a map of logged-in names to Steam ids on a channel, where get reads it without removing
 * it. The per-context State counts the connections under each name, and add and remove settle
 * those counts before they change the channel.
 */
#include "server/player_tracker.hpp"

#include "context.hpp"
#include "platform/channel.hpp"

namespace qv::server::player_tracker {

using platform::Value;

namespace {

struct State {
    std::map<const void*, std::string> names;  // connection -> the name it added
    std::map<std::string, int> connections;    // name -> connections logged in under it
};

State& state() { return local<State>(); }

template <class F>
void change(F&& f) {
    // The map is off the channel between pop and push; doing both atomically keeps other threads
    // from finding it empty or losing a change.
    platform::get_channel(channel_name).perform_atomic([&](platform::Channel& c) {
        auto held = c.pop();
        Value map = held && held->is_table() ? std::move(*held) : Value::table();
        f(map);
        c.clear();
        c.push(map);
    });
}

}  // namespace

void add(const void* connection, const std::string& name, const std::string& steam_id) {
    auto& s = state();
    // A connection that logs in again gives up its former name first, or that name's count would
    // never return to zero.
    if (s.names.count(connection)) remove(connection);
    s.names[connection] = name;
    ++s.connections[name];
    change([&](Value& map) { map.set(Value(name), Value(steam_id)); });
}

void remove(const void* connection) {
    auto& s = state();
    auto it = s.names.find(connection);
    if (it == s.names.end()) return;
    std::string name = it->second;
    s.names.erase(it);
    // With two connections under one name, the first removal leaves 1 and the name stays listed;
    // the second reaches 0 and unlists it.
    if (--s.connections[name] > 0) return;
    s.connections.erase(name);
    change([&](Value& map) { map.as_table().hash.erase(Value(name)); });
}

std::map<std::string, std::string> get() {
    std::map<std::string, std::string> out;
    auto held = platform::get_channel(channel_name).peek();
    if (!held || !held->is_table()) return out;
    for (const auto& [k, v] : held->as_table().hash) {
        if (k.is_string() && v.is_string()) out[k.as_string()] = v.as_string();
    }
    return out;
}

}  // namespace qv::server::player_tracker
