// Waiting on a condition that another thread makes true, with a generous deadline.
#pragma once

#include <chrono>
#include <thread>

namespace qv::test {

template <class Pred>
bool wait_for_condition(Pred pred, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace qv::test
