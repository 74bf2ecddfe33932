// Desktop notifications on a private session bus, against a stand-in notification service that records
// every call.
#include "platform/notifications/UserNotifier.h"

#include "tests/support/PrivateBus.h"
#include "tests/support/StandInNotificationService.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using yvtest::NotifyCall;
using yvtest::StandInNotificationService;

// Puts one environment variable to a test value for the length of a scope and then restores the
// state found before, including the state of not being set at all.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* name, const std::string& value) : name_(name)
    {
        // The old value is copied into a string before setenv runs, because setenv may invalidate
        // the pointer getenv returned. A variable that was not set leaves saved_ empty, which the
        // destructor turns into unsetenv.
        if (const char* old = std::getenv(name))
            saved_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment() { saved_ ? ::setenv(name_, saved_->c_str(), 1) : ::unsetenv(name_); }

private:
    // Kept as a bare pointer, so the name has to outlive the object; a string literal does.
    const char* name_;
    std::optional<std::string> saved_;
};

class UserNotifierTest : public ::testing::Test
{
protected:
    // The warning callback captures this fixture, so a notifier built from these settings must not
    // report after the test body's fixture is gone. The tests keep the notifier as a local, which
    // ends first.
    platform::UserNotifier::Settings settings(const std::string& address, std::chrono::milliseconds timeout = 5s)
    {
        return {"Yorvi Sync", address, timeout, [this](const std::string& line) { warnings.push_back(line); }};
    }

    std::vector<std::string> warnings;
};

TEST_F(UserNotifierTest, NotifyAndCloseReachTheServiceWithExactArguments)
{
    // The bus outlives the service's connection.
    yvtest::PrivateBus bus;
    if (bus.address().empty())
        GTEST_SKIP() << bus.failure();
    StandInNotificationService service(bus.address());
    platform::UserNotifier notifier(settings(bus.address()));

    EXPECT_EQ(notifier.notify("Folder shared", "Kim shared the folder \"Plans\" with you", true), 1u);
    EXPECT_EQ(notifier.notify("Yorvi Sync", "The content of the shared folder \"Plans\" changed", false), 2u);
    EXPECT_TRUE(notifier.close(2));
    // One that is gone already: no warning, and the connection serves on.
    EXPECT_FALSE(notifier.close(2));

    // The last field is the expiry time of the desktop notification interface: passing true to
    // notify gives 0, which means no expiry, and false gives -1, which leaves the time to the
    // server.
    const std::vector<NotifyCall> expected = {
        {"Yorvi Sync", 0, "", "Folder shared", "Kim shared the folder \"Plans\" with you", {}, {}, 0},
        {"Yorvi Sync", 0, "", "Yorvi Sync", "The content of the shared folder \"Plans\" changed", {}, {}, -1},
    };
    EXPECT_EQ(service.notified(), expected);
    // The second close(2) returned false and adds no entry here.
    EXPECT_EQ(service.closed(), std::vector<std::uint32_t>{2});
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_EQ(notifier.notify("Locked", "c.txt", true), 3u);
}

TEST_F(UserNotifierTest, ABodyGoesAsTextToAServerThatReadsMarkup)
{
    yvtest::PrivateBus bus;
    if (bus.address().empty())
        GTEST_SKIP() << bus.failure();
    // The capability body-markup is what makes the escaping necessary: such a server would read
    // <b> in a body as formatting.
    StandInNotificationService service(bus.address(), {"body", "body-markup"});
    platform::UserNotifier notifier(settings(bus.address()));

    // In the body & becomes &amp;, < becomes &lt; and > becomes &gt;, while quotes and the line
    // break pass unchanged. The summary holds the same kinds of characters to show that it is left
    // alone.
    EXPECT_EQ(notifier.notify("File <locked> & kept", "By Kim & Lee\n\"<b>a</b>.txt\"", true), 1u);
    ASSERT_EQ(service.notified().size(), 1u);
    EXPECT_EQ(service.notified()[0].summary, "File <locked> & kept") << "the summary is plain text anyway";
    EXPECT_EQ(service.notified()[0].body, "By Kim &amp; Lee\n\"&lt;b&gt;a&lt;/b&gt;.txt\"");
}

TEST_F(UserNotifierTest, WithoutASessionBusOneWarningAndNoWait)
{
    // With a call time-out far beyond the test's own, any wait on the bus would show.
    const ScopedEnvironment noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/yv-session-bus");
    // The address is empty, so the variable set above decides which bus is tried; it must be set
    // before the notifier is used.
    platform::UserNotifier notifier(settings("", 10min));

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(notifier.notify("Locked", "a.txt", true), std::nullopt);
    EXPECT_EQ(notifier.notify("Locked", "b.txt", false), std::nullopt);
    EXPECT_FALSE(notifier.close(1));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1min);

    // Two notify calls and one close failed, yet just the first failure was reported.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("the session bus cannot be reached"), std::string::npos) << warnings[0];
}

TEST_F(UserNotifierTest, WithoutAServiceOneWarningUntilOneStarts)
{
    yvtest::PrivateBus bus;
    if (bus.address().empty())
        GTEST_SKIP() << bus.failure();
    platform::UserNotifier notifier(settings(bus.address(), 10min));

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(notifier.notify("Locked", "a.txt", true), std::nullopt);
    EXPECT_EQ(notifier.notify("Locked", "b.txt", true), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1min);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("no notification service"), std::string::npos) << warnings[0];

    // A service that starts later is used.
    StandInNotificationService service(bus.address());
    // The same notifier is used again without being rebuilt. The id is 1 because the two earlier
    // calls did not reach this service.
    EXPECT_EQ(notifier.notify("Locked", "c.txt", true), 1u);
    ASSERT_EQ(service.notified().size(), 1u);
    EXPECT_EQ(service.notified()[0].body, "c.txt");
    EXPECT_EQ(warnings.size(), 1u);
}

} // namespace
