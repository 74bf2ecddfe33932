// Uploads and downloads of the executor against the local drive service: the bytes on both sides, the
// download's temporary folder inside the sync root, the free-space rule with its alert, the malware mark,
// and a local file that is edited or appears while its download runs.
#include "tests/engine/dispatch/ServerOpsFixture.h"

#include "app/foundation/YVDevice.h"

#include <thread>

using namespace serveropstest;

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kFreeMargin = 104'857'600;

class ServerOpsTransfers : public ServerOpsTest
{
protected:
    fs::path downloadFolder() const { return fs::path(rootPath) / ".yvdownloads"; }
};

TEST_F(ServerOpsTransfers, UploadAndDownloadMoveTheBytes)
{
    // Upload: the local file reaches the service under its parent, and the node takes the server's key.
    auto local = addFile(myDrive, "up.txt");
    yvtest::writeFile(this->local("/My Drive.localized/up.txt"), "local bytes");
    local->setFileInfo("up.txt", 11, std::nullopt, static_cast<std::int64_t>(YVExistPosition::Local));
    EXPECT_EQ(action.uploadFileSession(local), 0);
    const auto uploaded = serverKeyAt("/up.txt");
    ASSERT_TRUE(uploaded);
    EXPECT_EQ(local->resourceKey(), *uploaded);
    EXPECT_EQ(control().item(*uploaded)->at("size"), 11);

    // Without a parent key nothing is sent: 21.
    auto orphanFolder = addFolder(myDrive, "Unsent");
    auto orphan = addFile(orphanFolder, "o.txt");
    yvtest::writeFile(this->local("/My Drive.localized/Unsent/o.txt"), "x");
    control().clearRequests();
    EXPECT_EQ(action.uploadFileSession(orphan), 21);
    EXPECT_TRUE(control().requestsTo("/file/upload.api").empty());

    // Download: the server's file is installed through the sync root's own download folder.
    auto remote = serverFile(myDrive, "down.txt", "server bytes");
    EXPECT_EQ(action.downloadFileSession(remote), 0);
    EXPECT_EQ(yvtest::readFile(this->local("/My Drive.localized/down.txt")), "server bytes");
    EXPECT_TRUE(fs::is_directory(downloadFolder()));
    EXPECT_TRUE(fs::is_empty(downloadFolder()));
}

TEST_F(ServerOpsTransfers, DownloadNeedsTheFileSizeAndTheMarginFree)
{
    struct Case
    {
        const char* name;
        std::int64_t freeBeyondNeed;
        std::int64_t result;
        std::size_t alerts;
    };
    const Case cases[] = {
        {"exactly size + 100 MiB free", 0, 0, 0},
        {"one byte less", -1, 36, 1},
    };
    const std::string content(4096, 'z');
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "space" + std::to_string(index++) + ".bin";
        auto file = serverFile(myDrive, name, content);
        std::vector<std::string> askedPaths;
        YVCommonDef::setFreeSpaceSource([&](const std::string& path) {
            askedPaths.push_back(path);
            return static_cast<std::int64_t>(content.size()) + kFreeMargin + c.freeBeyondNeed;
        });
        const auto alertsBefore = alerts.shown().size();
        control().clearRequests();

        EXPECT_EQ(action.downloadFileSession(file), c.result);

        EXPECT_EQ(askedPaths, std::vector<std::string>{rootPath}) << "the sync root's file system is asked";
        const auto path = local("/My Drive.localized/" + name);
        if (c.result == 0) {
            EXPECT_EQ(yvtest::readFile(path), content);
        } else {
            EXPECT_FALSE(fs::exists(path)) << "nothing is written";
            EXPECT_TRUE(control().requestsTo(kServerOpsDownloadPath).empty());
        }
        // The alert is posted to the main queue: wait for it, then make sure no second one follows.
        ASSERT_TRUE(yvtest::waitFor([&] { return alerts.shown().size() >= alertsBefore + c.alerts; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto shown = alerts.shown();
        ASSERT_EQ(shown.size(), alertsBefore + c.alerts);
        if (c.alerts) {
            EXPECT_EQ(shown.back(), " | alt_filedl_notenoughspace | OK");
        }
    }
}

TEST_F(ServerOpsTransfers, AMalwareMarkRefusesTheDownloadWithoutARequest)
{
    const auto record = control().makeFile(myDrive->resourceKey(), "bad.exe", "payload");
    control().post("/store/item", {{"resourceKey", record.at("resourceKey")}, {"virus", "detected"}});
    EXPECT_EQ(control().item(record.at("resourceKey"))->at("virus"), "detected");
    auto file = addFile(myDrive, "bad.exe");
    file->setResourceKey(record.at("resourceKey").get<std::string>());
    file->setVirusType(YVMergeFile::getVirusTypeByStringValue("detected"));
    control().clearRequests();
    EXPECT_EQ(action.downloadFileSession(file), 31);
    EXPECT_TRUE(control().requestsTo(kServerOpsDownloadPath).empty());
    EXPECT_FALSE(fs::exists(local("/My Drive.localized/bad.exe")));
}

TEST_F(ServerOpsTransfers, ALocalFileEditedOrMadeDuringItsDownloadIsKept)
{
    struct Case
    {
        const char* name;
        std::optional<std::string> before;
    };
    const Case cases[] = {{"edited meanwhile", std::string("old local")}, {"appeared meanwhile", std::nullopt}};
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "race" + std::to_string(index++) + ".txt";
        const auto path = local("/My Drive.localized/" + name);
        auto file = serverFile(myDrive, name, "server version");
        if (c.before)
            yvtest::writeFile(path, *c.before);
        control().clearRequests();
        control().addFault({.path = kServerOpsDownloadPath, .delayMs = 1500, .times = 1});

        std::int64_t result = -1;
        std::thread task([&] { result = action.downloadFileSession(file); });
        ASSERT_TRUE(yvtest::waitFor([&] { return !control().requestsTo(kServerOpsDownloadPath).empty(); }));
        yvtest::writeFile(path, "the user's edit");
        task.join();

        EXPECT_EQ(result, 4);
        EXPECT_EQ(yvtest::readFile(path), "the user's edit");
        EXPECT_TRUE(fs::is_empty(downloadFolder())) << "the unused download is removed";

        // Left alone, the next download replaces the file.
        EXPECT_EQ(action.downloadFileSession(file), 0);
        EXPECT_EQ(yvtest::readFile(path), "server version");
    }
}

} // namespace
