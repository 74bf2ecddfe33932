#include "platform/process/ProcessRunner.h"

#include <gtest/gtest.h>

namespace {

// A program returns from main while work on the shared pool still uses an object made after the pool's first
// use. Without the end step that object is destroyed under the running work; with it the work ends first.
TEST(SharedWorkEnd, EndsPoolWorkBeforeTheObjectsItUsesGo)
{
    struct Case
    {
        const char* mode;
        int exitStatus;
    };
    for (const Case& c : {Case{"ended", 0}, Case{"bare", 3}}) {
        SCOPED_TRACE(c.mode);
        for (int run = 0; run < 5; ++run) {
            const auto result = platform::runProcess({YV_EXIT_ORDER_PROBE, c.mode});
            ASSERT_EQ(result.end, platform::ProcessResult::End::Exited) << result.describe();
            EXPECT_EQ(result.exitStatus, c.exitStatus);
        }
    }
}

} // namespace
