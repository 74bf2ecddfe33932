#pragma once

// Keyring tests: each runs inside a session bus of its own with an unlocked gnome-keyring daemon, so the
// real Secret Service keeps the items and nothing touches the user's keyring. Link yv_platform_process.

#include "platform/process/ProcessRunner.h"
#include "tests/foundation/ChildProcess.h"
#include "tests/foundation/TestHome.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace yvtest {

// Texts of the keyring session harness.
inline constexpr const char* kKeyringSessionMarker = "YV_KEYRING_SESSION";
inline constexpr const char* kKeyringLoginCollection = "/org/freedesktop/secrets/collection/login";
// The test's session bus starts no service on demand: a keyring call made before the daemon owns its name
// fails at once instead of starting a second daemon without the login keyring, and a keyring that would
// ask for a password fails at once instead of starting a prompter, which needs a display.
inline constexpr const char* kKeyringSessionBusConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
inline constexpr std::chrono::seconds kKeyringStartBound{30};

inline bool onPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

inline bool fileTreeContains(const std::filesystem::path& root, const std::string& needle)
{
    std::error_code code;
    for (auto it = std::filesystem::recursive_directory_iterator(root, code);
         it != std::filesystem::recursive_directory_iterator(); it.increment(code)) {
        if (code || !it->is_regular_file())
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (content.find(needle) != std::string::npos)
            return true;
    }
    return false;
}

// Runs the body of a keyring test inside its own session bus with an unlocked keyring daemon. The
// outer run re-starts this test program under dbus-run-session; the inner run does the work.
inline bool startUnlockedLoginKeyring(const std::filesystem::path& folder);

class KeyringSessionTest : public ::testing::Test
{
protected:
    bool insideSession() const { return std::getenv(kKeyringSessionMarker) != nullptr; }

    // Call first in every test: outside the session it re-runs the test inside one and answers false;
    // inside, it starts the keyring daemon and answers whether that worked (a failure fails the test).
    bool enterSession()
    {
        if (!insideSession()) {
            runInsideSession();
            return false;
        }
        const bool started = startKeyringDaemon();
        EXPECT_TRUE(started) << "the keyring daemon did not start";
        return started;
    }

    void runInsideSession()
    {
        if (!onPath("dbus-run-session") || !onPath("dbus-send") || !onPath("gnome-keyring-daemon"))
            GTEST_SKIP() << "dbus-run-session, dbus-send or gnome-keyring-daemon is not installed; keyring test "
                            "skipped";
        char exe[PATH_MAX];
        const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        ASSERT_GT(length, 0);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
        const std::filesystem::path busConfig = home.root() / "session-bus.conf";
        writeFile(busConfig, kKeyringSessionBusConfig);
        home.setText(kKeyringSessionMarker, "1");
        platform::ProcessOptions options;
        options.timeout = std::chrono::seconds(90);
        const platform::ProcessResult result = platform::runProcess(
            {"dbus-run-session", "--config-file=" + busConfig.string(), "--", std::string(exe, length), filter},
            options);
        ::unsetenv(kKeyringSessionMarker);
        EXPECT_TRUE(result.succeeded()) << result.describe() << "\n" << result.output;
    }

    // Inside the session: the login keyring made and unlocked on its bus (startUnlockedLoginKeyring).
    bool startKeyringDaemon() { return startUnlockedLoginKeyring(home.root()); }

public:
    // Asks the secret service directly; empty when it does not answer (not on the bus yet, no such object).
    static std::string secretServiceAnswer(const std::string& object, const std::vector<std::string>& call)
    {
        std::vector<std::string> command = {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                                            object};
        command.insert(command.end(), call.begin(), call.end());
        const platform::ProcessResult answer = platform::runProcess(command);
        return answer.succeeded() ? answer.output : std::string();
    }

    static bool loginKeyringIsDefaultAndUnlocked()
    {
        const std::string alias = secretServiceAnswer("/org/freedesktop/secrets",
                                                      {"org.freedesktop.Secret.Service.ReadAlias", "string:default"});
        std::string quoted = "\"";
        quoted.append(kKeyringLoginCollection).append("\"");
        if (alias.find(quoted) == std::string::npos)
            return false;
        const std::string locked =
            secretServiceAnswer(kKeyringLoginCollection, {"org.freedesktop.DBus.Properties.Get",
                                                          "string:org.freedesktop.Secret.Collection", "string:Locked"});
        return locked.find("boolean false") != std::string::npos;
    }

    TestHome home{!insideSession()};
};

// On the session bus this process names: the daemon reads the login keyring's password from standard input,
// creates and unlocks that keyring, and goes to the background; it ends with the bus. As a desktop login does,
// so no keyring call of a program started afterwards waits for a password prompt. `folder` keeps the password.
inline bool startUnlockedLoginKeyring(const std::filesystem::path& folder)
{
    const std::filesystem::path passwordFile = folder / "keyring-password";
    writeFile(passwordFile, "test-password");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, passwordFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"gnome-keyring-daemon", "--unlock", "--components=secrets", nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0 || !waitChildProcess(pid))
        return false;
    // The daemon's first process ends before the daemon owns its bus name and has set up the login
    // keyring. No keyring call is made before the default keyring is the unlocked login keyring, so no
    // store ever waits for a password; the checks only read, which never asks for one.
    return waitFor(KeyringSessionTest::loginKeyringIsDefaultAndUnlocked, kKeyringStartBound);
}

} // namespace yvtest
