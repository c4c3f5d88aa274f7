// Per-thread state slots: one state per type and context, made on first use, gone in the
// reverse order of their making.
#include "context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string>* g_gone = nullptr;

struct First {
    int value = 1;
    ~First() { g_gone->push_back("first"); }
};
struct Second {
    // Takes another state while it is made.
    Second() { qv::local<First>().value += 10; }
    ~Second() { g_gone->push_back("second"); }
};

TEST(Context, StatesArePerContextAndGoInReverseOrder) {
    std::vector<std::string> gone;
    g_gone = &gone;
    {
        qv::Context a;
        qv::Context::Scope scope(a);
        EXPECT_EQ(a.find<First>(), nullptr);
        qv::local<Second>();
        EXPECT_EQ(qv::local<First>().value, 11);
        {
            qv::Context b;
            qv::Context::Scope inner(b);
            EXPECT_EQ(qv::local<First>().value, 1);
        }
        gone.clear();
        std::thread([] { EXPECT_EQ(qv::Context::current().find<First>(), nullptr); }).join();
        a.reset<First>();
        EXPECT_EQ(gone, std::vector<std::string>{"first"});
        EXPECT_EQ(qv::local<First>().value, 1);
        gone.clear();
    }
    // First was made again after Second, so it goes first.
    EXPECT_EQ(gone, (std::vector<std::string>{"first", "second"}));
    g_gone = nullptr;
}

}  // namespace
