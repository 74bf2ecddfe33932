#include "app/foundation/YVUserDefaults.h"
#include "app/localfolder/YVESConnector.h"
#include "app/localfolder/YVFileControlActivation.h"
#include "app/localfolder/YVTipsAlert.h"
#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "platform/channel/PortListener.h"
#include "platform/process/SystemUnit.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TempDir.h"

#include <sdbus-c++/sdbus-c++.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Action = YVFileControlActivation::ReplaceAction;

// The service manager on a private bus, for the one unit of the guard: GetUnit answers the unit's
// object while it has a state, NoSuchUnit otherwise; the unit object has its ActiveState property.
class StandInServiceManager
{
public:
    explicit StandInServiceManager(const std::string& address)
        : connection_(sdbus::createSessionBusConnectionWithAddress(address))
    {
        connection_->requestName("org.freedesktop.systemd1");
        manager_ = sdbus::createObject(*connection_, "/org/freedesktop/systemd1");
        manager_->registerMethod("GetUnit")
            .onInterface("org.freedesktop.systemd1.Manager")
            .implementedAs([this](const std::string& name) {
                std::lock_guard lock(mutex_);
                if (name != SystemExtensionSupports::GUARD_UNIT_NAME || state_.empty())
                    throw sdbus::Error("org.freedesktop.systemd1.NoSuchUnit", "Unit " + name + " not loaded.");
                return sdbus::ObjectPath(kUnitObject);
            });
        manager_->finishRegistration();
        unit_ = sdbus::createObject(*connection_, kUnitObject);
        unit_->registerProperty("ActiveState").onInterface("org.freedesktop.systemd1.Unit").withGetter([this] {
            std::lock_guard lock(mutex_);
            return state_;
        });
        unit_->finishRegistration();
        connection_->enterEventLoopAsync();
    }
    ~StandInServiceManager()
    {
        connection_->leaveEventLoop();
        unit_.reset();
        manager_.reset();
    }
    // Empty: the unit is not loaded.
    void setState(std::string state)
    {
        std::lock_guard lock(mutex_);
        state_ = std::move(state);
    }

private:
    static constexpr const char* kUnitObject = "/org/freedesktop/systemd1/unit/yorvi_2dsync_2dguard_2eservice";
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> manager_;
    std::unique_ptr<sdbus::IObject> unit_;
    std::mutex mutex_;
    std::string state_;
};

class RecordingSecurityAlert final : public YVTipsAlert
{
public:
    void showOnlineFileCopyOutAlert() override {}
    int showOpenPrivateSecuritySettingAlert() override
    {
        ++shown;
        return 0;
    }
    std::atomic<int> shown{0};
};

// Each test: its own user defaults, its own system bus with the stand-in service manager, and no
// guard connection the test did not install.
class FileControlActivationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (bus_.address().empty())
            GTEST_SKIP() << bus_.failure();
        saveAndSet("XDG_CONFIG_HOME", (dir_ / "config").string());
        saveAndSet("DBUS_SYSTEM_BUS_ADDRESS", bus_.address());
        manager_ = std::make_unique<StandInServiceManager>(bus_.address());
        connector_ = std::make_unique<YVESConnector>((dir_ / "no-guard.sock").string(),
                                                     [](const platform::PeerCredentials&) { return true; });
        YVESConnector::setShared(connector_.get());
        YVTipsAlert::setShared(&alert_);
    }
    void TearDown() override
    {
        YVTipsAlert::setShared(nullptr);
        YVESConnector::setShared(nullptr);
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    void saveAndSet(const std::string& name, const std::string& value)
    {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    // A program of the test: a shell script.
    fs::path script(const std::string& name, const std::string& body) const
    {
        const fs::path path = dir_ / name;
        yvtest::writeFile(path, "#!/bin/sh\n" + body);
        fs::permissions(path, fs::perms(0755));
        return path;
    }
    // The helper as installed: records the verb it was given.
    fs::path helper() const { return script("guard-setup", "echo \"$1\" >> '" + (dir_ / "verbs").string() + "'\n"); }
    std::string verbs() const { return fs::exists(dir_ / "verbs") ? yvtest::readFile(dir_ / "verbs") : ""; }

    // Runs one activation of a user (not root) whose polkit agent answers with `approval`'s program.
    std::optional<bool> activate(const fs::path& approvalProgram)
    {
        YVFileControlActivation::Settings settings;
        settings.helperPath = helper().string();
        settings.approvalProgram = approvalProgram.string();
        settings.runsAsRoot = false;
        settings.appVersion = "2.1.0.6";
        settings.startAtOnce = false;
        YVFileControlActivation activation(settings);
        auto promise = std::make_shared<std::promise<bool>>();
        auto future = promise->get_future();
        activation.setBlock([promise](bool success) { promise->set_value(success); });
        activation.setupSystemExtensionRequest();
        if (future.wait_for(10s) != std::future_status::ready)
            return std::nullopt;
        return future.get();
    }

    yvtest::TempDir dir_{"yvactivation"};
    yvtest::PrivateBus bus_;
    std::unique_ptr<StandInServiceManager> manager_;
    std::unique_ptr<YVESConnector> connector_;
    RecordingSecurityAlert alert_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(FileControlActivationReplace, ReplaceTable)
{
    struct Case
    {
        bool running;
        std::optional<std::string> installed;
        const char* app;
        Action expected;
    };
    const Case cases[] = {
        {true, "2.1.0.5", "2.1.0.6", Action::replace},
        {true, "2.1.0.6", "2.1.0.6", Action::cancel},
        {true, "2.1.0.7", "2.1.0.6", Action::cancel},
        {false, "2.1.0.7", "2.1.0.6", Action::replace},
        {false, std::nullopt, "2.1.0.6", Action::replace},
        {true, "2.1", "2.1.0", Action::cancel},
        {true, "2.9.0.1", "2.10.0.1", Action::replace},
        // A guard that does not say its version is not restarted blindly.
        {true, std::nullopt, "2.1.0.6", Action::cancel},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.running ? "running " : "stopped ") + test.installed.value_or("?") + " vs " +
                     test.app);
        EXPECT_EQ(YVFileControlActivation::replaceAction(test.running, test.installed, test.app), test.expected);
    }
}

// The unit's state decides while the service manager answers; a process that merely resembles the guard
// does not count.
TEST_F(FileControlActivationTest, TheGuardRunsWhenItsUnitIsActive)
{
    const std::pair<const char*, bool> cases[] = {
        {"active", true}, {"reloading", true}, {"inactive", false}, {"failed", false}, {"", false}};
    for (const auto& [state, running] : cases) {
        SCOPED_TRACE(state);
        manager_->setState(state);
        EXPECT_EQ(YVFileControlActivation::isSystemExtensionRunning(), running);
    }
}

TEST(SystemUnitProcessScan, OnlyTheExactProgramNameCounts)
{
    yvtest::TempDir dir("yvscan");
    const std::string name = "yv-scan-" + std::to_string(::getpid());
    const fs::path look = dir / (name + "-alike");
    fs::copy_file("/bin/sleep", look);
    pid_t child = ::fork();
    if (child == 0) {
        ::execl(look.c_str(), look.c_str(), "5", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_TRUE(yvtest::waitFor([&] { return platform::systemunit::processRunning(name + "-alike"); }, 2s));
    EXPECT_FALSE(platform::systemunit::processRunning(name));
    EXPECT_FALSE(platform::systemunit::processRunning("alike"));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(platform::systemunit::processRunning(name + "-alike"));
}

// The polkit agent answers yes (the approval program runs the helper as root would): the stopped guard is
// enabled and the block gets true.
TEST_F(FileControlActivationTest, AnApprovedActivationEnablesTheStoppedGuard)
{
    manager_->setState("inactive");
    const auto approving = script("approve", "exec \"$@\"\n");
    EXPECT_EQ(activate(approving), std::optional<bool>(true));
    EXPECT_EQ(verbs(), "enable\n");
}

// A running guard that cannot tell its version (no link here) is kept: no helper, and the block gets true.
TEST_F(FileControlActivationTest, ARunningGuardIsKeptWithoutAPrompt)
{
    manager_->setState("active");
    const auto approving = script("approve", "exec \"$@\"\n");
    EXPECT_EQ(activate(approving), std::optional<bool>(true));
    EXPECT_EQ(verbs(), "");
}

// The first refusal only stores the user default; every later one shows the alert. The block gets false.
TEST_F(FileControlActivationTest, RefusedApprovalAlertsFromTheSecondTimeOn)
{
    manager_->setState("inactive");
    const auto refusing = script("refuse", "exit 126\n");
    ASSERT_FALSE(YVUserDefaults::hasKey(YVFileControlActivation::kAlertPopupKey));
    EXPECT_EQ(activate(refusing), std::optional<bool>(false));
    EXPECT_EQ(YVUserDefaults::stringForKey(YVFileControlActivation::kAlertPopupKey), std::optional<std::string>("YES"));
    EXPECT_EQ(alert_.shown.load(), 0);
    EXPECT_EQ(activate(refusing), std::optional<bool>(false));
    EXPECT_EQ(alert_.shown.load(), 1);
    EXPECT_EQ(activate(refusing), std::optional<bool>(false));
    EXPECT_EQ(alert_.shown.load(), 2);
    EXPECT_EQ(verbs(), "");

    // A helper that fails (the unit cannot start) is no approval question: no alert, false.
    const auto failing = script("failing-approve", "exit 1\n");
    EXPECT_EQ(activate(failing), std::optional<bool>(false));
    EXPECT_EQ(alert_.shown.load(), 2);
}

// A prompt the user leaves open: the block still gets its answer (false) within 10 s.
TEST_F(FileControlActivationTest, APromptLeftOpenAnswersFalseInTime)
{
    manager_->setState("inactive");
    const fs::path pidFile = dir_ / "prompt.pid";
    const auto waiting = script("wait", "echo $$ > '" + pidFile.string() + "'\nexec sleep 30\n");
    YVFileControlActivation::Settings settings;
    settings.helperPath = helper().string();
    settings.approvalProgram = waiting.string();
    settings.runsAsRoot = false;
    settings.startAtOnce = false;
    settings.answerWithin = 300ms;
    settings.helperTimeout = 1s;
    YVFileControlActivation activation(settings);
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future();
    activation.setBlock([promise](bool success) { promise->set_value(success); });
    const auto started = std::chrono::steady_clock::now();
    activation.setupSystemExtensionRequest();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(future.get());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    // The prompt itself ends at the helper's time-out.
    ASSERT_TRUE(yvtest::waitFor([&] { return fs::exists(pidFile); }, 2s));
    const pid_t prompt = std::stoi(yvtest::readFile(pidFile));
    EXPECT_TRUE(yvtest::waitFor([&] { return ::kill(prompt, 0) != 0; }, 3s));
}

// The running guard's version comes over the link.
TEST_F(FileControlActivationTest, TheGuardsVersionComesOverTheLink)
{
    const std::string socket = (dir_ / "versioned.sock").string();
    platform::ListenerOptions options;
    options.socketPath = socket;
    auto listener = platform::PortListener::listenWithSource(
        SystemExtensionSupports::XPC_CONNECTION_KEY,
        [](const platform::PeerMessageSource&, const std::optional<std::string>&, std::int32_t id) {
            return std::string(id == SystemExtensionSupports::GUARD_MESSAGE_VERSION ? "2.1.0.5" : "");
        },
        options);
    ASSERT_TRUE(listener) << listener.error().message;
    YVESConnector connector(socket, [](const platform::PeerCredentials&) { return true; });
    connector.connect();
    EXPECT_EQ(connector.guardVersion(), std::optional<std::string>("2.1.0.5"));
    EXPECT_EQ(connector_->guardVersion(), std::nullopt);
}

} // namespace
