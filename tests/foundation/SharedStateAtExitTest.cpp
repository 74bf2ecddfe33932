/*
 * Checks that process-wide settings objects still take and return values while their process is
 * ending. The outer run prepares a temporary HOME and starts this same test again in a fresh
 * process; that inner run goes into the branch with two lambdas. The first lambda touches the
 * shared state early, the second changes it and reports whether the changes can be read back.
 */
#include "app/foundation/YVDevice.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVStringAdditions.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/foundation/YVUserInfo.h"
#include "app/localfolder/YVFileExtraTool.h"
#include "tests/foundation/FreshProcess.h"
#include "tests/foundation/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace {

// Requests, the database's writer and flag writes end on worker threads that may still run while the
// process exits; the shared state they use must still work then.
TEST(SharedStateAtExit, StillWorksWhileTheProcessExits)
{
    if (yvtest::inFreshProcess()) {
        yvtest::useThenExitAndCheck(
            [] {
                YVUserInfo::singleUserInfo().setUseridx("early");
                YVDevice::sharedDevice().setSystemVersion("12.0.0");
                YVUserDefaults::setObject("AtExitKey", "early");
                YVPreferences::setDataBaseUserId("early");
                YVStringAdditions::isValidateEmail("ann@example.com");
                YVFileExtraTool::addSparsefileFlagKeyForFolder(std::getenv("HOME"));
            },
            [] {
                YVUserInfo::singleUserInfo().setUseridx("late");
                YVDevice::sharedDevice().setSystemVersion("12.5.0");
                YVUserDefaults::setObject("AtExitKey", "late");
                YVPreferences::setDataBaseUserId("late");
                // The late values differ from the early ones, so a setter that did nothing during
                // exit would leave "early" and make this false.
                return YVUserInfo::singleUserInfo().useridx() == "late" &&
                       YVDevice::sharedDevice().systemVersion() == "12.5.0" &&
                       YVUserDefaults::objectForKey("AtExitKey") == "late" &&
                       YVPreferences::dataBaseUserId() == "late" &&
                       YVStringAdditions::isValidateEmail("bob@example.com") &&
                       YVFileExtraTool::addSparsefileFlagKeyForFolder(std::getenv("HOME"));
            });
    }
    // It must exist before the second process starts, which inherits HOME and the other variables
    // from it.
    yvtest::TestHome home;
    std::filesystem::create_directories(home.home());
    const platform::ProcessResult result = yvtest::runThisTestInFreshProcess();
    EXPECT_TRUE(result.succeeded()) << result.describe();
}

} // namespace
