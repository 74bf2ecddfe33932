// File operations of the server facade against the local drive service: folder making with its
// fail-code rules, copy, move, locks and delete, on the hosts they belong to.
#include "tests/serverapi/facade/ServerFacadeFixture.h"

using namespace facadetest;

namespace {

// Adds nothing to the shared fixture but a suite name; each test still starts with its own service
// and home.
class ServerFacadeFileOps : public ServerFacadeTest
{
};

// Repeats the whole text, not single bytes: the two bytes of one accented letter taken 253 times
// give 506 bytes but 253 characters. Zero or fewer times gives an empty string.
std::string repeated(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

TEST_F(ServerFacadeFileOps, MakeFolderFailCodes)
{
    const auto root = rootKey();
    // Made through the service's control, so that the "existing name" case has a folder to collide
    // with.
    control().makeFolder(root, "exists");
    struct Case
    {
        const char* name;
        std::string folderName;
        std::optional<std::string> parent;
        bool isRoot;
        std::optional<yvtest::DriveFault> fault;
        std::int64_t failCode;
        // Tells a rejection made before anything is sent from one that needs the server's answer.
        bool requested;
    };
    // The name limit counts characters, not bytes: 506 bytes in 253 characters pass, while 254
    // characters give 22 without a request. Code 21 comes up both ways, locally for a missing or
    // empty parent key and after a request for an unknown one. Code 3 stands for a name that
    // exists as well as for the server's 1229.
    const Case cases[] = {
        {"253 characters", repeated("a", 253), root, false, {}, 0, true},
        {"253 two-byte characters", repeated("\xC3\xA9", 253), root, false, {}, 0, true},
        {"254 characters", repeated("a", 254), root, false, {}, 22, false},
        {"a root folder", "root-like", root, true, {}, 41, false},
        {"no parent key", "valid", std::nullopt, false, {}, 21, false},
        {"empty parent key", "valid", std::string(), false, {}, 21, false},
        {"existing name", "exists", root, false, {}, 3, true},
        {"server says 1229", "fresh", root, false,
         yvtest::DriveFault{.path = kMakeFolderPath, .code = 1229, .times = 1}, 3, true},
        {"unknown parent", "valid", std::string("no-such-key"), false, {}, 21, true},
    };
    for (const auto& c : cases) {
        // Requests of earlier cases would otherwise be counted for this one.
        control().clearRequests();
        if (c.fault)
            control().addFault(*c.fault);
        // A new node for each case starts with an empty key, so a key found afterwards was set by
        // this call.
        auto node = std::make_shared<TestFolderNode>(c.folderName, "My Drive.localized/" + c.folderName);
        node->setRoot(c.isRoot);
        EXPECT_EQ(YVServerDataModel::createDirectoryAtPath(node, c.parent, nullptr), c.failCode) << c.name;
        const auto requests = control().requestsTo(kMakeFolderPath);
        EXPECT_EQ(requests.size(), c.requested ? 1u : 0u) << c.name;
        if (c.failCode == 0) {
            // The call writes the new key into the node; looking the item up by that key shows
            // that it names the folder the server really made.
            const auto made = control().item(node->resourceKey());
            ASSERT_TRUE(made) << c.name;
            EXPECT_EQ(made->at("resourceName"), c.folderName) << c.name;
            EXPECT_EQ(made->at("resourceNo"), node->resourceNo()) << c.name;
            EXPECT_EQ(requests[0].host, kFileHost) << c.name;
        } else {
            // A failed call must leave the node without a key, or it would pass for a folder known
            // to the server.
            EXPECT_EQ(node->resourceKey(), "") << c.name;
        }
    }
}

TEST_F(ServerFacadeFileOps, CopyMoveLockAndDeleteChangeTheServerTree)
{
    const auto root = rootKey();
    const std::string folder = control().makeFolder(root, "Docs").at("resourceKey");
    const std::string file = control().makeFile(root, "a.txt", "alpha").at("resourceKey");

    // Read right after the call, so the callback has to run before copyServerItem returns.
    std::optional<std::string> copyKey;
    EXPECT_EQ(YVServerDataModel::copyServerItem(file, folder, "copy.txt", "My Drive.localized/Docs/copy.txt", false,
                                                [&](const std::optional<std::string>& key) { copyKey = key; }),
              0);
    ASSERT_TRUE(copyKey);
    EXPECT_EQ(control().itemAtPath(root, "/Docs/copy.txt")->at("resourceKey"), *copyKey);
    // Without a target nothing is asked and nothing called back.
    bool called = false;
    EXPECT_EQ(YVServerDataModel::copyServerItem(file, std::string(), "x", "x", false,
                                                [&](const std::optional<std::string>&) { called = true; }),
              1);
    EXPECT_FALSE(called);

    const auto moved =
        YVServerDataModel::moveItemAtPath(file, folder, "b.txt", "My Drive.localized/Docs/b.txt", false, nullptr);
    EXPECT_EQ(moved.resultCode(), 0);
    EXPECT_TRUE(moved.result().is_object());
    // Moving and renaming keep the resource key, which is why the lock calls below go on using the
    // same one.
    EXPECT_EQ(control().itemAtPath(root, "/Docs/b.txt")->at("resourceKey"), file);
    // A missing source key gives result code 1, like the missing target of the copy above.
    EXPECT_EQ(YVServerDataModel::moveItemAtPath(std::nullopt, folder, "c", "c", false, nullptr).resultCode(), 1);

    EXPECT_EQ(YVServerDataModel::lockServerFile(file, "My Drive.localized/Docs/b.txt"), 0);
    auto info = YVServerDataModel::getFileLockInfo(file, "My Drive.localized/Docs/b.txt");
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->isLocked);
    EXPECT_EQ(info->resourceName, "b.txt");
    EXPECT_EQ(YVServerDataModel::unlockServerFile(file, "My Drive.localized/Docs/b.txt"), 0);
    // Asked again from the server, because the first answer is a snapshot that unlocking does not
    // change.
    info = YVServerDataModel::getFileLockInfo(file, "My Drive.localized/Docs/b.txt");
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->isLocked);
    // Locks go to the drive host, while folder making and deletion go to the file host.
    EXPECT_EQ(control().requestsTo("/service/file/lock").at(0).host, kDriveHost);
    // An answer with another code is no lock.
    EXPECT_EQ(YVServerDataModel::lockServerFile(std::string("no-such-key"), "x"), 1);
    EXPECT_EQ(YVServerDataModel::lockServerFile(std::nullopt, "x"), 1);
    EXPECT_FALSE(YVServerDataModel::getFileLockInfo(std::nullopt, "x"));

    auto node = std::make_shared<TestFolderNode>("Docs", "My Drive.localized/Docs");
    control().clearRequests();
    // The node has no resource key yet, so the call fails with 1 and sends nothing. Once the key
    // is set, the same call succeeds.
    EXPECT_EQ(YVServerDataModel::removeFileAtPath(node, "normal", "all", nullptr), 1);
    EXPECT_TRUE(control().requestsTo("/file/delete.api").empty());
    node->setResourceKey(folder);
    EXPECT_EQ(YVServerDataModel::removeFileAtPath(node, "normal", "all", nullptr), 0);
    EXPECT_FALSE(control().item(folder));
    const auto deletes = control().requestsTo("/file/delete.api");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].host, kFileHost);
    // The request carries forceDelete as true for the same "normal" and "all" arguments.
    EXPECT_EQ(deletes[0].param("forceDelete"), "true");
}

} // namespace
