// Linked into every test program: the process's shared threads end once the last test ran, before main
// returns and the process's statics go (platform::SharedWorkEnd says why). A listener rather than a test
// environment, whose TearDown would run after each repeat of the tests.
#include "platform/dispatch/SharedWorkEnd.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class SharedWorkEndListener : public testing::EmptyTestEventListener
{
    void OnTestProgramEnd(const testing::UnitTest&) override { platform::SharedWorkEnd::endBeforeExit(); }
};

// GoogleTest owns the listeners it is given.
const bool gSharedWorkEndListens = [] {
    testing::UnitTest::GetInstance()->listeners().Append(std::make_unique<SharedWorkEndListener>().release());
    return true;
}();

} // namespace
