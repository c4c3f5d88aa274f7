#include <gtest/gtest.h>

#include <optional>

#include "context.hpp"
#include "platform/frame_profile.hpp"
#include "platform/timer.hpp"

namespace fp = qv::platform::frame_profile;

namespace {

void spin(double seconds) {
    const double end = qv::platform::timer::now() + seconds;
    while (qv::platform::timer::now() < end) {
    }
}

const std::size_t layout = static_cast<std::size_t>(fp::Part::layout);
const std::size_t text = static_cast<std::size_t>(fp::Part::text);

}  // namespace

TEST(FrameProfile, NestedScopesOfOnePartCountOnceAndOtherPartsApart) {
    qv::Context ctx;
    qv::Context::Scope scope(ctx);
    fp::set_enabled(true);
    {
        fp::Scope outer(fp::Part::layout);
        spin(0.002);
        {
            fp::Scope inner(fp::Part::layout);
            fp::Scope other(fp::Part::text);
            spin(0.002);
        }
    }
    const auto& t = fp::totals();
    EXPECT_EQ(t.scopes[layout], 1u);
    EXPECT_EQ(t.scopes[text], 1u);
    // The outer scope holds the whole time; the inner one added no second count.
    EXPECT_GE(t.seconds[layout], 0.004);
    EXPECT_GE(t.seconds[text], 0.002);
    fp::reset();
    EXPECT_EQ(fp::totals().scopes[layout], 0u);
    EXPECT_EQ(fp::totals().seconds[layout], 0);
}

TEST(FrameProfile, SwitchingWhileAScopeIsOpenKeepsTheCountsRight) {
    qv::Context ctx;
    qv::Context::Scope scope(ctx);
    {
        // Opened while off, closed while on: counts nothing and does not hide later scopes.
        fp::Scope before(fp::Part::layout);
        fp::set_enabled(true);
    }
    { fp::Scope counted(fp::Part::layout); }
    EXPECT_EQ(fp::totals().scopes[layout], 1u);
    {
        std::optional<fp::Scope> open;
        open.emplace(fp::Part::layout);
        fp::set_enabled(false);
        open.reset();  // opened while on: closes its count
    }
    { fp::Scope off(fp::Part::layout); }
    fp::set_enabled(true);
    { fp::Scope again(fp::Part::layout); }
    EXPECT_EQ(fp::totals().scopes[layout], 3u);
}
