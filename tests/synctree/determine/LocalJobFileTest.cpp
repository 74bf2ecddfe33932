// Local jobs of files applied to a real tree: additions, modifications, renames, deletions and the user's
// download, keep-local, free and cache requests, each compared whole after the job.

#include "tests/synctree/determine/LocalJobFixture.h"

namespace localjobtest {
namespace {

using Event = YVChangeEvent;

// One row of a table: what to do, and all that must be seen afterwards. The rows of a table share
// one tree and run in order, so a row may start from what earlier rows left behind.
struct FileJobCase
{
    const char* title;
    // Called only when the row's turn comes, because it changes the disk or the tree and then
    // makes the job for that change.
    std::function<std::shared_ptr<YVJobInfo>()> act;
    // A node as text: path, where it exists (S server, L local, D database), job, sync state and
    // store state, then "o:" and the old name if it has one. "nil" stands for no node handed back.
    std::string result;
    // Nodes in the same text form; a leading "-" marks a path that no longer has its node.
    std::vector<std::string> changed;
    std::vector<std::string> badges;
    // Names of posted notifications. Empty by default, so rows that leave it out still check that
    // nothing was posted.
    std::vector<std::string> posted = {};
};

class LocalJobFile : public LocalJob
{
protected:
    // Each row is settled, acted, applied and then compared as a whole, so an unexpected extra
    // change, badge or notification fails just as a missing one does. The checks do not stop the
    // run, so after a failed row the later ones work on whatever it left.
    void run(const std::vector<FileJobCase>& cases)
    {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.title);
            // Comes before the act, so that what is compared below belongs to this row and not to
            // the one before it or to the setup.
            settle();
            const auto applied = c.act();
            EXPECT_EQ(apply(applied), c.result);
            EXPECT_EQ(changes(), c.changed);
            EXPECT_EQ(badges(), c.badges);
            EXPECT_EQ(posted(), c.posted);
        }
    }
};

TEST_F(LocalJobFile, AdditionsAndModificationsFollowTheirRows)
{
    syncedFolder(kDrive + "/A");
    syncedFile(kDrive + "/A/same.txt");
    syncedFile(kDrive + "/A/online.txt", "online", YVStoreState::Online);
    syncedFile(kDrive + "/A/hollow.txt", "hollow", YVStoreState::Online);
    syncedFile(kDrive + "/A/waiting.txt");
    syncedFile(kDrive + "/A/changed.txt");
    syncedFile(kDrive + "/A/edited.txt");
    syncedFile(kDrive + "/A/refused.txt");
    fs::create_directories(full(std::string("/") + kGroup));
    buildTree();
    // The server copy of changed.txt moved on since the last sync.
    std::static_pointer_cast<YVMergeFile>(nodeAt(kDrive + "/A/changed.txt"))
        ->setDate(YVMergeFile::Date(std::chrono::seconds(kSyncedSecond + 60)), 2);
    // So did that of refused.txt, whose download was refused: its job has ended.
    std::static_pointer_cast<YVMergeFile>(nodeAt(kDrive + "/A/refused.txt"))
        ->setDate(YVMergeFile::Date(std::chrono::seconds(kSyncedSecond + 60)), 2);
    // Puts a pending download on the node. That is what sets this file apart from edited.txt: the
    // same kind of edit leads to j5 here and to j8 there.
    nodeAt(kDrive + "/A/waiting.txt")->setSyncJob(static_cast<std::int64_t>(YVSyncJob::Download));
    // Kept for the check after the table, which shows that the node took over the number of the
    // file that replaced the old one.
    const std::int64_t hollowBefore = nodeAt(kDrive + "/A/hollow.txt")->fileNO();
    settle();

    const std::string a = kDrive + "/A";
    run({
        {"a new file in a synced folder",
         [&] {
             // The file is known to neither server nor database, so the node shows L alone.
             writeLocal(a + "/new.txt", "new");
             return job(Event::LocalAdd, a + "/new.txt");
         },
         a + "/new.txt L j1 s3 st2",
         {a + "/new.txt L j1 s3 st2"},
         {a + "/new.txt 64"}},
        {"a new file directly in the team-folder root",
         [&] {
             // The folder exists, but a file directly in it gets no node: no result, no change and
             // no badge.
             writeLocal(std::string("/") + kGroup + "/loose.txt", "x");
             return job(Event::LocalAdd, std::string("/") + kGroup + "/loose.txt", {}, false, YVSyncTarget::Group);
         },
         "nil",
         {},
         {}},
        {"a new file directly in the sync root",
         [&] {
             writeLocal("/top.txt", "x");
             return job(Event::LocalAdd, "/top.txt");
         },
         "nil",
         {},
         {}},
        {"a synced file made again with the same size and second",
         [&] {
             // Size and second match what was synced, so there is nothing to upload and no job
             // comes back. The node is still reported as changed, with j0 and s1.
             recreateLocal(a + "/same.txt", "synced");
             return job(Event::LocalAdd, a + "/same.txt");
         },
         "nil",
         {a + "/same.txt SLD j0 s1 st2"},
         {a + "/same.txt 2"}},
        {"an online file made again with real content",
         [&] {
             // The file now holds data, so the store state goes from st1 to st2, and the job is
             // the same j8 as for an ordinary modification.
             recreateLocal(a + "/online.txt", "online");
             return job(Event::LocalAdd, a + "/online.txt");
         },
         a + "/online.txt SLD j8 s3 st2",
         {a + "/online.txt SLD j8 s3 st2"},
         {a + "/online.txt 64"}},
        {"an online file made again as a placeholder without data",
         [&] {
             // Six bytes, the length of "hollow", so the size matches the synced one. The
             // placeholder is made under another name while the old file still exists, so the two
             // cannot share an inode number; the rename then puts the new inode at the old path.
             EXPECT_TRUE(YVSparseFileManager::createSparseFileWith(full(a + "/hollow.new"), 6));
             fs::rename(full(a + "/hollow.new"), full(a + "/hollow.txt"));
             // The time is set back to the synced second, so that only the missing data tells this
             // case from the one before.
             dateLocal(a + "/hollow.txt", kSyncedSecond);
             return job(Event::LocalAdd, a + "/hollow.txt");
         },
         "nil",
         {a + "/hollow.txt SLD j0 s1 st1"},
         {a + "/hollow.txt 4"}},
        {"a modification of a file waiting for its download",
         [&] {
             writeLocal(a + "/waiting.txt", "mine now", kSyncedSecond + 5);
             return job(Event::LocalModify, a + "/waiting.txt");
         },
         a + "/waiting.txt SLD j5 s3 st2",
         {a + "/waiting.txt SLD j5 s3 st2"},
         {a + "/waiting.txt 64"}},
        {"an addition over a file the server changed since the last sync",
         [&] {
             // The local time is 5 seconds past the sync and the server's 60, so both sides moved
             // on. The addition gives j5, as the modification of refused.txt does below.
             recreateLocal(a + "/changed.txt", "mine", kSyncedSecond + 5);
             return job(Event::LocalAdd, a + "/changed.txt");
         },
         a + "/changed.txt SLD j5 s3 st2",
         {a + "/changed.txt SLD j5 s3 st2"},
         {a + "/changed.txt 64"}},
        {"a modification of a file the server changed since the last sync",
         [&] {
             writeLocal(a + "/refused.txt", "mine now", kSyncedSecond + 5);
             return job(Event::LocalModify, a + "/refused.txt");
         },
         a + "/refused.txt SLD j5 s3 st2",
         {a + "/refused.txt SLD j5 s3 st2"},
         {a + "/refused.txt 64"}},
        {"an ordinary modification",
         [&] {
             // Only the local side changed since the sync, hence j8 and not the j5 of the rows
             // above.
             writeLocal(a + "/edited.txt", "edited!", kSyncedSecond + 5);
             return job(Event::LocalModify, a + "/edited.txt");
         },
         a + "/edited.txt SLD j8 s3 st2",
         {a + "/edited.txt SLD j8 s3 st2"},
         {a + "/edited.txt 64"}},
        {"a modification of a file with no node is an addition",
         [&] {
             // No addition was reported for this file, yet the outcome equals that of new.txt in
             // the first row: L, j1, s3 and st2.
             writeLocal(a + "/late.txt", "late");
             return job(Event::LocalModify, a + "/late.txt");
         },
         a + "/late.txt L j1 s3 st2",
         {a + "/late.txt L j1 s3 st2"},
         {a + "/late.txt 64"}},
        {"a modification of a path where nothing stands",
         [&] { return job(Event::LocalModify, a + "/gone.txt"); },
         "nil",
         {},
         {}},
    });
    EXPECT_NE(nodeAt(a + "/hollow.txt")->fileNO(), hollowBefore);
    // The struct keyword is needed because stat is also the name of a function. The braces set all
    // fields to zero.
    struct stat property
    {
    };
    // Reads the inode that stands at the path now; the node must carry exactly this number. If the
    // call fails the test ends here, before the number is used.
    ASSERT_EQ(::lstat(full(a + "/online.txt").c_str(), &property), 0);
    EXPECT_EQ(nodeAt(a + "/online.txt")->fileNO(), static_cast<std::int64_t>(property.st_ino));
}

// A sparse local-only file of that size, so sizes around the rename limit cost no disk.
void localJobSparseFile(const std::string& path, off_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

TEST_F(LocalJobFile, RenamesFileTheNodeUnderItsNewNameAtOnce)
{
    const std::string a = kDrive + "/A";
    syncedFolder(a);
    syncedFile(a + "/r.txt");
    syncedFile(a + "/m.txt");
    syncedFile(a + "/doc.txt");
    syncedFile(a + "/doc2.txt");
    fs::create_directories(full(a));
    // The limit is 104,857,600 bytes, which is 100 times 1024 times 1024. This file is one byte
    // below it and the next one exactly on it, so the two rows below pin the side on which the
    // limit itself falls.
    localJobSparseFile(full(a + "/below.bin"), 104'857'599);
    localJobSparseFile(full(a + "/limit.bin"), 104'857'600);
    buildTree();
    // Both files are marked as queued, so their rows differ in size alone: below the limit the
    // rename gives j7, at the limit j1.
    nodeAt(a + "/below.bin")->setIsAddIntoQueue(true);
    nodeAt(a + "/limit.bin")->setIsAddIntoQueue(true);
    std::static_pointer_cast<YVMergeFile>(nodeAt(a + "/doc2.txt"))
        ->setDate(YVMergeFile::Date(std::chrono::seconds(kSyncedSecond + 60)), 2);
    // The node object itself is kept, to show at the end that the rename moved this node and did
    // not make a new one.
    const auto renamed = nodeAt(a + "/m.txt");
    settle();

    // The disk is changed first and the job made afterwards, as the job reports something that has
    // already happened. A rename replaces a file standing at the target, which the rows about an
    // editor's save need.
    const auto renameOnDisk = [&](const std::string& from, const std::string& to) {
        fs::rename(full(from), full(to));
        return job(Event::LocalRename, from, to);
    };
    // The rows build on each other: r.txt becomes s.txt, r.txt, t.txt and r.txt again, and m.txt
    // becomes n.txt before a new m.txt appears. Moving or dropping a row changes what the later
    // ones start from.
    run({
        {"a synced file renamed",
         [&] { return renameOnDisk(a + "/r.txt", a + "/s.txt"); },
         a + "/s.txt SLD j7 s3 st2 o:r.txt",
         {a + "/s.txt SLD j7 s3 st2 o:r.txt", "-" + a + "/r.txt"},
         {a + "/r.txt 0", a + "/s.txt 64"}},
        {"and renamed back",
         [&] { return renameOnDisk(a + "/s.txt", a + "/r.txt"); },
         "nil",
         {a + "/r.txt SLD j0 s1 st2", "-" + a + "/s.txt"},
         {a + "/s.txt 0"}},
        {"an edit whose upload found the file renamed goes with the rename",
         [&] {
             // The upload ran after the rename: it found nothing and left the node as not local.
             nodeAt(a + "/r.txt")->setExistPos(YVExistPosition::Local, false);
             // Settled once more, so that taking away the local mark does not count among the
             // changes of this row.
             settle();
             // The edit is why the next rename back ends in j1. The unedited file renamed back in
             // the row before ended in j0 with nothing to do.
             writeLocal(a + "/r.txt", "edited meanwhile", kSyncedSecond + 9);
             return renameOnDisk(a + "/r.txt", a + "/t.txt");
         },
         a + "/t.txt SLD j7 s3 st2 o:r.txt",
         {a + "/t.txt SLD j7 s3 st2 o:r.txt", "-" + a + "/r.txt"},
         {a + "/r.txt 0", a + "/t.txt 64"}},
        {"renamed back, the edit is still an upload",
         [&] { return renameOnDisk(a + "/t.txt", a + "/r.txt"); },
         a + "/r.txt SLD j1 s3 st2",
         {a + "/r.txt SLD j1 s3 st2", "-" + a + "/t.txt"},
         {a + "/t.txt 0", a + "/r.txt 64"}},
        {"a rename before an edit",
         [&] { return renameOnDisk(a + "/m.txt", a + "/n.txt"); },
         a + "/n.txt SLD j7 s3 st2 o:m.txt",
         {a + "/n.txt SLD j7 s3 st2 o:m.txt", "-" + a + "/m.txt"},
         {a + "/m.txt 0", a + "/n.txt 64"}},
        {"an edit while the rename waits keeps the rename",
         [&] {
             // The node already shows j7 with its old name, and the edit alters neither, so the
             // list of changes is empty and only the badge is set again.
             writeLocal(a + "/n.txt", "edited first", kSyncedSecond + 8);
             return job(Event::LocalModify, a + "/n.txt");
         },
         a + "/n.txt SLD j7 s3 st2 o:m.txt",
         {},
         {a + "/n.txt 64"}},
        {"the edit after the rename task ran finds the renamed node",
         [&] {
             // Stands in for the end of the rename task. With the old name gone and no job
             // waiting, the same kind of edit now gives j8 instead of staying with the rename.
             renamed->setSyncInfo(0, 1);
             renamed->setOrgName(std::nullopt);
             settle();
             writeLocal(a + "/n.txt", "edited", kSyncedSecond + 9);
             return job(Event::LocalModify, a + "/n.txt");
         },
         a + "/n.txt SLD j8 s3 st2",
         {a + "/n.txt SLD j8 s3 st2"},
         {a + "/n.txt 64"}},
        {"a new file under the old name is a node of its own",
         [&] {
             // The old name is free again, since the first node is now filed as n.txt. The new
             // file therefore shows L alone and takes nothing over from the synced one.
             writeLocal(a + "/m.txt", "another");
             return job(Event::LocalAdd, a + "/m.txt");
         },
         a + "/m.txt L j1 s3 st2",
         {a + "/m.txt L j1 s3 st2"},
         {a + "/m.txt 64"}},
        {"a queued local-only file below the limit is renamed after its upload",
         [&] { return renameOnDisk(a + "/below.bin", a + "/below2.bin"); },
         a + "/below2.bin L j7 s3 st2 o:below.bin",
         {a + "/below2.bin L j7 s3 st2 o:below.bin", "-" + a + "/below.bin"},
         {a + "/below.bin 0", a + "/below2.bin 64"}},
        {"a queued local-only file at the limit is uploaded under its new name",
         [&] { return renameOnDisk(a + "/limit.bin", a + "/limit2.bin"); },
         a + "/limit2.bin L j1 s3 st2 o:limit.bin",
         {a + "/limit2.bin L j1 s3 st2 o:limit.bin", "-" + a + "/limit.bin"},
         {a + "/limit.bin 0", a + "/limit2.bin 64"}},
        {"an editor's save renames its temporary file over the synced file",
         [&] {
             // No addition is reported for doc.tmp, so it has no node and no "-" entry is
             // expected. The outcome is a modification of doc.txt, which keeps its server and
             // database marks.
             writeLocal(a + "/doc.tmp", "new content", kSyncedSecond + 30);
             return renameOnDisk(a + "/doc.tmp", a + "/doc.txt");
         },
         a + "/doc.txt SLD j8 s3 st2",
         {a + "/doc.txt SLD j8 s3 st2"},
         {a + "/doc.tmp 0", a + "/doc.txt 64"}},
        {"an editor's save whose temporary file already has a node",
         [&] {
             writeLocal(a + "/doc.tmp", "newer content", kSyncedSecond + 40);
             // Gives the temporary file a node of its own first; the settle after it keeps that
             // addition out of the row. Only the loss of this node is expected as a change,
             // because doc.txt already reads j8 s3 st2 from the row before.
             EXPECT_EQ(apply(job(Event::LocalAdd, a + "/doc.tmp")), a + "/doc.tmp L j1 s3 st2");
             settle();
             return renameOnDisk(a + "/doc.tmp", a + "/doc.txt");
         },
         a + "/doc.txt SLD j8 s3 st2",
         {"-" + a + "/doc.tmp"},
         {a + "/doc.tmp 0", a + "/doc.txt 64"}},
        {"the same save over a file the server changed since the last sync",
         [&] {
             // The server copy is dated 60 seconds past the sync and the saved file 30, so the
             // save gives j5 where doc.txt gave j8.
             writeLocal(a + "/doc2.tmp", "new content", kSyncedSecond + 30);
             return renameOnDisk(a + "/doc2.tmp", a + "/doc2.txt");
         },
         a + "/doc2.txt SLD j5 s3 st2",
         {a + "/doc2.txt SLD j5 s3 st2"},
         {a + "/doc2.tmp 0", a + "/doc2.txt 64"}},
    });
    EXPECT_EQ(nodeAt(a + "/n.txt"), renamed);
    // The rename task's own re-file finds the node filed already and leaves the new m.txt alone.
    const auto folderA = std::static_pointer_cast<YVMergeFolder>(nodeAt(a, true));
    const auto newcomer = nodeAt(a + "/m.txt");
    // The node is already filed as n.txt, and "m.txt" now belongs to another node. The call must
    // return false and leave both entries in place, which the two checks below confirm.
    EXPECT_FALSE(folderA->updateSubNodeName(renamed, "m.txt", "n.txt"));
    EXPECT_EQ(nodeAt(a + "/m.txt"), newcomer);
    EXPECT_EQ(nodeAt(a + "/n.txt"), renamed);
}

TEST_F(LocalJobFile, DeletionsEndLocalOnlyNodesAndScheduleServerDeletionsForSyncedOnes)
{
    const std::string a = kDrive + "/A";
    syncedFolder(a);
    syncedFile(a + "/back.txt");
    syncedFile(a + "/del.txt");
    // Written without a sync record, so this file and the next are known on disk only. They differ
    // in the queue mark set below.
    writeLocal(a + "/solo.txt", "local only");
    writeLocal(a + "/queued.txt", "local only");
    syncedFile(a + "/ignored.txt");
    buildTree();
    addFailedItem(a + "/solo.txt");
    addFailedItem(a + "/ignored.txt");
    nodeAt(a + "/ignored.txt")->setFileSyncState(static_cast<std::int32_t>(YVSyncState::Ignore));
    nodeAt(a + "/queued.txt")->setIsAddIntoQueue(true);
    settle();
    // Proves that both failed items are there before the deletions; otherwise the check for an
    // empty list at the end would say nothing. The test stops here if they are not.
    ASSERT_EQ(visibleFailedItems(), (std::vector<std::string>{full(a + "/ignored.txt"), full(a + "/solo.txt")}));
    // Holding the old node keeps its address from being used again, so the last check really tells
    // a new node from the old one.
    const auto ignored = nodeAt(a + "/ignored.txt");

    // Removes the file before making the job. The row for back.txt skips this helper: its file is
    // still there, so the reported deletion has no effect.
    const auto removeOnDisk = [&](const std::string& relative) {
        fs::remove(full(relative));
        return job(Event::LocalDelete, relative);
    };
    // solo.txt is not queued, so its node simply ends. queued.txt is queued and keeps its node
    // with j3, though it exists nowhere any more, hence the two spaces in its text. del.txt loses
    // only its L. The ignored file comes back as a server-only node with j2 and st1.
    run({
        {"a local-only file that is not queued", [&] { return removeOnDisk(a + "/solo.txt"); }, "nil",
         std::vector<std::string>{"-" + a + "/solo.txt"}, std::vector<std::string>{a + "/solo.txt 0"},
         std::vector<std::string>{"YVSyncFailedNotification"}},
        {"an item back at its path", [&] { return job(Event::LocalDelete, a + "/back.txt"); }, "nil", {}, {}},
        {"a synced file",
         [&] { return removeOnDisk(a + "/del.txt"); },
         a + "/del.txt SD j3 s3 st2",
         std::vector<std::string>{a + "/del.txt SD j3 s3 st2"},
         {}},
        {"a queued local-only file",
         [&] { return removeOnDisk(a + "/queued.txt"); },
         a + "/queued.txt  j3 s3 st2",
         std::vector<std::string>{a + "/queued.txt  j3 s3 st2"},
         {}},
        {"a file the sync ignores: its server copy comes back", [&] { return removeOnDisk(a + "/ignored.txt"); }, "nil",
         std::vector<std::string>{a + "/ignored.txt S j2 s3 st1"}, std::vector<std::string>{a + "/ignored.txt 64"},
         std::vector<std::string>{"YVSyncFailedNotification"}},
        {"a path without a node", [&] { return job(Event::LocalMoveOut, a + "/never.txt"); }, "nil", {}, {}},
    });
    // Both deletions also cleared their failed item, which matches the one notification expected
    // in each of those two rows.
    EXPECT_TRUE(visibleFailedItems().empty());
    EXPECT_NE(nodeAt(a + "/ignored.txt"), ignored);
}

TEST_F(LocalJobFile, UserRequestsSetStoreStateJobAndPriority)
{
    const std::string a = kDrive + "/A";
    syncedFolder(a);
    syncedFile(a + "/dl.txt");
    syncedFile(a + "/online.txt", "online", YVStoreState::Online);
    syncedFile(a + "/online2.txt", "online", YVStoreState::Online);
    syncedFile(a + "/online3.txt", "online", YVStoreState::Online);
    syncedFile(a + "/kept.txt");
    syncedFile(a + "/free.txt");
    syncedFile(a + "/cache.txt", "cache", YVStoreState::Local);
    buildTree();
    // Marks this file as uploaded before. Its row then expects the download to lead to j2 and st2.
    nodeAt(a + "/online2.txt")->setUploadCount(1);
    settle();

    // Sets the priority the request carries, 1 unless a row gives another. The checks after the
    // table compare it with what the nodes ended up with.
    const auto request = [&](Event event, const std::string& relative, std::uint64_t priority = 1) {
        auto made = job(event, relative);
        made->priority = priority;
        return made;
    };
    // The store state follows the request: keep-local leads to st3, a download to st2, a free to
    // st1 and a cache request from st3 back to st2. Where the file is already as asked, no job
    // comes back: the download of dl.txt is "nil", and so is the free of online3.txt, which only
    // gets its badge again. A copy out changes nothing in either row.
    run({
        {"a download of a file already downloaded and equal",
         [&] { return request(Event::LocalUserDownload, a + "/dl.txt"); },
         "nil",
         {},
         {}},
        {"keep-local of an online file",
         [&] { return request(Event::LocalUserStore, a + "/online.txt"); },
         a + "/online.txt SLD j2 s3 st3",
         {a + "/online.txt SLD j2 s3 st3"},
         {a + "/online.txt 64"}},
        {"a download of an online file uploaded before",
         [&] { return request(Event::LocalUserDownload, a + "/online2.txt"); },
         a + "/online2.txt SLD j2 s3 st2",
         {a + "/online2.txt SLD j2 s3 st2"},
         {a + "/online2.txt 64"}},
        {"keep-local of a downloaded file",
         [&] { return request(Event::LocalUserStore, a + "/kept.txt", 2); },
         a + "/kept.txt SLD j13 s1 st3",
         {a + "/kept.txt SLD j13 s1 st3"},
         {a + "/kept.txt 64"}},
        {"free of a file equal to the server",
         [&] { return request(Event::LocalFree, a + "/free.txt"); },
         a + "/free.txt SLD j12 s3 st1",
         {a + "/free.txt SLD j12 s3 st1"},
         {a + "/free.txt 64"}},
        {"free of an online file",
         [&] { return request(Event::LocalFree, a + "/online3.txt"); },
         "nil",
         {a + "/online3.txt SLD j0 s1 st1"},
         {a + "/online3.txt 4"}},
        {"cache of a kept file",
         [&] { return request(Event::LocalUserCache, a + "/cache.txt"); },
         a + "/cache.txt SLD j14 s3 st2",
         {a + "/cache.txt SLD j14 s3 st2"},
         {a + "/cache.txt 64"}},
        {"a copy out of an online file",
         [&] { return request(Event::LocalCopyOut, a + "/online3.txt"); },
         "nil",
         {},
         {}},
        {"a copy out of a downloaded file", [&] { return request(Event::LocalCopyOut, a + "/dl.txt"); }, "nil", {}, {}},
    });
    // The request carried priority 1, but the node ends with 3; the keep-local request for
    // kept.txt carried 2 and keeps it.
    EXPECT_EQ(nodeAt(a + "/online2.txt")->priority(), 3u);
    EXPECT_EQ(nodeAt(a + "/kept.txt")->priority(), 2u);
    EXPECT_EQ(tips_.shown.load(), 1);
}

} // namespace
} // namespace localjobtest
