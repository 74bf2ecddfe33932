// The storage-server download against the local drive service: the destination replaced in place,
// resumption after an interruption, a new version between attempts, failures that keep the old file, and
// destinations the download refuses.

#include "app/rest/FileStorageRequest.h"
#include "app/serverapi/YVAPIFactory.h"
#include "tests/rest/StorageTransferSupport.h"

#include <sys/stat.h>

#include <thread>

using nlohmann::json;
using namespace storagetest;
namespace fs = std::filesystem;

namespace {

// Runs downloads into a sync root inside the test's home and compares what the caller, the
// delegate, the disk, the preferences and the service's request log each say. Tests store a file
// through the control interface, bend the next answer with a fault or a knob, call download() and
// then look at the destination. Unfinished work lives in two files: the temporary path holds a
// JSON record, and the same path with .yvpart holds the bytes. A second download() with the same
// key and temporary path is what resumes, so tests repeat both unchanged.
class FileStorageDownloadTest : public StorageFixture
{
protected:
    FileStorageDownloadTest()
    {
        // The root has to be registered in the preferences before a download runs, since
        // destinations are checked against it and refused with code 18 when they lie outside.
        root_ = home_.home() / "Kalto Pemra Drive";
        fs::create_directories(root_);
        YVPreferences::setUrlFormatRootDirectory(root_.string());
        parentKey_ = control().personalRootKey();
    }

    // A file of the store with `content`; its resource key.
    std::string storeFile(const std::string& name, const std::string& content)
    {
        // Overwriting under the same name keeps the resource key, so a test can store a second
        // version and go on downloading with the key it already has.
        return control()
            .post("/store/file", {{"parentKey", parentKey_}, {"name", name}, {"content", content}, {"overwrite", true}})
            .at("item")
            .at("resourceKey");
    }

    // What one attempt left behind: the returned code, the reports its delegate received, and the
    // node the download filled in.
    struct Download
    {
        std::int64_t code;
        std::vector<RecordingDelegate::Report> reports;
        std::shared_ptr<TestFile> node;
    };

    // Each call gets a fresh node and delegate, so the report count belongs to that attempt alone.
    // An empty name means the destination's file name; the refusal test passes another name to
    // check the node's name apart from the path.
    Download download(const std::string& key, const fs::path& dest, const fs::path& temp,
                      std::optional<std::chrono::system_clock::time_point> modified = std::nullopt,
                      const std::string& name = {})
    {
        auto node = std::make_shared<TestFile>();
        node->setName(name.empty() ? dest.filename().string() : name);
        auto delegate = std::make_shared<RecordingDelegate>();
        const auto code =
            FileStorageRequest::downloadMergeFileWithFile(node, temp.string(), dest.string(), key, modified, delegate);
        return {code, delegate->reports(), node};
    }

    // Picks the content transfers out of the log and leaves out other requests, such as those for
    // the file's record. The log's order is kept, so after one interruption index 0 is the broken
    // attempt and index 1 the resumed one.
    std::vector<yvtest::LoggedRequest> downloads()
    {
        std::vector<yvtest::LoggedRequest> found;
        for (auto& request : control().requests())
            if (request.path.starts_with("/storage/d/"))
                found.push_back(std::move(request));
        return found;
    }

    fs::path root_;
    std::string parentKey_;
};

const std::string kDownloadPath = YVAPIFactory::getCommandPath();

} // namespace

TEST_F(FileStorageDownloadTest, TheDestinationIsReplacedWithItsDatesAndTheNodeLearnsTheFile)
{
    // 3145745 bytes: the odd 17 at the end make the last piece a short one.
    const std::string content(3 * 1024 * 1024 + 17, 'c');
    const auto key = storeFile("report.bin", content);
    // A temporary folder on another device (when the machine has one) goes through a copy next to the
    // destination; the same folder is a plain rename.
    std::vector<fs::path> tempFolders = {home_.tmp(), root_ / "My Drive.localized/deep/er"};
    struct stat shm
    {
    }, home{};
    // The second device takes part only if /dev/shm exists, differs from the home's device and can
    // be written; otherwise that round is left out rather than failed. The process id keeps test
    // processes running side by side apart.
    if (::stat("/dev/shm", &shm) == 0 && ::stat(home_.tmp().c_str(), &home) == 0 && shm.st_dev != home.st_dev &&
        ::access("/dev/shm", W_OK) == 0)
        tempFolders.push_back(fs::path("/dev/shm") / ("yv-" + std::to_string(::getpid())));
    // Whole seconds, so the time read back from the node can equal it exactly and the file's
    // seconds can be compared alone.
    const auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    for (const auto& tempFolder : tempFolders) {
        SCOPED_TRACE(tempFolder);
        const auto dest = root_ / "My Drive.localized/deep/er/report.bin";
        // Only the round whose temporary folder is the destination's own has an old file to
        // replace. In the first round nothing here has made the folder yet, so the download has to
        // create it.
        if (tempFolder.filename() == "er")
            yvtest::writeFile(dest, "old content");
        const auto temp = tempFolder / "dl-report";
        const auto result = download(key, dest, temp, modified);
        ASSERT_EQ(result.code, 0);
        ASSERT_EQ(result.reports.size(), 1u);
        EXPECT_EQ(result.reports[0].status, 0);
        EXPECT_EQ(result.reports[0].method, kDownloadPath);
        EXPECT_EQ(yvtest::readFile(dest), content);
        EXPECT_FALSE(fs::exists(temp));
        struct stat placed
        {
        };
        // Read after the download, because the inode compared with fileNO() below has to be that
        // of the file finally in place.
        ASSERT_EQ(::stat(dest.c_str(), &placed), 0);
        EXPECT_EQ(placed.st_mtim.tv_sec, 1700000000);
        EXPECT_EQ(result.node->getSize(YVExistPosition::Local), static_cast<std::int64_t>(content.size()));
        EXPECT_EQ(result.node->getDate(YVExistPosition::Local), modified);
        EXPECT_EQ(result.node->fileNO(), static_cast<std::int64_t>(placed.st_ino));
        // A finished download leaves no entry for its key; an entry would mark it as one to
        // resume.
        EXPECT_FALSE(YVPreferences::isResourceKeyExist(key));
        // Nothing of the download is left beside the destination.
        for (const auto& entry : fs::directory_iterator(dest.parent_path()))
            EXPECT_EQ(entry.path().filename(), "report.bin");
        // The next round must find no destination, or its checks could pass on this round's file.
        fs::remove(dest);
        if (tempFolder.string().starts_with("/dev/shm"))
            fs::remove_all(tempFolder);
    }
    // The whole header is compared, so a further cookie or a missing closing semicolon would fail
    // here.
    EXPECT_EQ(downloads().front().header("cookie"), "PEMRA_SES=session-1;");
}

TEST_F(FileStorageDownloadTest, AnInterruptedDownloadResumesWhereItStoppedAndEndsByteExact)
{
    // A pattern that depends on the offset shows bytes put in the wrong place. With i * 7 alone it
    // would repeat every 26 bytes; adding i / 4096 shifts each block by one letter, so offset 0
    // gives 'a' and offset 4096 gives 'v'.
    std::string content(2 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    const auto key = storeFile("movie.bin", content);
    const auto dest = root_ / "My Drive.localized/movie.bin";
    yvtest::writeFile(dest, "previous");
    const auto temp = home_.tmp() / "dl-movie";
    // Not a multiple of a usual buffer size: the cut falls 3681 bytes into a 4096-byte block, so
    // resuming has to work from an exact byte count.
    constexpr std::int64_t kCut = 700001;
    // The fault is used up by the first transfer, which lets the second one through.
    control().addFault({.path = "/storage/d/" + key, .dropAfterBytes = kCut, .times = 1});

    const auto broken = download(key, dest, temp);
    // Code 14 marks a break that can be resumed; the checks below pin down everything the next
    // attempt depends on.
    EXPECT_EQ(broken.code, 14);
    ASSERT_EQ(broken.reports.size(), 1u);
    EXPECT_EQ(broken.reports[0].status, 14);
    EXPECT_EQ(yvtest::readFile(dest), "previous");
    EXPECT_TRUE(YVPreferences::isResourceKeyExist(key));
    // The preferences lead from the resource key to the record, and the record goes with the
    // partial file beside it.
    EXPECT_EQ(YVPreferences::getTempPath(key), temp.string());
    // The size on disk and the count in the record have to agree on 700001.
    EXPECT_EQ(fs::file_size(fs::path(temp.string() + ".yvpart")), static_cast<std::uintmax_t>(kCut));
    EXPECT_EQ(json::parse(yvtest::readFile(temp)).at("bytes"), kCut);

    const auto resumed = download(key, dest, temp);
    ASSERT_EQ(resumed.code, 0);
    EXPECT_EQ(resumed.reports.size(), 1u);
    EXPECT_EQ(yvtest::readFile(dest), content);
    const auto sent = downloads();
    ASSERT_EQ(sent.size(), 2u);
    // Offsets count from zero: bytes 0 to 700000 are held, so the next one wanted is 700001, and
    // 1397151 of the 2097152 bytes remain.
    EXPECT_EQ(sent[1].header("Range"), "bytes=" + std::to_string(kCut) + "-");
    // If-Range lets the server send the rest only while the validator still matches, and the whole
    // file otherwise.
    EXPECT_TRUE(sent[1].header("If-Range"));
    EXPECT_EQ(sent[1].status, 206);
    EXPECT_FALSE(YVPreferences::isResourceKeyExist(key));
    EXPECT_FALSE(fs::exists(temp));
}

TEST_F(FileStorageDownloadTest, ANewVersionOrAnInvalidRecordStartsOverAndNeverMixesVersions)
{
    const std::size_t size = 1024 * 1024;
    const auto key = storeFile("doc.bin", std::string(size, 'x'));
    const auto dest = root_ / "My Drive.localized/doc.bin";
    const auto temp = home_.tmp() / "dl-doc";
    control().addFault({.path = "/storage/d/" + key, .dropAfterBytes = 300000, .times = 1});
    // Leaves 300000 bytes of 'x' and a record with the first version's validator.
    ASSERT_EQ(download(key, dest, temp).code, 14);

    // Same size, other bytes: only the validator tells the versions apart.
    storeFile("doc.bin", std::string(size, 'y'));
    const auto result = download(key, dest, temp);
    ASSERT_EQ(result.code, 0);
    EXPECT_EQ(yvtest::readFile(dest), std::string(size, 'y'));
    auto sent = downloads();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[1].header("Range"));
    // The range was asked for, but the validator no longer matches, so the server answers 200 with
    // the whole file. The kept 'x' bytes have to be dropped; appending to them would mix the
    // versions.
    EXPECT_EQ(sent[1].status, 200);

    // Bytes without a valid record are never continued.
    control().clearRequests();
    storeFile("doc.bin", std::string(size, 'z'));
    // The partial file's length agrees with the record's count of 1000, so a check of the length
    // alone would accept it. It is the address, validator and partial path in the record that do
    // not fit this download.
    yvtest::writeFile(fs::path(temp.string() + ".yvpart"), std::string(1000, 'q'));
    yvtest::writeFile(temp,
                      R"({"url":"https://elsewhere.example/x","validator":"\"v\"","partialPath":"x","bytes":1000})");
    ASSERT_EQ(download(key, dest, temp).code, 0);
    EXPECT_EQ(yvtest::readFile(dest), std::string(size, 'z'));
    sent = downloads();
    ASSERT_EQ(sent.size(), 1u);
    // The record was rejected before sending, so the request asks for the whole file instead of
    // leaving the decision to the server.
    EXPECT_FALSE(sent[0].header("Range"));
}

// A large download keeps a provisional record from its start, so that one cut off without a word (the program
// killed) goes on from its partial file, while the drive's record names the same version, and starts over when
// it does not.
TEST_F(FileStorageDownloadTest, ADownloadCutOffWithoutAWordGoesOnWhileTheVersionHolds)
{
    // Letters: the store takes the content as JSON text.
    auto contentOf = [](char first) {
        // The contents for 'a' and 'b' have the same length and differ at every offset by one, so
        // neither the size nor any stretch of bytes can pass for the other version.
        std::string content(5 * 1024 * 1024, '\0');
        for (std::size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>(first + (i * 7 + i / 4096) % 26);
        return content;
    };
    const auto key = storeFile("film.bin", contentOf('a'));
    const auto dest = root_ / "My Drive.localized/film.bin";
    const auto temp = home_.tmp() / "dl-film";
    const fs::path partial = temp.string() + ".yvpart";
    constexpr std::int64_t kCut = 1024 * 1024;
    // The stall holds the transfer at 1 MiB of 5 for 1.5 seconds, which is the time the test has
    // to copy both files. Afterwards the transfer goes on and ends normally.
    control().addFault({.path = "/storage/d/" + key, .stallAfterBytes = kCut, .stallMs = 1500, .times = 1});
    // What a kill in the stall would leave: the provisional record and the partial file, copied aside.
    std::string record;
    std::string bytes;
    {
        std::thread running([&] { EXPECT_EQ(download(key, dest, temp).code, 0); });
        // While the partial file does not exist yet, this form of file_size returns the largest
        // value instead of throwing. That differs from kCut, so the wait simply goes on.
        EXPECT_TRUE(yvtest::waitFor(
            [&] {
                std::error_code error;
                return fs::file_size(partial, error) == static_cast<std::uintmax_t>(kCut);
            },
            std::chrono::seconds(5)));
        // Both files must be read during the stall: bytes arriving later would lengthen the
        // partial file, and the finished download removes the record.
        record = yvtest::readFile(temp);
        bytes = yvtest::readFile(partial);
        // Joined before the files are put back, since a download still running would work on the
        // same paths.
        running.join();
    }
    const auto provisional = json::parse(record);
    // The provisional record has no validator and counts 0 bytes although 1 MiB is on disk. What
    // ties the partial file to the store is the version number, which therefore has to be present.
    EXPECT_EQ(provisional.at("validator"), "");
    EXPECT_EQ(provisional.at("bytes"), 0);
    EXPECT_GT(provisional.at("version").get<std::int64_t>(), 0);
    // Removes the file the finished thread placed, restores the copied record and bytes, and
    // empties the log so that the next download is the first one counted.
    auto leaveAsAKillDoes = [&] {
        fs::remove(dest);
        yvtest::writeFile(temp, record);
        yvtest::writeFile(partial, bytes);
        control().clearRequests();
    };

    leaveAsAKillDoes();
    ASSERT_EQ(download(key, dest, temp).code, 0);
    // Compared inside EXPECT_TRUE so that a failure does not print two strings of 5 MiB.
    EXPECT_TRUE(yvtest::readFile(dest) == contentOf('a'));
    auto sent = downloads();
    ASSERT_EQ(sent.size(), 1u);
    // The start is 1048576, the size of the partial file, and not the 0 written in the provisional
    // record.
    EXPECT_EQ(sent[0].header("Range"), "bytes=" + std::to_string(kCut) + "-");
    EXPECT_EQ(sent[0].status, 206);
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_FALSE(fs::exists(partial));

    // Another version of the same size since: fetched whole.
    leaveAsAKillDoes();
    storeFile("film.bin", contentOf('b'));
    ASSERT_EQ(download(key, dest, temp).code, 0);
    EXPECT_TRUE(yvtest::readFile(dest) == contentOf('b'));
    sent = downloads();
    ASSERT_EQ(sent.size(), 1u);
    // The changed version is noticed from the drive's record before the transfer, so no range is
    // sent. In the validator case of the previous test the range is sent and the server turns it
    // down.
    EXPECT_FALSE(sent[0].header("Range"));
}

TEST_F(FileStorageDownloadTest, WhatRealServersDoWithAResumedDownloadEndsInTheWholeFile)
{
    struct Case
    {
        const char* name;
        json knobs;
        // The resumed attempt's status, and how many attempts the whole file takes after the break.
        int status;
        int attempts;
    };
    const Case cases[] = {
        {"weak ETag: the If-Range never matches", {{"weakETag", true}}, 200, 1},
        {"the Range ignored: 200 with the whole body", {{"ignoreRange", 1}}, 200, 1},
        // The transfer refuses bytes that would not continue the partial file; the next attempt is whole.
        {"a 206 that starts before the asked start", {{"shiftRange", 1}, {"rangeShift", 1000}}, 206, 2},
    };
    std::string content(1024 * 1024 + 3, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + (i * 13 + i / 1000) % 26);
    const auto key = storeFile("range.bin", content);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dest = root_ / "My Drive.localized/range.bin";
        yvtest::writeFile(dest, "previous");
        const auto temp = home_.tmp() / "dl-range";
        // The reset clears the previous case's knobs, so the first attempt breaks in a plain way.
        // The case's own knobs are set only after the break and so bear on the resumed attempt.
        setKnobs({{"reset", true}});
        control().clearRequests();
        control().addFault({.path = "/storage/d/" + key, .dropAfterBytes = 400000, .times = 1});
        ASSERT_EQ(download(key, dest, temp).code, 14);
        setKnobs(c.knobs);
        std::int64_t code = -1;
        // The 206 case needs two rounds: the first is refused and leaves the old file in place,
        // the second fetches the whole.
        for (int attempt = 0; attempt < c.attempts; ++attempt) {
            code = download(key, dest, temp).code;
            // Never a mix: the destination is the old file or the whole new one.
            const auto now = yvtest::readFile(dest);
            EXPECT_TRUE(now == "previous" || now == content);
        }
        EXPECT_EQ(code, 0);
        EXPECT_EQ(yvtest::readFile(dest), content);
        const auto sent = downloads();
        // At least two, because the shifted 206 case sends a third request.
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[1].header("Range"), "bytes=400000-");
        EXPECT_EQ(sent[1].status, c.status);
        EXPECT_FALSE(fs::exists(temp));
        fs::remove(dest);
    }
}

TEST_F(FileStorageDownloadTest, FailedDownloadsKeepTheOldFileAndLeaveNothingBehind)
{
    const auto key = storeFile("kept.txt", std::string(100000, 'n'));
    const auto dest = root_ / "My Drive.localized/kept.txt";
    const auto temp = home_.tmp() / "dl-kept";
    struct Case
    {
        const char* name;
        json knobs;
        // Either a knob or a fault causes the failure; the cases without a fault leave this empty.
        std::optional<yvtest::DriveFault> fault;
        std::int64_t code;
    };
    // A body of the wrong length gives 20, while an unusable HTTP status gives 1 whatever kind of
    // body comes with it.
    const Case cases[] = {
        {"size mismatch", {{"downloadShortBy", 10}}, std::nullopt, 20},
        {"404 with a page", json::object(),
         yvtest::DriveFault{.path = "/storage/d/" + key,
                            .httpStatus = 404,
                            .times = 1,
                            .body = "<html><body>Not Found</body></html>",
                            .contentType = "text/html"},
         1},
        {"500 with JSON", json::object(),
         yvtest::DriveFault{.path = "/storage/d/" + key,
                            .httpStatus = 500,
                            .times = 1,
                            .body = R"({"code":"ERROR","description":"broken"})",
                            .contentType = "application/json"},
         1},
        {"204 is no content", json::object(),
         yvtest::DriveFault{.path = "/storage/d/" + key, .httpStatus = 204, .times = 1, .body = ""}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        yvtest::writeFile(dest, "the user's file");
        // The reset travels in the same call as the case's knobs, so a shortened body from the
        // first case cannot reach the later ones.
        json knobs = c.knobs;
        knobs["reset"] = true;
        setKnobs(knobs);
        if (c.fault)
            control().addFault(*c.fault);
        const auto result = download(key, dest, temp);
        EXPECT_EQ(result.code, c.code);
        ASSERT_EQ(result.reports.size(), 1u);
        EXPECT_EQ(result.reports[0].status, c.code);
        EXPECT_EQ(yvtest::readFile(dest), "the user's file");
        EXPECT_FALSE(fs::exists(temp));
        // Unlike a dropped connection, which returns 14 and keeps its bytes, these failures leave
        // nothing to resume: no record, no partial file, no preference entry.
        EXPECT_FALSE(fs::exists(temp.string() + ".yvpart"));
        EXPECT_FALSE(YVPreferences::isResourceKeyExist(key));
        // The one entry is the old destination itself, so no temporary copy was left next to it.
        EXPECT_EQ(std::distance(fs::directory_iterator(dest.parent_path()), fs::directory_iterator()), 1);
    }
}

TEST_F(FileStorageDownloadTest, DestinationsOutsideTheSyncRootAndOddNamesAreRefused)
{
    const auto key = storeFile("x.txt", "x");
    const auto temp = home_.tmp() / "dl-x";
    // A path outside the root, one that starts inside but climbs out through "..", the root
    // itself, and two node names that are no plain file name although their path is acceptable.
    const std::pair<fs::path, std::string> refused[] = {
        {home_.home() / "elsewhere/x.txt", "x.txt"},
        {root_ / "My Drive.localized/../../x.txt", "x.txt"},
        {root_, "x.txt"},
        {root_ / "My Drive.localized/x.txt", ".."},
        {root_ / "My Drive.localized/x.txt", "a/b"},
    };
    for (const auto& [dest, name] : refused) {
        SCOPED_TRACE(dest.string() + " " + name);
        const auto result = download(key, dest, temp, std::nullopt, name);
        EXPECT_EQ(result.code, 18);
        EXPECT_EQ(result.reports.size(), 1u);
    }
    // Refusal comes before any request, even the one for the file's record. Storing x.txt through
    // the control interface does not count in this log.
    EXPECT_TRUE(control().requests().empty());
    EXPECT_FALSE(fs::exists(home_.home() / "elsewhere/x.txt"));
    // This is where the path with two ".." steps would have landed.
    EXPECT_FALSE(fs::exists(home_.home() / "x.txt"));

    // A record without a download address is no usable record.
    const auto folder = control().makeFolder(parentKey_, "folder").at("resourceKey").get<std::string>();
    // Code 1 instead of 18: the destination passes the checks, and the failure comes from the
    // folder's record.
    EXPECT_EQ(download(folder, root_ / "My Drive.localized/folder", temp).code, 1);
}
