// Renames, moves, copies, deletes and folder creation of the executor against the local drive service:
// what is sent (the service's request log), how often, and what the node, its row and its badge end with.
#include "tests/engine/dispatch/ServerOpsFixture.h"

#include "app/foundation/YVUnicodeText.h"

using namespace serveropstest;

namespace {

namespace fs = std::filesystem;

constexpr const char* kOpsMakeFolderPath = "/file/mkdir.api";
constexpr const char* kOpsDeletePath = "/file/delete.api";

class ServerOpsRequests : public ServerOpsTest
{
protected:
    std::optional<YVFileInformationDB> rowOf(const std::shared_ptr<YVMergeBase>& node)
    {
        return database->queryItemRelativePathFromFileInformationDB(node->getRelativePath());
    }
    static bool hasState(const YVMergeBase& node, YVSyncJob job, YVSyncState state)
    {
        return node.syncJob() == static_cast<std::int64_t>(job) &&
               node.fileSyncState() == static_cast<std::int64_t>(state);
    }
};

TEST_F(ServerOpsRequests, RenamesRepeatOnlyAnUnknownFailureAndSendACaseOnlyChange)
{
    struct Case
    {
        const char* name;
        std::string oldName;
        std::string newName;
        int faults;
        std::size_t calls;
        std::int64_t result;
    };
    const Case cases[] = {
        {"answered 1, 1, 0", "a.txt", "b.txt", 2, 3, 0},
        {"answered 1 three times", "c.txt", "d.txt", 3, 3, 1},
        {"only the letter case", "Report.txt", "report.txt", 0, 1, 0},
        {"the same name", "Same.txt", "Same.txt", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = serverFile(myDrive, c.oldName, "content");
        file->setOrgName(YVUnicodeText::decomposed(c.oldName));
        file->setName(c.newName);
        control().clearFaults();
        control().clearRequests();
        if (c.faults)
            control().addFault({.path = kServerOpsMovePath, .code = 1, .times = c.faults});

        EXPECT_EQ(action.renameItemSession(file, true).resultCode(), c.result);

        const auto calls = control().requestsTo(kServerOpsMovePath);
        ASSERT_EQ(calls.size(), c.calls);
        if (c.calls) {
            EXPECT_EQ(calls.back().param("resourceName"), c.newName);
            EXPECT_EQ(calls.back().param("overwrite"), "true");
        }
        // The server keeps the name it has unless a rename went through.
        const bool renamed = c.result == 0 && c.calls > 0;
        EXPECT_EQ(serverKeyAt("/" + (renamed ? c.newName : c.oldName)), file->resourceKey());
    }
}

TEST_F(ServerOpsRequests, MovesGoUnderTheOldNameAndMergeOntoASameNameServerFolder)
{
    auto destination = serverFolder(myDrive, "Dest");
    serverFolder(destination, "Box");
    auto box = serverFolder(myDrive, "Box");
    auto lone = serverFolder(myDrive, "Lone");
    auto file = serverFile(myDrive, "m1.txt", "moved");
    file->setOrgName(std::string("m1.txt"));
    file->setName("m2.txt");
    struct Case
    {
        const char* name;
        std::shared_ptr<YVMergeBase> node;
        bool callerOverwrite;
        std::string sentName;
        std::string sentOverwrite;
    };
    const Case cases[] = {
        {"folder onto a same-name server folder", box, false, "Box", "true"},
        {"folder without one", lone, false, "Lone", "false"},
        {"file that is also renamed", file, true, "m1.txt", "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.node->setDestParent(destination);
        control().clearRequests();
        action.moveItemSeesion(c.node, c.callerOverwrite);
        const auto calls = control().requestsTo(kServerOpsMovePath);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].param("resourceKey"), c.node->resourceKey());
        EXPECT_EQ(calls[0].param("toParentKey"), destination->resourceKey());
        EXPECT_EQ(calls[0].param("resourceName"), c.sentName);
        EXPECT_EQ(calls[0].param("overwrite"), c.sentOverwrite);
    }
    EXPECT_EQ(serverKeyAt("/Dest/m1.txt"), file->resourceKey());
}

TEST_F(ServerOpsRequests, CopiesFinishTheNodeAndQueueTheirFollowUps)
{
    selectRow(YVSyncTarget::Personal, "/My Drive.localized/Keep");
    auto keep = serverFolder(myDrive, "Keep");
    keep->setStoreState(static_cast<std::int64_t>(YVStoreState::Local));
    startControllerEngine();

    // A file copied into a folder kept on the disk: the copy's key, sizes, row and badge, then a keep-local
    // request for it. The source's queued mark, set while the copy ran, is cleared.
    auto source = serverFile(myDrive, "src.txt", "source");
    auto copy = addFile(keep, "src.txt");
    yvtest::writeFile(local("/My Drive.localized/Keep/src.txt"), "source");
    copy->setFileInfo("src.txt", 6, std::nullopt, static_cast<std::int64_t>(YVExistPosition::Local));
    copy->setStoreState(static_cast<std::int64_t>(YVStoreState::Cache));
    copy->setOrgNode(source);
    source->setIsAddIntoQueue(true);
    EXPECT_EQ(action.copyItemSession(copy), 0);
    ASSERT_TRUE(serverKeyAt("/Keep/src.txt"));
    EXPECT_EQ(copy->resourceKey(), *serverKeyAt("/Keep/src.txt"));
    EXPECT_NE(copy->resourceKey(), source->resourceKey());
    EXPECT_FALSE(copy->orgNode());
    EXPECT_FALSE(source->isAddIntoQueue());
    EXPECT_TRUE(hasState(*copy, YVSyncJob::NoJob, YVSyncState::Success));
    EXPECT_EQ(copy->getSize(YVExistPosition::Server), 6);
    EXPECT_EQ(copy->getSize(YVExistPosition::DB), 6);
    EXPECT_TRUE(database->getFileInformationDBWithResourcekey(copy->resourceKey()));
    EXPECT_EQ(control().requestsTo("/file/copy.api").at(0).param("overWrite"), "1");

    // A copied folder is kept on the disk like its parent and is always downloaded.
    auto album = serverFolder(myDrive, "Album");
    auto albumCopy = addFolder(keep, "Album");
    albumCopy->setOrgNode(album);
    albumCopy->setSyncType(YVSyncTarget::Personal);
    EXPECT_EQ(action.copyItemSession(albumCopy), 0);
    EXPECT_TRUE(albumCopy->isExist(YVExistPosition::Server));
    EXPECT_TRUE(albumCopy->isExist(YVExistPosition::DB));
    EXPECT_EQ(albumCopy->storeState(), static_cast<std::int64_t>(YVStoreState::Local));
    EXPECT_EQ(control().requestsTo("/file/copy.api").at(1).param("overWrite"), "0");

    const std::vector<std::string> expectedJobs = {"106 " + local("/My Drive.localized/Keep/src.txt"),
                                                   "5 /My Drive.localized/Keep/Album"};
    EXPECT_TRUE(yvtest::waitFor([&] { return controllerJobs().size() >= 2; }));
    EXPECT_EQ(controllerJobs(), expectedJobs);
    const auto sent = badges();
    EXPECT_NE(std::find(sent.begin(), sent.end(),
                        treetest::RecordingServices::Badge{local("/My Drive.localized/Keep/src.txt"),
                                                           copy->getFinderIconState(), false, false}),
              sent.end());
}

TEST_F(ServerOpsRequests, AFailedCopyDropsItsRowAndFailsOrIsIgnoredInARootFolder)
{
    auto docs = serverFolder(myDrive, "Docs");
    auto groupRoot = rootFolder(enginetest::kGroup);
    struct Case
    {
        const char* name;
        std::shared_ptr<YVMergeFolder> parent;
        YVSyncState state;
        bool serverBits;
    };
    const Case cases[] = {
        {"in a folder", docs, YVSyncState::Fail, false},
        {"in a root folder of the sync root", groupRoot, YVSyncState::Ignore, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = addFile(myDrive, std::string("gone-") + c.name);
        source->setResourceKey("no-such-key");
        source->setIsAddIntoQueue(true);
        auto copy = addFile(c.parent, "copy.txt");
        copy->setOrgNode(source);
        copy->setExistPos(YVExistPosition::Server, true);
        copy->setExistPos(YVExistPosition::DB, true);
        ASSERT_TRUE(YVSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(copy));
        ASSERT_TRUE(rowOf(copy));
        clearBadges();

        EXPECT_NE(action.copyItemSession(copy), 0);

        EXPECT_TRUE(hasState(*copy, YVSyncJob::NoJob, c.state));
        EXPECT_EQ(copy->isExist(YVExistPosition::Server), c.serverBits);
        EXPECT_FALSE(rowOf(copy));
        EXPECT_FALSE(source->isAddIntoQueue());
        if (c.state == YVSyncState::Ignore) {
            EXPECT_EQ(badges(), (std::vector<treetest::RecordingServices::Badge>{
                                    {copy->getFullPath(YVExistPosition::Local).value_or(""), 0, false, false}}));
        }
    }
}

TEST_F(ServerOpsRequests, DeletesAndFolderCreation)
{
    // A file without key: nothing is sent, it is no longer on the server, 1.
    auto keyless = addFile(myDrive, "keyless.txt");
    keyless->setExistPos(YVExistPosition::Server, true);
    control().clearRequests();
    EXPECT_EQ(action.removeServerFileSession(keyless), 1);
    EXPECT_FALSE(keyless->isExist(YVExistPosition::Server));
    EXPECT_TRUE(control().requestsTo(kOpsDeletePath).empty());

    auto file = serverFile(myDrive, "del.txt", "x");
    EXPECT_EQ(action.removeServerFileSession(file), 0);
    EXPECT_FALSE(control().item(file->resourceKey()));

    // A deleted folder leaves the server with everything below it; the states say done.
    auto folder = serverFolder(myDrive, "Old");
    auto inner = serverFolder(folder, "Inner");
    auto deep = serverFile(inner, "deep.txt", "d");
    for (const auto& node : std::vector<std::shared_ptr<YVMergeBase>>{folder, inner, deep}) {
        node->setSyncJob(static_cast<std::int64_t>(YVSyncJob::DeleteServer));
        node->setFileSyncState(static_cast<std::int32_t>(YVSyncState::Schedule));
    }
    EXPECT_EQ(action.removeFolderAndSubItemSession(addFolder(myDrive, "NoKey")), 1);
    EXPECT_EQ(action.removeFolderAndSubItemSession(folder), 0);
    EXPECT_FALSE(control().item(folder->resourceKey()));
    for (const auto& node : std::vector<std::shared_ptr<YVMergeBase>>{folder, inner, deep}) {
        SCOPED_TRACE(node->name());
        EXPECT_TRUE(hasState(*node, YVSyncJob::NoJob, YVSyncState::Success));
        EXPECT_FALSE(node->isExist(YVExistPosition::Server));
    }

    // Folder creation answered 1, 1, 0: three calls, and the folder has its key.
    auto made = addFolder(myDrive, "Made");
    control().clearRequests();
    control().addFault({.path = kOpsMakeFolderPath, .code = 1, .times = 2});
    EXPECT_EQ(action.createFolderSession(made), 0);
    EXPECT_EQ(control().requestsTo(kOpsMakeFolderPath).size(), 3u);
    EXPECT_EQ(serverKeyAt("/Made"), made->resourceKey());
}

} // namespace
