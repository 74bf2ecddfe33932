// The program as a second device meets it: edits, deletions and renames on both sides, stops and starts,
// faults of the service. Whatever happens, once the program is quiet both trees are equal whole (names,
// kinds, sizes, content hashes) and every version a user made is on one side or in the Trash.
#include "tests/e2e/E2EFixture.h"
#include "tests/e2e/ProgramProcess.h"

#include "tests/drive-service/RequestLog.h"
#include "tests/logging/reader/SlogReader.h"

#include "platform/files/Trash.h"

#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace e2etest;

constexpr const char* kFakeTimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// FNV-1a of the content: the trees' lines compare contents, not only sizes.
std::string contentHash(const std::string& content)
{
    std::uint64_t hash = 1469598103934665603ULL;
    for (const unsigned char byte : content)
        hash = (hash ^ byte) * 1099511628211ULL;
    return std::to_string(hash);
}

class BothSidesEqual : public E2E
{
protected:
    // The options of a run that keeps My Drive local, so that every file's content is here to compare.
    std::vector<std::string> line(std::vector<std::string> extra = {}) const
    {
        auto all = arguments();
        all.insert(all.end(), {"--keep-local", std::string("/") + kMyDriveName});
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }
    std::unique_ptr<ProgramProcess> run(std::vector<std::string> extra = {})
    {
        auto program = std::make_unique<ProgramProcess>(line(std::move(extra)));
        EXPECT_TRUE(program->waitForOutput("syncing", kE2EWait)) << program->output;
        return program;
    }
    static void stop(std::unique_ptr<ProgramProcess>& program)
    {
        EXPECT_EQ(program->interrupt(std::chrono::seconds(10)), 0) << program->output;
        program.reset();
    }

    // "path/" for a folder, "path size hash" for a file, below My Drive.
    std::vector<std::string> localLines() const
    {
        std::vector<std::string> lines;
        for (const auto& entry : e2etest::localTreeLines(myDrive())) {
            if (entry.ends_with("/")) {
                lines.push_back(entry);
                continue;
            }
            const std::string path = entry.substr(0, entry.rfind(' '));
            lines.push_back(entry + " " + contentHash(readWhole(myDrive() / path.substr(1))));
        }
        return lines;
    }
    std::vector<std::string> serverLines()
    {
        std::vector<std::string> lines;
        for (const auto& entry : serverTreeLines()) {
            if (entry.ends_with("/")) {
                lines.push_back(entry);
                continue;
            }
            const std::string path = entry.substr(0, entry.rfind(' '));
            lines.push_back(entry + " " + contentHash(serverContent(path)));
        }
        return lines;
    }
    // Waits (bounded) until both trees are equal whole; both in the failure text.
    ::testing::AssertionResult bothSidesEqual(const ProgramProcess* program = nullptr)
    {
        auto result = treesMatch([this] { return localLines(); }, [this] { return serverLines(); }, kE2EWait);
        if (!result && program)
            result << "\noutput:\n" << program->output;
        return result;
    }

    // Every content, here, on the service and in the user's Trash.
    std::multiset<std::string> everyVersion()
    {
        std::multiset<std::string> versions;
        for (const auto& entry : serverTreeLines())
            if (!entry.ends_with("/"))
                versions.insert(serverContent(entry.substr(0, entry.rfind(' '))));
        for (const fs::path& top : {myDrive(), home_.home() / ".local/share/Trash/files"}) {
            std::error_code failure;
            for (auto it = fs::recursive_directory_iterator(top, failure);
                 !failure && it != fs::recursive_directory_iterator(); it.increment(failure))
                if (it->is_regular_file())
                    versions.insert(readWhole(it->path()));
        }
        return versions;
    }
    ::testing::AssertionResult keptSomewhere(const std::vector<std::string>& contents)
    {
        const auto versions = everyVersion();
        for (const auto& content : contents)
            if (!versions.contains(content))
                return ::testing::AssertionFailure() << "no copy of \"" << content << "\" left anywhere";
        return ::testing::AssertionSuccess();
    }

    std::string fileKey(const std::string& folderKey, const std::string& name, const std::string& content)
    {
        return control().makeFile(folderKey, name, content).at("resourceKey").get<std::string>();
    }
    std::string folderKey(const std::string& name)
    {
        return control().makeFolder(control().personalRootKey(), name).at("resourceKey").get<std::string>();
    }
};

// A small burst of deletions goes on to the service; a larger one stays held, said once with how to let it go, and goes
// with --confirm-deletions.
TEST_F(BothSidesEqual, SmallDeletionBurstsGoOnAndLargeOnesWaitForConfirmation)
{
    const std::string many = folderKey("Many");
    for (int index = 0; index < 12; ++index)
        fileKey(many, "m" + std::to_string(index) + ".txt", "many " + std::to_string(index));
    fileKey(control().personalRootKey(), "unlinked.txt", "unlinked");
    fileKey(control().personalRootKey(), "trashed.txt", "trashed");
    auto program = run();
    ASSERT_TRUE(bothSidesEqual(program.get()));

    // A burst of one, unlinked or moved to the Trash.
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> removals = {
        {"unlinked.txt", [](const fs::path& path) { fs::remove(path); }},
        {"trashed.txt", [](const fs::path& path) { ASSERT_TRUE(platform::trash::moveToTrash(path.string()).status); }},
    };
    for (const auto& [name, remove] : removals) {
        remove(myDrive() / name);
        EXPECT_TRUE(bothSidesEqual(program.get())) << name;
        EXPECT_EQ(serverContent("/" + name), "(none)") << name;
        std::this_thread::sleep_for(std::chrono::seconds(6));
    }

    // Past the 5 s in which those count with the next burst (waited above).
    for (int index = 0; index < 12; ++index)
        fs::remove(myDrive() / "Many" / ("m" + std::to_string(index) + ".txt"));
    ASSERT_TRUE(program->waitForOutput("--confirm-deletions", kE2EWait)) << program->output;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(serverContent("/Many/m0.txt"), "many 0");
    EXPECT_EQ(program->count("held until confirmed"), 1u) << program->output;
    stop(program);

    program = run({"--confirm-deletions"});
    EXPECT_TRUE(bothSidesEqual(program.get()));
    EXPECT_EQ(serverContent("/Many/m11.txt"), "(none)");
    stop(program);
}

// A file deleted here while the service got a newer version from another device: that version comes
// down again instead of being deleted, with no question asked.
TEST_F(BothSidesEqual, ALocalDeletionNeverRemovesANewerServerVersion)
{
    const std::string docs = folderKey("Docs");
    fileKey(docs, "report.txt", "first version");
    fileKey(docs, "unchanged.txt", "nobody edits this");
    auto program = run();
    ASSERT_TRUE(bothSidesEqual(program.get()));
    stop(program);

    fs::remove(myDrive() / "Docs" / "report.txt");
    fs::remove(myDrive() / "Docs" / "unchanged.txt");
    fileKey(docs, "report.txt", "edited on another device");
    program = run();
    EXPECT_TRUE(bothSidesEqual(program.get()));
    EXPECT_EQ(readWhole(myDrive() / "Docs" / "report.txt"), "edited on another device");
    // The one nobody changed elsewhere is deleted there too, and stays deleted here.
    EXPECT_EQ(serverContent("/Docs/unchanged.txt"), "(none)");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_FALSE(fs::exists(myDrive() / "Docs" / "unchanged.txt"));
    EXPECT_EQ(program->output.find("held until confirmed"), std::string::npos) << program->output;
    stop(program);
}

// The same file edited on both sides while the program was stopped: without a window the conflict keeps
// both versions, the service's under the file's name and the local one as a conflict copy beside it.
TEST_F(BothSidesEqual, AConflictKeepsBothVersionsOnBothSides)
{
    const std::string docs = folderKey("Docs");
    fileKey(docs, "plan.txt", "synced plan");
    auto program = run();
    ASSERT_TRUE(bothSidesEqual(program.get()));
    stop(program);

    yvtest::writeFile(myDrive() / "Docs" / "plan.txt", "my local plan, longer");
    fileKey(docs, "plan.txt", "their plan");
    program = run();
    EXPECT_TRUE(bothSidesEqual(program.get()));
    EXPECT_EQ(readWhole(myDrive() / "Docs" / "plan.txt"), "their plan");
    EXPECT_TRUE(fs::exists(myDrive() / "Docs" / "plan (conflict copy).txt")) << program->output;
    EXPECT_TRUE(keptSomewhere({"my local plan, longer", "their plan"}));
    EXPECT_EQ(program->output.find("not synced yet"), std::string::npos) << program->output;
    stop(program);
}

// A clock an hour ahead of the service's: a restart over synced files transfers nothing.
TEST_F(BothSidesEqual, AClockAheadOfTheServiceTransfersNothingAtARestart)
{
    if (!fs::exists(kFakeTimeLibrary))
        GTEST_SKIP() << "faketime is not installed";
    const char* checker = std::getenv("ASAN_OPTIONS");
    struct Unset
    {
        std::optional<std::string> addressChecker;
        ~Unset()
        {
            ::unsetenv("LD_PRELOAD");
            ::unsetenv("FAKETIME");
            if (addressChecker)
                ::setenv("ASAN_OPTIONS", addressChecker->c_str(), 1);
            else
                ::unsetenv("ASAN_OPTIONS");
        }
    } unset{checker ? std::optional<std::string>(checker) : std::nullopt};
    ::setenv("FAKETIME", "+1h", 1);
    ::setenv("LD_PRELOAD", kFakeTimeLibrary, 1);
    // In an address-checked build the checker's runtime wants to come first among the program's libraries; the
    // clock library preloaded here comes before it. Other builds ignore the option.
    ::setenv("ASAN_OPTIONS", (unset.addressChecker.value_or("") + ":verify_asan_link_order=0").c_str(), 1);
    auto program = run();
    // Written as an editor under the same clock writes them: their times an hour ahead too.
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        yvtest::writeFile(myDrive() / name, std::string("written under skew: ") + name);
        fs::last_write_time(myDrive() / name, fs::file_time_type::clock::now() + std::chrono::hours(1));
    }
    ASSERT_TRUE(bothSidesEqual(program.get()));
    stop(program);

    for (int restart = 1; restart <= 2; ++restart) {
        control().clearRequests();
        program = run();
        EXPECT_TRUE(bothSidesEqual(program.get())) << "restart " << restart;
        std::this_thread::sleep_for(std::chrono::seconds(3));
        stop(program);
        EXPECT_TRUE(control().requestsTo("/file/checkupload.api").empty()) << "restart " << restart;
        for (const auto& request : control().requests())
            EXPECT_EQ(request.path.find("/storage/"), std::string::npos)
                << "restart " << restart << ": " << request.path;
    }
}

// The listing of the start fails the way a proxy or a cut connection makes it fail: the program tries again
// after a back-off and syncs once the service answers.
TEST_F(BothSidesEqual, AStartWhoseListingsFailSyncsOnceTheServiceAnswers)
{
    const std::vector<std::pair<std::string, std::string>> answers = {
        {"<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html"},
        {R"({"code":0,"result":{"resources":[{"resourceKey")", "application/json"},
    };
    for (const auto& [body, type] : answers) {
        drivesvc::Fault fault;
        fault.path = "/service/sync/resource/list";
        fault.httpStatus = type == "text/html" ? 502 : 200;
        fault.body = body;
        fault.contentType = type;
        fault.times = 1;
        control().addFault(fault);
    }
    fileKey(control().personalRootKey(), "after the faults.txt", "after the faults");
    auto program = run();
    EXPECT_TRUE(yvtest::waitFor([&] { return readWhole(myDrive() / "after the faults.txt") == "after the faults"; },
                                std::chrono::seconds(40)))
        << program->output;
    EXPECT_TRUE(bothSidesEqual(program.get()));
    stop(program);
}

// A first start against an empty account: the sync root stands with its four root folders, those whose
// storage is not selected empty, and they stay through a restart.
TEST_F(BothSidesEqual, AFirstStartAgainstAnEmptyAccountMakesTheFourRootFolders)
{
    const std::vector<std::string> roots = {kMyDriveName, "Shared folder.localized", "Group Folder.localized",
                                            "Shared Drive.localized"};
    const auto allThere = [&] {
        return std::all_of(roots.begin(), roots.end(),
                           [&](const std::string& name) { return fs::is_directory(syncRoot() / name); });
    };
    auto program = run();
    EXPECT_TRUE(bothSidesEqual(program.get()));
    EXPECT_TRUE(allThere()) << program->output;
    stop(program);
    program = run();
    EXPECT_TRUE(bothSidesEqual(program.get()));
    EXPECT_TRUE(allThere()) << program->output;
    stop(program);
}

// A name the program cannot sync (a decomposed twin of a composed name) is said with its reason, once.
TEST_F(BothSidesEqual, ANameThatCannotBeSyncedIsSaidWithItsReason)
{
    auto program = run();
    ASSERT_TRUE(bothSidesEqual(program.get()));
    yvtest::writeFile(myDrive() / "caf\xC3\xA9.txt", "composed");
    // The service may keep either spelling of the name.
    ASSERT_TRUE(yvtest::waitFor(
        [&] {
            return serverContent("/caf\xC3\xA9.txt") == "composed" || serverContent("/cafe\xCC\x81.txt") == "composed";
        },
        kE2EWait))
        << program->output;
    yvtest::writeFile(myDrive() / "cafe\xCC\x81.txt", "decomposed twin");
    EXPECT_TRUE(program->waitForOutput("not synced (A file of the same name exists on the drive): /" +
                                           std::string(kMyDriveName) + "/cafe\xCC\x81.txt",
                                       kE2EWait))
        << program->output;
    stop(program);
    EXPECT_EQ(readWhole(myDrive() / "caf\xC3\xA9.txt"), "composed");
    EXPECT_EQ(readWhole(myDrive() / "cafe\xCC\x81.txt"), "decomposed twin");
}

// The day log of a run that was killed in the middle of a record: the next run writes on a record boundary
// and a reader skips the torn record, losing no line after it.
TEST_F(BothSidesEqual, AKilledRunsTornLogRecordLosesNothingAfterIt)
{
    auto program = run();
    ASSERT_TRUE(bothSidesEqual(program.get()));
    const fs::path logs =
        home_.home() / ".local/share/Zunder/PemraDrive_Log.localized" / session_.userIdNo / "drive-logs";
    const auto startsIn = [&](const fs::path& day) {
        std::size_t starts = 0;
        for (const auto& record : yvtest::readSlogFile(day, yvtest::logCollectorPrivateKey()).records)
            starts += record.line.find("headless start for user") != std::string::npos ? 1 : 0;
        return starts;
    };
    // The log is flushed every 5 s: the run's first lines are on disk before the kill.
    ASSERT_TRUE(yvtest::waitFor(
        [&] {
            std::error_code failure;
            for (const auto& entry : fs::directory_iterator(logs, failure))
                if (startsIn(entry.path()) == 1)
                    return true;
            return false;
        },
        kE2EWait));
    program->signal(SIGKILL);
    program->waitExit(std::chrono::seconds(10));
    program.reset();
    std::vector<fs::path> days;
    for (const auto& entry : fs::directory_iterator(logs))
        days.push_back(entry.path());
    ASSERT_EQ(days.size(), 1u);
    // However the kill fell, the file ends in half a record.
    const std::string written = readWhole(days.front());
    yvtest::writeFile(days.front(), written + written.substr(0, 100));

    program = run();
    EXPECT_TRUE(bothSidesEqual(program.get()));
    stop(program);
    const auto contents = yvtest::readSlogFile(days.front(), yvtest::logCollectorPrivateKey());
    EXPECT_EQ(contents.error, "") << "at offset " << contents.errorOffset;
    EXPECT_EQ(startsIn(days.front()), 2u);
}

} // namespace
