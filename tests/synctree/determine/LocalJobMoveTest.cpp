// Local moves and copies applied to a real tree: server moves that wait in place, uploads that re-file
// at once, copies to the server and the places where copies leave the synced set.

#include "tests/synctree/determine/LocalJobFixture.h"

namespace localjobtest {
namespace {

using Event = YVChangeEvent;

// Applies local moves and copies to a real tree and checks where the node ends up, which job it
// carries and what happens to its origin. Each step changes the disk first and then hands the
// matching job to the decider. A move of a synced file keeps the node under its old parent, with
// the destination in destParent and the server name in orgName, until the server has moved it; an
// upload is filed in its destination at once. Steps within a test share one tree, so settle()
// separates their effects where changes or badges are compared.
class LocalJobMove : public LocalJob
{
protected:
    // Changes the disk and returns the job unapplied, so a test can question the job before the
    // decider sees it. It can't be repeated for the same move, because the source is gone after
    // the rename.
    std::shared_ptr<YVJobInfo> moveOnDisk(Event event, const std::string& from, const std::string& to,
                                          bool isFolder = false)
    {
        if (event == Event::LocalCopy)
            fs::copy(full(from), full(to), fs::copy_options::recursive);
        else
            fs::rename(full(from), full(to));
        return job(event, from, to, isFolder);
    }
    // Plays the end of a queued task by hand: the node leaves the queue and takes the given state.
    // A later deletion of the copy's origin depends on both values.
    void setOutcome(const std::shared_ptr<YVMergeBase>& node, YVSyncState state)
    {
        node->setIsAddIntoQueue(false);
        node->setFileSyncState(static_cast<std::int32_t>(state));
    }
};

TEST_F(LocalJobMove, MovesWaitForTheServerOrReFileAtOnce)
{
    const std::string a = kDrive + "/A";
    const std::string b = kDrive + "/B";
    syncedFolder(a);
    syncedFolder(b);
    syncedFile(a + "/k.txt");
    syncedFile(a + "/mv.txt");
    syncedFile(a + "/x.txt");
    syncedFile(a + "/y.txt");
    buildTree();
    // Set after the build and followed by settle(), so the conflict belongs to the baseline and
    // the move is the sole change.
    nodeAt(a + "/k.txt")->setSyncJob(static_cast<std::int64_t>(YVSyncJob::Conflict));
    settle();

    SCOPED_TRACE("a conflict file moves as an upload, filed in its destination");
    EXPECT_EQ(apply(moveOnDisk(Event::LocalMove, a + "/k.txt", b + "/k.txt")), b + "/k.txt SLD j1 s3 st2 o:k.txt");
    EXPECT_EQ(changes(), (std::vector<std::string>{b + "/k.txt SLD j1 s3 st2 o:k.txt", "-" + a + "/k.txt"}));
    EXPECT_EQ(badges(), (std::vector<std::string>{a + "/k.txt 0", b + "/k.txt 64"}));

    SCOPED_TRACE("a synced file waits for its server move under its old parent");
    // Kept before the move so that later jobs can be checked to reach this same node rather than a
    // new one.
    const auto moved = nodeAt(a + "/mv.txt");
    EXPECT_EQ(apply(moveOnDisk(Event::LocalMove, a + "/mv.txt", b + "/mv2.txt")),
              a + "/mv2.txt SLD j10 s3 st2 o:mv.txt d:" + b);
    EXPECT_EQ(changes(),
              (std::vector<std::string>{a + "/mv2.txt SLD j10 s3 st2 o:mv.txt d:" + b, "-" + a + "/mv.txt"}));
    // Badges follow the file on disk, so the second one names B although the node is still listed
    // under A.
    EXPECT_EQ(badges(), (std::vector<std::string>{a + "/mv.txt 0", b + "/mv2.txt 64"}));
    // A job at the destination finds the waiting node, not nothing.
    writeLocal(b + "/mv2.txt", "changed", kSyncedSecond + 7);
    // Called directly instead of through apply(), because the node itself is compared and not its
    // line.
    const auto found = decider().applyJob_Local(job(Event::LocalModify, b + "/mv2.txt"));
    EXPECT_EQ(found, moved);
    EXPECT_EQ(nodeAt(b + "/mv2.txt"), nullptr);
    settle();

    SCOPED_TRACE("a move into a folder made a moment ago waits for that folder's node");
    // The folder is on disk but its LocalAdd has not been applied, so the tree has no parent node
    // for x.txt yet.
    fs::create_directories(full(b + "/N"));
    const auto early = moveOnDisk(Event::LocalMove, a + "/x.txt", b + "/N/x.txt");
    EXPECT_TRUE(YVTreeNodeDetermine::isMoveWaitingForParent(*early));
    EXPECT_EQ(apply(early), "nil");
    EXPECT_TRUE(changes().empty());
    EXPECT_EQ(apply(job(Event::LocalAdd, b + "/N", {}, true)), b + "/N/ L j1 s3 st2");
    // A new job for the same move. The file already reached its destination above, so the disk
    // must not be touched again.
    const auto late = job(Event::LocalMove, a + "/x.txt", b + "/N/x.txt");
    EXPECT_FALSE(YVTreeNodeDetermine::isMoveWaitingForParent(*late));
    // N itself is still waiting for its upload, yet it already serves as destParent. The name did
    // not change, so orgName equals it.
    EXPECT_EQ(apply(late), a + "/x.txt SLD j10 s3 st2 o:x.txt d:" + b + "/N");
    settle();

    SCOPED_TRACE("a move into a folder that is never synced leaves the synced set");
    fs::create_directories(full(a + "/.cache"));
    const auto away = moveOnDisk(Event::LocalMove, a + "/y.txt", a + "/.cache/y.txt");
    // .cache has no node either, but waiting would be pointless since none will come; the decider
    // must handle the move now.
    EXPECT_FALSE(YVTreeNodeDetermine::isMoveWaitingForParent(*away));
    // The file gets job 3, as a deleted synced item does, but keeps its L bit because the job was
    // a move and not a deletion.
    EXPECT_EQ(apply(away), a + "/y.txt SLD j3 s3 st2");
    EXPECT_EQ(changes(), std::vector<std::string>{a + "/y.txt SLD j3 s3 st2"});
}

// Renamed at its destination while its server move still waits: the move takes the new name, even
// the file's name before the move, since it still goes to another folder.
TEST_F(LocalJobMove, ARenameWhileTheServerMoveWaitsGoesWithTheMove)
{
    const std::string a = kDrive + "/A";
    const std::string b = kDrive + "/B";
    syncedFolder(a);
    syncedFolder(b);
    syncedFile(a + "/mv.txt");
    buildTree();
    const auto moved = nodeAt(a + "/mv.txt");
    EXPECT_EQ(apply(moveOnDisk(Event::LocalMove, a + "/mv.txt", b + "/m2.txt")),
              a + "/m2.txt SLD j10 s3 st2 o:mv.txt d:" + b);
    settle();

    // The job names the path in B, where the tree has no such entry; the decider must find the
    // node waiting under A. orgName stays mv.txt, the name the server still knows.
    EXPECT_EQ(apply(moveOnDisk(Event::LocalRename, b + "/m2.txt", b + "/r3.txt")),
              a + "/r3.txt SLD j10 s3 st2 o:mv.txt d:" + b);
    EXPECT_EQ(badges(), (std::vector<std::string>{b + "/m2.txt 0", b + "/r3.txt 64"}));
    settle();

    // An edit keeps the move too; the move task sends the edit after it.
    writeLocal(b + "/r3.txt", "changed", kSyncedSecond + 7);
    EXPECT_EQ(apply(job(Event::LocalModify, b + "/r3.txt")), a + "/r3.txt SLD j10 s3 st2 o:mv.txt d:" + b);
    settle();

    // The job at the new name finds the waiting node.
    EXPECT_EQ(apply(moveOnDisk(Event::LocalRename, b + "/r3.txt", b + "/mv.txt")),
              a + "/mv.txt SLD j10 s3 st2 o:mv.txt d:" + b);
    // After three further jobs it is still the node from the start. Its name equals its server
    // name again, yet job 10 remains because the parent still differs.
    EXPECT_EQ(nodeAt(a + "/mv.txt"), moved);
}

TEST_F(LocalJobMove, CopiesGoToTheServerOrLeaveTheSyncedSet)
{
    const std::string a = kDrive + "/A";
    const std::string b = kDrive + "/B";
    syncedFolder(a);
    syncedFolder(b);
    syncedFolder(a + "/S");
    syncedFolder(a + "/T");
    syncedFile(a + "/c.txt");
    // Written to disk without a server item or a row, so it stays local-only.
    writeLocal(a + "/local.txt", "local only");
    buildTree();

    SCOPED_TRACE("a synced file copied into the sync root itself");
    // No folder node takes the copy: the returned node is detached, has no existence bits (hence
    // the two spaces in its line) and remembers its origin only through orgNode.
    EXPECT_EQ(apply(moveOnDisk(Event::LocalCopy, a + "/c.txt", "/c.txt")),
              "(detached)/c.txt  j0 s1 st2 c:" + a + "/c.txt");
    EXPECT_TRUE(changes().empty());
    EXPECT_EQ(badges(), std::vector<std::string>{"/c.txt 0"});

    SCOPED_TRACE("a synced folder copied into a synced folder");
    const auto copied = decider().applyJob_Local(moveOnDisk(Event::LocalCopy, a + "/S", b + "/S", true));
    ASSERT_TRUE(copied);
    // The origin changes as well: its state becomes 0 and orgName is set to its own name, while
    // the copy waits in B with job 20.
    EXPECT_EQ(changes(), (std::vector<std::string>{a + "/S/ SLD j0 s0 st2 o:S", b + "/S/ L j20 s3 st2 c:" + a + "/S"}));
    EXPECT_EQ(badges(), std::vector<std::string>{b + "/S 64"});
    // The copy carries its origin's resource key, not one of its own.
    EXPECT_EQ(copied->resourceKey(), keys_.at(a + "/S"));
    EXPECT_EQ(tree().mappedNode(full(b + "/S")), copied);
    // Copying S dropped its row although its node still shows the D bit. T, not copied yet, keeps
    // its row, so the loss is limited to the copied folder.
    const auto paths = rowPaths();
    EXPECT_EQ(std::count(paths.begin(), paths.end(), a + "/S"), 0);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), a + "/T"), 1);

    SCOPED_TRACE("a synced folder copied into the shared-folder root, which the server does not have");
    // The copy gets no job, but the origin T is changed just as S was.
    EXPECT_EQ(apply(moveOnDisk(Event::LocalCopy, a + "/T", std::string("/") + kShared + "/T", true)),
              "(detached)/T/ L j0 s0 st2");
    EXPECT_EQ(changes(), std::vector<std::string>{a + "/T/ SLD j0 s0 st2 o:T"});
    EXPECT_EQ(badges(), std::vector<std::string>{"/" + std::string(kShared) + "/T 0"});

    SCOPED_TRACE("a local-only file copied where no node waits for it");
    // The origin has no server item to copy from, so no node is made in B.
    EXPECT_EQ(apply(moveOnDisk(Event::LocalCopy, a + "/local.txt", b + "/local.txt")), "nil");
    EXPECT_TRUE(changes().empty());
}

// An edit's upload ran after the file had moved on: it found nothing and left the node as not local. The move
// that follows takes the file at its destination as it stands, so its task sees the edit and sends it on.
TEST_F(LocalJobMove, EditWhoseUploadFoundTheFileMovedTravelsWithTheMove)
{
    const std::string a = kDrive + "/A";
    const std::string b = kDrive + "/B";
    syncedFolder(a);
    syncedFolder(b);
    syncedFile(a + "/e.txt");
    buildTree();
    const auto node = std::dynamic_pointer_cast<YVMergeFile>(nodeAt(a + "/e.txt"));
    ASSERT_TRUE(node);
    // Recreates by hand what the failed upload left: a node without its L bit although the file
    // exists.
    node->setExistPos(YVExistPosition::Local, false);
    settle();

    // No LocalModify job is sent for this edit, so the move is the one chance to notice it.
    writeLocal(a + "/e.txt", "synced, then edited", kSyncedSecond + 9);
    EXPECT_EQ(apply(moveOnDisk(Event::LocalMove, a + "/e.txt", b + "/e.txt")),
              a + "/e.txt SLD j10 s3 st2 o:e.txt d:" + b);
    // The move read the file again at its destination: 19 bytes are the edited text, while the row
    // still holds the 6 bytes of "synced". This difference is what keeps the edit visible.
    EXPECT_EQ(node->getSize(YVExistPosition::Local), 19);
    EXPECT_EQ(node->getSize(YVExistPosition::DB), 6);
    EXPECT_FALSE(node->isSame(static_cast<std::int64_t>(YVExistPosition::Local),
                              static_cast<std::int64_t>(YVExistPosition::DB)));
}

// Renamed, and moved before the rename reached the server: the move task looks for the node in its parent
// under its name or its server name, so it is filed under the server name again (or, when a newer item took
// that name, under its destination name), never under the name in between.
TEST_F(LocalJobMove, MoveOfAFileWhoseRenameWaitsKeepsItFiledWhereTheMoveTaskLooks)
{
    const std::string a = kDrive + "/A";
    const std::string b = kDrive + "/B";
    syncedFolder(a);
    syncedFolder(b);
    syncedFile(a + "/r.txt");
    syncedFile(a + "/u.txt");
    buildTree();
    // Lines print a node's current name, not the key it is filed under, so the filing has to be
    // checked by looking names up in the folder.
    const auto folderA = std::static_pointer_cast<YVMergeFolder>(nodeAt(a, true));
    const auto r = nodeAt(a + "/r.txt");
    const auto u = nodeAt(a + "/u.txt");
    settle();

    SCOPED_TRACE("back under its server name");
    // The first rename leaves job 7 waiting, with r.txt as the server name; the move must replace
    // that job without losing orgName.
    EXPECT_EQ(apply(moveOnDisk(Event::LocalRename, a + "/r.txt", a + "/s.txt")), a + "/s.txt SLD j7 s3 st2 o:r.txt");
    EXPECT_EQ(apply(moveOnDisk(Event::LocalMove, a + "/s.txt", b + "/t.txt")),
              a + "/t.txt SLD j10 s3 st2 o:r.txt d:" + b);
    // The line above shows t.txt, but the folder answers to r.txt, the name the server knows.
    EXPECT_EQ(folderA->getFileByNameHash("r.txt"), r);
    EXPECT_EQ(folderA->getFileByNameHash("s.txt"), nullptr);

    SCOPED_TRACE("a newer file took the server name: filed under the destination name");
    EXPECT_EQ(apply(moveOnDisk(Event::LocalRename, a + "/u.txt", a + "/v.txt")), a + "/v.txt SLD j7 s3 st2 o:u.txt");
    writeLocal(a + "/u.txt", "a newer file");
    const auto newer = decider().applyJob_Local(job(Event::LocalAdd, a + "/u.txt"));
    ASSERT_TRUE(newer);
    // The renamed node still has u.txt as its orgName; the addition must not be taken for it but
    // get a node of its own.
    ASSERT_NE(newer, u);
    EXPECT_EQ(apply(moveOnDisk(Event::LocalMove, a + "/v.txt", b + "/w.txt")),
              a + "/w.txt SLD j10 s3 st2 o:u.txt d:" + b);
    // Filing the moved node under u.txt again would have pushed the newer file out of the folder,
    // so w.txt is used.
    EXPECT_EQ(folderA->getFileByNameHash("u.txt"), newer);
    EXPECT_EQ(folderA->getFileByNameHash("w.txt"), u);
    EXPECT_EQ(folderA->getFileByNameHash("v.txt"), nullptr);
}

// Copies two files to a team folder, deletes both originals on disk, and then gives one copy a
// failure and the other a success, to show that the origin's server item goes just in the second
// case.
TEST_F(LocalJobMove, TheOriginOfACopyIsDeletedOnTheServerOnlyAfterTheCopySucceeded)
{
    const auto teamKey =
        control().addRoot("group", "Team", {{"groupId", "g1"}}).at("item").at("resourceKey").get<std::string>();
    // The local folder name joins the root's name and its groupId: Team and g1 give
    // Teamg1.localized.
    const std::string team = std::string("/") + kGroup + "/Teamg1.localized";
    select(YVSyncTarget::Group, team);
    fs::create_directories(full(team));
    const std::string a = kDrive + "/A";
    syncedFolder(a);
    syncedFile(a + "/failing.txt");
    syncedFile(a + "/passing.txt");
    buildTree();
    // Stops early if the build did not give the team root a node, since the copies below would
    // have no parent to go to.
    ASSERT_TRUE(YVTreeNodeManger::getParent(full(team + "/x"), false, YVSyncTarget::Group));
    ASSERT_FALSE(teamKey.empty());

    std::map<std::string, std::shared_ptr<YVMergeBase>> copies;
    for (const std::string name : {"failing.txt", "passing.txt"}) {
        SCOPED_TRACE(name);
        copies[name] = decider().applyJob_Local(moveOnDisk(Event::LocalCopy, a + "/" + name, team + "/" + name));
        ASSERT_TRUE(copies[name]);
        EXPECT_EQ(copies[name]->syncJob(), static_cast<std::int64_t>(YVSyncJob::CopyServer));
        // Marked as queued before the original disappears, so a deletion job meets a copy whose
        // outcome is still open.
        copies[name]->setIsAddIntoQueue(true);
        fs::remove(full(a + "/" + name));
    }
    settle();

    SCOPED_TRACE("while the copies are queued the origins stay on the server");
    EXPECT_EQ(apply(job(Event::LocalDelete, a + "/failing.txt")), "nil");
    // The L bit goes, but job 0 means nothing is sent to the server.
    EXPECT_EQ(changes(), std::vector<std::string>{a + "/failing.txt SD j0 s1 st2"});

    SCOPED_TRACE("a copy that failed keeps its origin");
    setOutcome(copies["failing.txt"], YVSyncState::Fail);
    settle();
    // The same deletion arrives a second time, now after the failure, and still returns no node to
    // work on.
    EXPECT_EQ(apply(job(Event::LocalDelete, a + "/failing.txt")), "nil");

    SCOPED_TRACE("a copy that succeeded lets its origin go");
    setOutcome(copies["passing.txt"], YVSyncState::Success);
    settle();
    // This is the first deletion job for passing.txt, so the L bit goes and job 3 is set in one
    // step.
    EXPECT_EQ(apply(job(Event::LocalDelete, a + "/passing.txt")), a + "/passing.txt SD j3 s3 st2");
    EXPECT_EQ(changes(), std::vector<std::string>{a + "/passing.txt SD j3 s3 st2"});
}

} // namespace
} // namespace localjobtest
