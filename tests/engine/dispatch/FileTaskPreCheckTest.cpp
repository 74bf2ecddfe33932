// The pre-check of a task and what a refused task writes.
#include "tests/engine/dispatch/FileTaskFixture.h"

#include "app/localfolder/YVCleanSparseFileHelper.h"

namespace filetasktest {
namespace {

// The answer 1 means the task may run. Any other expected value is the code of the refusal.
struct PreCheckCase
{
    const char* what;
    std::string name;
    YVSyncJob job;
    // In the rows below, 1 is refused on a download, 2 (still being checked) passes, and 0 is a
    // file without a mark.
    std::int64_t virus;
    bool readOnly;
    YVSyncFailCode expected;
};

class FileTaskPreCheck : public FileTask
{
};

// The first two rows carry several reasons for refusal at once, so the code shows which check
// comes first. ".a:b.exe" answers 35 for the colon; without the colon, ".a.exe" answers 45 for the
// dot, although the filter and the malware mark still match.
TEST_F(FileTaskPreCheck, FirstMatchingTestGivesTheCode)
{
    // The filter holds the bare extension in lower case; the "a.EXE" row shows that case makes no
    // difference.
    YVCoreSyncController::sharedInstance().setAdminFilterFetch(
        [] { return std::optional<std::vector<std::string>>(std::vector<std::string>{"exe"}); });
    buildTree();
    const auto drive = std::dynamic_pointer_cast<YVMergeFolder>(nodeAt(kDrive, true));
    ASSERT_TRUE(drive);
    const std::string nfd255 = std::string(253, 'a') + "e\xCC\x81";      // "é" decomposed: 255 units
    // Both names are 256 bytes long in UTF-8, so only a count of decomposed units tells them
    // apart: 253 + 2 = 255 above, 253 + 2 + 1 = 256 here. The last "a" is a separate literal
    // because "\xA9a" would be read as one hex escape.
    const std::string nfd256 = std::string(253, 'a') + "\xC3\xA9" + "a"; // "é" precomposed: 256 once decomposed
    const std::vector<PreCheckCase> cases = {
        {"colon before the dot prefix and malware", ".a:b.exe", YVSyncJob::Download, 1, true, 35},
        {"dot prefix before filter and malware", ".a.exe", YVSyncJob::Download, 1, true, 45},
        {"filtered upload", "a.EXE", YVSyncJob::Upload, 0, false, 42},
        {"filtered download", "a.exe", YVSyncJob::Download, 0, false, 42},
        {"filtered store", "a.exe", YVSyncJob::Store, 0, false, 42},
        {"filter does not apply to a rename", "a.exe", YVSyncJob::RenameServer, 0, false, 1},
        {"filter does not apply to a delete", "a.exe", YVSyncJob::DeleteLocal, 0, false, 1},
        {"malware download", "m.txt", YVSyncJob::Download, 1, false, 31},
        {"malware local delete passes", "m.txt", YVSyncJob::DeleteLocal, 1, false, 1},
        {"malware server delete passes", "m.txt", YVSyncJob::DeleteServer, 1, false, 1},
        {"malware being checked passes", "m.txt", YVSyncJob::Download, 2, false, 1},
        {"placeholder name of 256 decomposed units", nfd256, YVSyncJob::CreatePlacheHolder, 0, false, 18},
        {"placeholder name of 255 decomposed units", nfd255, YVSyncJob::CreatePlacheHolder, 0, false, 1},
        {"long name on a download", nfd256, YVSyncJob::Download, 0, false, 1},
        {"read-only upload", "r.txt", YVSyncJob::Upload, 0, true, 33},
        {"read-only force upload", "r.txt", YVSyncJob::ForceUpload, 0, true, 33},
        {"read-only server copy", "r.txt", YVSyncJob::CopyServer, 0, true, 33},
        {"read-only download passes", "r.txt", YVSyncJob::Download, 0, true, 1},
        {"read-only local rename passes", "r.txt", YVSyncJob::RenameLocal, 0, true, 1},
    };
    for (const auto& each : cases) {
        // Each row gets a new node, so no virus mark or share record carries over to the next.
        auto node = treetest::node(each.name);
        node->setVirusType(each.virus);
        node->setParent(drive);
        if (each.readOnly)
            node->setSharePropery(memberShare("R"));
        setJob(node, each.job);
        YVDispatchSyncAction action;
        EXPECT_EQ(action.syncFailCodeWithTask(node), each.expected) << each.what;
    }
    // A folder is never refused for the filter, malware or the placeholder name.
    auto folder = treetest::folder("a.exe");
    folder->setParent(drive);
    // Download with this name is refused with 42 for a file, so the 1 below comes from the node
    // being a folder.
    setJob(folder, YVSyncJob::Download);
    YVDispatchSyncAction action;
    EXPECT_EQ(action.syncFailCodeWithTask(folder), 1);
}

TEST_F(FileTaskPreCheck, ReadOnlyComesFromTheNearestMemberShare)
{
    buildTree();
    const auto drive = std::dynamic_pointer_cast<YVMergeFolder>(nodeAt(kDrive, true));
    auto shared = treetest::folder("s");
    shared->setParent(drive);
    auto inner = treetest::folder("in");
    inner->setParent(shared);
    auto leaf = treetest::node("x.txt");
    leaf->setParent(inner);
    YVDispatchSyncAction action;
    // With no share record on the way up, the node counts as writable.
    EXPECT_FALSE(action.nodeisReadOnly(leaf));
    // The record sits two levels above the leaf, so the lookup has to go on past "in", which has
    // none.
    shared->setSharePropery(memberShare("R"));
    EXPECT_TRUE(action.nodeisReadOnly(leaf));
    // The "R" record on "s" stays in place, so the changed answer shows that the search ends at
    // the first record it meets.
    inner->setSharePropery(memberShare("W"));
    EXPECT_FALSE(action.nodeisReadOnly(leaf)) << "the nearer writable record decides";
}

// A download of a file marked as malware is refused: its row goes, a failed item stays, the disk and the
// server are left alone.
TEST_F(FileTaskPreCheck, MalwareDownloadIsRefusedAndItsRowDeleted)
{
    syncedFile(kDrive + "/m.txt", "old");
    buildTree();
    const auto node = fileAt(kDrive + "/m.txt");
    ASSERT_TRUE(node);
    node->setVirusType(1);
    setJob(node, YVSyncJob::Download);
    // Drops whatever the setup sent, so the empty list at the end speaks for the task alone.
    control().clearRequests();
    runTask(node);
    EXPECT_EQ(failures(), std::vector<std::string>{kDrive + "/m.txt 2 31"});
    // There is no leading minus, unlike in the next test: the node stays in the tree in state 2
    // and only its row goes.
    EXPECT_EQ(changes(), std::vector<std::string>{kDrive + "/m.txt SLD j0 s2 st2"});
    EXPECT_TRUE(rowPaths().empty());
    EXPECT_EQ(node->getSize(YVExistPosition::Server), 0);
    EXPECT_EQ(node->getSize(YVExistPosition::DB), 0);
    EXPECT_EQ(readLocal(kDrive + "/m.txt"), "old");
    EXPECT_EQ(badges(), std::vector<std::string>{kDrive + "/m.txt 16"});
    EXPECT_TRUE(control().requests().empty());
}

// A placeholder moved out of a read-only share is refused with 33: its row and node go, and the moved
// placeholder, which holds no content, is removed; a file with content stays where the user put it.
TEST_F(FileTaskPreCheck, MoveOutOfAReadOnlyShareIsRefused)
{
    syncedFolder(kDrive + "/S");
    syncedFolder(kDrive + "/A");
    syncedFile(kDrive + "/S/p.txt", "server", YVStoreState::Online);
    syncedFile(kDrive + "/S/c.txt", "content");
    buildTree();
    // Only "S" is read-only. The destination "A" has no record, so the refusal comes from the
    // source side.
    nodeAt(kDrive + "/S", true)->setSharePropery(memberShare("R"));
    const auto folderA = nodeAt(kDrive + "/A", true);
    for (const char* name : {"p.txt", "c.txt"}) {
        // The file moves on disk first, as the user's move precedes the task. The tree isn't told,
        // so the node is still found under "S" and the destination parent carries the target.
        fs::rename(full(kDrive + "/S/" + name), full(kDrive + "/A/" + name));
        const auto node = fileAt(kDrive + "/S/" + name);
        ASSERT_TRUE(node) << name;
        node->setDestParent(folderA);
        setJob(node, YVSyncJob::MoveServer);
        control().clearRequests();
        runTask(node);
        EXPECT_TRUE(control().requestsTo("/file/move.api").empty()) << name;
    }
    // Placeholders are removed by a helper that works on its own; without this wait the check for
    // "p.txt" could run too early.
    ASSERT_TRUE(YVCleanSparseFileHelper::shareInstance().waitUntilIdle());
    // "p.txt" runs first but is expected second, so these lists don't follow the order of the
    // work.
    EXPECT_EQ(failures(), (std::vector<std::string>{kDrive + "/S/c.txt 10 33", kDrive + "/S/p.txt 10 33"}));
    EXPECT_EQ(changes(), (std::vector<std::string>{"-" + kDrive + "/S/c.txt", "-" + kDrive + "/S/p.txt"}));
    EXPECT_EQ(rowPaths(), (std::vector<std::string>{kDrive + "/A", kDrive + "/S"}));
    EXPECT_FALSE(fs::exists(full(kDrive + "/A/p.txt")));
    EXPECT_EQ(readLocal(kDrive + "/A/c.txt"), "content");
}

// No job is set here. The colon in the name serves as a probe: a pre-check would answer 35 and
// leave a failed item.
TEST_F(FileTaskPreCheck, NoJobLeavesTheNodeUntouched)
{
    syncedFile(kDrive + "/a.txt");
    buildTree();
    const auto node = fileAt(kDrive + "/a.txt");
    node->setName("a:b.txt"); // would be refused if looked at
    runTask(node);
    node->setName("a.txt");
    EXPECT_TRUE(changes().empty());
    EXPECT_TRUE(failures().empty());
    EXPECT_TRUE(badges().empty());
}

} // namespace
} // namespace filetasktest
