// Placeholders opened by other programs, end to end: the guard as root on a loop-mounted image, the headless
// program as an ordinary user (nobody) connected to it, the local drive service behind the program and a
// notification service on a bus of the test. Root only (skipped elsewhere).
#include "GuardTestSupport.h"

#include "tests/drive-service/LocalDriveService.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/StandInNotificationService.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>

extern char** environ;

using namespace yvtest;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

constexpr const char* kDownloadPath = "/file/download.api";
constexpr const char* kRootName = "Kalto Pemra Drive";
constexpr const char* kMyDrive = "My Drive.localized";
// The bound the guard holds an open for; every open of these tests ends well within it.
constexpr auto kFetchWait = 15s;
constexpr auto kProgramWait = 30s;

// A program run as the application's user, its standard output and error read on demand.
class UserProgram
{
public:
    explicit UserProgram(std::vector<std::string> arguments)
    {
        std::vector<std::string> argv{"/usr/bin/setpriv", "--reuid=" + std::to_string(kAppUid),
                                      "--regid=" + std::to_string(kAppUid), "--clear-groups"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
        std::vector<char*> raw;
        for (auto& argument : argv)
            raw.push_back(argument.data());
        raw.push_back(nullptr);
        if (posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        output_ = output[0];
    }
    ~UserProgram()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(output_);
    }
    UserProgram(const UserProgram&) = delete;
    UserProgram& operator=(const UserProgram&) = delete;

    bool waitForOutput(const std::string& text, std::chrono::milliseconds bound = kProgramWait)
    {
        return waitUntil([&] { return output.find(text) != std::string::npos; }, bound);
    }
    std::size_t count(const std::string& text)
    {
        drain(0);
        std::size_t found = 0;
        for (auto at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
            ++found;
        return found;
    }
    // Interrupts it and waits for its end.
    void stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGINT);
        waitUntil([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; }, 15s);
        pid_ = -1;
    }

    std::string output;

private:
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            drain(50);
        }
        return true;
    }
    void drain(int waitMillis)
    {
        pollfd ready{output_, POLLIN, 0};
        char buffer[4096];
        while (::poll(&ready, 1, waitMillis) > 0) {
            const auto got = ::read(output_, buffer, sizeof buffer);
            if (got <= 0)
                return;
            output.append(buffer, static_cast<std::size_t>(got));
            waitMillis = 0;
        }
    }

    pid_t pid_ = -1;
    int output_ = -1;
};

// Makes a folder and every folder above it up to `top` reachable by other users.
void openUpTo(const fs::path& folder, const fs::path& top)
{
    for (fs::path part = folder; !part.empty() && part != top.parent_path(); part = part.parent_path()) {
        struct stat info
        {
        };
        if (::stat(part.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            ::chmod(part.c_str(), (info.st_mode & 07777) | 0755);
    }
}

// A bus any user may join: the program runs as another user than the test's notification service.
constexpr const char* kOpenBusConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

class GuardOpensFixture : public GuardFixture
{
protected:
    void SetUp() override
    {
        GuardFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The guard lets the program through (as this build has it) and holds other opens up to the bound.
        stopDaemon();
        writeFile(config_, readFile(config_) + YV_HEADLESS_PROGRAM + "\n");
        startDaemon({"--fetch-wait", std::to_string(kFetchWait.count())});
        if (HasFatalFailure())
            return;

        writeFile(busConfig_, kOpenBusConfig);
        bus_ = std::make_unique<PrivateBus>(busConfig_.string());
        ASSERT_FALSE(bus_->address().empty()) << bus_->failure();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
        notifications_ = std::make_unique<StandInNotificationService>(bus_->address());

        LocalDriveServiceOptions options{data_.path() / "service"};
        options.demoAccount = home_.root() / "demo-session.json";
        service_ = std::make_unique<LocalDriveService>(options);
        // The program reads the session and the test CA as its user; its runtime folder is its own.
        ::chmod(options.demoAccount.c_str(), 0644);
        ::chmod(service_->caPath().c_str(), 0644);
        openUpTo(service_->caPath().parent_path(), data_.path());
        ::chown((home_.root() / "runtime").c_str(), kAppUid, kAppUid);

        // The program makes its sync root and its download folder in it itself, as its own user.
        syncRootParent_ = mount_->path() / "home";
        fs::create_directories(syncRootParent_);
        ::chown(syncRootParent_.c_str(), kAppUid, kAppUid);
    }

    void TearDown() override
    {
        if (program_)
            program_->stop();
        program_.reset();
        notifications_.reset();
        bus_.reset();
        service_.reset();
        GuardFixture::TearDown();
    }

    DriveServiceControl& control() { return service_->control(); }
    fs::path myDrive() const { return syncRootParent_ / kRootName / kMyDrive; }
    std::string relative(const std::string& name) const { return std::string("/") + kMyDrive + "/" + name; }

    // Starts the program and waits until the guard guards its sync root and `names` stand there as placeholders.
    void startProgram(const std::vector<std::string>& names)
    {
        const std::string partUpload =
            "files.kaltopemra.example:20443=127.0.0.1:" + std::to_string(service_->partUploadTlsPort());
        program_ = std::make_unique<UserProgram>(
            std::vector<std::string>{YV_HEADLESS_PROGRAM, "--session", (home_.root() / "demo-session.json").string(),
                                     "--sync-root-parent", syncRootParent_.string(), "--connect-to", partUpload,
                                     "--connect-to", "127.0.0.1:" + std::to_string(service_->port()), "--ca",
                                     service_->caPath().string(), "--guard-socket", socketPath()});
        ASSERT_TRUE(program_->waitForOutput("syncing")) << program_->output;
        // The program says only the first lines of a busy second: the files themselves tell.
        for (const auto& name : names)
            ASSERT_TRUE(waitFor([&] { return isPlaceholder(myDrive() / name); }, kProgramWait)) << name << "\n"
                                                                                                << program_->output;
        ASSERT_TRUE(
            waitFor([&] { return logHas("did set rootPath: (" + (syncRootParent_ / kRootName).string()); }, 10s))
            << logText();
        ASSERT_TRUE(program_->waitForOutput("placeholders guarded")) << program_->output;
    }

    std::size_t downloads() { return control().requestsTo(kDownloadPath).size(); }

    bool isPlaceholder(const fs::path& path) const
    {
        return ::getxattr(path.c_str(), kPlaceholderAttribute, nullptr, 0) > 0;
    }

    // `cat` of the file as the application's user: its output (with its error line), and its exit status.
    struct Cat
    {
        std::string output;
        int status = -1;
    };
    static Cat cat(const fs::path& path)
    {
        ChildProcess child({"/bin/cat", path.string()}, kAppUid, true);
        Cat result;
        result.output = child.readAll();
        result.status = child.wait(kFetchWait + 5s);
        return result;
    }

    TempDir data_{"yvguard-service"};
    fs::path busConfig_ = folder_.path() / "bus.conf";
    std::unique_ptr<PrivateBus> bus_;
    std::unique_ptr<StandInNotificationService> notifications_;
    std::unique_ptr<LocalDriveService> service_;
    std::unique_ptr<UserProgram> program_;
    fs::path syncRootParent_;
};

// A plain program opening a placeholder gets its real bytes once it came down, and the file stays here; while
// the service refuses the download the open fails, with a notification that says why, at most one a minute.
TEST_F(GuardOpensFixture, APlainProgramGetsTheRealBytesOrAnErrorAndANotice)
{
    control().makeFile(control().personalRootKey(), "notes.txt", "the real notes\n");
    control().makeFile(control().personalRootKey(), "refused.txt", "never seen\n");
    startProgram({"notes.txt", "refused.txt"});
    if (HasFatalFailure())
        return;

    const auto opened = cat(myDrive() / "notes.txt");
    EXPECT_EQ(opened.output, "the real notes\n");
    EXPECT_EQ(opened.status, 0) << program_->output;
    EXPECT_FALSE(isPlaceholder(myDrive() / "notes.txt"));
    // Brought down for the open, it stays on this computer (until the storage saver frees it): the next open
    // asks for nothing.
    EXPECT_EQ(cat(myDrive() / "notes.txt").output, "the real notes\n");
    EXPECT_EQ(logCount("asked the application of user 65534 to download " + (myDrive() / "notes.txt").string()), 1u);
    EXPECT_TRUE(logHas("opened after its download: " + (myDrive() / "notes.txt").string() + ", by /usr/bin/cat"))
        << logText();

    control().addFault({.path = kDownloadPath, .code = 9001, .message = "refused by the test", .httpStatus = 403});
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const auto refused = cat(myDrive() / "refused.txt");
        EXPECT_NE(refused.status, 0);
        EXPECT_NE(refused.output.find("Operation not permitted"), std::string::npos) << refused.output;
        EXPECT_TRUE(isPlaceholder(myDrive() / "refused.txt"));
    }
    EXPECT_TRUE(logHas("refused open of " + (myDrive() / "refused.txt").string() + " by /usr/bin/cat")) << logText();
    ASSERT_TRUE(waitFor([&] { return !notifications_->notified().empty(); }, 5s));
    std::this_thread::sleep_for(500ms);
    const auto notices = notifications_->notified();
    ASSERT_EQ(notices.size(), 1u) << notices.back().body;
    EXPECT_NE(notices[0].body.find("refused.txt"), std::string::npos) << notices[0].body;
    EXPECT_NE(notices[0].body.find("could not be downloaded"), std::string::npos) << notices[0].body;
}

// A program named like an indexer is refused at once and brings no request to the service.
TEST_F(GuardOpensFixture, AnIndexerIsRefusedWithoutARequest)
{
    control().makeFile(control().personalRootKey(), "indexed.txt", "private words\n");
    startProgram({"indexed.txt"});
    if (HasFatalFailure())
        return;
    const fs::path indexer = folder_.path() / "bin" / "tracker-miner-fs-3";
    fs::create_directories(indexer.parent_path());
    fs::copy_file(YV_GUARD_PROBE, indexer);
    fs::permissions(indexer.parent_path(), fs::perms(0755));
    const auto before = downloads();
    EXPECT_EQ(probe(indexer, {"open", (myDrive() / "indexed.txt").string()}, kAppUid), "EPERM");
    EXPECT_TRUE(waitFor([&] { return logHas("by " + indexer.string() + ": the program only scans files"); }, 5s))
        << logText();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(downloads(), before);
    EXPECT_TRUE(isPlaceholder(myDrive() / "indexed.txt"));
    EXPECT_TRUE(notifications_->notified().empty());
}

// Fifty placeholders opened at once: each open ends within the bound, with the file's own bytes or an error.
TEST_F(GuardOpensFixture, FiftyOpensAtOnceAllEndWithinTheBound)
{
    std::vector<std::string> names;
    for (int i = 0; i < 50; ++i) {
        names.push_back("many-" + std::to_string(i) + ".txt");
        control().makeFile(control().personalRootKey(), names.back(), "content " + std::to_string(i) + "\n");
    }
    startProgram(names);
    if (HasFatalFailure())
        return;
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<ChildProcess>> cats;
    for (const auto& name : names)
        cats.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{"/bin/cat", (myDrive() / name).string()},
                                                      kAppUid, true));
    int cameDown = 0;
    for (std::size_t i = 0; i < cats.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const std::string output = cats[i]->readAll();
        const int status = cats[i]->wait(kFetchWait + 5s);
        ASSERT_NE(status, -1) << "hangs";
        if (status == 0) {
            EXPECT_EQ(output, "content " + std::to_string(i) + "\n");
            ++cameDown;
        } else {
            EXPECT_NE(output.find("Operation not permitted"), std::string::npos) << output;
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, kFetchWait + 5s);
    EXPECT_EQ(cameDown, 50) << logText();
}

// The guard stops and starts again: between the two the program says the placeholders are not guarded (and
// they read as zeros, which is what the warning is for); within seconds of the restart it is back, the guard
// guards its root again without a new pass, and an open comes down again.
TEST_F(GuardOpensFixture, TheProgramReconnectsToARestartedGuard)
{
    control().makeFile(control().personalRootKey(), "after.txt", "after the restart\n");
    startProgram({"after.txt"});
    if (HasFatalFailure())
        return;
    stopDaemon();
    EXPECT_TRUE(program_->waitForOutput("Online-only files are not protected: the file guard is not running", 10s))
        << program_->output;
    const auto restarted = std::chrono::steady_clock::now();
    startDaemon({"--fetch-wait", std::to_string(kFetchWait.count())});
    ASSERT_TRUE(waitFor([&] { return program_->count("placeholders guarded") >= 2; }, 10s)) << program_->output;
    // The program counts as guarded once connected and sends its root right after; the log keeps the first
    // guard's lines, so the restarted guard's own line is the second.
    const std::string rootLine = "did set rootPath: (" + (syncRootParent_ / kRootName).string();
    ASSERT_TRUE(waitFor([&] { return logCount(rootLine) >= 2; }, 10s)) << logText();
    EXPECT_LT(std::chrono::steady_clock::now() - restarted, 5s);
    const auto opened = cat(myDrive() / "after.txt");
    EXPECT_EQ(opened.output, "after the restart\n");
}

} // namespace
