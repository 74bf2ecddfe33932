// Sending the logs: one archive of the current user's folder (read back with libzip) stored at its exact
// address in the local drive service's log storage, the reports, and the fallbacks.
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/logging/YVDriveLogMgr.h"
#include "app/logging/reporting/YVSendLogChainManager.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "platform/http/HttpTransport.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/foundation/TestHome.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>

namespace {

namespace fs = std::filesystem;

// Counts the two reports.
struct LogReports
{
    // Guards both counts, since the reports may run on another thread than the waiting test.
    std::mutex mutex;
    std::condition_variable changed;
    int successes = 0;
    int failures = 0;

    // The returned function keeps a pointer to this object, so the object has to outlive any send
    // it was handed to.
    std::function<void()> success()
    {
        return [this] {
            std::lock_guard lock(mutex);
            ++successes;
            // Notifying under the lock means awaitReport cannot return, and the test cannot go on
            // to destroy the object, before the notify is done.
            changed.notify_all();
        };
    }
    std::function<void()> failure()
    {
        return [this] {
            std::lock_guard lock(mutex);
            ++failures;
            changed.notify_all();
        };
    }
    // Returns on the first report of either kind, or false after 30 seconds. The condition looks
    // at the counts, so a report that came before the wait is not lost.
    bool awaitReport()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [this] { return successes + failures > 0; });
    }
};

// The folder has to exist first, because an output stream does not create it. The temporary stream
// closes at the end of its statement, so the file is complete on return.
void writeLogFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// An archive that cannot be opened gives an empty set, which makes the caller's comparison fail
// rather than crash. A set leaves the order of the entries out of the comparison.
std::set<std::string> archiveEntries(const fs::path& archive)
{
    std::set<std::string> names;
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (!zip)
        return names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i)
        names.insert(zip_get_name(zip, static_cast<zip_uint64_t>(i), 0));
    // Closes the archive without writing anything back.
    zip_discard(zip);
    return names;
}

// Gives each test a local drive service, session cookies, a user id and the data folders of two
// users. ann is the user whose log folder is sent; bob's files are there to show up if the archive
// reaches too far.
class YVSendLogChainTest : public ::testing::Test
{
protected:
    YVSendLogChainTest() : service_(yvtest::LocalDriveServiceOptions{data_.path() / "service"})
    {
        platform::HttpTransport::shared().setSettings(service_.httpSettings());
        YVLoginCookieManager::setCookies({{"PEMRA_SES", "session-1"}, {"PEMRA_RE_LOC", "jp1"}});
        YVPreferences::setUserIDNum("1001");
        writeLogFile(userFolder() / "drive-logs/a.log", "first log");
        writeLogFile(userFolder() / "drive-logs/old day.log", "second log");
        writeLogFile(userFolder() / "sync.db", "database");
        // The two files beside sync.db are there to be left out: the archive test expects the
        // database without them.
        writeLogFile(userFolder() / "sync.db-wal", "journal");
        writeLogFile(userFolder() / "sync.db-shm", "shared memory");
        writeLogFile(userFolder() / "config.plist", "settings");
        writeLogFile(dataFolder() / "users/bob/drive-logs/b.log", "another user's log");
        writeLogFile(dataFolder() / "users/bob/sync.db", "another user's database");
    }
    // The transport settings and the cookies belong to the whole process, so they are put back for
    // the tests that follow.
    ~YVSendLogChainTest() override
    {
        service_.stop();
        YVLoginCookieManager::clearCookies();
        platform::HttpTransport::shared().setSettings({});
    }

    fs::path dataFolder() const { return data_.path() / "Yorvi"; }
    fs::path userFolder() const { return dataFolder() / "users/ann"; }
    // The archive lies beside the data folder and not in it, so it cannot become part of what is
    // packed.
    fs::path archive() const { return data_.path() / YVSendLogChainManager::kArchiveName; }
    std::string logFolder() const { return (userFolder() / "drive-logs").string(); }
    yvtest::DriveServiceControl& control() { return service_.control(); }

    // The files the log storage keeps, by their path below its folder.
    std::vector<fs::path> storedLogs()
    {
        std::vector<fs::path> files;
        const auto root = data_.path() / "service/logs";
        std::error_code error;
        // With the error code a missing log folder gives an empty list instead of an exception,
        // which is the case when nothing was stored.
        for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
            if (it->is_regular_file())
                files.push_back(it->path().lexically_relative(root));
        return files;
    }

    // Uploads arrive as PUT; requests with other methods are left out so that the counts in the
    // tests mean uploads.
    std::vector<yvtest::LoggedRequest> logRequests()
    {
        std::vector<yvtest::LoggedRequest> puts;
        for (auto& request : control().requests())
            if (request.method == "PUT")
                puts.push_back(std::move(request));
        return puts;
    }

    // A report and the end of an upload are separate events. Waiting for the manager to be idle
    // matters because it is shared, and a send that begins during an upload starts none of its
    // own.
    bool waitIdle()
    {
        return yvtest::waitFor([] { return !YVSendLogChainManager::shareLogChain().isUploading(); });
    }

    // The order of these members counts: the service's folder is made from data_, so data_ comes
    // before service_, and the service is destroyed before the folder it writes to.
    yvtest::TestHome home_;
    yvtest::TempDir data_{"yv-send-log"};
    yvtest::LocalDriveService service_;
};

// tm counts years from 1900 and months from 0, so this is 14 December 2026, 09:08:07. The
// one-digit parts show the zero padding in "20261214090807".
std::tm sendLogTime()
{
    std::tm time{};
    time.tm_year = 2026 - 1900;
    time.tm_mon = 11;
    time.tm_mday = 14;
    time.tm_hour = 9;
    time.tm_min = 8;
    time.tm_sec = 7;
    return time;
}

} // namespace

TEST_F(YVSendLogChainTest, AddressesNameTheRegionTheDayTheDeviceAndTheEncodedFile)
{
    // The file name goes through the program's URL encoding, which escapes letters and digits too.
    const std::string blank = "%6D%79%20%6C%6F%67%2E%7A%69%70"; // "my log.zip"
    EXPECT_EQ(YVSendLogChainManager::objectName("my log.zip", "ABC", sendLogTime()), "Mac_20261214090807_ABC_" + blank);
    // The folder carries the day alone, while the file name carries the day and the time. The
    // encoded file name appears twice, in the path and as resourceName.
    std::string url = "https://log-storage.kaltopemra.example/k/wvantor/r/kp-jp1_20261214/MacDrive-PC/";
    url.append("Mac_20261214090807_ABC_").append(blank).append("?resourceName=").append(blank);
    url.append("&writeMode=overWrite");
    EXPECT_EQ(YVSendLogChainManager::requestUrl("my log.zip", "ABC", "jp1", sendLogTime()), url);
    // A region cookie cannot reach another path.
    EXPECT_TRUE(YVSendLogChainManager::requestUrl("a.zip", "ABC", "../x", sendLogTime())
                    .starts_with("https://log-storage.kaltopemra.example/k/wvantor/r/kp-..%2Fx_20261214/MacDrive-PC/"));
}

TEST_F(YVSendLogChainTest, OneArchiveOfTheCurrentUsersFolderIsStoredAndRemoved)
{
    LogReports reports;
    YVDriveLogMgr::sendLog(logFolder(), reports.success(), reports.failure());
    ASSERT_TRUE(reports.awaitReport());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(reports.successes, 1);
    EXPECT_EQ(reports.failures, 0);
    // The archive is removed once the storage has accepted it; the failure test expects the
    // opposite.
    EXPECT_FALSE(fs::exists(archive()));

    const auto requests = logRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Cookie"), "PEMRA_SES=session-1; PEMRA_RE_LOC=jp1;");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].param("resourceName"), "DriveLogs.zip");
    EXPECT_EQ(requests[0].param("writeMode"), "overWrite");
    const auto stored = storedLogs();
    ASSERT_EQ(stored.size(), 1u);
    const auto name = stored[0].generic_string();
    // The send uses the real clock, so the date and time are left out of the checks: the name is
    // matched by its start, its middle and its end.
    EXPECT_TRUE(name.starts_with("k/wvantor/r/kp-jp1_")) << name;
    EXPECT_TRUE(name.find("/MacDrive-PC/Mac_") != std::string::npos) << name;
    std::string ending = "_";
    ending.append(YVSendLogChainManager::shareLogChain().UUID()).append("_DriveLogs.zip");
    EXPECT_TRUE(name.ends_with(ending)) << name;
    // Entry names start at the data folder, so they include "users/ann". The exact comparison also
    // proves that bob's files and the two files beside the database stayed out.
    EXPECT_EQ(archiveEntries(data_.path() / "service/logs" / stored[0]),
              (std::set<std::string>{"users/ann/drive-logs/a.log", "users/ann/drive-logs/old day.log",
                                     "users/ann/sync.db", "users/ann/config.plist"}));
}

TEST_F(YVSendLogChainTest, FailuresKeepTheArchiveAndReportOnce)
{
    // The storage refuses the file.
    control().addFault({.path = "/k/", .prefix = true, .times = 1, .body = R"({"code":1,"message":"no"})"});
    LogReports refused;
    YVDriveLogMgr::sendLog(logFolder(), refused.success(), refused.failure());
    ASSERT_TRUE(refused.awaitReport());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(refused.failures, 1);
    EXPECT_EQ(refused.successes, 0);
    EXPECT_TRUE(fs::exists(archive()));

    // Without the region cookie nothing is sent.
    control().clearRequests();
    YVLoginCookieManager::setCookies({{"PEMRA_SES", "session-1"}});
    LogReports noRegion;
    YVDriveLogMgr::sendLog(logFolder(), noRegion.success(), noRegion.failure());
    ASSERT_TRUE(noRegion.awaitReport());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(noRegion.failures, 1);
    EXPECT_TRUE(logRequests().empty());
    EXPECT_TRUE(fs::exists(archive()));
}

TEST_F(YVSendLogChainTest, ASecondRequestDuringAnUploadStartsNothing)
{
    // The delayed reply holds the first upload open for 1.5 seconds, which leaves time for the
    // second request.
    control().addFault({.path = "/k/", .prefix = true, .delayMs = 1500, .times = 1, .body = R"({"code":0})"});
    LogReports first;
    LogReports second;
    YVDriveLogMgr::sendLog(logFolder(), first.success(), first.failure());
    // Waits until the upload has reached the service, so the second request surely falls within
    // it.
    ASSERT_TRUE(yvtest::waitFor([&] { return !logRequests().empty(); }));
    YVDriveLogMgr::sendLog(logFolder(), second.success(), second.failure());
    ASSERT_TRUE(second.awaitReport());
    ASSERT_TRUE(waitIdle());
    // The second request's functions take the place of the first's: the one upload ends with a
    // report to the second, and the first hears nothing.
    EXPECT_EQ(second.successes, 1);
    EXPECT_EQ(first.successes + first.failures, 0);
    EXPECT_EQ(logRequests().size(), 1u);
}

TEST_F(YVSendLogChainTest, WithoutAUserIdOnlyTheFailureRuns)
{
    YVUserDefaults::removeObjectForKey("UserIDNum");
    ASSERT_FALSE(YVPreferences::getUserIDNum());
    LogReports reports;
    YVDriveLogMgr::sendLog(logFolder(), reports.success(), reports.failure());
    // There is no wait before this check, so the failure has to run before sendLog returns.
    EXPECT_EQ(reports.failures, 1);
    EXPECT_EQ(reports.successes, 0);
    EXPECT_FALSE(YVSendLogChainManager::shareLogChain().isUploading());
    EXPECT_TRUE(logRequests().empty());
}

TEST_F(YVSendLogChainTest, WithoutAnArchiveEachLogFileIsSentOnItsOwn)
{
    // A folder that is not empty stands where the archive would go, so no archive file can be
    // written there.
    fs::create_directories(archive() / "blocked");
    LogReports reports;
    YVDriveLogMgr::sendLog(logFolder(), reports.success(), reports.failure());
    ASSERT_TRUE(reports.awaitReport());
    ASSERT_TRUE(waitIdle());
    // Two files are sent, yet success is reported once for the whole.
    EXPECT_EQ(reports.successes, 1);
    std::set<std::string> names;
    for (const auto& request : logRequests())
        names.insert(request.param("resourceName").value_or(""));
    // The fallback sends the files of the log folder only; sync.db and config.plist stay behind. A
    // set shows which files were sent, not how often.
    EXPECT_EQ(names, (std::set<std::string>{"a.log", "old day.log"}));
    EXPECT_TRUE(fs::is_directory(archive()));
}
