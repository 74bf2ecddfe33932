// The folder task against the local drive service over a real sync root: a refused folder fails its
// subtree, server answers of renames are recorded, taken targets on disk leave both folders, and a share
// root taken away keeps the user's work.
#include "tests/engine/dispatch/FileTaskFixture.h"

#include "app/foundation/YVCommonDef.h"
#include "app/foundation/YVPreferences.h"
#include "app/localfolder/YVCleanSparseFileHelper.h"
#include "app/serverapi/YVAPIFactory.h"

namespace filetasktest {
namespace {

const std::string kShares = std::string("/") + localjobtest::kShared;

class FolderTask : public FileTask
{
protected:
    void SetUp() override
    {
        FileTask::SetUp();
        YVAPIFactory::setupFactory(0);
    }

    std::shared_ptr<YVMergeFolder> folderAt(const std::string& relative)
    {
        return std::dynamic_pointer_cast<YVMergeFolder>(nodeAt(relative, true));
    }
    void runFolderTask(const std::shared_ptr<YVMergeBase>& node)
    {
        YVDispatchSyncAction action;
        action.syncFolderTask(std::dynamic_pointer_cast<YVMergeFolder>(node));
        mainQueue_.runPending();
    }
    // A share root of the user on the service, its folder on disk and selected; answers its relative path.
    std::string shareRoot(const std::string& name, const std::string& shareId)
    {
        const std::string path = kShares + "/" + name + "@" + shareId + ".localized";
        keys_[path] = control().addRoot("shared", name, {{"shareId", shareId}}).at("item").at("resourceKey");
        fs::create_directories(full(path));
        select(YVSyncTarget::Share, path);
        return path;
    }
    // Files and folders below the path as "relative[/]" lines, "relative size" for files.
    static std::vector<std::string> diskLines(const fs::path& top)
    {
        std::vector<std::string> lines;
        for (const auto& entry : fs::recursive_directory_iterator(top)) {
            const std::string path = "/" + entry.path().lexically_relative(top).string();
            lines.push_back(entry.is_directory() ? path + "/" : path + " " + std::to_string(entry.file_size()));
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    // The server's items below the folder as relative paths.
    std::vector<std::string> serverLines(const std::string& key)
    {
        std::vector<std::string> lines;
        for (const auto& item : control().tree(key))
            lines.push_back(item.at("resourcePath").get<std::string>());
        std::sort(lines.begin(), lines.end());
        return lines;
    }
};

// A folder the user moved into a read-only folder is refused before any server call: it and its subtree
// fail with badge 16 and forget their server identity, the placeholders it took along are removed, and
// what holds content stays where the user put it.
TEST_F(FolderTask, RefusedFolderFailsItsSubtreeAndForgetsItsServerIdentity)
{
    syncedFolder(kDrive + "/R");
    syncedFolder(kDrive + "/F");
    syncedFolder(kDrive + "/F/sub");
    syncedFile(kDrive + "/F/p.txt", "server", YVStoreState::Online);
    syncedFile(kDrive + "/F/sub/c.txt", "content");
    buildTree();
    const auto readOnly = folderAt(kDrive + "/R");
    readOnly->setSharePropery(memberShare("R"));
    const auto moved = folderAt(kDrive + "/F");
    const auto sub = folderAt(kDrive + "/F/sub");
    const auto placeholder = fileAt(kDrive + "/F/p.txt");
    const auto content = fileAt(kDrive + "/F/sub/c.txt");
    fs::rename(full(kDrive + "/F"), full(kDrive + "/R/F"));
    moved->setDestParent(readOnly);
    setJob(moved, YVSyncJob::MoveServer);
    control().clearRequests();
    runFolderTask(moved);
    ASSERT_TRUE(YVCleanSparseFileHelper::shareInstance().waitUntilIdle());

    EXPECT_TRUE(control().requests().empty());
    EXPECT_EQ(failures(), std::vector<std::string>{kDrive + "/F 10 33"});
    EXPECT_EQ(changes(), (std::vector<std::string>{"-" + kDrive + "/F/", "-" + kDrive + "/F/p.txt",
                                                   "-" + kDrive + "/F/sub/", "-" + kDrive + "/F/sub/c.txt"}));
    EXPECT_EQ(moved->fileSyncState(), static_cast<std::int64_t>(YVSyncState::Fail));
    for (const std::shared_ptr<YVMergeBase>& below :
         std::vector<std::shared_ptr<YVMergeBase>>{sub, placeholder, content}) {
        EXPECT_EQ(below->fileSyncState(), static_cast<std::int64_t>(YVSyncState::Fail)) << below->name();
        EXPECT_EQ(below->syncJob(), 0) << below->name();
        EXPECT_EQ(below->resourceKey(), "") << below->name();
        EXPECT_FALSE(below->isExist(YVExistPosition::Server)) << below->name();
        EXPECT_FALSE(below->isExist(YVExistPosition::DB)) << below->name();
    }
    const auto shown = badges();
    for (const char* badge : {"/F/sub 16", "/F/p.txt 16", "/F/sub/c.txt 16"})
        EXPECT_NE(std::find(shown.begin(), shown.end(), kDrive + badge), shown.end()) << badge;
    EXPECT_EQ(rowPaths(), std::vector<std::string>{kDrive + "/R"});
    EXPECT_FALSE(fs::exists(full(kDrive + "/R/F/p.txt")));
    EXPECT_EQ(readLocal(kDrive + "/R/F/sub/c.txt"), "content");
}

// A local rename onto a name the server holds as a file is answered 4 and recorded as 3; the folder leaves
// the tree and its rows (at its old name as well), and the server keeps both items.
TEST_F(FolderTask, ServerRenameAnsweredFourIsRecordedAsThree)
{
    syncedFolder(kDrive + "/A");
    syncedFile(kDrive + "/A/p.txt", "server", YVStoreState::Online);
    buildTree();
    file(rootKey_, "B", "a file of that name");
    fs::rename(full(kDrive + "/A"), full(kDrive + "/B"));
    apply(job(YVChangeEvent::LocalRename, kDrive + "/A", kDrive + "/B", true));
    const auto node = folderAt(kDrive + "/B");
    ASSERT_TRUE(node);
    ASSERT_EQ(node->syncJob(), static_cast<std::int64_t>(YVSyncJob::RenameServer));
    settle();
    runFolderTask(node);
    ASSERT_TRUE(YVCleanSparseFileHelper::shareInstance().waitUntilIdle());

    EXPECT_EQ(control().requestsTo("/file/move.api").size(), 1u);
    EXPECT_EQ(failures(), std::vector<std::string>{kDrive + "/B 7 3"});
    EXPECT_EQ(changes(), (std::vector<std::string>{"-" + kDrive + "/B/", "-" + kDrive + "/B/p.txt"}));
    EXPECT_TRUE(rowPaths().empty());
    EXPECT_EQ(serverLines(rootKey_), (std::vector<std::string>{"/", "/A", "/A/p.txt", "/B"}));
    EXPECT_TRUE(fs::is_directory(full(kDrive + "/B")));
    EXPECT_FALSE(fs::exists(full(kDrive + "/B/p.txt"))) << "a placeholder holds nothing to keep";
}

// A server rename or move whose target on disk is taken by the user's own folder changes nothing on disk:
// both folders stay, the task fails with 4 and the rows of the moved folder go.
TEST_F(FolderTask, TakenTargetsOnDiskLeaveBothFolders)
{
    syncedFolder(kDrive + "/A");
    syncedFile(kDrive + "/A/a.txt", "a");
    syncedFolder(kDrive + "/D");
    syncedFolder(kDrive + "/M");
    syncedFile(kDrive + "/M/m.txt", "m");
    buildTree();
    writeLocal(kDrive + "/C/mine.txt", "the user's C");
    writeLocal(kDrive + "/D/M/mine.txt", "the user's D/M");
    const auto before = diskLines(full(kDrive));

    // The server renamed A to C.
    const auto drive = folderAt(kDrive);
    const auto renamed = folderAt(kDrive + "/A");
    drive->removeSubItem(renamed);
    renamed->setOrgName("A");
    renamed->setName("C");
    drive->addSubItem(renamed);
    setJob(renamed, YVSyncJob::RenameLocal);
    runFolderTask(renamed);
    // The server moved M into D.
    const auto moved = folderAt(kDrive + "/M");
    moved->setOrgName("M");
    moved->setDestParent(folderAt(kDrive + "/D"));
    setJob(moved, YVSyncJob::MoveLocal);
    runFolderTask(moved);

    EXPECT_EQ(diskLines(full(kDrive)), before);
    EXPECT_EQ(failures(), (std::vector<std::string>{kDrive + "/C 6 4", kDrive + "/M 11 4"}));
    EXPECT_EQ(renamed->name(), "A") << "the name it still has on disk";
    EXPECT_EQ(moved->fileSyncState(), static_cast<std::int64_t>(YVSyncState::Fail));
    EXPECT_FALSE(moved->destParent());
    EXPECT_EQ(rowPaths(), (std::vector<std::string>{kDrive + "/A", kDrive + "/A/a.txt", kDrive + "/D"}));
}

// A share root the server took away: files the server never got (an edited one, one with a visible failed
// item) stay with their folders, the rest goes to the Trash, placeholders are removed, and the rows go.
// With nothing left, the shared-folder container goes too.
TEST_F(FolderTask, ShareRootTakenAwayKeepsLocalWork)
{
    const std::string plans = shareRoot("Plans", "s7");
    const std::string other = shareRoot("Other", "s8");
    syncedFile(plans + "/synced.txt", "synced");
    syncedFile(plans + "/edited.txt", "synced");
    syncedFile(plans + "/ph.txt", "server", YVStoreState::Online);
    syncedFolder(plans + "/docs");
    syncedFile(plans + "/docs/failed.txt", "x");
    syncedFile(plans + "/docs/done.txt", "y");
    syncedFile(other + "/o.txt", "o");
    buildTree();
    // The rows of the synced state, as the last pass left them.
    for (const auto& path : {plans + "/synced.txt", plans + "/edited.txt", plans + "/docs/failed.txt",
                             plans + "/docs/done.txt", other + "/o.txt"})
        storeRow(path, keys_.at(path), YVStoreState::Cache);
    writeLocal(plans + "/edited.txt", "edited locally");
    YVFailItemInfo item;
    item.setLocalPath(full(plans + "/docs/failed.txt"));
    item.syncType = static_cast<std::int64_t>(YVSyncTarget::Share);
    item.errCode = 3;
    ASSERT_TRUE(facade_->addFailItem(item));
    YVPreferences::setUrlFormatRootDirectory(root_.string());

    ASSERT_EQ(YVPreferences::getShareFolderRootDirectory(), full(kShares));

    for (const auto& folder : {plans, other}) {
        const auto node = folderAt(folder);
        ASSERT_TRUE(node) << folder;
        ASSERT_EQ(node->syncType(), YVSyncTarget::Share);
        setJob(node, YVSyncJob::DeleteLocal);
        runFolderTask(node);
        ASSERT_TRUE(YVCleanSparseFileHelper::shareInstance().waitUntilIdle());
        if (folder == plans) {
            EXPECT_EQ(diskLines(full(kShares)),
                      (std::vector<std::string>{"/Other@s8.localized/", "/Other@s8.localized/o.txt 1",
                                                "/Plans@s7.localized/", "/Plans@s7.localized/docs/",
                                                "/Plans@s7.localized/docs/failed.txt 1",
                                                "/Plans@s7.localized/edited.txt 14"}));
        }
    }
    const fs::path trash = fs::path(YVCommonDef::getTrashDirectory()) / "files";
    EXPECT_EQ(readLocal(plans + "/edited.txt"), "edited locally");
    EXPECT_TRUE(fs::exists(trash / "synced.txt"));
    EXPECT_TRUE(fs::exists(trash / "done.txt"));
    EXPECT_FALSE(fs::exists(trash / "ph.txt")) << "a placeholder holds nothing to keep";
    EXPECT_TRUE(fs::exists(trash / "Other@s8.localized/o.txt"));
    EXPECT_TRUE(fs::exists(full(kShares))) << "the kept share folder is still in it";
    for (const auto& path : rowPaths())
        EXPECT_FALSE(path.starts_with(kShares)) << path;
    EXPECT_EQ(failures(), std::vector<std::string>{});
}

// Which folder nodes the task works on: only scheduled ones, never one whose name is never synced, and a
// job without a branch fails with 1.
TEST_F(FolderTask, OnlyScheduledFoldersWithABranchAreWorkedOn)
{
    syncedFolder(kDrive + "/A");
    buildTree();
    const auto node = folderAt(kDrive + "/A");
    for (const auto state : {YVSyncState::Success, YVSyncState::Fail}) {
        node->setSyncInfo(static_cast<std::int64_t>(YVSyncJob::DeleteServer), static_cast<std::int32_t>(state));
        runFolderTask(node);
    }
    EXPECT_TRUE(control().requestsTo("/file/delete.api").empty());
    EXPECT_TRUE(failures().empty());

    node->setName(".hidden");
    setJob(node, YVSyncJob::Upload);
    runFolderTask(node);
    EXPECT_TRUE(failures().empty()) << "never synced, so never refused";
    node->setName("A");

    setJob(node, YVSyncJob::ForceUpload);
    runFolderTask(node);
    EXPECT_EQ(failures(), std::vector<std::string>{kDrive + "/A 8 1"});
    EXPECT_EQ(node->syncJob(), 0);
    EXPECT_EQ(node->fileSyncState(), static_cast<std::int64_t>(YVSyncState::Fail));
}

// A new local folder is created on the server with its row; a folder deleted locally is deleted on the
// server with its rows.
TEST_F(FolderTask, LocalAddAndDeleteReachTheServer)
{
    syncedFolder(kDrive + "/Gone");
    syncedFile(kDrive + "/Gone/g.txt", "g");
    buildTree();
    fs::create_directories(full(kDrive + "/New"));
    apply(job(YVChangeEvent::LocalAdd, kDrive + "/New", {}, true));
    const auto added = folderAt(kDrive + "/New");
    ASSERT_TRUE(added);
    ASSERT_EQ(added->syncJob(), static_cast<std::int64_t>(YVSyncJob::Upload));
    fs::remove_all(full(kDrive + "/Gone"));
    apply(job(YVChangeEvent::LocalDelete, kDrive + "/Gone", {}, true));
    const auto gone = folderAt(kDrive + "/Gone");
    ASSERT_TRUE(gone);
    ASSERT_EQ(gone->syncJob(), static_cast<std::int64_t>(YVSyncJob::DeleteServer));
    settle();

    runFolderTask(added);
    runFolderTask(gone);
    YVSyncDataBaseMgr::shareManager().flushPendingFiles();
    EXPECT_EQ(serverLines(rootKey_), (std::vector<std::string>{"/", "/New"}));
    EXPECT_EQ(added->resourceKey(), control().itemAtPath(rootKey_, "/New")->at("resourceKey"));
    EXPECT_EQ(changes(), (std::vector<std::string>{kDrive + "/New/ SLD j0 s1 st2", "-" + kDrive + "/Gone/",
                                                   "-" + kDrive + "/Gone/g.txt"}));
    EXPECT_EQ(rowPaths(), std::vector<std::string>{kDrive + "/New"});
    EXPECT_TRUE(failures().empty());
}

// A folder copied across roots: the server copies it, then deletes the source, which leaves the tree and
// the rows.
TEST_F(FolderTask, CopyThenDeleteTheSource)
{
    syncedFolder(kDrive + "/Src");
    syncedFile(kDrive + "/Src/s.txt", "s");
    syncedFolder(kDrive + "/Dest");
    buildTree();
    fs::rename(full(kDrive + "/Src"), full(kDrive + "/Dest/Src"));
    const auto source = folderAt(kDrive + "/Src");
    const auto dest = folderAt(kDrive + "/Dest");
    auto copy = std::make_shared<YVMergeFolder>();
    copy->setFolderInfo("Src", static_cast<std::int64_t>(YVExistPosition::Local));
    copy->setSyncType(YVSyncTarget::Personal);
    dest->addSubItem(copy);
    copy->setOrgNode(source);
    setJob(copy, YVSyncJob::CopyAndDeleteServer);
    settle();
    runFolderTask(copy);

    const auto copied = control().itemAtPath(rootKey_, "/Dest/Src");
    ASSERT_TRUE(copied);
    EXPECT_EQ(copy->resourceKey(), copied->at("resourceKey"));
    EXPECT_EQ(serverLines(rootKey_), (std::vector<std::string>{"/", "/Dest", "/Dest/Src", "/Dest/Src/s.txt"}));
    EXPECT_EQ(changes(), (std::vector<std::string>{kDrive + "/Dest/Src/ SLD j0 s1 st1", "-" + kDrive + "/Src/",
                                                   "-" + kDrive + "/Src/s.txt"}));
    EXPECT_FALSE(source->isAddIntoQueue());
    EXPECT_TRUE(failures().empty());
}

// The last share root gone with nothing to keep: the shared-folder container goes with it.
TEST_F(FolderTask, LastShareRootTakesAnEmptyContainerAlong)
{
    const std::string solo = shareRoot("Solo", "s9");
    syncedFile(solo + "/s.txt", "s");
    buildTree();
    storeRow(solo + "/s.txt", keys_.at(solo + "/s.txt"), YVStoreState::Cache);
    YVPreferences::setUrlFormatRootDirectory(root_.string());
    const auto node = folderAt(solo);
    ASSERT_TRUE(node);
    setJob(node, YVSyncJob::DeleteLocal);
    runFolderTask(node);
    EXPECT_FALSE(fs::exists(full(kShares)));
    EXPECT_TRUE(fs::exists(fs::path(YVCommonDef::getTrashDirectory()) / "files/Solo@s9.localized/s.txt"));
    EXPECT_TRUE(failures().empty());
    EXPECT_EQ(changes(), (std::vector<std::string>{"-" + solo + "/", "-" + solo + "/s.txt"}));
}

// Listings of a share's folders fail once the share is gone, and leave failed items on the folders: they
// hold nothing of the local side, so the share root still goes whole.
TEST_F(FolderTask, FailedListingsOfAGoneShareKeepNoFolder)
{
    const std::string solo = shareRoot("Solo", "s9");
    syncedFile(solo + "/ph.txt", "server", YVStoreState::Online);
    syncedFolder(solo + "/docs");
    syncedFile(solo + "/docs/inner.txt", "server", YVStoreState::Online);
    buildTree();
    // The engine's failed listing of the root, and the tree's refused listing of the folder below.
    const struct
    {
        std::string path;
        std::int32_t job;
        YVSyncFailCode code;
    } listings[] = {{solo, static_cast<std::int32_t>(YVSyncJob::ServerFolderChange), 21}, {solo + "/docs", 0, 112}};
    for (const auto& listing : listings) {
        YVFailItemInfo item;
        item.setLocalPath(full(listing.path));
        item.syncType = static_cast<std::int64_t>(YVSyncTarget::Share);
        item.isDir = 1;
        item.syncNo = listing.job;
        item.errCode = listing.code;
        ASSERT_TRUE(facade_->addFailItem(item));
    }
    YVPreferences::setUrlFormatRootDirectory(root_.string());
    const auto node = folderAt(solo);
    ASSERT_TRUE(node);
    setJob(node, YVSyncJob::DeleteLocal);
    runFolderTask(node);
    EXPECT_FALSE(fs::exists(full(kShares)));
    EXPECT_FALSE(fs::exists(fs::path(YVCommonDef::getTrashDirectory()) / "files/Solo@s9.localized"))
        << "placeholders and emptied folders hold nothing to keep";
}

} // namespace
} // namespace filetasktest
