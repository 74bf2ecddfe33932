// Recovery without a restart: the headless program as a process against the local drive service's fault
// knobs. Each case ends with the local folder and the service's tree equal, within a few short retries.
#include "tests/e2e/E2EFixture.h"
#include "tests/e2e/ProgramProcess.h"

#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVRootFolderWriteAccess.h"
#include "app/foundation/YVUserDefaults.h"
#include "platform/http/HttpRequest.h"
#include "tests/logging/reader/SlogReader.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace {

using namespace e2etest;
using yvtest::DriveFault;

// Short retries: the first after 0.3 s, doubling up to 1.5 s.
constexpr double kFirstRetrySeconds = 0.3;
constexpr double kLongestRetrySeconds = 1.5;

class Recovery : public E2E
{
protected:
    explicit Recovery(bool broker = false) : E2E(broker) {}

    void SetUp() override
    {
        E2E::SetUp();
        ASSERT_TRUE(YVUserDefaults::setObject("SyncRetryFirstDelay", kFirstRetrySeconds));
        ASSERT_TRUE(YVUserDefaults::setObject("SyncRetryMaxDelay", kLongestRetrySeconds));
    }

    // Starts the program and waits until its first pass made the local tree the service's.
    std::unique_ptr<ProgramProcess> startSynced(const std::vector<std::string>& line)
    {
        auto program = std::make_unique<ProgramProcess>(line);
        EXPECT_TRUE(program->waitForOutput("syncing", kE2EWait)) << program->output;
        EXPECT_TRUE(treesMatch());
        return program;
    }

    // A file on the service whose first download stalls once `cutAt` bytes came down; its key.
    std::string fileWhoseDownloadStalls(const std::string& name, const std::string& content, std::int64_t cutAt)
    {
        const std::string key = control().makeFile(control().personalRootKey(), name, content)["resourceKey"];
        DriveFault stall;
        stall.path = "/file/download.api";
        stall.param = {{"resourceKey", key}};
        stall.stallAfterBytes = cutAt;
        stall.stallMs = 15000;
        stall.times = 1;
        control().addFault(stall);
        return key;
    }
    fs::path downloadFolder() const { return syncRoot() / ".yvdownloads"; }
    // The size of the partial file of the item's download (the resume list names its path); 0 when there is
    // none. Other files come down at the same time: only this item's partial file says where its download stands.
    static std::int64_t partialDownloadSize(const std::string& resourceKey)
    {
        const std::string path = YVPreferences::getTempPath(resourceKey);
        if (path.empty())
            return 0;
        std::error_code failure;
        const auto size = fs::file_size(platform::HttpDownload{path}.partialPath(), failure);
        return failure ? 0 : static_cast<std::int64_t>(size);
    }
    // Runs the program until the item's partial file holds `cutAt` bytes, then kills it (kill -9).
    void killDuringDownload(const std::vector<std::string>& line, const std::string& resourceKey, std::int64_t cutAt)
    {
        ProgramProcess first(line);
        ASSERT_TRUE(yvtest::waitFor([&] { return partialDownloadSize(resourceKey) == cutAt; }, kE2EWait))
            << first.output;
        first.signal(SIGKILL);
        first.waitExit(kE2EWait);
    }
    // The program's arguments with My Drive kept local: file contents come down, not placeholders.
    std::vector<std::string> keptLocalArguments()
    {
        auto line = arguments();
        line.insert(line.end(), {"--keep-local", std::string("/") + kMyDriveName});
        return line;
    }

    // The program's log lines so far (the day files of the user's local log, read back as the log-collection
    // side reads them).
    std::string logText() const
    {
        const fs::path logs =
            home_.home() / ".local/share/Zunder/PemraDrive_Log.localized" / session_.userIdNo / "drive-logs";
        std::string text;
        std::error_code failure;
        for (fs::directory_iterator it(logs, failure), end; !failure && it != end; it.increment(failure))
            for (const auto& record : yvtest::readSlogFile(it->path(), yvtest::logCollectorPrivateKey()).records)
                text += record.line + "\n";
        return text;
    }

    // Waits until the service holds the content at the path below My Drive.
    bool serverHolds(const std::string& path, const std::string& content, std::chrono::milliseconds wait = kE2EWait)
    {
        return yvtest::waitFor([&] { return serverContent(path) == content; }, wait);
    }
};

// Each failure of a passing kind leaves the new file failed for a moment; the retry uploads it, and a file
// made while the failures lasted goes up too.
TEST_F(Recovery, TransientServerFailuresHealWithoutARestart)
{
    auto program = startSynced(arguments());
    if (HasFatalFailure())
        return;
    struct Case
    {
        std::string name;
        DriveFault fault;
        // How long the fault stays before the test clears it; zero: it ends by its count.
        std::chrono::milliseconds lasts{0};
    };
    auto fault = [](std::string path, auto&& set) {
        DriveFault made;
        made.path = std::move(path);
        set(made);
        return made;
    };
    const std::vector<Case> cases = {
        {"one 500", fault("/file/checkupload.api", [](DriveFault& f) {
             f.httpStatus = 500;
             f.times = 1;
         })},
        {"a burst of 500 on every request", fault("/", [](DriveFault& f) {
             f.prefix = true;
             f.httpStatus = 500;
         }),
         std::chrono::milliseconds(3000)},
        {"an answer that is no JSON", fault("/file/checkupload.api", [](DriveFault& f) {
             f.body = "{\"code\": 0, \"result\": ";
             f.contentType = "application/json";
             f.times = 2;
         })},
        {"a connection dropped mid-body", fault("/file/checkupload.api", [](DriveFault& f) {
             f.dropAfterBytes = 4;
             f.times = 2;
         })},
        {"a request done, then its connection dropped", fault("/file/upload.api", [](DriveFault& f) {
             f.actThenDrop = true;
             f.times = 1;
         })},
        {"an expired session at the upload check", fault("/file/checkupload.api", [](DriveFault& f) {
             f.code = 2002;
             f.times = 1;
         })},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++number;
        const std::string name = "Case " + std::to_string(number) + ".txt";
        const std::string content = c.name + "\n";
        control().addFault(c.fault);
        yvtest::writeFile(myDrive() / name, content);
        const std::string meanwhile = "Meanwhile " + std::to_string(number) + ".txt";
        if (c.lasts.count() > 0) {
            std::this_thread::sleep_for(c.lasts / 2);
            yvtest::writeFile(myDrive() / meanwhile, content);
            std::this_thread::sleep_for(c.lasts / 2);
            control().clearFaults();
            EXPECT_TRUE(serverHolds("/" + meanwhile, content)) << program->output;
        }
        EXPECT_TRUE(serverHolds("/" + name, content)) << program->output;
        EXPECT_TRUE(program->waitForOutput("went up: /My Drive.localized/" + name, kE2EWait)) << program->output;
        if (HasFailure()) {
            ADD_FAILURE() << "the program's log:\n" << logText();
            return;
        }
        control().clearFaults();
        EXPECT_TRUE(treesMatch());
        EXPECT_EQ(readWhole(myDrive() / name), content);
    }
    // Nothing went missing on either side: the demo's files are still there.
    EXPECT_TRUE(fs::exists(myDrive() / "Welcome.txt"));
    EXPECT_TRUE(program->running());
}

// A session refused as expired at the upload check is renewed on the auth host (the service rotates its
// value, so the old cookie no longer passes anywhere); the retry goes up with the new cookie.
TEST_F(Recovery, SessionExpiredDuringAnUploadIsRenewedAndTheUploadGoesOn)
{
    auto program = startSynced(arguments());
    if (HasFatalFailure())
        return;
    DriveFault expired;
    expired.path = "/file/checkupload.api";
    expired.code = 2002;
    control().addFault(expired);
    const std::int64_t before = control().requests().empty() ? 0 : control().requests().back().seq;
    yvtest::writeFile(myDrive() / "Renewed.txt", "renewed\n");
    EXPECT_TRUE(yvtest::waitFor([&] { return !control().requestsTo("/api/token/expiretime/refresh", before).empty(); },
                                kE2EWait))
        << program->output;
    EXPECT_TRUE(program->waitForOutput("session renewed", kE2EWait)) << program->output;
    control().clearFaults();
    EXPECT_TRUE(serverHolds("/Renewed.txt", "renewed\n")) << program->output;
    // One renewal for the burst of refusals.
    EXPECT_EQ(control().requestsTo("/api/token/expiretime/refresh", before).size(), 1u);
    EXPECT_TRUE(treesMatch());
    EXPECT_TRUE(program->running());
}

// A file of 100 MiB and more goes up in parallel parts; their connections reach the part listener through
// the program's host map, and the service's copy is the file byte for byte.
TEST_F(Recovery, LargeFileGoesUpInPartsThroughTheHostMap)
{
    auto program = startSynced(arguments());
    if (HasFatalFailure())
        return;
    constexpr std::size_t kSize = 100u * 1024 * 1024 + 4099;
    std::string content(kSize, '\0');
    // Every 4 KiB block differs, so a part written at the wrong offset shows.
    for (std::size_t at = 0; at < kSize; at += 8)
        std::memcpy(content.data() + at, &at, std::min<std::size_t>(8, kSize - at));
    yvtest::writeFile(myDrive() / "Large.bin", content);
    const std::string line = "/Large.bin " + std::to_string(kSize);
    EXPECT_TRUE(yvtest::waitFor(
        [&] {
            const auto lines = serverTreeLines();
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        },
        std::chrono::seconds(60)))
        << program->output;
    EXPECT_TRUE(serverContent("/Large.bin") == content);
    EXPECT_FALSE(control().requestsTo("/file/parallel-checkupload.api").empty());
    EXPECT_TRUE(program->running());
}

// A download cut off by kill -9 leaves its partial file in the download folder; the next start removes it.
TEST_F(Recovery, PartialDownloadsOfAnEarlierRunAreRemovedAtStart)
{
    {
        auto program = startSynced(arguments());
        if (HasFatalFailure())
            return;
        program->signal(SIGKILL);
    }
    // The folder an earlier download made, in the sync root the program keeps read-only.
    const fs::path downloads = syncRoot() / ".yvdownloads";
    YVRootFolderWriteAccess::withWriteAccess(syncRoot().string(), [&] { fs::create_directories(downloads); });
    const fs::path leftover = downloads / "0123456789ABCDEF0123456789ABCDEF.yvpart";
    yvtest::writeFile(leftover, std::string(4096, 'x'));
    // An interrupted download whose resume record was written goes on from its file: that one stays.
    const fs::path resumable = downloads / "FEDCBA9876543210FEDCBA9876543210";
    yvtest::writeFile(resumable, "resume data");
    YVPreferences::addResumeInfo(resumable.string(), "some-resource-key");

    auto program = startSynced(arguments());
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(resumable));
    EXPECT_TRUE(fs::is_directory(downloads));
    EXPECT_TRUE(program->running());
}

// A download cut off by kill -9 goes on after the restart with a Range request for the rest, and leaves neither a
// partial file nor a resume record behind.
TEST_F(Recovery, ADownloadCutByKillGoesOnFromItsPartialFileAfterTheRestart)
{
    constexpr std::size_t kSize = 5u * 1024 * 1024 + 77;
    constexpr std::int64_t kCutAt = 1024 * 1024;
    const std::string content = yvtest::patternedContent(kSize);
    const std::string key = fileWhoseDownloadStalls("Resumed.bin", content, kCutAt);
    const fs::path downloads = downloadFolder();
    const auto line = keptLocalArguments();
    killDuringDownload(line, key, kCutAt);
    if (HasFatalFailure())
        return;
    // The user's file is still the placeholder that came first: nothing half-written took its place.
    EXPECT_TRUE(holdsNoData(myDrive() / "Resumed.bin"));
    control().clearFaults();
    const std::int64_t before = control().requests().empty() ? 0 : control().requests().back().seq;

    auto program = startSynced(line);
    EXPECT_TRUE(yvtest::waitFor([&] { return readWhole(myDrive() / "Resumed.bin") == content; }, kE2EWait));
    std::vector<yvtest::LoggedRequest> asked;
    for (const auto& request : control().requestsTo("/file/download.api", before))
        if (request.param("resourceKey") == key)
            asked.push_back(request);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].header("Range"), "bytes=" + std::to_string(kCutAt) + "-") << "only the rest is asked for";
    // The resume entry goes once the finished file is in place, a moment after its content shows.
    EXPECT_TRUE(yvtest::waitFor([&] { return fs::is_empty(downloads) && !YVPreferences::isResourceKeyExist(key); },
                                kE2EWait));
    EXPECT_TRUE(program->running());
}

// A download cut off by kill -9 whose item is then deleted on the service: the restart removes the placeholder,
// and with it the resume entry and the partial file, which could never be continued.
TEST_F(Recovery, ACutDownloadOfAnItemDeletedMeanwhileLeavesNoResumeEntryOrPartialFile)
{
    constexpr std::size_t kSize = 5u * 1024 * 1024 + 77;
    constexpr std::int64_t kCutAt = 1024 * 1024;
    const std::string key = fileWhoseDownloadStalls("Gone.bin", yvtest::patternedContent(kSize), kCutAt);
    const fs::path downloads = downloadFolder();
    const auto line = keptLocalArguments();
    killDuringDownload(line, key, kCutAt);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(YVPreferences::isResourceKeyExist(key));
    control().clearFaults();
    control().remove(key);

    auto program = startSynced(line);
    EXPECT_TRUE(yvtest::waitFor([&] { return !fs::exists(myDrive() / "Gone.bin"); }, kE2EWait));
    EXPECT_TRUE(
        yvtest::waitFor([&] { return fs::is_empty(downloads) && !YVPreferences::isResourceKeyExist(key); }, kE2EWait));
    EXPECT_TRUE(program->running());
}

// The sync root on a small file system of its own (a tmpfs; mounting needs root); server changes come by push.
class RecoveryOnASmallDisk : public Recovery
{
protected:
    static constexpr std::int64_t kDiskBytes = 48LL * 1024 * 1024;

    RecoveryOnASmallDisk() : Recovery(true) {}

    void SetUp() override
    {
        const fs::path parent = home_.home() / "Sync";
        fs::create_directories(parent);
        const std::string size = "size=" + std::to_string(kDiskBytes);
        if (::mount("yv-small-disk", parent.c_str(), "tmpfs", 0, size.c_str()) != 0)
            GTEST_SKIP() << "mounting a small tmpfs needs root: " << std::strerror(errno);
        mounted_ = parent;
        Recovery::SetUp();
    }
    void TearDown() override
    {
        if (!mounted_.empty())
            ::umount2(mounted_.c_str(), MNT_DETACH);
    }

    // Fills the file system with a file beside the sync root until no byte is left.
    void fillTheDisk()
    {
        const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(64 * 1024, 'f');
        for (std::size_t piece = block.size(); piece > 0; piece /= 2)
            while (::write(fd, block.data(), piece) == static_cast<ssize_t>(piece)) {
            }
        ::close(fd);
    }
    fs::path filler() const { return home_.home() / "Sync" / "filler"; }

    fs::path mounted_;
};

// A download that meets a full disk ends as a no-space failure and leaves the user's old file as it was; once
// space is freed, the retry brings the new version down.
TEST_F(RecoveryOnASmallDisk, ADownloadThatFillsTheDiskKeepsTheOldFileAndCompletesOnceSpaceIsFree)
{
    constexpr std::size_t kSize = 8u * 1024 * 1024;
    const std::string oldContent = yvtest::patternedContent(kSize, 1);
    const std::string root = control().personalRootKey();
    const std::string key = control().makeFile(root, "Report.bin", oldContent)["resourceKey"];
    auto line = arguments();
    line.insert(line.end(), {"--keep-local", std::string("/") + kMyDriveName, "--mqtt",
                             "localhost:" + std::to_string(service_.brokerPort())});
    auto program = startSynced(line);
    if (HasFatalFailure())
        return;
    const fs::path report = myDrive() / "Report.bin";
    ASSERT_TRUE(yvtest::waitFor([&] { return readWhole(report) == oldContent; }, kE2EWait)) << program->output;

    // The new version comes down slowly; the disk fills up while it does.
    DriveFault slow;
    slow.path = "/file/download.api";
    slow.param = {{"resourceKey", key}};
    slow.bytesPerSecond = 4 * 1024 * 1024;
    slow.times = 1;
    control().addFault(slow);
    // The same pace on the storage server, where the account's storage kind may send the download.
    slow.path = "/storage/d/" + key;
    slow.param = {};
    control().addFault(slow);
    const std::string newContent = yvtest::patternedContent(kSize, 2);
    control().makeFile(root, "Report.bin", newContent);
    const fs::path downloads = syncRoot() / ".yvdownloads";
    auto downloading = [&] {
        std::error_code failure;
        for (fs::directory_iterator it(downloads, failure), end; !failure && it != end; it.increment(failure))
            if (it->path().extension() == ".yvpart" && it->file_size(failure) > 0)
                return true;
        return false;
    };
    ASSERT_TRUE(yvtest::waitFor(downloading, kE2EWait)) << program->output;
    fillTheDisk();
    EXPECT_TRUE(program->waitForOutput("not synced yet (came down): /" + std::string(kMyDriveName) + "/Report.bin",
                                       kE2EWait))
        << program->output;
    EXPECT_TRUE(readWhole(report) == oldContent) << "the old file was touched";
    // The failed item's reason as the program says it (the text of "sync fail local no space").
    EXPECT_TRUE(yvtest::waitFor(
        [&] { return logText().find("There is not enough space on this computer.") != std::string::npos; },
        kE2EWait));

    fs::remove(filler());
    EXPECT_TRUE(yvtest::waitFor([&] { return readWhole(report) == newContent; }, kE2EWait)) << program->output;
    EXPECT_TRUE(treesMatch());
    EXPECT_TRUE(yvtest::waitFor([&] { return fs::is_empty(downloads); }, kE2EWait));
    EXPECT_TRUE(program->running());
}

class RecoveryWithBroker : public Recovery
{
protected:
    RecoveryWithBroker() : Recovery(true) {}

    std::vector<std::string> pushArguments() const
    {
        auto line = arguments();
        line.push_back("--mqtt");
        line.push_back("localhost:" + std::to_string(service_.brokerPort()));
        return line;
    }
    void broker(const std::string& what) { control().post("/broker", {{"do", what}}); }
};

// With the broker down at start the program syncs through passes; once the broker comes, push login and live
// changes start without a restart.
TEST_F(RecoveryWithBroker, StartsWithTheBrokerDownAndFollowsLiveChangesOnceItComes)
{
    ASSERT_TRUE(YVUserDefaults::setObject("PassIntervalWithoutPush", 1.0));
    broker("stop");
    ProgramProcess program(pushArguments());
    ASSERT_TRUE(program.waitForOutput("syncing without live changes", kE2EWait)) << program.output;
    EXPECT_NE(program.output.find("the push broker is unreachable"), std::string::npos) << program.output;
    EXPECT_TRUE(treesMatch());

    // A server change comes down with the next pass.
    control().makeFile(control().personalRootKey(), "While the broker was down.txt", "down\n");
    EXPECT_TRUE(treesMatch()) << program.output;

    broker("start");
    ASSERT_TRUE(program.waitForOutput("following live changes", kE2EWait)) << program.output;
    control().makeFile(control().personalRootKey(), "Live.txt", "live\n");
    EXPECT_TRUE(program.waitForOutput("push job:", kE2EWait)) << program.output;
    EXPECT_TRUE(treesMatch()) << program.output;
    EXPECT_TRUE(program.running());
}

// A change made while the broker was away comes with the catch-up pass after the reconnect.
TEST_F(RecoveryWithBroker, ReconnectCatchesUpWithChangesMadeMeanwhile)
{
    ProgramProcess program(pushArguments());
    ASSERT_TRUE(program.waitForOutput("logged in; syncing", kE2EWait)) << program.output;
    ASSERT_TRUE(treesMatch());

    broker("stop");
    // Published while the broker is down: that message is lost.
    control().makeFile(control().personalRootKey(), "Missed push.txt", "missed\n");
    broker("start");
    EXPECT_TRUE(treesMatch()) << program.output;
    EXPECT_TRUE(program.running());
}

} // namespace

namespace {

using namespace e2etest;

class FirstRequest : public E2E
{
};

// A program that cannot reach its server says why in one line on standard error and ends with status 1.
TEST_F(FirstRequest, EachCauseGetsOneLineAndStatusOne)
{
    std::string failure;
    auto session = platform::parseJson(yvtest::readFile(sessionFile()), &failure);
    ASSERT_TRUE(failure.empty()) << failure;
    for (auto& cookie : session.at("cookies"))
        if (cookie.at("name") == "PEMRA_SES")
            cookie["value"] = "stale-session";
    const fs::path staleSession = home_.root() / "stale-session.json";
    yvtest::writeFile(staleSession, session.dump());

    auto with = [&](const std::string& option, const std::string& value) {
        auto line = arguments();
        // The last one: --connect-to comes first with the upload server's route, then with the catch-all.
        const auto at = std::find(line.rbegin(), line.rend(), option);
        *(at - 1) = value;
        return line;
    };
    struct Case
    {
        std::string name;
        std::vector<std::string> line;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"nothing listens", with("--connect-to", "127.0.0.1:1"), "the server cannot be reached"},
        {"a certificate of no trusted authority", with("--ca", "/etc/ssl/certs/ca-certificates.crt"),
         "the server's certificate is not valid for its host"},
        {"a session the server no longer knows", with("--session", staleSession.string()),
         "the server refused the session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramProcess program(c.line);
        EXPECT_EQ(program.waitExit(kE2EWait), 1) << program.output;
        EXPECT_EQ(program.count(c.says), 1u) << program.output;
        EXPECT_EQ(program.count("syncing"), 0u) << program.output;
    }
}

} // namespace
