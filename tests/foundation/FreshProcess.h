#pragma once

#include "platform/process/ProcessRunner.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

// Shared state that worker threads reach must still work while the process exits, after the static
// destruction. A test checks that in a fresh process of its own: a handler registered there before the
// state exists runs after everything that exit destroys.
namespace yvtest {

inline constexpr const char* kFreshProcessMarker = "YV_FRESH_PROCESS";
inline bool (*gCheckAfterExit)() = nullptr;

inline bool inFreshProcess()
{
    return std::getenv(kFreshProcessMarker) != nullptr;
}

// Runs the current test again in a fresh process (where inFreshProcess() answers true).
inline platform::ProcessResult runThisTestInFreshProcess()
{
    char exe[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    ::setenv(kFreshProcessMarker, "1", 1);
    platform::ProcessResult result =
        platform::runProcess({length > 0 ? std::string(exe, static_cast<size_t>(length)) : std::string(), filter});
    ::unsetenv(kFreshProcessMarker);
    return result;
}

// For a test of what a process reads once (an identity, a text fixed at first use): outside a fresh process
// it runs the current test in one, checks that it passed and answers true, so the caller returns; inside it
// answers false and the test goes on.
inline bool handedToFreshProcess()
{
    if (inFreshProcess())
        return false;
    const platform::ProcessResult result = runThisTestInFreshProcess();
    EXPECT_TRUE(result.succeeded()) << result.describe();
    return true;
}

// In the fresh process: runs `use`, which makes the shared state, then exits. `check` runs after the static
// destruction; the process ends with status 0 when it answers true.
[[noreturn]] inline void useThenExitAndCheck(void (*use)(), bool (*check)())
{
    gCheckAfterExit = check;
    std::atexit([] { std::_Exit(gCheckAfterExit() ? 0 : 3); });
    use();
    std::exit(4);
}

} // namespace yvtest
