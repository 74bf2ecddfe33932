// The pre-check of a task and what a refused task writes.
#include "tests/engine/dispatch/FileTaskFixture.h"

namespace filetasktest {
namespace {

struct PreCheckCase
{
    const char* what;
    std::string name;
    YVSyncJob job;
    std::int64_t virus;
    bool readOnly;
    YVSyncFailCode expected;
};

class FileTaskPreCheck : public FileTask
{
};

TEST_F(FileTaskPreCheck, FirstMatchingTestGivesTheCode)
{
    YVCoreSyncController::sharedInstance().setAdminFilterFetch(
        [] { return std::optional<std::vector<std::string>>(std::vector<std::string>{"exe"}); });
    buildTree();
    const auto drive = std::dynamic_pointer_cast<YVMergeFolder>(nodeAt(kDrive, true));
    ASSERT_TRUE(drive);
    const std::string nfd255 = std::string(253, 'a') + "e\xCC\x81";      // "é" decomposed: 255 units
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
    EXPECT_FALSE(action.nodeisReadOnly(leaf));
    shared->setSharePropery(memberShare("R"));
    EXPECT_TRUE(action.nodeisReadOnly(leaf));
    inner->setSharePropery(memberShare("W"));
    EXPECT_FALSE(action.nodeisReadOnly(leaf)) << "the nearer writable record decides";
}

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
