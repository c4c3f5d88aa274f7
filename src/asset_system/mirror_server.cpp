#include "asset_system/mirror_server.hpp"

#include <cstdio>
#include <exception>
#include <map>
#include <set>
#include <stdexcept>

#include "asset_system/table_diff.hpp"
#include "context.hpp"
#include "log.hpp"
#include "platform/channel.hpp"
#include "platform/timer.hpp"

namespace qv::asset_system::mirror_server {

using platform::Channel;
using platform::get_channel;

namespace {

struct ServerState {
    // Pending assets with the one thread to send each to (none: all its mirror targets).
    std::map<AssetPtr, std::optional<ThreadId>> pending_assets;
    std::set<ThreadId> ended;
};

ServerState& state() { return local<ServerState>(); }

const log::Logger& logger() {
    static const log::Logger l("asset_system.mirror_server");
    return l;
}

void collect_ended() {
    auto& s = state();
    Channel& c = get_channel(ended_threads_channel);
    while (auto v = c.pop()) {
        if (!v->is_number()) continue;
        auto id = static_cast<ThreadId>(v->as_number());
        s.ended.insert(id);
        // Nobody reads its notifications any more.
        get_channel(update_channel(id)).clear();
    }
}

struct Sent {
    ThreadId thread;
    Channel* channel;
    std::uint64_t id;
};

Value notification(const std::string& key, const Value& payload) {
    Value m = Value::table();
    auto& a = m.as_table().array;
    a.emplace_back(key);
    a.push_back(payload);
    return m;
}

std::vector<Sent> send_notification(const AssetPtr& asset, std::optional<ThreadId> only) {
    auto& s = state();
    collect_ended();
    // Threads that have ended are no targets any more.
    for (auto it = asset->mirror_targets.begin(); it != asset->mirror_targets.end();) {
        if (s.ended.count(*it)) {
            if (asset->last_mirror_targets) asset->last_mirror_targets->erase(*it);
            it = asset->mirror_targets.erase(it);
        } else {
            ++it;
        }
    }
    std::vector<ThreadId> targets;
    if (only) {
        if (!s.ended.count(*only)) targets.push_back(*only);
    } else {
        targets.assign(asset->mirror_targets.begin(), asset->mirror_targets.end());
    }

    if (!asset->last_mirror_targets) asset->last_mirror_targets.emplace();
    auto& last_targets = *asset->last_mirror_targets;
    bool first = false;
    for (ThreadId t : targets) {
        if (!last_targets.count(t)) {
            last_targets[t] = false;
            first = true;
        }
    }
    if (first && targets.size() != 1) throw std::runtime_error("initial sync has to be triggered by request");

    const std::string& key = *asset->key;
    const Value& value = asset->value;
    bool can_diff = !first && asset->last_mirrored_value.is_table() && value.is_table();
    std::optional<Value> difference;
    std::optional<Value> whole_message;
    std::optional<Value> diff_message;
    std::vector<Sent> sent;
    for (ThreadId t : targets) {
        // A thread that does not hold the server's base (it was left out of a send to another
        // thread alone and holds none) gets the whole value: a difference would not fit.
        bool use_diff = can_diff && last_targets[t];
        Channel& c = get_channel(update_channel(t));
        std::uint64_t id;
        if (use_diff) {
            if (!difference) difference = table_diff::diff(asset->last_mirrored_value, value);
            if (!diff_message) diff_message = notification(key, *difference);
            id = c.push(*diff_message);
        } else {
            if (!whole_message) whole_message = notification(key, value);
            id = c.push(*whole_message);
        }
        sent.push_back({t, &c, id});
    }

    // Threads left out of this send keep holding the base only when the value did not change.
    if (only) {
        bool same = asset->last_mirrored_value == value;
        for (auto& [t, in_sync] : last_targets) {
            if (t != *only && !same) in_sync = false;
        }
    }
    if (targets.empty()) {
        asset->last_mirrored_value = Value();
    } else if (difference) {
        table_diff::patch(asset->last_mirrored_value, *difference);
    } else {
        asset->last_mirrored_value = value.deep_copy();
    }
    for (ThreadId t : targets) last_targets[t] = true;
    return sent;
}

void wait_until_taken(const AssetPtr& asset, std::vector<Sent> sent) {
    auto& s = state();
    int checks = 0;
    for (;;) {
        collect_ended();
        std::erase_if(sent, [&](const Sent& m) { return s.ended.count(m.thread) || m.channel->has_read(m.id); });
        if (sent.empty()) return;
        // Up to 10 ms for the first message still unread; it wakes as soon as it is taken.
        if (sent.front().channel->wait_read(sent.front().id, 0.01)) continue;
        if (++checks % 100 == 0) {
            char buf[512];
            std::snprintf(buf, sizeof buf, "Asset %s is taking an unusual amount of time being mirrored",
                          asset->key ? asset->key->c_str() : asset->id.c_str());
            logger()(std::string(buf));
        }
    }
}

}  // namespace

std::string update_channel(ThreadId thread) { return "asset_index_updates_" + std::to_string(thread); }

void schedule_sync(const AssetPtr& asset, std::optional<ThreadId> thread) { state().pending_assets[asset] = thread; }

void sync_pending_assets() {
    auto& s = state();
    std::exception_ptr error;
    while (!s.pending_assets.empty()) {
        auto it = s.pending_assets.begin();
        AssetPtr asset = it->first;
        std::optional<ThreadId> only = it->second;
        s.pending_assets.erase(it);
        if (!asset->key) continue;
        // One asset that cannot be sent does not keep the others from their threads.
        try {
            wait_until_taken(asset, send_notification(asset, only));
        } catch (...) {
            if (!error) error = std::current_exception();
        }
    }
    if (error) std::rethrow_exception(error);
}

void reset() { state().pending_assets.clear(); }

bool thread_ended(ThreadId thread) {
    collect_ended();
    return state().ended.count(thread) != 0;
}

}  // namespace qv::asset_system::mirror_server
