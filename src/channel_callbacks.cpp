/*
 * Keeps a table in local state from channel name to channel and callback; each update polls every
 * entry once, in name order.
 */
#include "channel_callbacks.hpp"

#include <map>

#include "context.hpp"
#include "platform/channel.hpp"

namespace qv::channel_callbacks {

namespace {
struct Registered {
    platform::Channel* channel;
    Callback callback;
};
struct State {
    std::map<std::string, Registered> callbacks;
};
}  // namespace

void register_callback(const std::string& channel_name, Callback callback) {
    auto& s = local<State>();
    s.callbacks[channel_name] = Registered{&platform::get_channel(channel_name), std::move(callback)};
}

void update() {
    auto& s = local<State>();
    // A callback may register another channel; take the list first.
    std::vector<Registered> now;
    now.reserve(s.callbacks.size());
    for (const auto& [name, r] : s.callbacks) now.push_back(r);
    for (auto& r : now) {
        // The copies are what runs, so a callback replaced during this pass is still called if its
        // turn was yet to come.
        if (auto msg = r.channel->pop()) r.callback(*msg);
    }
}

}  // namespace qv::channel_callbacks
