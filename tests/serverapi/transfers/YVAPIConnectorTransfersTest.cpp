// The connector's transfers against the local drive service: the upload route by size (one multipart
// request below 100 MiB, the parallel check and raw parts from there) with the exact bytes arriving, the
// clean-up of a failed parallel upload, the check before an upload and the size totals in batches.
#include "app/foundation/YVPreferences.h"
#include "app/serverapi/YVAPIConnector.h"
#include "app/serverapi/YVAPIFactory.h"
#include "app/serverapi/YVDomainConfig.h"
#include "app/serverapi/YVHTTPNetWorkMannager.h"
#include "app/serverapi/YVResourceConfig.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "app/session/records/YVLoginManager.h"
#include "platform/http/HttpTransport.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/foundation/TestHome.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The name need not resolve: the fixture's connectTo entry leads connections for the part port to
// 127.0.0.1.
const std::string kTransfersFileHost = "files.kaltopemra.example";
constexpr std::int64_t kMiB = 1024 * 1024;
constexpr const char* kUploadPath = "/file/upload.api";
constexpr const char* kParallelCheckPath = "/file/parallel-checkupload.api";
constexpr const char* kReleasePath = "/file/parallel-release.api";
constexpr const char* kDeletePath = "/file/delete.api";
constexpr const char* kPartPath = "/file/parallel-upload.api";

// What the callbacks of one blocking transfer reported.
struct Reports
{
    // Both callbacks raise the same counter, so a value of 1 also rules out a success followed by
    // a failure.
    int calls = 0;
    std::optional<json> answer;
    std::optional<YVError> error;

    // The callbacks hold a pointer to this object, so it must stay in place until the transfer has
    // ended. The tests keep it on the stack, which works because the transfers block.
    YVAPIConnector::SuccessBlock success()
    {
        return [this](const json& value) { ++calls, answer = value; };
    }
    YVAPIConnector::FailureBlock failure()
    {
        return [this](const YVError& value) { ++calls, error = value; };
    }
};

// A sparse file of `size` bytes with blocks of offset-dependent bytes at its start, its end, every 16 MiB
// and around the quarters where the parts meet: misplaced or missing bytes change the content.
void writeGeneratedFile(const fs::path& path, std::int64_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    // An empty file gets no block: offset 0 is not below its size and the other offsets are
    // negative, so the loop below skips them all.
    std::vector<std::int64_t> offsets{0, size - 4096};
    for (std::int64_t at = 16 * kMiB; at < size; at += 16 * kMiB)
        offsets.push_back(at);
    // Each of these blocks begins 2048 bytes before a quarter, so that half of it lies on either
    // side of the boundary. With 100 MiB the first quarter ends at 26214400 and the block starts
    // at 26212352.
    for (int quarter = 1; quarter < 4; ++quarter)
        offsets.push_back(size / 4 * quarter - 2048);
    std::string block(4096, '\0');
    for (const std::int64_t offset : offsets) {
        if (offset < 0 || offset >= size)
            continue;
        // The value follows from the absolute position, so equal blocks at different places are
        // unlikely to pass for each other. Position 0 gives 7 and position 1 gives 138, while the
        // first byte at 16 MiB gives 67, because 16777216 leaves 125 modulo 251 and 125 * 131 + 7
        // leaves 67.
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(((offset + static_cast<std::int64_t>(i)) * 131 + 7) % 251);
        // Cuts a block that would run past the end, since pwrite would otherwise make the file
        // longer than `size`.
        const auto length = static_cast<std::size_t>(std::min<std::int64_t>(4096, size - offset));
        ASSERT_EQ(::pwrite(fd, block.data(), length, offset), static_cast<ssize_t>(length));
    }
    ::close(fd);
}

bool sameContent(const fs::path& a, const fs::path& b)
{
    std::ifstream left(a, std::ios::binary), right(b, std::ios::binary);
    // The streams are tested first because file_size throws for a file that does not exist.
    if (!left || !right || fs::file_size(a) != fs::file_size(b))
        return false;
    std::vector<char> one(1 << 20), two(1 << 20);
    // The last, short read sets the end-of-file state only after its bytes have been compared. A
    // file of exactly 1 MiB takes a second round that reads and compares zero bytes.
    while (left && right) {
        left.read(one.data(), static_cast<std::streamsize>(one.size()));
        right.read(two.data(), static_cast<std::streamsize>(two.size()));
        if (left.gcount() != right.gcount() || std::memcmp(one.data(), two.data(), left.gcount()) != 0)
            return false;
    }
    return true;
}

class YVAPIConnectorTransfersTest : public ::testing::Test
{
protected:
    YVAPIConnectorTransfersTest() : service_(yvtest::LocalDriveServiceOptions{.dataFolder = data_.path() / "service"})
    {
        // The service is already running here, as service_ is built before this body; its part
        // port is known only from its answer.
        const auto ports = control().get("/part-upload");
        partPort_ = ports.at("plainPort").get<int>();
        // The raw part uploads reach the listener's plain port; every other connection the service.
        auto settings = service_.httpSettings();
        // The entry goes in front of the service's own ones. Its empty host together with the part
        // port picks out the part uploads without naming kTransfersFileHost.
        settings.connectTo.insert(settings.connectTo.begin(), {"", static_cast<unsigned>(partPort_), "127.0.0.1",
                                                               static_cast<unsigned>(partPort_)});
        platform::HttpTransport::shared().setSettings(settings);
        // From here on the setup changes state shared by the whole process: domain, factory,
        // cookies, login. The connectors made by the tests read no fixture object, so this has to
        // be in place before the first one is used.
        YVDomainConfig::load(YVDomainConfig::Sources{});
        YVAPIFactory::setupFactory(0);
        YVLoginCookieManager::setCookies({{"PEMRA_SES", "session-1"}});
        YVLoginManager::defaultManager().setCmsInfo(
            {{"serverdomain", kTransfersFileHost}, {"serverport", std::to_string(partPort_)}});
        root_ = control().personalRootKey();
    }

    ~YVAPIConnectorTransfersTest() override
    {
        // The service closes the connections the shared transport keeps open and ends.
        service_.stop();
        // Puts back what the tests share through the process. Without it the group map and region
        // 2 of the resource location test, or this login, would reach the next test.
        YVResourceConfig::clearConfig();
        YVAPIFactory::setupFactory(0);
        YVLoginCookieManager::clearCookies();
        YVLoginManager::defaultManager().clear();
        platform::HttpTransport::shared().setSettings({});
    }

    yvtest::DriveServiceControl& control() { return service_.control(); }

    static std::unique_ptr<YVAPIConnector> fileConnector()
    {
        // Made without any of the three optional arguments; the file host is set separately, and
        // the size requests in the last test use a connector without it.
        auto connector = std::make_unique<YVAPIConnector>(std::nullopt, std::nullopt, std::nullopt);
        connector->setCMSServerInfo(kTransfersFileHost);
        return connector;
    }

    // Gives the mark a test takes before it acts. requests(seq) returns only what came after that
    // mark, and 0 stands for a log that is still empty.
    std::int64_t lastSeq()
    {
        const auto requests = control().requests();
        return requests.empty() ? 0 : requests.back().seq;
    }

    std::vector<std::string> pathsSince(std::int64_t seq)
    {
        std::vector<std::string> paths;
        for (const auto& request : control().requests(seq))
            paths.push_back(request.path);
        return paths;
    }

    // The service keeps each file's bytes under its resource key, not its name, so the tests can
    // compare them on disk without a download.
    fs::path storedFile(const std::string& resourceKey) const
    {
        return service_.dataFolder() / "content" / resourceKey;
    }

    // The order of these members matters: service_ takes its folder from data_ in its constructor,
    // so data_ has to come first. Destruction runs the other way, and the folder outlives the
    // service.
    yvtest::TestHome home_;
    yvtest::TempDir data_{"yv-transfers"};
    yvtest::LocalDriveService service_;
    int partPort_ = 0;
    std::string root_;
};

} // namespace

TEST_F(YVAPIConnectorTransfersTest, FilesTakeTheirRouteBySizeAndArriveExactly)
{
    struct Case
    {
        const char* name;
        std::int64_t size;
        bool parallel;
    };
    // The third and fourth sizes differ by one byte and pin the limit: the threshold itself
    // already goes in parts. The last size leaves a remainder of 1 when divided by four, so the
    // parts cannot all be equally long, and its name holds characters that have a meaning in a
    // URL.
    const Case cases[] = {
        {"empty.bin", 0, false},
        {"one MiB.bin", kMiB, false},
        {"just below.bin", YVAPIConnector::kParallelUploadThreshold - 1, false},
        {"threshold.bin", YVAPIConnector::kParallelUploadThreshold, true},
        {"large & odd #1.bin", 300 * kMiB + 12345, true},
    };
    auto connector = fileConnector();
    const auto local = data_.path() / "upload.bin";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeGeneratedFile(local, c.size);
        // Taken anew for each case, so that the counts below leave out the requests of earlier
        // uploads.
        const auto seq = lastSeq();
        Reports reports;
        connector->sendFileToServerParentKey(root_, local, c.name, "2024-05-06T07:08:09+09:00", reports.success(),
                                             reports.failure());

        // The call above has returned only after its callback, so the reports can be read without
        // waiting.
        ASSERT_EQ(reports.calls, 1);
        ASSERT_TRUE(reports.answer) << (reports.error ? reports.error->description() : "");
        EXPECT_EQ(reports.answer->value("code", -1), 0);
        const auto requests = pathsSince(seq);
        // Both routes are counted in every case: a file that went by one route and then also by
        // the other would fail here.
        EXPECT_EQ(std::count(requests.begin(), requests.end(), kUploadPath), c.parallel ? 0 : 1);
        EXPECT_EQ(std::count(requests.begin(), requests.end(), kParallelCheckPath), c.parallel ? 1 : 0);
        EXPECT_EQ(std::count(requests.begin(), requests.end(), kPartPath), c.parallel ? 4 : 0);

        const auto item = control().itemAtPath(root_, c.name);
        ASSERT_TRUE(item);
        // The default of -1 keeps a missing size from passing as the 0 of the empty file.
        EXPECT_EQ(item->value("size", std::int64_t{-1}), c.size);
        EXPECT_TRUE(sameContent(local, storedFile(item->at("resourceKey"))));
        EXPECT_EQ(reports.answer->at("result").value("resourceKey", ""), item->at("resourceKey"));
        // Keep the disk use of the test small.
        control().remove(item->at("resourceKey"));
    }
}

TEST_F(YVAPIConnectorTransfersTest, PartsGoToTheResourceLocationOfTheFilesFolder)
{
    // The user's drive lies in region 2; a group folder of the sync root in region 5.
    const std::string syncRoot = (home_.home() / "Sync").string();
    YVPreferences::setUserIDNum("1001");
    fs::create_directories(fs::path(YVPreferences::userConfigPath()).parent_path());
    YVPreferences::setUrlFormatRootDirectory(syncRoot);
    // Checked before going on: if the sync root were not stored, the team file could not be
    // recognised as lying in a group folder and the failure below would be hard to read.
    ASSERT_EQ(YVPreferences::getLocationSyncRootPath(), syncRoot);
    // Region 2 is the factory's own setting and the value expected for a file outside the sync
    // root.
    YVAPIFactory::setupFactory(2);
    YVResourceConfig::saveGroupResourceMapForServerList(
        json::array({{{"groupFolderName", "Team"}, {"groupId", "@g1"}, {"resourceLocation", 5}}}));
    // The folder name on disk joins the group's name and id from the map, "Team" and "@g1", and
    // adds ".localized".
    const fs::path teamFolder = fs::path(syncRoot) / "Group Folder.localized" / "Team@g1.localized";
    fs::create_directories(teamFolder);

    struct Case
    {
        fs::path local;
        long location;
    };
    // Both files go to the same parent on the service, so only the local path can make the
    // difference between 5 and 2.
    const Case cases[] = {{teamFolder / "team.bin", 5}, {data_.path() / "own.bin", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.local);
        // Exactly the threshold, the smallest size that is sent in parts.
        writeGeneratedFile(c.local, YVAPIConnector::kParallelUploadThreshold);
        const auto seq = lastSeq();
        Reports reports;
        fileConnector()->sendFileToServerParentKey(root_, c.local, c.local.filename(), "2024-05-06T07:08:09+09:00",
                                                   reports.success(), reports.failure());
        ASSERT_TRUE(reports.answer) << (reports.error ? reports.error->description() : "");
        const auto parts = control().requestsTo(kPartPath, seq);
        ASSERT_EQ(parts.size(), 4u);
        for (const auto& part : parts)
            EXPECT_EQ(part.rl, c.location) << part.rawPath;
        control().remove(reports.answer->at("result").at("resourceKey"));
        fs::remove(c.local);
    }
}

TEST_F(YVAPIConnectorTransfersTest, AFailedPartReleasesThenDeletesAndReportsOnce)
{
    const auto local = data_.path() / "big.bin";
    writeGeneratedFile(local, YVAPIConnector::kParallelUploadThreshold);
    // Cuts the connection of one part after 1 MiB of its data, once. At the threshold a part holds
    // about 25 MiB, so the upload breaks while the part is under way and after the parallel
    // session has been opened.
    control().post("/part-upload/faults",
                   {{"action", "close"}, {"instance", 3}, {"afterBytes", 1 << 20}, {"times", 1}});
    const auto seq = lastSeq();

    Reports reports;
    fileConnector()->sendFileToServerParentKey(root_, local, "big.bin", "2024-05-06T07:08:09+09:00", reports.success(),
                                               reports.failure());

    EXPECT_EQ(reports.calls, 1);
    ASSERT_TRUE(reports.error);
    const auto requests = control().requests(seq);
    // The log is in order of arrival, so each search finds the first request to its path; the
    // sequence numbers are then compared.
    const auto release = std::find_if(requests.begin(), requests.end(), [](auto& r) { return r.path == kReleasePath; });
    const auto removal = std::find_if(requests.begin(), requests.end(), [](auto& r) { return r.path == kDeletePath; });
    ASSERT_NE(release, requests.end());
    ASSERT_NE(removal, requests.end());
    EXPECT_LT(release->seq, removal->seq) << "release first, then delete";
    EXPECT_EQ(requests.back().path, kDeletePath) << "nothing after the clean-up";
    // A missing parameter and an empty one both fail here, because value_or turns the first into
    // the second.
    EXPECT_FALSE(release->param("parallelkey").value_or("").empty());
    EXPECT_EQ(release->param("serverIp"), "127.0.0.1");
    EXPECT_EQ(removal->param("toParentKey"), root_);
    EXPECT_EQ(removal->param("resourceName"), "big.bin");
    EXPECT_EQ(removal->param("deleteType"), "normal");
    EXPECT_EQ(removal->param("notify"), "all");
    EXPECT_EQ(removal->param("forceDelete"), "true");

    EXPECT_FALSE(control().itemAtPath(root_, "big.bin")) << "no partial file on the service";
    EXPECT_TRUE(control().get("/part-upload").at("uploads").empty()) << "the parallel session is gone";
}

TEST_F(YVAPIConnectorTransfersTest, AFailedPartOverAnExistingFileReleasesAndKeepsTheServersCopy)
{
    const std::string previous = "the previous version of big.bin\n";
    // The key is kept to tell the old file from a new one of the same name at the end of the test.
    const std::string key = control().makeFile(root_, "big.bin", previous).at("resourceKey");
    const auto local = data_.path() / "big.bin";
    writeGeneratedFile(local, YVAPIConnector::kParallelUploadThreshold);
    control().post("/part-upload/faults",
                   {{"action", "close"}, {"instance", 3}, {"afterBytes", 1 << 20}, {"times", 1}});
    const auto seq = lastSeq();

    Reports reports;
    fileConnector()->sendFileToServerParentKey(root_, local, "big.bin", "2024-05-06T07:08:09+09:00", reports.success(),
                                               reports.failure());

    EXPECT_EQ(reports.calls, 1);
    ASSERT_TRUE(reports.error);
    const auto paths = pathsSince(seq);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), kReleasePath), 1);
    // The clean-up delete goes by parent and name, as the test before shows, and here that name
    // belongs to a file that was there before the upload.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), kDeletePath), 0) << "the delete would name the old version";
    const auto item = control().itemAtPath(root_, "big.bin");
    ASSERT_TRUE(item) << "the server's copy is gone";
    // The same key and the same bytes together show that the old file was neither replaced nor
    // partly overwritten.
    EXPECT_EQ(item->at("resourceKey"), key);
    EXPECT_EQ(yvtest::readFile(storedFile(key)), previous);
    EXPECT_TRUE(control().get("/part-upload").at("uploads").empty()) << "the parallel session is gone";
}

TEST_F(YVAPIConnectorTransfersTest, RefusedChecksAndInvalidKeysFailWithTheirCodes)
{
    auto connector = fileConnector();
    const auto local = data_.path() / "big.bin";
    writeGeneratedFile(local, YVAPIConnector::kParallelUploadThreshold);

    // A parallel check refused without a message names the check.
    control().addFault({.path = kParallelCheckPath, .code = 1008, .times = 1});
    Reports refused;
    // Called directly instead of through the choice by size, so the size is handed over as text.
    connector->parallelFileUploadRequest(root_, local, "big.bin", "2024-05-06T07:08:09+09:00",
                                         std::to_string(YVAPIConnector::kParallelUploadThreshold), refused.success(),
                                         refused.failure());
    ASSERT_EQ(refused.calls, 1);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->domain, "check parallel upload failed");
    EXPECT_EQ(refused.error->code, 1008);

    // Null keys: nothing is sent.
    const auto seq = lastSeq();
    std::optional<YVError> checkError;
    EXPECT_FALSE(connector->checkUploadFromServerResourceName("a.txt", "1", std::nullopt,
                                                              [&](const YVError& error) { checkError = error; }));
    ASSERT_TRUE(checkError);
    EXPECT_EQ(checkError->domain, "parentKey is null");
    EXPECT_EQ(checkError->code, 21);
    Reports upload, download;
    // The codes differ by call: the upload reports -1 for a null parent, the check above 21.
    connector->sendFileToServerParentKey(std::nullopt, local, "big.bin", "t", upload.success(), upload.failure());
    connector->downloadFileFromServerResourceKey(std::nullopt, data_.path() / "d", download.success(),
                                                 download.failure());
    ASSERT_TRUE(upload.error);
    EXPECT_EQ(upload.error->code, -1);
    ASSERT_TRUE(download.error);
    EXPECT_EQ(download.error->domain, "resourceKey is null");
    EXPECT_TRUE(control().requests(seq).empty());

    // The check's answer comes back as it is, the parameters as the server reads them.
    const auto answer = connector->checkUploadFromServerResourceName("e\xCC\x81t\xC3\xA9.txt", "12", root_, nullptr);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value("code", -1), 0);
    // The earlier mark still fits, since the calls with null keys added nothing to the log.
    const auto sent = control().requestsTo("/file/checkupload.api", seq);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].param("resourceName"), "\xC3\xA9t\xC3\xA9.txt") << "names go precomposed";
    EXPECT_EQ(sent[0].param("resourceSize"), "12");
    EXPECT_EQ(sent[0].param("writeMode"), "overwrite");
}

TEST_F(YVAPIConnectorTransfersTest, SizeTotalsAskInBatchesOfTenAndAFailedBatchSpoilsTheTotal)
{
    std::vector<std::string> files;
    std::int64_t expected = 0;
    // The sizes run from 1 to 25 bytes, so the total is 325, and leaving out or repeating a single
    // file changes it.
    for (int i = 0; i < 25; ++i) {
        const std::string content(static_cast<std::size_t>(i + 1), 'x');
        files.push_back(control().makeFile(root_, "f" + std::to_string(i), content).at("resourceKey"));
        expected += i + 1;
    }
    auto connector = std::make_unique<YVAPIConnector>(std::nullopt, std::nullopt, std::nullopt);

    auto seq = lastSeq();
    EXPECT_EQ(connector->getFilesSize(files), expected);
    auto sent = control().requestsTo("/service/file/getFileSize", seq);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].paramValues("resourceKey").size(), 10u);
    EXPECT_EQ(sent[1].paramValues("resourceKey").size(), 10u);
    // The last batch holds the remaining five keys in their original order.
    EXPECT_EQ(sent[2].paramValues("resourceKey"), std::vector<std::string>(files.begin() + 20, files.end()));
    EXPECT_EQ(sent[0].param("sameDepth"), "false");

    seq = lastSeq();
    // All 25 files lie directly in the root folder, so its size is the same 325.
    EXPECT_EQ(connector->getFolderListSize({root_}), expected);
    EXPECT_EQ(control().requestsTo("/service/file/getFolderSize", seq).size(), 1u);

    // The first of three batches fails: every batch is still asked for, the total is -2.
    control().addFault({.path = "/service/file/getFileSize", .code = 1001, .message = "no", .times = 1});
    seq = lastSeq();
    // The two batches that succeed add up to 270 bytes; that partial sum must not be returned as
    // if it were the total.
    EXPECT_EQ(connector->getFilesSize(files), YVAPIConnector::kSizeFailed);
    EXPECT_EQ(control().requestsTo("/service/file/getFileSize", seq).size(), 3u);

    seq = lastSeq();
    // An empty list gives 0 without a request: the two requests counted below are those for the
    // twenty files of the next call.
    EXPECT_EQ(connector->getFilesSize({}), 0);
    // Twenty keys fill exactly two batches, with no empty third one. The expected sum is 325 - 115
    // = 210.
    EXPECT_EQ(connector->getFilesSize(std::vector<std::string>(files.begin(), files.begin() + 20)),
              expected - (21 + 22 + 23 + 24 + 25));
    EXPECT_EQ(control().requestsTo("/service/file/getFileSize", seq).size(), 2u);

    // Keys reach the server as they are, whatever they hold.
    seq = lastSeq();
    // Sent unescaped, "&" and "=" would split the key and "+" could turn into a space. The size
    // returned does not matter here, only the parameter as received.
    connector->getFilesSize({"a+b&c=d e"});
    sent = control().requestsTo("/service/file/getFileSize", seq);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].paramValues("resourceKey"), std::vector<std::string>{"a+b&c=d e"});
}
