/*
 * Pushes values on two channels and checks that every update() hands at most one waiting value per
 * channel to the callback registered under that channel's name, oldest first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "channel_callbacks.hpp"
#include "context.hpp"
#include "platform/channel.hpp"

using qv::platform::get_channel;
using qv::platform::Value;

TEST(ChannelCallbacks, EachUpdateDeliversAtMostOneMessagePerChannel) {
    qv::Context ctx;
    qv::Context::Scope scope(ctx);
    auto& text = get_channel("cc_test_text");
    auto& progress = get_channel("cc_test_progress");
    text.clear();
    progress.clear();
    std::vector<std::string> seen;
    qv::channel_callbacks::register_callback("cc_test_text", [&](const Value& v) { seen.push_back("first " + v.as_string()); });
    // A later registration replaces the earlier one.
    qv::channel_callbacks::register_callback("cc_test_text", [&](const Value& v) { seen.push_back(v.as_string()); });
    qv::channel_callbacks::register_callback("cc_test_progress", [&](const Value& v) { seen.push_back(std::to_string(v.as_number())); });
    for (const char* s : {"a", "b", "c"}) text.push(Value(s));
    progress.push(Value(0.5));

    qv::channel_callbacks::update();
    // Text held three values and progress one, so a single update makes two calls and leaves "b"
    // and "c" waiting.
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(text.count(), 2u);
    qv::channel_callbacks::update();
    qv::channel_callbacks::update();
    qv::channel_callbacks::update();  // nothing left: no call
    // The order in which the two channels are served is left open, so the list is sorted first.
    // std::to_string writes six decimals, which turns 0.5 into "0.500000".
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"0.500000", "a", "b", "c"}));
}
