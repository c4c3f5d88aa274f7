// Callbacks for plain progress channels: one per channel name; `update` hands each at most one
// message, so a frame delivers at most one message per channel.
#pragma once

#include <functional>
#include <string>

#include "platform/value.hpp"

namespace qv::channel_callbacks {

using Callback = std::function<void(const platform::Value& message)>;

// The channel's callback becomes `callback`, replacing an earlier one.
void register_callback(const std::string& channel_name, Callback callback);
// For every registered channel, pops at most one message and calls its callback with it.
void update();

}  // namespace qv::channel_callbacks
