// The executor's task helpers on a real tree, sync root and database: moving a node in the tree, applying
// a server answer, rows and badges of a subtree, clean-up after a refused rename or a malware file, the
// open-with attributes of a subtree and the follow-up upload job.
#include "tests/engine/dispatch/ServerOpsFixture.h"

#include "app/localfolder/YVOpenWithAttribute.h"
#include "platform/files/ExtendedAttributes.h"

using namespace serveropstest;

namespace {

namespace fs = std::filesystem;
using Badge = treetest::RecordingServices::Badge;

class ServerOpsHelpers : public ServerOpsTest
{
protected:
    std::optional<YVFileInformationDB> rowOf(const std::shared_ptr<YVMergeBase>& node)
    {
        return database->queryItemRelativePathFromFileInformationDB(node->getRelativePath());
    }
    static void setState(YVMergeBase& node, YVSyncState state)
    {
        node.setFileSyncState(static_cast<std::int32_t>(state));
    }
};

TEST_F(ServerOpsHelpers, MoveNodeTakesTheDestinationsPlace)
{
    auto from = addFolder(myDrive, "From");
    auto to = addFolder(myDrive, "To");
    auto file = addFile(from, "a.txt");

    // Without destination nothing changes.
    EXPECT_EQ(action.moveNode(file), file);
    EXPECT_EQ(file->parent(), from);
    EXPECT_EQ(from->getFileByNameHash("a.txt"), file);

    // A same-name file in the destination hands its lock to the moved file and leaves the tree; the
    // destination's queued mark is cleared and its keep-local state passes on.
    auto standing = addFile(to, "a.txt");
    standing->setIsLocked(true);
    to->setIsAddIntoQueue(true);
    to->setStoreState(static_cast<std::int64_t>(YVStoreState::Local));
    file->setDestParent(to);
    EXPECT_EQ(action.moveNode(file), file);
    EXPECT_EQ(file->parent(), to);
    EXPECT_EQ(to->getFileByNameHash("a.txt"), file);
    EXPECT_FALSE(from->getFileByNameHash("a.txt"));
    EXPECT_TRUE(file->isLocked());
    EXPECT_FALSE(file->destParent());
    EXPECT_FALSE(to->isAddIntoQueue());
    EXPECT_EQ(file->storeState(), static_cast<std::int64_t>(YVStoreState::Local));

    // A folder moved and renamed at once: its old entry (the earlier name) goes, a same-name folder in
    // the destination is replaced.
    auto box = addFolder(from, "Box");
    auto oldBox = addFolder(to, "Crate");
    box->setOrgName(std::string("Box"));
    box->setName("Crate");
    box->setDestParent(to);
    action.moveNode(box);
    EXPECT_EQ(to->getSubFolderByNameHash("Crate"), box);
    EXPECT_FALSE(from->getSubFolderByNameHash("Box"));
    EXPECT_FALSE(from->getSubFolderByNameHash("Crate"));
    EXPECT_NE(to->getSubFolderByNameHash("Crate"), oldBox);
}

TEST_F(ServerOpsHelpers, ChangeNodeTakesOnlyUsableKeysAndNumbers)
{
    struct Case
    {
        const char* name;
        nlohmann::json answer;
        std::string key;
        std::int64_t number;
    };
    const Case cases[] = {
        {"key and numeric text", {{"result", {{"resourceKey", "k2"}, {"resourceNo", "77"}}}}, "k2", 77},
        {"empty key, number", {{"result", {{"resourceKey", ""}, {"resourceNo", 5}}}}, "k1", 5},
        {"key of another type, bad number", {{"result", {{"resourceKey", 9}, {"resourceNo", "x9"}}}}, "k1", 1},
        {"result not a dictionary", {{"result", "text"}}, "k1", 1},
        {"no answer", nullptr, "k1", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = treetest::node("n.txt");
        node->setResourceKey("k1");
        node->setResourceNo(1);
        YVServerResult answer;
        answer.setResult(c.answer);
        action.changeNode(node, answer);
        EXPECT_EQ(node->resourceKey(), c.key);
        EXPECT_EQ(node->resourceNo(), c.number);
    }
}

TEST_F(ServerOpsHelpers, SubtreeRowsAndBadges)
{
    auto top = addFolder(myDrive, "Top");
    auto done = addFile(top, "done.txt");
    auto failed = addFile(top, "failed.txt");
    auto waiting = addFile(top, "waiting.txt");
    auto sub = addFolder(top, "Sub");
    auto deep = addFile(sub, "deep.txt");
    done->setIsLocked(true);
    setState(*done, YVSyncState::Success);
    setState(*failed, YVSyncState::Fail);
    setState(*waiting, YVSyncState::Schedule);
    setState(*sub, YVSyncState::Success);
    setState(*deep, YVSyncState::Success);
    const auto path = [this](const std::string& relative) { return local("/My Drive.localized/Top" + relative); };
    const auto sorted = [](std::vector<Badge> list) {
        std::sort(list.begin(), list.end(), [](const Badge& a, const Badge& b) { return a.path < b.path; });
        return list;
    };

    action.saveAllChildrenToDB(top);
    EXPECT_EQ(sorted(badges()), sorted({{path("/done.txt"), done->getFinderIconState(), true, false},
                                        {path("/failed.txt"), 16, false, false},
                                        {path("/waiting.txt"), waiting->getFinderIconState(), false, false},
                                        {path("/Sub"), sub->getFinderIconState(), false, false},
                                        {path("/Sub/deep.txt"), deep->getFinderIconState(), false, false}}));
    for (const auto& node : std::vector<std::shared_ptr<YVMergeBase>>{done, waiting, sub, deep})
        EXPECT_TRUE(rowOf(node)) << node->name();
    EXPECT_FALSE(rowOf(failed)) << "a failed child keeps no row";

    clearBadges();
    action.refreshFinderSubFolderIcon(top);
    EXPECT_EQ(sorted(badges()), sorted({{path("/done.txt"), done->getFinderIconState(), true, false},
                                        {path("/failed.txt"), 16, false, false},
                                        {path("/waiting.txt"), 64, false, false},
                                        {path("/Sub"), sub->getFinderIconState(), false, false},
                                        {path("/Sub/deep.txt"), deep->getFinderIconState(), false, false}}));
}

TEST_F(ServerOpsHelpers, CleanUpAfterARefusedRenameOrAMalwareFile)
{
    struct Case
    {
        const char* name;
        YVSyncJob job;
        bool virus;
        bool cleared;
    };
    const Case cases[] = {
        {"refused local rename", YVSyncJob::RenameLocal, false, true},
        {"refused server rename", YVSyncJob::RenameServer, false, true},
        {"another job", YVSyncJob::Upload, false, false},
        {"malware file", YVSyncJob::Download, true, true},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = addFile(myDrive, "clean" + std::to_string(index++) + ".txt");
        file->setResourceKey("key-" + file->name());
        file->setFileInfo(file->name(), 9, std::nullopt, static_cast<std::int64_t>(YVExistPosition::Server));
        file->setFileInfo(file->name(), 9, std::nullopt, static_cast<std::int64_t>(YVExistPosition::DB));
        file->setSyncJob(static_cast<std::int64_t>(c.job));
        ASSERT_TRUE(YVSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(file));

        if (c.virus)
            action.deleteVirusFileFromDB(file);
        else
            action.duringErrorUpdateDataBase(file);

        EXPECT_EQ(rowOf(file).has_value(), !c.cleared);
        EXPECT_EQ(file->getSize(YVExistPosition::Server), c.cleared ? 0 : 9);
        EXPECT_EQ(file->getSize(YVExistPosition::DB), c.cleared ? 0 : 9);
        // The malware clean-up keeps the existence bits; the rename clean-up drops them.
        const bool bitsKept = !c.cleared || c.virus;
        EXPECT_EQ(file->isExist(YVExistPosition::Server), bitsKept);
        EXPECT_EQ(file->isExist(YVExistPosition::DB), bitsKept);
    }
}

TEST_F(ServerOpsHelpers, UnmonitorRemovesTheOpenWithAttributeOfAFileOrAWholeFolder)
{
    auto folder = addFolder(myDrive, "Open");
    addFolder(folder, "Inner");
    auto lone = addFile(myDrive, "lone.txt");
    const std::vector<std::string> inFolder = {local("/My Drive.localized/Open/a.txt"),
                                               local("/My Drive.localized/Open/Inner/b.txt")};
    const std::string loneFile = local("/My Drive.localized/lone.txt");
    const std::string other = local("/My Drive.localized/other.txt");
    for (const auto& path : {inFolder[0], inFolder[1], loneFile, other}) {
        yvtest::writeFile(path, "x");
        ASSERT_TRUE(platform::xattr::set(path, YVOpenWithAttribute::kAttributeName, "helper").ok());
    }
    const auto hasAttribute = [](const std::string& path) {
        std::size_t length = 0;
        return platform::xattr::size(path, YVOpenWithAttribute::kAttributeName, length).ok();
    };

    action.sendUnmonitorToAgent(folder);
    for (const auto& path : inFolder)
        EXPECT_FALSE(hasAttribute(path)) << path;
    EXPECT_TRUE(hasAttribute(loneFile));

    action.sendUnmonitorToAgent(lone);
    EXPECT_FALSE(hasAttribute(loneFile));
    EXPECT_TRUE(hasAttribute(other)) << "nothing outside the node";
}

TEST_F(ServerOpsHelpers, FollowUpJobsReachTheEngineAfterTheTask)
{
    selectRow(YVSyncTarget::Personal, "/My Drive.localized/Docs");
    auto docs = addFolder(myDrive, "Docs");
    startControllerEngine();
    auto moved = addFile(myDrive, "up.txt");
    moved->setDestParent(docs);
    action.addjobForLocalUpload(moved);
    action.addjobForLocalUpload(addFile(myDrive, "nowhere.txt"));
    ASSERT_TRUE(yvtest::waitFor([&] { return !controllerJobs().empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(controllerJobs(), std::vector<std::string>{"1 " + local("/My Drive.localized/Docs/up.txt")});
}

} // namespace
