/*
 * Runs a real guard daemon over a loop-mounted filesystem and lets tests set probe programs
 * against it. Set-up goes from the mount to the sync root, the probe copies, the configuration and
 * at last the daemon; it skips the test where root rights, fanotify or the mount are lacking.
 * Daemon and probes are child processes on pipes: a probe answers with its first line of output,
 * while the daemon is followed through its log file. Tear-down ends the daemon before it releases
 * the mount.
 */
#pragma once

#include "tests/foundation/TestHome.h"
#include "tests/support/LoopMount.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/fanotify.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace yvtest {

constexpr uid_t kAppUid = 65534; // nobody: the user who owns the sync root
constexpr uid_t kOtherUid = 65533;
constexpr const char* kPlaceholderAttribute = "user.attributes.extern.filetype.for.filesystem.yorvi.pemra";

// Why the guard cannot be tested here, or empty: it needs root and fanotify permission events.
inline std::string guardUnavailableReason()
{
    if (::geteuid() != 0)
        return "needs root (fanotify permission events)";
    // Tries the real call instead of checking a kernel version. FAN_CLASS_CONTENT is a class that
    // permission events require, and a kernel that does not know FAN_REPORT_PIDFD rejects the
    // whole call, so either lack ends up in the reason.
    const int fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_REPORT_PIDFD, O_RDONLY);
    if (fd < 0)
        return std::string("fanotify is not available here: ") + std::strerror(errno);
    ::close(fd);
    return {};
}

// A child process with its standard input and output on pipes.
class ChildProcess
{
public:
    // Starts arguments[0], which must be a path because execv does not search PATH. A `uid` of 0
    // leaves the user unchanged. Exit status 126 means the change of user failed, 127 that the
    // program could not be started.
    ChildProcess(const std::vector<std::string>& arguments, uid_t uid = 0, bool errorsToOutput = false)
    {
        int input[2];
        int output[2];
        // Close-on-exec keeps these descriptors out of every program started later; a stray copy
        // of a writing end would hide the end of output from the reader. The dup2 copies on 0, 1
        // and 2 do not inherit the flag and survive the exec.
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(input[0], 0);
            ::dup2(output[1], 1);
            if (errorsToOutput)
                ::dup2(output[1], 2);
            // The group has to change first: once the user is no longer root, setgid would be
            // refused.
            if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0))
                ::_exit(126);
            std::vector<char*> argv;
            for (const auto& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        // The parent gave up its copy of the output's writing end just above; with that still
        // open, readAll would never see the end.
        input_ = input[1];
        output_ = output[0];
    }
    ~ChildProcess()
    {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGCONT);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (input_ >= 0)
            ::close(input_);
        if (output_ >= 0)
            ::close(output_);
    }
    // A copy would close the same descriptors and kill the same child a second time.
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int number) const { ::kill(pid_, number); }
    void writeLine(const std::string& line) const
    {
        const std::string text = line + "\n";
        [[maybe_unused]] const ssize_t written = ::write(input_, text.data(), text.size());
    }
    // One line of output (without the newline); empty at the end of the output.
    std::string readLine()
    {
        std::string line;
        char c = 0;
        // Reads byte by byte so that nothing after the newline is swallowed and the next call
        // starts exactly there. A last line without a newline is still returned. There is no time
        // limit.
        while (::read(output_, &c, 1) == 1) {
            if (c == '\n')
                return line;
            line += c;
        }
        return line;
    }
    // Everything the child writes until it closes its output.
    std::string readAll()
    {
        std::string text;
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(output_, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(got));
        return text;
    }
    // The exit status, or -1 when the child did not end within `timeout`.
    int wait(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        exited_ = true;
        // Death by a signal is reported the way shells do it: SIGKILL, number 9, gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    // Set once wait() has collected the child. From then on its pid may belong to another process,
    // so the destructor must not signal it.
    bool exited_ = false;
};

// A loop-mounted ext4 image with a sync root of the application's user, the guard daemon running with
// a configuration that allows one copy of the probe, and another copy that is not allowed.
class GuardFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string reason = guardUnavailableReason();
        if (!reason.empty())
            GTEST_SKIP() << reason;
        mount_ = std::make_unique<LoopMount>(folder_.path(), 64);
        if (!mount_->mounted())
            GTEST_SKIP() << mount_->why();
        syncRoot_ = mount_->path() / "root";
        std::filesystem::create_directories(syncRoot_);
        ASSERT_EQ(::chown(syncRoot_.c_str(), kAppUid, kAppUid), 0);
        std::filesystem::permissions(mount_->path(), std::filesystem::perms(0755));
        std::filesystem::permissions(syncRoot_, std::filesystem::perms(0755));
        // The probe's copies live off the image, where the guard's marks do not reach.
        allowedProbe_ = folder_.path() / "app" / "yorvi-sync";
        // Each pair of copies shares a file name and differs only in its folder, so a guard that
        // went by name alone would fail the tests.
        otherProbe_ = folder_.path() / "other" / "yorvi-sync";
        allowedApp_ = folder_.path() / "app" / "yorvi-sync-headless";
        otherApp_ = folder_.path() / "other" / "yorvi-sync-headless";
        for (const auto& [program, copy] : {std::pair{YV_GUARD_PROBE, allowedProbe_},
                                            {YV_GUARD_PROBE, otherProbe_},
                                            {YV_GUARD_APP_PROBE, allowedApp_},
                                            {YV_GUARD_APP_PROBE, otherApp_}}) {
            std::filesystem::create_directories(copy.parent_path());
            std::filesystem::copy_file(program, copy);
            std::filesystem::permissions(copy.parent_path(), std::filesystem::perms(0755));
        }
        // The socket lies below this folder, and a probe that has become another user needs search
        // permission on the way to it.
        std::filesystem::permissions(folder_.path(), std::filesystem::perms(0755));
        config_ = folder_.path() / "guard.conf";
        writeFile(config_, "# test\n" + allowedProbe_.string() + "\n" + allowedApp_.string() + "\n");
        std::filesystem::create_directories(folder_.path() / "run");
        giveTheProbesAHome();
        startDaemon();
    }

    void TearDown() override
    {
        // Tear-down also runs after a skipped set-up. Then there may be no daemon, and stopDaemon
        // returns -1 without doing anything.
        stopDaemon();
        mount_.reset();
    }

    // The daemon and the probes (some run as the application's user) write their settings and logs into
    // a home of the test, never into the real one.
    void giveTheProbesAHome()
    {
        namespace fs = std::filesystem;
        for (const fs::path& folder :
             {home_.home() / ".config", home_.home() / ".cache", home_.home() / ".local" / "share", home_.tmp()}) {
            fs::create_directories(folder);
            // Intermediate folders were created by root too, so the walk hands over share, then
            // .local, and so on up to but not including the test home's root. Each folder must lie
            // below that root, or the loop would not end.
            for (fs::path part = folder; part != home_.root(); part = part.parent_path())
                EXPECT_EQ(::chown(part.c_str(), kAppUid, kAppUid), 0) << part;
        }
        fs::permissions(home_.root(), fs::perms(0755));
    }

    void startDaemon(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> arguments{YV_GUARD_DAEMON, "--config",  config_.string(), "--socket",
                                           socketPath(),    "--log-dir", logFolder()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        daemon_ = std::make_unique<ChildProcess>(arguments);
        // A failure here leaves only this function, so callers that go on to use the daemon must
        // check HasFatalFailure().
        ASSERT_TRUE(waitFor([&] { return logHas("Endpoint Security started successfully!"); })) << logText();
    }

    // Returns the daemon's exit status, or -1 when none was running or it did not end within ten
    // seconds; in that last case the reset kills it.
    int stopDaemon()
    {
        if (!daemon_)
            return -1;
        daemon_->signal(SIGTERM);
        const int status = daemon_->wait(std::chrono::seconds(10));
        daemon_.reset();
        return status;
    }

    std::string socketPath() const { return (folder_.path() / "run" / "guard.sock").string(); }
    std::string logFolder() const { return (folder_.path() / "log").string(); }
    std::filesystem::path logFile() const { return folder_.path() / "log" / "system extension.log"; }
    // Empty while the daemon has not yet created its log, so that waits can start polling at once.
    std::string logText() const { return std::filesystem::exists(logFile()) ? readFile(logFile()) : std::string(); }
    bool logHas(const std::string& part) const { return logText().find(part) != std::string::npos; }
    // The daemon's line for a refused connection of that user.
    static std::string refusedPeer(uid_t uid) { return "refused peer uid " + std::to_string(uid) + " "; }
    std::size_t logCount(const std::string& part) const
    {
        const std::string text = logText();
        std::size_t count = 0;
        // Moves on by one character, so overlapping matches count too: "aa" is found twice in
        // "aaa".
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }

    // Runs a probe to its end and returns its first line.
    static std::string probe(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                             uid_t uid = 0)
    {
        std::vector<std::string> argv{program.string()};
        // The probe switches user itself after it has started; with uid 0 it gets no option and
        // stays root.
        if (uid != 0) {
            argv.push_back("--uid");
            argv.push_back(std::to_string(uid));
        }
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ChildProcess child(argv);
        const std::string line = child.readLine();
        // A probe lingers briefly after a rename or delete so the daemon can still look up its
        // program. Waiting lets it finish, since the destructor would kill it.
        child.wait(std::chrono::seconds(10));
        return line;
    }

    // The application's message 100 through its connector, run as `uid` from `program`.
    std::string sendSyncInfo(const std::filesystem::path& program, const std::string& json, uid_t uid = kAppUid)
    {
        return probe(program, {socketPath(), "100", json}, uid);
    }
    static std::string loginMessage(const std::string& root)
    {
        // The path is inserted as it is, so it must not contain quotes or backslashes.
        return R"({"username":"u1","loginStatus":1,"logPath":"/tmp","result":{"syncPath":")" + root +
               R"(","grouppath":""}})";
    }

    std::filesystem::path makeFile(const std::string& name, const std::string& placeholderValue, bool placeholder)
    {
        const auto path = syncRoot_ / name;
        writeFile(path, "content of " + name);
        std::filesystem::permissions(path, std::filesystem::perms(0644));
        if (placeholder)
            ::setxattr(path.c_str(), kPlaceholderAttribute, placeholderValue.data(), placeholderValue.size(), 0);
        return path;
    }

    // Members are destroyed in reverse order: the daemon goes first, then the mount, and this
    // folder last.
    TempDir folder_{"yvguard"};
    TestHome home_;
    std::unique_ptr<LoopMount> mount_;
    std::unique_ptr<ChildProcess> daemon_;
    std::filesystem::path syncRoot_;
    std::filesystem::path allowedProbe_;
    std::filesystem::path otherProbe_;
    std::filesystem::path allowedApp_;
    std::filesystem::path otherApp_;
    std::filesystem::path config_;
};

} // namespace yvtest
