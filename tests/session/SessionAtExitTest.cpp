/*
 * Fills the process-wide cookie list and server information in a freshly started run of this test,
 * replaces both while that process exits, and lets the starting run judge it by the process
 * result.
 */
#include "app/session/records/YVLoginCookieManager.h"
#include "app/session/records/YVLoginManager.h"
#include "tests/foundation/FreshProcess.h"

#include <gtest/gtest.h>

namespace {

// Requests that end on worker threads while the process exits read and rotate the session's cookies and
// server information.
TEST(SessionStateAtExit, StillWorksWhileTheProcessExits)
{
    // The same body runs in both processes, and only the started one takes this branch.
    if (yvtest::inFreshProcess()) {
        yvtest::useThenExitAndCheck(
            [] {
                YVLoginCookieManager::setCookies({{"PEMRA_SES", "early"}, {"QEV_SES", "q"}});
                YVLoginManager::defaultManager().setCmsInfo({{"serverdomain", "early"}, {"serverport", "443"}});
            },
            [] {
                YVLoginCookieManager::setCookies({{"PEMRA_SES", "late"}});
                YVLoginManager::defaultManager().setCmsInfo({{"serverdomain", "late"}});
                // The exact text shows that the second list replaced the first, since QEV_SES is
                // gone.
                return YVLoginCookieManager::getCookieString() == "PEMRA_SES=late; " &&
                       YVLoginManager::defaultManager().cmsInfo().at("serverdomain") == "late";
            });
    }
    const platform::ProcessResult result = yvtest::runThisTestInFreshProcess();
    EXPECT_TRUE(result.succeeded()) << result.describe();
}

} // namespace
