// Server changes of files applied to a built tree: adds and restores that meet a local copy, deletes that
// meet a local edit, renames, moves, locks and names from jobs that cannot stand on disk.

#include "tests/synctree/determine/ServerJobFixture.h"

#include "app/database/YVFailItemInfo.h"

namespace serverjobtest {
namespace {

// Checks how single server events on files change a tree that has already been built. A test first
// lays out the server record, the local file and the last-synced row, then calls buildTree(), and
// only after that touches nodes by hand or applies jobs. Results are read three ways: the node
// that apply() returns, the lines of changed(), and the badges in the order they were sent. A null
// return does not mean that nothing happened, since a lock or a cancelled rename also returns
// null. badges_->take() empties the list, so a second call shows only what came after the first.
constexpr double kServerSeconds = kServerDateMs / 1000.0;

// Puts an expected list into the byte order in which changed() returns its lines, so the tests can
// list paths in any order. Badge lists are not passed through it because their sending order is
// part of the check.
std::vector<std::string> sortedLines(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Four files differ only in how disk, row and server date disagree. In the expected lines L, S and
// D stand for present locally, on the server and in the rows, followed by job, sync state and
// store state.
TEST_F(ServerJob, FileAddThatMeetsALocalCopyDownloadsOnlyWhatHoldsNoUnsyncedEdit)
{
    const auto a = syncedFolder(rootKey_, kDrivePath + "/A");
    // Same size, same second (the fraction differs).
    const auto same = syncedFile(a, kDrivePath + "/A/same.txt", "abc");
    // The row was already written with whole seconds, so disk 1700000000.4, row 1700000000 and
    // server 1700000000 must count as the same time. An exact comparison would see an edit here.
    setMtime(kDrivePath + "/A/same.txt", kServerSeconds + 0.4);
    // The server's copy is one second newer; the local one unchanged since the last sync.
    const auto newer = syncedFile(a, kDrivePath + "/A/newer.txt", "abc");
    // Only the server date moves, to 1700000001000 ms. Disk and row still agree, so there is no
    // local edit to protect and the file may be downloaded.
    setItem({{"resourceKey", newer}, {"updateDate", kServerDateMs + 1000}});
    // Edited locally with an upload pending.
    const auto pending = syncedFile(a, kDrivePath + "/A/pending.txt", "abc");
    // Runs after syncedFile() wrote the row, so the row still says 3 bytes at the server's second
    // while the disk holds 4 bytes, 9 seconds later.
    localFile(kDrivePath + "/A/pending.txt", "abcd", kServerSeconds + 9);
    // Edited locally at the same size, not decided yet.
    const auto edited = syncedFile(a, kDrivePath + "/A/edited.txt", "abc");
    // Both contents are 3 bytes long, so size cannot reveal this edit; the mtime 5 seconds past
    // the row's has to.
    localFile(kDrivePath + "/A/edited.txt", "xyz", kServerSeconds + 5);
    buildTree();
    const auto pendingNode = fileNode(kDrivePath + "/A/pending.txt");
    ASSERT_TRUE(pendingNode);
    // The job can only be set once the build has made the node. The server add must leave it
    // standing, as a download would overwrite the waiting edit.
    pendingNode->setSyncJob(static_cast<std::int64_t>(YVSyncJob::Upload));

    const struct
    {
        std::string name;
        std::string key;
        bool returned;
    } cases[] = {{"same.txt", same, false},
                 {"newer.txt", newer, true},
                 {"pending.txt", pending, true},
                 {"edited.txt", edited, true}};
    for (const auto& c : cases) {
        const auto result = apply(job(YVChangeEvent::ServerAdd, kDrivePath + "/A/" + c.name, c.key, false));
        EXPECT_EQ(result != nullptr, c.returned) << c.name;
    }

    // The undecided edit ends with the same j5 as the file whose upload was already pending, while
    // only newer.txt gets the download, j2. same.txt has no job left and state 1.
    EXPECT_EQ(changed(),
              sortedLines({kDrivePath + "/A/edited.txt LSD j5 s3 o2", kDrivePath + "/A/newer.txt LSD j2 s3 o2",
                           kDrivePath + "/A/pending.txt LSD j5 s3 o2", kDrivePath + "/A/same.txt LSD j0 s1 o2"}));
    // The two files with local edits send no badge from these jobs.
    EXPECT_EQ(badges_->take(),
              (std::vector<std::string>{kDrivePath + "/A/same.txt 2", kDrivePath + "/A/newer.txt 64"}));
    // Nothing on disk moved.
    EXPECT_EQ(mtime(kDrivePath + "/A/edited.txt"), kServerSeconds + 5);
}

// Both files are created on the server after the build, so the tree first learns of them from the
// jobs.
TEST_F(ServerJob, NewServerFileBecomesADownloadNodeThatTakesALocalParentsStoreState)
{
    const auto a = syncedFolder(rootKey_, kDrivePath + "/A");
    const auto kept = syncedFolder(rootKey_, kDrivePath + "/Kept");
    buildTree();
    const auto keptNode = node(kDrivePath + "/Kept");
    ASSERT_TRUE(keptNode);
    // Set on the node after the build, because syncedRow() stores state 2 for every item. The new
    // child is expected to end with this folder's state, shown as o3, against o1 below the
    // untouched folder.
    keptNode->setStoreState(static_cast<std::int64_t>(YVStoreState::Local));
    const auto fresh = serverFile(a, "new.txt", "12345");
    const auto keptFile = serverFile(kept, "k.txt", "1");

    const auto made = apply(job(YVChangeEvent::ServerAdd, kDrivePath + "/A/new.txt", fresh, false));
    const auto madeKept = apply(job(YVChangeEvent::ServerRestore, kDrivePath + "/Kept/k.txt", keptFile, false));

    ASSERT_TRUE(made);
    EXPECT_EQ(made, node(kDrivePath + "/A/new.txt"));
    EXPECT_EQ(madeKept, node(kDrivePath + "/Kept/k.txt"));
    // job() fills in no size, so the 5 bytes of "12345" must have come from the server's record.
    EXPECT_EQ(std::static_pointer_cast<YVMergeFile>(made)->getSize(YVExistPosition::Server), 5);
    EXPECT_EQ(made->resourceKey(), fresh);
    // The new node must also be reachable by its absolute local path, not just by walking down
    // from its parent.
    EXPECT_EQ(tree().mappedNode(local(kDrivePath + "/A/new.txt").string()), made);
    EXPECT_EQ(changed(), sortedLines({kDrivePath + "/A/new.txt S j2 s3 o1", kDrivePath + "/Kept/k.txt S j2 s3 o3"}));
    EXPECT_EQ(badges_->take(), (std::vector<std::string>{kDrivePath + "/A/new.txt 64", kDrivePath + "/Kept/k.txt 64"}));

    // A file the server cannot describe is not made; one with the key under another name is not made twice.
    setItem({{"resourceKey", fresh}, {"dropUpdateDate", true}});
    const auto gone = serverFile(a, "gone.txt", "1");
    setItem({{"resourceKey", gone}, {"updateDate", nullptr}});
    EXPECT_FALSE(apply(job(YVChangeEvent::ServerAdd, kDrivePath + "/A/gone.txt", gone, false)));
    EXPECT_FALSE(apply(job(YVChangeEvent::ServerAdd, kDrivePath + "/A/other.txt", fresh, false)));
    // A null result alone would not prove this: same.txt in the test above also returns null
    // although its node exists.
    EXPECT_FALSE(node(kDrivePath + "/A/gone.txt"));
    EXPECT_FALSE(node(kDrivePath + "/A/other.txt"));
}

TEST_F(ServerJob, AddIsIgnoredWhileALocalDeleteGoesToTheServerAndARestoreDownloadsAgain)
{
    const auto a = syncedFolder(rootKey_, kDrivePath + "/A");
    const auto f = syncedFile(a, kDrivePath + "/A/f.txt", "abc");
    buildTree();
    // The file goes after the build, so the node still believes in its local copy. The lines below
    // bring the node in step by hand and queue the delete for the server.
    fs::remove(local(kDrivePath + "/A/f.txt"));
    const auto file = fileNode(kDrivePath + "/A/f.txt");
    ASSERT_TRUE(file);
    file->setExistPos(YVExistPosition::Local, false);
    // Sets job and state together, which gives the "j3 s3" expected after the ignored add.
    file->setSyncInfo(static_cast<std::int64_t>(YVSyncJob::DeleteServer), 3);
    setItem({{"resourceKey", f}, {"updateDate", kServerDateMs + 7000}});

    EXPECT_FALSE(apply(job(YVChangeEvent::ServerAdd, kDrivePath + "/A/f.txt", f, false)));
    EXPECT_EQ(changed(), std::vector<std::string>{kDrivePath + "/A/f.txt SD j3 s3 o2"});

    // The same node is reused: its job turns from 3 to 2, and its server date becomes the record's
    // new one, 7 seconds later.
    EXPECT_EQ(apply(job(YVChangeEvent::ServerRestore, kDrivePath + "/A/f.txt", f, false)), file);
    EXPECT_EQ(changed(), std::vector<std::string>{kDrivePath + "/A/f.txt SD j2 s3 o2"});
    EXPECT_EQ(file->getDate(YVExistPosition::Server),
              std::chrono::system_clock::time_point(std::chrono::milliseconds(kServerDateMs + 7000)));
}

// A server delete clears the S bit in each case; what the local copy looks like decides the job
// that follows.
TEST_F(ServerJob, FileDeleteKeepsALocalEditAndClearsTheBadgeOfAFailedItemNotOnDisk)
{
    const auto a = syncedFolder(rootKey_, kDrivePath + "/A");
    const auto plain = syncedFile(a, kDrivePath + "/A/plain.txt", "abc");
    const auto edited = syncedFile(a, kDrivePath + "/A/edited.txt", "abc");
    // The content is unchanged and only the mtime moves, by 3 seconds. That is enough to count as
    // an edit, so the file gets j1 where plain.txt gets j4.
    localFile(kDrivePath + "/A/edited.txt", "abc", kServerSeconds + 3);
    const auto renamed = syncedFile(a, kDrivePath + "/A/renamed.txt", "abc");
    // Has neither a local file nor a row, so nothing on disk is left to delete and the job returns
    // null.
    const auto remote = serverFile(a, "remote.txt", "r");
    buildTree();
    YVFailItemInfo failed;
    failed.resourceKey = remote;
    failed.errCode = 5;
    failed.setLocalPath(local(kDrivePath + "/A/remote.txt").string());
    failed.setServerPath(kDrivePath + "/A/remote.txt");
    ASSERT_TRUE(facade_->addFailItem(failed));

    EXPECT_TRUE(apply(job(YVChangeEvent::ServerDelete, kDrivePath + "/A/plain.txt", plain, false)));
    EXPECT_TRUE(apply(job(YVChangeEvent::ServerDelete, kDrivePath + "/A/edited.txt", edited, false)));
    EXPECT_FALSE(apply(job(YVChangeEvent::ServerDelete, kDrivePath + "/A/remote.txt", remote, false)));
    // A delete whose path no longer names the file (renamed on the server first) finds it by its key.
    EXPECT_TRUE(apply(job(YVChangeEvent::ServerDelete, kDrivePath + "/A/elsewhere.txt", renamed, false)));

    EXPECT_EQ(changed(), sortedLines({kDrivePath + "/A/edited.txt LD j1 s3 o2", kDrivePath + "/A/plain.txt LD j4 s3 o2",
                                      kDrivePath + "/A/renamed.txt LD j4 s3 o2"}));
    EXPECT_FALSE(node(kDrivePath + "/A/remote.txt")->isExist(YVExistPosition::Server));
    // The last badge carries the node's own path, renamed.txt, and not the elsewhere.txt named in
    // the job.
    EXPECT_EQ(badges_->take(),
              (std::vector<std::string>{kDrivePath + "/A/plain.txt 64", kDrivePath + "/A/edited.txt 64",
                                        kDrivePath + "/A/remote.txt 0", kDrivePath + "/A/renamed.txt 64"}));
}

// Covers a plain rename, a rename that undoes a waiting one, a move to a known folder and a move
// to a folder the tree does not have.
TEST_F(ServerJob, FileRenamesAndMovesFollowThePendingJob)
{
    const auto a = syncedFolder(rootKey_, kDrivePath + "/A");
    syncedFolder(rootKey_, kDrivePath + "/B");
    const auto r1 = syncedFile(a, kDrivePath + "/A/r1.txt", "1");
    const auto r2 = syncedFile(a, kDrivePath + "/A/r2.txt", "2");
    const auto m1 = syncedFile(a, kDrivePath + "/A/m1.txt", "3");
    const auto m2 = syncedFile(a, kDrivePath + "/A/m2.txt", "4");
    buildTree();
    const auto renamed = fileNode(kDrivePath + "/A/r1.txt");
    const auto back = fileNode(kDrivePath + "/A/r2.txt");
    ASSERT_TRUE(back);
    // Imitates a rename that has not reached the disk yet: the former name is r2.txt and a local
    // rename is waiting.
    back->setOrgName("r2.txt");
    back->setSyncJob(static_cast<std::int64_t>(YVSyncJob::RenameLocal));
    const auto moved = fileNode(kDrivePath + "/A/m1.txt");
    const auto lost = fileNode(kDrivePath + "/A/m2.txt");

    EXPECT_EQ(apply(job(YVChangeEvent::ServerRename, kDrivePath + "/A/r1.txt", r1, false, kDrivePath + "/A/n1.txt")),
              renamed);
    // The destination name equals the former name, so the disk is already right. The waiting
    // rename is dropped, orgName is cleared and the file ends as j0 s1.
    EXPECT_FALSE(
        apply(job(YVChangeEvent::ServerRename, kDrivePath + "/A/r2.txt", r2, false, kDrivePath + "/A/r2.txt")));
    EXPECT_EQ(apply(job(YVChangeEvent::ServerMove, kDrivePath + "/A/m1.txt", m1, false, kDrivePath + "/B/m1.txt")),
              moved);
    // No node exists for /Nope, so the file leaves the tree's reach. It gets j4, the job a server
    // delete gives an unedited file, and keeps its name.
    EXPECT_EQ(
        apply(job(YVChangeEvent::ServerMove, kDrivePath + "/A/m2.txt", m2, false, kDrivePath + "/Nope/elsewhere.txt")),
        lost);

    // The renamed file stays filed under its former name until the local rename ran.
    EXPECT_EQ(renamed->name(), "n1.txt");
    EXPECT_EQ(renamed->orgName(), "r1.txt");
    EXPECT_EQ(back->orgName(), std::nullopt);
    // The move is only noted as a destination. The node stays under its old parent, which is why
    // changed() still lists m1.txt below /A.
    EXPECT_EQ(moved->destParent(), node(kDrivePath + "/B"));
    EXPECT_EQ(lost->name(), "m2.txt");
    EXPECT_EQ(changed(), sortedLines({kDrivePath + "/A/m1.txt LSD j11 s3 o2", kDrivePath + "/A/m2.txt LSD j4 s3 o2",
                                      kDrivePath + "/A/n1.txt LSD j6 s3 o2", kDrivePath + "/A/r2.txt LSD j0 s1 o2"}));
}

TEST_F(ServerJob, HostileNamesInJobPathsAreDroppedWithAFailedItemAndRenameNothing)
{
    const auto a = syncedFolder(rootKey_, kDrivePath + "/A");
    const auto f = syncedFile(a, kDrivePath + "/A/f.txt", "abc");
    const auto sub = syncedFolder(a, kDrivePath + "/A/Sub");
    buildTree();
    // The explicit length of 8 keeps the NUL and the text behind it; built from the literal alone,
    // the string would end after "bad".
    const std::string nul("bad\0name", 8);
    // One byte more than the 255 that common file systems allow for a name.
    const std::string longName(256, 'n');
    const struct
    {
        YVChangeEvent event;
        std::string path;
        std::string dest;
        bool isFolder;
        std::string key;
        // The failed item's path, then its code. The path is the destination for renames and
        // moves, otherwise the job's own path. Over-long names give 18; dot names, an empty name,
        // a NUL and a byte that is not valid UTF-8 give 35.
        std::string failed;
    } cases[] = {
        {YVChangeEvent::ServerAdd, kDrivePath + "/A/..", "", true, "k1", kDrivePath + "/A/.. 35"},
        {YVChangeEvent::ServerAdd, kDrivePath + "/A/.", "", false, "k2", kDrivePath + "/A/. 35"},
        {YVChangeEvent::ServerAdd, kDrivePath + "/A/", "", false, "k3", kDrivePath + "/A/ 35"},
        {YVChangeEvent::ServerAdd, kDrivePath + "/A/" + longName, "", false, "k4",
         kDrivePath + "/A/" + longName + " 18"},
        {YVChangeEvent::ServerRename, kDrivePath + "/A/f.txt", kDrivePath + "/A/" + nul, false, f,
         kDrivePath + "/A/" + nul + " 35"},
        {YVChangeEvent::ServerRename, kDrivePath + "/A/Sub", kDrivePath + "/..", true, sub, kDrivePath + "/.. 35"},
        {YVChangeEvent::ServerMove, kDrivePath + "/A/f.txt", kDrivePath + "/" + longName, false, f,
         kDrivePath + "/" + longName + " 18"},
        {YVChangeEvent::ServerMove, kDrivePath + "/A/Sub", kDrivePath + "/A/bad\xff", true, sub,
         kDrivePath + "/A/bad\xff 35"},
    };
    std::vector<std::string> expectedFailed;
    for (const auto& c : cases) {
        EXPECT_FALSE(apply(job(c.event, c.path, c.key, c.isFolder, c.dest))) << c.path << " " << c.dest;
        expectedFailed.push_back(c.failed);
    }
    // A folder found by its key under a path whose last component cannot be a name is not renamed; its
    // parent is reloaded instead.
    const std::string otherLong(300, 'm');
    EXPECT_EQ(apply(job(YVChangeEvent::ServerResourceUpdate, kDrivePath + "/A/" + otherLong, sub, true)),
              node(kDrivePath + "/A"));
    expectedFailed.push_back(kDrivePath + "/A/" + otherLong + " 18");
    std::sort(expectedFailed.begin(), expectedFailed.end());
    EXPECT_EQ(failedItems(), expectedFailed);
    EXPECT_EQ(changed(), std::vector<std::string>{kDrivePath + "/A/ LSD j23 s0 o2"});
    EXPECT_EQ(node(kDrivePath + "/A/f.txt")->name(), "f.txt");
    EXPECT_EQ(node(kDrivePath + "/A/Sub")->orgName(), std::nullopt);
    EXPECT_TRUE(badges_->take().empty());
}

TEST_F(ServerJob, LockCopiesTheServerDateOnlyWhenNothingWaitsAndTheRowKeepsItsSyncedSide)
{
    const auto a = syncedFolder(rootKey_, kDrivePath + "/A");
    const auto calm = syncedFile(a, kDrivePath + "/A/calm.txt", "abc");
    // A quarter second off the server's date, which still counts as unedited. The lock then sets
    // the mtime to exactly the server's second.
    setMtime(kDrivePath + "/A/calm.txt", kServerSeconds + 0.25);
    const auto busy = syncedFile(a, kDrivePath + "/A/busy.txt", "abc");
    buildTree();
    // An edit of the same size after the build, not yet synced.
    localFile(kDrivePath + "/A/busy.txt", "xyz", kServerSeconds + 30);
    // Taken after the edit of busy.txt, so any difference later comes from the lock jobs alone.
    const auto rowsBefore = rowLines();

    EXPECT_FALSE(apply(job(YVChangeEvent::ServerFileLock, kDrivePath + "/A/calm.txt", calm, false)));
    EXPECT_FALSE(apply(job(YVChangeEvent::ServerFileLock, kDrivePath + "/A/busy.txt", busy, false)));

    EXPECT_EQ(mtime(kDrivePath + "/A/calm.txt"), kServerSeconds);
    EXPECT_EQ(mtime(kDrivePath + "/A/busy.txt"), kServerSeconds + 30);
    EXPECT_TRUE(fileNode(kDrivePath + "/A/calm.txt")->isLocked());
    EXPECT_TRUE(fileNode(kDrivePath + "/A/busy.txt")->isLocked());
    // The expected rows are the old ones with only the lock flag, the last character of a line,
    // set to 1. If the lock rewrote the busy row from disk, its time would move by 30 seconds and
    // the comparison would fail. Paths differ between rows, so the list stays sorted.
    std::vector<std::string> rowsAfter = rowsBefore;
    for (auto& line : rowsAfter)
        if (line.find(".txt") != std::string::npos)
            line.back() = '1';
    EXPECT_EQ(rowLines(), rowsAfter);
    EXPECT_EQ(badges_->take(),
              (std::vector<std::string>{kDrivePath + "/A/calm.txt 2+lock", kDrivePath + "/A/busy.txt 2+lock"}));

    EXPECT_FALSE(apply(job(YVChangeEvent::ServerFileUnlock, kDrivePath + "/A/calm.txt", calm, false)));
    EXPECT_FALSE(fileNode(kDrivePath + "/A/calm.txt")->isLocked());
    // A lock on a folder, or on nothing, changes nothing.
    EXPECT_FALSE(apply(job(YVChangeEvent::ServerFileLock, kDrivePath + "/A", a, true)));
    EXPECT_FALSE(apply(job(YVChangeEvent::ServerFileLock, kDrivePath + "/A/none.txt", "x", false)));
    // Locking and unlocking leave no job and no sync state on any node, even for busy.txt with its
    // unsynced edit.
    EXPECT_TRUE(changed().empty());
}

} // namespace
} // namespace serverjobtest
