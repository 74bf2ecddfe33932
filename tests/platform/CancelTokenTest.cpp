/*
 * Checks how a cancel token runs its callbacks when fired, and how scopes make a token the current
 * one of their thread.
 */
#include "platform/dispatch/CancelToken.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(CancelTokenTest, FiresOnceAndReachesLateCallbacks)
{
    auto token = platform::CancelToken::create();
    int fired = 0;
    const auto id = token->onFire([&] { ++fired; });
    int removed = 0;
    const auto removedId = token->onFire([&] { ++removed; });
    token->removeCallback(removedId);
    // onFire returns 0 when it runs the callback at once, so a registration still waiting needs
    // another id.
    EXPECT_NE(id, 0u);
    token->fire();
    token->fire();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(removed, 0);
    EXPECT_TRUE(token->isFired());
    int late = 0;
    EXPECT_EQ(token->onFire([&] { ++late; }), 0u) << "a callback registered after the firing runs at once";
    EXPECT_EQ(late, 1);
}

TEST(CancelTokenTest, ScopesArePerThreadAndNest)
{
    auto outer = platform::CancelToken::create();
    auto inner = platform::CancelToken::create();
    EXPECT_EQ(platform::CancelToken::current(), nullptr);
    {
        const platform::CancelToken::Scope outerScope(outer);
        // Joined while outerScope is alive, so a current token shared between threads would show
        // up here.
        std::thread([] { EXPECT_EQ(platform::CancelToken::current(), nullptr); }).join();
        {
            const platform::CancelToken::Scope innerScope(inner);
            EXPECT_EQ(platform::CancelToken::current(), inner);
            inner->fire();
            EXPECT_TRUE(platform::CancelToken::isCurrentFired());
        }
        EXPECT_EQ(platform::CancelToken::current(), outer);
        // inner has fired, but outer is current again and has not.
        EXPECT_FALSE(platform::CancelToken::isCurrentFired());
    }
    EXPECT_EQ(platform::CancelToken::current(), nullptr);
}

} // namespace
