/*
 * Checks that a GPU deletion runs at once on the main thread but waits for collect() when another
 * thread releases it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/gpu_release.hpp"
#include "platform/window.hpp"

namespace gpu_release = qv::platform::gpu_release;

TEST(GpuRelease, OtherThreadsQueueTheirDeletionsForTheMainThread) {
    ASSERT_TRUE(qv::platform::window::ensure_gl_context());
    int deleted = 0;
    gpu_release::release([&] { ++deleted; });
    EXPECT_EQ(deleted, 1);  // the main thread deletes at once

    std::thread other([&] { gpu_release::release([&] { deleted += 10; }); });
    other.join();
    EXPECT_EQ(deleted, 1);
    gpu_release::collect();
    EXPECT_EQ(deleted, 11);
    // The first collect emptied the queue, so nothing is deleted twice.
    gpu_release::collect();
    EXPECT_EQ(deleted, 11);
}
