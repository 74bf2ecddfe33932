// File transfers of the server facade against the local drive service: the upload with its check and
// attempts, the download that replaces the local file atomically, the fail codes of each way of failing,
// the one report per outcome, and the route of files under a cloud-storage root.
#include "tests/serverapi/facade/ServerFacadeFixture.h"

#include "app/foundation/YVDevice.h"
#include "app/foundation/YVPreferences.h"
#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "app/rest/YVNetworkProvider.h"
#include "app/rest/YVNetworkTransfer.h"
#include "app/serverapi/CallSyncAPIFinishedDelegate.h"
#include "app/serverapi/YVAPIFactory.h"
#include "app/synctree/YVMergeFile.h"
#include "platform/files/ExtendedAttributes.h"
#include "tests/drive-service/HostileServer.h"

#include <sys/stat.h>

using namespace facadetest;

namespace {

namespace fs = std::filesystem;
using Date = YVServerDataModel::Date;

// The tests give these paths to the control side of the drive service, both to aim a fault at one
// kind of request and to count the requests of that kind. A cloud-storage transfer must leave the
// count at zero for all three.
constexpr const char* kFacadeUploadPath = "/file/upload.api";
constexpr const char* kCheckPath = "/file/checkupload.api";
constexpr const char* kDownloadPath = "/file/download.api";
// 1714946889 is 22:08:09 UTC on 5 May 2024, so 07:08:09 on 6 May at +09:00. The extra 750 ms prove
// that the upload cuts the fraction off: rounding would send second 10 instead of 09.
const Date kLocalDate = Date(std::chrono::seconds(1714946889)) + std::chrono::milliseconds(750);
// Lies well before the time of a test run, so a downloaded file that merely kept its time of
// writing could not pass for one stamped with the server date.
const Date kFacadeServerDate = Date(std::chrono::seconds(1700000000));

// A file node with settable facts that keeps what the facade writes into it.
class TestFileNode final : public YVMergeFile
{
public:
    TestFileNode(std::string name, std::string relativePath) : name_(std::move(name)), path_(std::move(relativePath)) {}

    std::string name() const override { return name_; }
    std::string getRelativePath() const override { return path_; }
    // Gives the relative path whatever the position, so a test has to hand the real local path to
    // the facade as an argument.
    std::optional<std::string> getFullPath(YVExistPosition) const override { return path_; }
    std::string resourceKey() const override { return key_; }
    void setResourceKey(const std::string& key) override { key_ = key; }
    // Server and Local have separate dates, and any other position has none. A test can thus
    // describe the server's version without touching the local facts that a transfer writes.
    std::optional<Date> getDate(YVExistPosition position) const override
    {
        if (position == YVExistPosition::Server)
            return serverDate;
        return position == YVExistPosition::Local ? localDate : std::nullopt;
    }
    std::int64_t getSize(YVExistPosition position) const override
    {
        if (position == YVExistPosition::Server)
            return serverSize;
        return position == YVExistPosition::Local ? localSize : 0;
    }
    // The assertion returns from this method on a mismatch, so facts meant for another position
    // leave localSize and localDate as they were, besides failing the test.
    void setFileInfo(const std::string&, std::int64_t fileSize, std::optional<Date> lastDate,
                     std::int64_t existPos) override
    {
        ASSERT_EQ(existPos, static_cast<std::int64_t>(YVExistPosition::Local));
        localSize = fileSize;
        localDate = lastDate;
    }
    std::int64_t fileNO() const override { return number; }
    void setFileNO(std::int64_t value) override { number = value; }
    // Positions are bits: adding one ORs it in, removing one clears it and leaves the others
    // alone. The tests read bit 4 as the sign that the database row was written.
    void setExistPos(std::int64_t position, bool add) override
    {
        if (add)
            existBits |= position;
        else
            existBits &= ~position;
    }

    // Starts with a date because the upload sends it as lastModified; a download overwrites it
    // through setFileInfo.
    std::optional<Date> localDate = kLocalDate;
    std::int64_t localSize = 0;
    // The version the download is to fetch.
    std::optional<Date> serverDate;
    // Stays 0, with no server date, unless a test fills both in. The resume test does so from the
    // server's record, so that the node names the version a partial file belongs to.
    std::int64_t serverSize = 0;
    // Takes the inode of the file put in place by a download; 0 after a call means the facade
    // wrote no number.
    std::int64_t number = 0;
    std::int64_t existBits = 0;

private:
    std::string name_;
    std::string path_;
    std::string key_;
};

// Every report of the facade, in order.
class RecordingDelegate final : public CallSyncAPIFinishedDelegate
{
public:
    struct Report
    {
        std::int64_t status;
        std::string method;
        // Taken at the moment of the report, not at the end of the test, so it proves that the row
        // came before the report and not just that both happened.
        bool rowWritten;
    };

    void callAPIFinishedReturnStatus(std::int64_t status, const std::shared_ptr<YVMergeBase>& fileInfo,
                                     const std::string& CallMethod) override
    {
        // The cast gives null for a null node as well as for another type, and the report then
        // counts as one without a written row.
        const auto* file = dynamic_cast<const TestFileNode*>(fileInfo.get());
        reports.push_back({status, CallMethod, file && (file->existBits & 4) != 0});
    }
    void updateParentFolderForSparseFileDownload(const std::string& localPath) override
    {
        // The number of reports so far stands in for a clock: 0 means the parent folder was told
        // before the first report.
        sparseUpdates.push_back({localPath, reports.size()});
    }

    std::vector<Report> reports;
    // The local path and how many reports came before.
    std::vector<std::pair<std::string, std::size_t>> sparseUpdates;
};

// Reads the time with stat and joins seconds and nanoseconds before the cast to the resolution of
// Date, so a fraction of a second left on the file would show up in a comparison with a
// whole-second date.
Date facadeModificationDateOf(const fs::path& path)
{
    struct stat facts
    {
    };
    // EXPECT and not ASSERT, since ASSERT returns without a value and does not compile in a
    // function that returns one. If stat fails, the zeroed struct yields the epoch, which also
    // fails the caller's comparison.
    EXPECT_EQ(::stat(path.c_str(), &facts), 0);
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(facts.st_mtim.tv_sec) +
                                                           std::chrono::nanoseconds(facts.st_mtim.tv_nsec)));
}

class ServerFacadeTransfers : public ServerFacadeTest
{
protected:
    ServerFacadeTransfers()
    {
        // The factory supplies the command paths that the reports are compared with, so it is set
        // up before a test body runs; the database is opened here because a finished download
        // writes its row there.
        YVAPIFactory::setupFactory(0);
        openDatabase();
    }

    // Both settings live outside the fixture and would reach the next test. The provider is a
    // local variable of the cloud-storage test, so its pointer must not stay registered. Doing
    // this in the destructor covers a test that an ASSERT ended early.
    ~ServerFacadeTransfers() override
    {
        YVNetworkTransfer::setProvider(nullptr);
        YVUserInfo::singleUserInfo().setStorageType(std::nullopt);
    }

    std::shared_ptr<TestFileNode> node(const std::string& name)
    {
        return std::make_shared<TestFileNode>(name, "My Drive.localized/" + name);
    }

    // A local file to upload.
    std::string localFile(const std::string& name, const std::string& content)
    {
        // A second call with the same name overwrites the file, which lets each round of a table
        // upload its own content from the same path.
        const auto path = data_.path() / "local" / name;
        yvtest::writeFile(path, content);
        return path.string();
    }

    // Shared by the calls of one test, so its reports add up. The table tests make a fresh
    // delegate for each row, where a count of one has to mean this row.
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

} // namespace

// Each row plants a fault that fails a set number of uploads, then compares the uploads that
// arrived with the code returned. A retry repeats the upload alone: the check is sent once however
// many attempts follow.
TEST_F(ServerFacadeTransfers, UploadAttemptsRetryOnlyUnknownFailuresAndReportOnce)
{
    struct Case
    {
        const char* name;
        // The total number of attempts and not of extra ones: 3 with a lasting failure gives three
        // uploads. Values are held between one and five, so 0 still sends one and 9 sends five.
        std::int64_t retryTime;
        std::optional<yvtest::DriveFault> fault;
        std::size_t uploads;
        std::int64_t failCode;
    };
    // Where code 1 is to be the final result, the fault lasts at least as long as the attempts.
    // With times = 1 the second upload meets no fault, so two uploads end in 0. Code 1008 would
    // fail three uploads, yet one is sent and its code is mapped to 3.
    const Case cases[] = {
        {"success at once", 3, std::nullopt, 1, 0},
        {"code 1 three times", 3, yvtest::DriveFault{.path = kFacadeUploadPath, .code = 1, .times = 3}, 3, 1},
        {"code 1 once, then success", 3, yvtest::DriveFault{.path = kFacadeUploadPath, .code = 1, .times = 1}, 2, 0},
        {"a server code is not retried", 3, yvtest::DriveFault{.path = kFacadeUploadPath, .code = 1008, .times = 3}, 1,
         3},
        {"at most five attempts", 9, yvtest::DriveFault{.path = kFacadeUploadPath, .code = 1, .times = 9}, 5, 1},
        {"zero attempts make one", 0, yvtest::DriveFault{.path = kFacadeUploadPath, .code = 1, .times = 9}, 1, 1},
        {"a bad server answer counts as unknown", 3,
         yvtest::DriveFault{.path = kFacadeUploadPath, .httpStatus = 500, .times = 1}, 2, 0},
    };
    const auto root = rootKey();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A row can leave part of its fault unused: the one with nine failures and five attempts
        // leaves four, which would hit the uploads of the next row.
        control().clearFaults();
        control().clearRequests();
        if (c.fault)
            control().addFault(*c.fault);
        auto delegate = std::make_shared<RecordingDelegate>();
        auto file = node("up.txt");
        // The row's name is the content, so the file stored on the server differs from round to
        // round.
        const auto path = localFile("up.txt", c.name);

        EXPECT_EQ(YVServerDataModel::uploadFileMergeFile(file, root, path, "up.txt", 0, c.retryTime, delegate),
                  c.failCode);

        EXPECT_EQ(control().requestsTo(kCheckPath).size(), 1u);
        const auto uploads = control().requestsTo(kFacadeUploadPath);
        // The count must hold before uploads[0] is read below, hence ASSERT; the same goes for the
        // reports.
        ASSERT_EQ(uploads.size(), c.uploads);
        ASSERT_EQ(delegate->reports.size(), 1u);
        EXPECT_EQ(delegate->reports[0].status, c.failCode);
        // Failures after the check are reported under the upload command, the same as a success.
        EXPECT_EQ(delegate->reports[0].method, YVAPIFactory::putCommandPath());
        // The local date in whole seconds at +09:00; the GUID after the service type.
        EXPECT_EQ(uploads[0].param("lastModified"), "2024-05-06T07:08:09+09:00");
        EXPECT_EQ(uploads[0].param("YorviSvcType"), "Tavik/YV-VODIVERI Ver 0.1|" + YVDevice::guid());
        // Only a stored file has a key to compare. The node must end up with the key the server
        // gave, since later calls address the file by it.
        if (c.failCode == 0) {
            const auto stored = control().itemAtPath(root, "up.txt");
            ASSERT_TRUE(stored);
            EXPECT_EQ(file->resourceKey(), stored->at("resourceKey"));
        }
    }
}

// Each row fails before any content is sent. The method in the report tells how far the call got:
// a missing or empty parent key is reported under the upload command, a placeholder or an unknown
// parent under the check.
TEST_F(ServerFacadeTransfers, UploadsThatCannotStartReportWithoutSending)
{
    const auto root = rootKey();
    const auto path = localFile("a.txt", "content");
    struct Case
    {
        const char* name;
        std::optional<std::string> parent;
        bool placeholder;
        bool engineStopped;
        std::int64_t failCode;
        std::string method;
    };
    // The parent key is optional, and an empty string counts the same as none: both give 21 at
    // once. An unknown key also ends in 21, but under the check's path.
    const Case cases[] = {
        {"no parent key", std::nullopt, false, false, 21, YVAPIFactory::putCommandPath()},
        {"empty parent key", std::string(), false, false, 21, YVAPIFactory::putCommandPath()},
        {"a placeholder", root, true, false, 103, YVAPIFactory::getCheckUploadPath()},
        {"an unknown parent", std::string("no-such-key"), false, false, 21, YVAPIFactory::getCheckUploadPath()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        control().clearRequests();
        if (c.placeholder) {
            // Marks the file as one whose content is not on the disk. It must not be uploaded, as
            // that would replace the server's content with the placeholder's, so the call ends
            // with 103.
            ASSERT_TRUE(platform::xattr::set(path, SystemExtensionSupports::placeholderKey, std::string(4, '\1')).ok());
        }
        auto delegate = std::make_shared<RecordingDelegate>();
        EXPECT_EQ(YVServerDataModel::uploadFileMergeFile(node("a.txt"), c.parent, path, "a.txt", 7, 3, delegate),
                  c.failCode);
        ASSERT_EQ(delegate->reports.size(), 1u);
        EXPECT_EQ(delegate->reports[0].status, c.failCode);
        EXPECT_EQ(delegate->reports[0].method, c.method);
        // The proof that nothing was sent: a report with the right code alone would not rule out
        // an upload that was tried and refused.
        EXPECT_TRUE(control().requestsTo(kFacadeUploadPath).empty());
        // The rows share one file. If the mark stayed, the unknown parent after it would end with
        // 103 and not with its own 21. For rows that set no mark the call has nothing to remove,
        // so its result is not looked at.
        platform::xattr::remove(path, SystemExtensionSupports::placeholderKey);
    }
    // Without a node nothing is reported.
    EXPECT_EQ(YVServerDataModel::uploadFileMergeFile(nullptr, root, path, "a.txt", 7, 3, delegate_), 2);
    // The loop used delegates of its own, so this one is still empty unless the call without a
    // node reported something.
    EXPECT_TRUE(delegate_->reports.empty());

    // A stopped engine lets the attempt under way be the last.
    YVCoreSyncController::sharedInstance().setSyncEngineStoped(true);
    // The fault lasts for all three allowed attempts, so three uploads would arrive if the engine
    // were running. The single one counted below is therefore due to the stop.
    control().addFault({.path = kFacadeUploadPath, .code = 1, .times = 3});
    control().clearRequests();
    EXPECT_EQ(YVServerDataModel::uploadFileMergeFile(node("a.txt"), root, path, "a.txt", 7, 3, delegate_), 1);
    EXPECT_EQ(control().requestsTo(kFacadeUploadPath).size(), 1u);
    // The call without a node added no report, so this one belongs to the stopped upload, which
    // still reports its failure.
    EXPECT_EQ(delegate_->reports.size(), 1u);
}

// Follows one download through its steps: the content goes to the temporary path, is moved over
// the old file, gets the server date, and its facts are written to the node and the database
// before the delegate hears of it.
TEST_F(ServerFacadeTransfers, ADownloadReplacesTheLocalFileAtomicallyWithTheServerDate)
{
    const std::string key = control().makeFile(rootKey(), "doc.txt", "server content")["resourceKey"];
    const auto local = data_.path() / "sync" / "doc.txt";
    const auto temp = data_.path() / "temp" / "doc.download";
    yvtest::writeFile(local, "old local content");
    // The temporary folder lies beside the sync folder and is created here, before the download
    // has to write into it.
    fs::create_directories(temp.parent_path());
    // The old file is a placeholder: its parent learns about the download after the row is written.
    ASSERT_TRUE(
        platform::xattr::set(local.string(), SystemExtensionSupports::placeholderKey, std::string(4, '\1')).ok());
    auto file = node("doc.txt");

    EXPECT_EQ(YVServerDataModel::downloadFileMergeFile(file, temp, local, key, delegate_, kFacadeServerDate), 0);

    EXPECT_EQ(yvtest::readFile(local), "server content");
    // A move leaves nothing at the temporary path, where a copy would have left the file.
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_EQ(facadeModificationDateOf(local), kFacadeServerDate);
    size_t length = 0;
    // Asking for the size of the attribute must fail: the old file's placeholder mark must not
    // survive on the new file, or the file would still be treated as one without content.
    EXPECT_FALSE(platform::xattr::size(local.string(), SystemExtensionSupports::placeholderKey, length).ok());
    struct stat facts
    {
    };
    ASSERT_EQ(::stat(local.c_str(), &facts), 0);
    // Compared with the inode now at the path, the new file's; the number of the replaced file
    // would point the row at a file that is gone.
    EXPECT_EQ(file->number, static_cast<std::int64_t>(facts.st_ino));
    // "server content" is 14 bytes long; the old local content has 17, so a size read before the
    // replacement would not match.
    EXPECT_EQ(file->localSize, 14);
    EXPECT_EQ(file->localDate, kFacadeServerDate);
    EXPECT_EQ(file->existBits & 4, 4) << "the database row was written";
    ASSERT_EQ(delegate_->reports.size(), 1u);
    EXPECT_EQ(delegate_->reports[0].status, 0);
    EXPECT_EQ(delegate_->reports[0].method, YVAPIFactory::getCommandPath());
    // The delegate may look the file up as soon as it is told, so the row has to exist by then.
    EXPECT_TRUE(delegate_->reports[0].rowWritten);
    ASSERT_EQ(delegate_->sparseUpdates.size(), 1u);
    EXPECT_EQ(delegate_->sparseUpdates[0].first, local.string());
    // The parent folder was told while no report had been made yet.
    EXPECT_EQ(delegate_->sparseUpdates[0].second, 0u) << "before the report";
    const auto sent = control().requestsTo(kDownloadPath);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].param("resourceKey"), key);
}

// Whatever goes wrong, the user's old file must stay as it was, the node must get no new facts,
// and exactly one report must carry the mapped code.
TEST_F(ServerFacadeTransfers, AFailedDownloadKeepsTheOldFileAndMapsItsFailure)
{
    const auto root = rootKey();
    const std::string key = control().makeFile(root, "doc.txt", "server content")["resourceKey"];
    const auto local = data_.path() / "sync" / "doc.txt";
    const auto temp = data_.path() / "temp" / "doc.download";
    fs::create_directories(temp.parent_path());
    struct Case
    {
        const char* name;
        std::string key;
        std::optional<yvtest::DriveFault> fault;
        // Puts a folder with a file in it at the local path. A file cannot be renamed over a
        // folder, so the download itself succeeds and the last step fails.
        bool folderInTheWay;
        std::int64_t failCode;
    };
    // The delay of 3000 ms outlasts the 500 ms wait set for that row and gives 101. The unknown
    // key gives 2, the connection cut after 4 of 14 bytes gives 1, and the blocked move gives 36.
    const Case cases[] = {
        {"a time-out", key, yvtest::DriveFault{.path = kDownloadPath, .delayMs = 3000, .times = 1}, false, 101},
        {"a missing file (404)", "no-such-key", std::nullopt, false, 2},
        {"a connection lost mid-file", key, yvtest::DriveFault{.path = kDownloadPath, .dropAfterBytes = 4}, false, 1},
        {"the move fails", key, std::nullopt, true, 36},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the delayed answer meets a short wait.
        const bool delayed = c.fault && c.fault->delayMs > 0;
        // The bound is a shared setting, so it is set in each round: passing nullopt takes the
        // short wait away again before the rows that test something else.
        YVServerDataModel::setBlockingWaitBound(delayed ? std::optional(std::chrono::milliseconds(500)) : std::nullopt);
        control().clearFaults();
        if (c.fault)
            control().addFault(*c.fault);
        // Clears the way for either kind of entry, as the path may hold a file from the round
        // before and has to become a folder in the last one.
        fs::remove_all(local);
        if (c.folderInTheWay)
            yvtest::writeFile(local / "user file.txt", "user data");
        else
            yvtest::writeFile(local, "old local content");
        auto delegate = std::make_shared<RecordingDelegate>();
        auto file = node("doc.txt");

        EXPECT_EQ(YVServerDataModel::downloadFileMergeFile(file, temp, local, c.key, delegate, kFacadeServerDate),
                  c.failCode);

        if (c.folderInTheWay) {
            EXPECT_EQ(yvtest::readFile(local / "user file.txt"), "user data");
            // The content arrived whole and only the move failed, so the temporary file is kept;
            // the user's folder is not cleared to make room.
            EXPECT_EQ(yvtest::readFile(temp), "server content") << "the download stays where it is";
        } else {
            EXPECT_EQ(yvtest::readFile(local), "old local content");
        }
        ASSERT_EQ(delegate->reports.size(), 1u);
        EXPECT_EQ(delegate->reports[0].status, c.failCode);
        EXPECT_EQ(delegate->reports[0].method, YVAPIFactory::getCommandPath());
        // A number or position bit set here would claim a local version that was never put in
        // place.
        EXPECT_EQ(file->number, 0);
        EXPECT_EQ(file->existBits, 0);
    }
    // Without a node or a local path: 2 and no report.
    EXPECT_EQ(YVServerDataModel::downloadFileMergeFile(nullptr, temp, local, key, delegate_, kFacadeServerDate), 2);
    EXPECT_EQ(YVServerDataModel::downloadFileMergeFile(node("doc.txt"), temp, "", key, delegate_, kFacadeServerDate),
              2);
    // The rounds above reported to their own delegates, so any entry here would come from these
    // two calls.
    EXPECT_TRUE(delegate_->reports.empty());
}

// The bound limits the time without progress, not the length of the whole download. The first half
// shows a long transfer that passes, the second one that stops moving and is given up.
TEST_F(ServerFacadeTransfers, ADownloadWaitsWhileBytesMoveAndAStalledOneLeavesNothingForTheRetry)
{
    // 1.2 MB at 600 kB/s: four times the bound, with bytes moving all the time.
    std::string content(1'200'000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 131 % 251);
    const std::string key = control().makeFile(rootKey(), "big.bin", content)["resourceKey"];
    const auto local = data_.path() / "sync" / "big.bin";
    const auto temp = data_.path() / "temp" / "big.download";
    fs::create_directories(temp.parent_path());
    fs::create_directories(local.parent_path());
    // 1.2 MB at 600 kB/s takes about two seconds, four times these 500 ms, so a bound on the whole
    // transfer would end the first download early.
    YVServerDataModel::setBlockingWaitBound(std::chrono::milliseconds(500));

    control().addFault({.path = kDownloadPath, .bytesPerSecond = 600'000, .times = 1});
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(YVServerDataModel::downloadFileMergeFile(node("big.bin"), temp, local, key, delegate_, kFacadeServerDate),
              0);
    // Guards the test itself: if the service had sent the file at full speed, the success above
    // would say nothing about the bound.
    EXPECT_GT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1)) << "the pacing did not hold";
    EXPECT_EQ(yvtest::readFile(local), content);

    // Nothing moves after the first 64 KiB for longer than the bound: the download is given up, and by the
    // time the call returns its transfer has ended and left nothing in the temporary folder.
    fs::remove(local);
    // The stall of 4 s is longer than the 3 s allowed below, so a call that simply waited it out
    // would be caught. It applies once, which leaves the retry undisturbed.
    control().addFault({.path = kDownloadPath, .stallAfterBytes = 65536, .stallMs = 4000, .times = 1});
    const auto stalledAt = std::chrono::steady_clock::now();
    EXPECT_EQ(YVServerDataModel::downloadFileMergeFile(node("big.bin"), temp, local, key, delegate_, kFacadeServerDate),
              101);
    EXPECT_LT(std::chrono::steady_clock::now() - stalledAt, std::chrono::seconds(3));
    // Checked right after the call returns. A transfer still running in the background could write
    // to the same temporary path as the retry and mix two downloads.
    EXPECT_TRUE(fs::is_empty(temp.parent_path()));
    EXPECT_FALSE(fs::exists(local));

    // The retry right after gets the whole file.
    EXPECT_EQ(YVServerDataModel::downloadFileMergeFile(node("big.bin"), temp, local, key, delegate_, kFacadeServerDate),
              0);
    EXPECT_EQ(yvtest::readFile(local), content);
}

// A download whose temporary path the resume list names keeps what a failed try received and asks only for
// the rest; whatever the server answers, the file put in place is one whole version of it.
TEST_F(ServerFacadeTransfers, ADownloadInTheResumeListGoesOnFromWhatAnEarlierTryLeft)
{
    const std::string first = yvtest::patternedContent(1'200'000, 0);
    const auto root = rootKey();
    // Replaced when the server's file changes, so that nodes made later describe the new version;
    // the key stays the same throughout.
    auto record = control().makeFile(root, "big.bin", first);
    const std::string key = record["resourceKey"];
    const auto local = data_.path() / "sync" / "big.bin";
    const auto temp = data_.path() / "temp" / "big.download";
    // The bytes of an unfinished try are kept under the temporary path plus this suffix, apart
    // from the finished download.
    const fs::path partial = temp.string() + ".yvpart";
    fs::create_directories(temp.parent_path());
    fs::create_directories(local.parent_path());
    // The entry is found by the temporary path. Without one a failed try leaves nothing behind, as
    // the stalled download in the test before shows.
    YVPreferences::addResumeInfo(temp.string(), key);
    // Builds a node for a given version of the server's file. Size and date together are what the
    // facade can know of that version before it asks the server.
    auto nodeOf = [&](const nlohmann::json& version) {
        auto file = node("big.bin");
        file->serverSize = version.value("size", std::int64_t{0});
        file->serverDate = Date(std::chrono::milliseconds(version.value("updateDate", std::int64_t{0})));
        return file;
    };
    // Cuts the next download after `bytes`; the failed try keeps them for the next.
    auto cutAfter = [&](std::int64_t bytes) {
        // The fault applies once, so the try after it meets a healthy server unless the row plants
        // another fault.
        control().addFault({.path = kDownloadPath, .dropAfterBytes = bytes, .times = 1});
        EXPECT_NE(
            YVServerDataModel::downloadFileMergeFile(nodeOf(record), temp, local, key, delegate_, kFacadeServerDate),
            0);
        EXPECT_FALSE(fs::exists(local)) << "nothing half-written is put in place";
        std::error_code error;
        // If no partial file exists, this overload throws nothing and returns the largest unsigned
        // value, which the cast turns into -1; the check that more than 0 was kept then fails.
        return static_cast<std::int64_t>(fs::file_size(partial, error));
    };
    struct Case
    {
        const char* name;
        // What happens between the tries: the server ignores the range, or the file changes (same size).
        bool ignoreRange;
        bool serverChanges;
    };
    // In the first row the rest is appended to the kept bytes. In the second the whole file
    // arrives and must replace them, as appending would give kept + 1,200,000 bytes. In the third
    // the kept bytes belong to an old version and must be dropped.
    const Case cases[] = {{"a range answered", false, false},
                          {"the whole file answered instead of a range", true, false},
                          {"another version between the tries", false, true}};
    // Numbers the content now on the server: 0 for the first two rows, 1 once the third has
    // changed the file, and still 1 for the check after the loop.
    int seed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The round before put the file in place, and the cut download asserts that nothing is
        // there.
        fs::remove(local);
        // The number of bytes really kept is measured and not assumed to be 400,000, since some of
        // those sent may not have reached the disk when the connection was cut.
        const std::int64_t kept = cutAfter(400'000);
        EXPECT_GT(kept, 0);
        std::string expected = yvtest::patternedContent(1'200'000, seed);
        // Made before the file changes, so in the third row the node still names the old version.
        // The size is the same too, so the change has to be noticed from the server's answer.
        const auto asked = nodeOf(record);
        if (c.serverChanges) {
            expected = yvtest::patternedContent(1'200'000, ++seed);
            record = control().makeFile(root, "big.bin", expected);
        }
        if (c.ignoreRange)
            control().addFault({.path = kDownloadPath, .times = 1, .ignoreRange = true});
        // Drops the request of the cut try, so that sent[0] below is the first one of the resumed
        // download.
        control().clearRequests();

        EXPECT_EQ(YVServerDataModel::downloadFileMergeFile(asked, temp, local, key, delegate_, kFacadeServerDate), 0);

        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both contents of 1.2 MB on a
        // failure.
        EXPECT_TRUE(yvtest::readFile(local) == expected) << "not one whole version";
        EXPECT_FALSE(fs::exists(partial));
        const auto sent = control().requestsTo(kDownloadPath);
        ASSERT_FALSE(sent.empty());
        // Byte positions count from 0, so with 400,000 bytes kept the first one missing is number
        // 400,000 and the header reads "bytes=400000-".
        EXPECT_EQ(sent[0].header("Range"), "bytes=" + std::to_string(kept) + "-");
        // A changed file is fetched again whole, without a range.
        ASSERT_EQ(sent.size(), c.serverChanges ? 2u : 1u);
        if (c.serverChanges) {
            // Once the ranged answer has shown that the version is another one, a second range
            // would again ask for just a part of it.
            EXPECT_FALSE(sent[1].header("Range"));
        }
        control().clearFaults();
    }
    // A partial file as long as the whole one is no part of it: the download starts over.
    yvtest::writeFile(partial, std::string(1'200'000, 'x'));
    fs::remove(local);
    // With the count at zero, the single request below proves that the full-length partial file
    // was turned down before anything was asked, not after a failed range.
    control().clearRequests();
    EXPECT_EQ(YVServerDataModel::downloadFileMergeFile(nodeOf(record), temp, local, key, delegate_, kFacadeServerDate),
              0);
    // The partial file was filled with 'x', so any of its bytes that got into the result would
    // break the comparison.
    EXPECT_TRUE(yvtest::readFile(local) == yvtest::patternedContent(1'200'000, seed));
    ASSERT_EQ(control().requestsTo(kDownloadPath).size(), 1u);
    EXPECT_FALSE(control().requestsTo(kDownloadPath)[0].header("Range"));
}

// Each mode breaks the answer in its own way. The common demand is that the call fails within a
// limited time, closes its connection, and leaves neither a temporary file nor a changed local
// one.
TEST_F(ServerFacadeTransfers, ADownloadFromAMisbehavingServerEndsInItsBoundAndLeavesNoFile)
{
    yvtest::HostileServer server(yvtest::HostileServerOptions::in(data_.path() / "hostile"));
    platform::HttpSettings settings;
    settings.caBundle = server.caCert();
    // Leads the connections of the transport to the hostile server's port on this machine, while
    // the facade goes on using its usual addresses. The server's own CA certificate is set above
    // so that TLS succeeds and the broken answer is what gets tested.
    settings.connectTo = {{"", 0, "127.0.0.1", static_cast<unsigned>(server.port())}};
    platform::HttpTransport::shared().setSettings(settings);
    const auto bound = std::chrono::milliseconds(1500);
    YVServerDataModel::setBlockingWaitBound(bound);
    const auto local = data_.path() / "sync" / "doc.txt";
    const auto temp = data_.path() / "temp" / "doc.download";
    fs::create_directories(temp.parent_path());
    yvtest::writeFile(local, "old local content");

    for (const auto mode : {yvtest::HostileMode::TruncatedBody, yvtest::HostileMode::EndlessTrickle,
                            yvtest::HostileMode::EndlessHeaders, yvtest::HostileMode::LateAnswer}) {
        SCOPED_TRACE(yvtest::hostileModeName(mode));
        server.setMode(mode);
        const auto began = std::chrono::steady_clock::now();
        // The code is left open because the modes fail in different ways; what matters is that
        // none of them counts as a success.
        EXPECT_NE(YVServerDataModel::downloadFileMergeFile(node("doc.txt"), temp, local, "key-1", delegate_,
                                                           kFacadeServerDate),
                  0);
        // Allows 3 s on top of the bound of 1.5 s, so 4.5 s in all. An answer that trickles on
        // without end would go past any such limit if each byte renewed the wait for good.
        EXPECT_LT(std::chrono::steady_clock::now() - began, bound + std::chrono::seconds(3));
        EXPECT_TRUE(server.waitUntilNoConnection(std::chrono::seconds(2))) << "a connection stayed open";
        // The same temporary path serves every mode, so a file left by one would disturb the next
        // as well.
        EXPECT_TRUE(fs::is_empty(temp.parent_path())) << "a temporary file was left";
        EXPECT_EQ(yvtest::readFile(local), "old local content");
    }
    // The shared transport outlives this test, so it is pointed back at the drive service before
    // the hostile server goes away.
    platform::HttpTransport::shared().setSettings(service_.httpSettings());
}

// With the storage type set to cloud, the same two facade calls must take the other route and
// still give the same results and reports.
TEST_F(ServerFacadeTransfers, FilesUnderACloudStorageRootGoThroughTheStorageServer)
{
    // Declared before the provider that is built on it, so it is destroyed after it.
    platform::HttpTransport transport(service_.httpSettings());
    YVNetworkProvider provider(
        transport, YVNetworkSession({[] { return std::string("facade-test"); }, [] { return std::string("GUID-1"); }}));
    YVNetworkTransfer::setProvider(&provider);
    YVUserInfo::singleUserInfo().setStorageType(YVUserInfo::kCloudStorageType);
    const auto syncRoot = data_.path() / "Yorvi Drive";
    // The facade has to recognise the local paths below as lying under the sync root; the part
    // after the root matches the node's relative path.
    YVPreferences::setUrlFormatRootDirectory(syncRoot.string());
    const auto local = syncRoot / "My Drive.localized" / "c.txt";
    yvtest::writeFile(local, "cloud content");
    const auto root = rootKey();
    // The checks at the end expect no request to the older paths, so whatever the setup sent is
    // dropped first.
    control().clearRequests();

    auto file = node("c.txt");
    EXPECT_EQ(YVServerDataModel::uploadFileMergeFile(file, root, local, "c.txt", 99, 3, delegate_), 0);
    const auto stored = control().itemAtPath(root, "c.txt");
    ASSERT_TRUE(stored);
    EXPECT_EQ(file->resourceKey(), stored->at("resourceKey"));
    // "cloud content" has 13 bytes while the call was given 99. The default of -1 makes a record
    // without a size fail too.
    EXPECT_EQ(stored->value("size", std::int64_t{-1}), 13) << "the size read from the file, not the argument";

    // Another name than the uploaded file's, so the content found there can only have come from
    // the download and not from the source of the upload.
    const auto back = syncRoot / "My Drive.localized" / "d.txt";
    const auto temp = data_.path() / "temp" / "d.download";
    EXPECT_EQ(YVServerDataModel::downloadFileMergeFile(node("d.txt"), temp.string(), back.string(), file->resourceKey(),
                                                       delegate_, kFacadeServerDate),
              0);
    EXPECT_EQ(yvtest::readFile(back), "cloud content");
    EXPECT_EQ(facadeModificationDateOf(back), kFacadeServerDate);

    // Neither transfer touched the older drive API's upload server; each reported once.
    for (const char* path : {kCheckPath, kFacadeUploadPath, kDownloadPath})
        EXPECT_TRUE(control().requestsTo(path).empty()) << path;
    // Exactly two entries, the upload's first, under the same command names as on the older route:
    // a delegate cannot tell the routes apart.
    ASSERT_EQ(delegate_->reports.size(), 2u);
    EXPECT_EQ(delegate_->reports[0].method, YVAPIFactory::putCommandPath());
    EXPECT_EQ(delegate_->reports[1].method, YVAPIFactory::getCommandPath());
}

TEST_F(ServerFacadeTransfers, AnswersGiveTheirFailCodes)
{
    // An answer that is not an object has no code to read and counts as the unknown failure 1, the
    // kind that the upload tries again. 1008 becomes 3 whatever its message says, in line with the
    // upload that is not retried.
    EXPECT_EQ(YVServerDataModel::getSyncFailCodeFromResponseResult(nlohmann::json::array()), 1);
    EXPECT_EQ(YVServerDataModel::getSyncFailCodeFromResponseResult({{"code", 0}}), 0);
    EXPECT_EQ(YVServerDataModel::getSyncFailCodeFromResponseResult({{"code", 1008}, {"message", "exists"}}), 3);
    EXPECT_EQ(YVServerDataModel::getSyncFailCodeFromResponseResult({{"code", 1}}), 1);
}
