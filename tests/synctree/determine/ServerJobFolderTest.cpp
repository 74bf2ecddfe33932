// Server changes of folders applied to a built tree: adds, deletes, renames and moves.

#include "tests/synctree/determine/ServerJobFixture.h"

namespace serverjobtest {
namespace {

// Sorts its own copy, so a test can list expected lines in reading order. Vectors compare element
// by element and sorting is by byte: "/A/NewSub/" comes before "/A/edited.txt", because capitals
// sort ahead of small letters.
std::vector<std::string> folderLines(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_F(ServerJob, FolderAddMakesANewDownloadNodeAndSkipsOneWhoseDeleteGoesToTheServer)
{
    syncedFolder(rootKey_, kDrivePath + "/Kept");
    const auto gone = syncedFolder(rootKey_, kDrivePath + "/Gone");
    // Mine is made on disk alone, before the tree is built, so its node starts without a server
    // side or a synced row. The restore below has to join this node.
    fs::create_directories(local(kDrivePath + "/Kept/Mine"));
    buildTree();
    const auto kept = node(kDrivePath + "/Kept");
    const auto goneNode = node(kDrivePath + "/Gone");
    ASSERT_TRUE(kept && goneNode);
    // The store state and the pending job sit on the nodes, so both can be set only once the tree
    // is built.
    kept->setStoreState(static_cast<std::int64_t>(YVStoreState::Local));
    // This is a server delete that has not run yet. The listing below shows it as j3 s3, and the
    // incoming add must leave it that way.
    goneNode->setSyncInfo(static_cast<std::int64_t>(YVSyncJob::DeleteServer), 3);
    // Fresh and Mine reach the server after the build, so the tree learns of them through the jobs
    // applied below and not from its own listing.
    const auto fresh = folder(rootKey_, "Fresh");
    const auto mine = folder(node(kDrivePath + "/Kept")->resourceKey(), "Mine");

    const auto made = apply(job(YVChangeEvent::ServerAdd, kDrivePath + "/Fresh", fresh, true));
    EXPECT_FALSE(apply(job(YVChangeEvent::ServerAdd, kDrivePath + "/Gone", gone, true)));
    const auto joined = apply(job(YVChangeEvent::ServerRestore, kDrivePath + "/Kept/Mine", mine, true));

    ASSERT_TRUE(made);
    EXPECT_EQ(made, node(kDrivePath + "/Fresh"));
    EXPECT_EQ(made->resourceKey(), fresh);
    // The new node must also be found by its full local path. A node missing from that map would
    // be reachable through the tree but not from a path on disk.
    EXPECT_EQ(tree().mappedNode(local(kDrivePath + "/Fresh").string()), made);
    EXPECT_EQ(joined, node(kDrivePath + "/Kept/Mine"));
    EXPECT_EQ(joined->resourceKey(), mine);
    // The letters are the sides an item exists on, j is its job and s its state. Fresh is on the
    // server alone (S). Mine gained the server side next to its local one (LS) but has no D, as no
    // row was written for it. Gone still has its delete.
    EXPECT_EQ(changed(), folderLines({kDrivePath + "/Fresh/ S j2 s3 o1", kDrivePath + "/Gone/ LSD j3 s3 o2",
                                      kDrivePath + "/Kept/Mine/ LS j2 s3 o3"}));
    EXPECT_EQ(badges_->take(), std::vector<std::string>{kDrivePath + "/Fresh 64"});
}

TEST_F(ServerJob, FolderRenameRefilesAnIdleFolderAndCancelsARenameBackToItsOriginalName)
{
    const auto idle = syncedFolder(rootKey_, kDrivePath + "/Idle");
    const auto back = syncedFolder(rootKey_, kDrivePath + "/Back");
    const auto other = syncedFolder(rootKey_, kDrivePath + "/Other");
    buildTree();
    // The nodes are held from before the jobs, because a rename changes the path under which a
    // node is found. Comparing with the held pointer shows that the same node was renamed and not
    // replaced.
    const auto backNode = node(kDrivePath + "/Back");
    const auto idleNode = node(kDrivePath + "/Idle");
    ASSERT_TRUE(backNode && idleNode);
    // Sets Back up as a folder with a local rename still waiting: the original name is the one on
    // disk, and the job is the rename that would change it.
    backNode->setOrgName("Back");
    backNode->setSyncInfo(static_cast<std::int64_t>(YVSyncJob::RenameLocal), 3);

    // The path matches a node but the key does not, so the job is for some other item. It is
    // refused, and Other keeps its name, its key and its place.
    EXPECT_FALSE(
        apply(job(YVChangeEvent::ServerRename, kDrivePath + "/Other", "another-key", true, kDrivePath + "/O2")));
    EXPECT_EQ(apply(job(YVChangeEvent::ServerRename, kDrivePath + "/Idle", idle, true, kDrivePath + "/Renamed")),
              idleNode);
    // The new name equals the original name, so nothing is left to rename on disk. No node is
    // returned, yet the node does change: its job is reset and its original name cleared.
    EXPECT_FALSE(apply(job(YVChangeEvent::ServerRename, kDrivePath + "/Back", back, true, kDrivePath + "/Back")));

    // Re-filed under its new name; the name it still has on disk is kept.
    EXPECT_EQ(node(kDrivePath + "/Renamed"), idleNode);
    EXPECT_FALSE(node(kDrivePath + "/Idle"));
    EXPECT_EQ(idleNode->orgName(), "Idle");
    // An original name left behind would make the folder look as if a rename were still due.
    EXPECT_EQ(backNode->orgName(), std::nullopt);
    EXPECT_EQ(node(kDrivePath + "/Other")->resourceKey(), other);
    // Back ends without a job (j0 s1), while Renamed carries one (j6 s3). Other is absent, which
    // shows that the refused job left no trace.
    EXPECT_EQ(changed(), folderLines({kDrivePath + "/Back/ LSD j0 s1 o2", kDrivePath + "/Renamed/ LSD j6 s3 o2"}));
}

TEST_F(ServerJob, FolderMoveWaitsForTheLocalMoveOrDeletesWhenTheDestinationIsUnknown)
{
    const auto a = syncedFolder(rootKey_, kDrivePath + "/A");
    syncedFolder(rootKey_, kDrivePath + "/B");
    const auto lost = syncedFolder(rootKey_, kDrivePath + "/Lost");
    buildTree();
    // Held before the moves: A is listed as "/A2" afterwards, so a lookup by its old path could
    // not serve for the checks.
    const auto aNode = node(kDrivePath + "/A");
    const auto lostNode = node(kDrivePath + "/Lost");

    EXPECT_EQ(apply(job(YVChangeEvent::ServerMove, kDrivePath + "/A", a, true, kDrivePath + "/B/A2")), aNode);
    // No folder Nope exists in the tree, so there is no parent to move Lost to. The same node is
    // returned, but with a local delete (j4) in place of a move (j11).
    EXPECT_EQ(apply(job(YVChangeEvent::ServerMove, kDrivePath + "/Lost", lost, true, kDrivePath + "/Nope/Found")),
              lostNode);

    // The destination is kept beside the current parent. The node thus carries both ends of the
    // move: the new parent and name, and the original name for finding the folder on disk.
    EXPECT_EQ(aNode->destParent(), node(kDrivePath + "/B"));
    EXPECT_EQ(aNode->name(), "A2");
    EXPECT_EQ(aNode->orgName(), "A");
    EXPECT_FALSE(lostNode->destParent());
    // Deleted where it stands, under the name it has on disk.
    EXPECT_EQ(lostNode->name(), "Lost");
    // Both stay filed under their old parent until the local move ran.
    EXPECT_EQ(changed(), folderLines({kDrivePath + "/A2/ LSD j11 s3 o2", kDrivePath + "/Lost/ LSD j4 s3 o2"}));
    // This order is checked, as the list is not sorted. Both moves give the old path and then the
    // new one. Lost comes once more at the end, matching the single entry that a plain folder
    // delete gives.
    EXPECT_EQ(badges_->take(),
              (std::vector<std::string>{kDrivePath + "/A 64", kDrivePath + "/B/A2 64", kDrivePath + "/Lost 64",
                                        kDrivePath + "/Nope/Found 64", kDrivePath + "/Lost 64"}));
}

TEST_F(ServerJob, FolderDeleteSchedulesTheLocalDeleteOnlyForAFolderOnDisk)
{
    const auto a = syncedFolder(rootKey_, kDrivePath + "/A");
    // Remote exists on the server alone: nothing is on disk and no row is written, so its delete
    // leaves no local work.
    const auto remote = folder(rootKey_, "Remote");
    buildTree();

    EXPECT_EQ(apply(job(YVChangeEvent::ServerDelete, kDrivePath + "/A", a, true)), node(kDrivePath + "/A"));
    EXPECT_FALSE(apply(job(YVChangeEvent::ServerDelete, kDrivePath + "/Remote", remote, true)));

    // A lost its S, as the server no longer has it, and waits for the local delete (j4). Remote
    // gets no line.
    EXPECT_EQ(changed(), folderLines({kDrivePath + "/A/ LD j4 s3 o2"}));
    // The node of Remote is still in the tree after the delete; just its server side is cleared.
    EXPECT_FALSE(node(kDrivePath + "/Remote")->isExist(YVExistPosition::Server));
    EXPECT_EQ(badges_->take(), std::vector<std::string>{kDrivePath + "/A 64"});
}

TEST_F(ServerJob, FolderDeleteKeepsLocalChangesInsideAndDeletesOnlyWhatIsUnchanged)
{
    const auto a = syncedFolder(rootKey_, kDrivePath + "/A");
    syncedFile(a, kDrivePath + "/A/same.txt", "abc");
    syncedFile(a, kDrivePath + "/A/edited.txt", "abc");
    // Writes over the synced copy with 4 bytes instead of 3 and a date 4 seconds later, so the
    // file differs from its row in both size and date. The division turns milliseconds into
    // seconds.
    localFile(kDrivePath + "/A/edited.txt", "abcd", kServerDateMs / 1000.0 + 4);
    localFile(kDrivePath + "/A/new.txt", "n", kServerDateMs / 1000.0);
    const auto sub = syncedFolder(a, kDrivePath + "/A/Sub");
    syncedFile(sub, kDrivePath + "/A/Sub/s.txt", "s");
    // NewSub is never created by itself. Writing the file makes it, so the folder and the file
    // both count as new local items.
    localFile(kDrivePath + "/A/NewSub/n.txt", "n", kServerDateMs / 1000.0);
    const auto b = syncedFolder(rootKey_, kDrivePath + "/B");
    syncedFile(b, kDrivePath + "/B/b.txt", "b");
    buildTree();

    // The folder with changes inside is decided by the decision pass and handed over with its items; the
    // one without stays one local delete for the engine.
    EXPECT_FALSE(apply(job(YVChangeEvent::ServerDelete, kDrivePath + "/A", a, true)));
    EXPECT_EQ(apply(job(YVChangeEvent::ServerDelete, kDrivePath + "/B", b, true)), node(kDrivePath + "/B"));

    // A and NewSub get j1 like the changed or new files in them, since the folders must stay to
    // hold those files. Unchanged items get j4. Sub/s.txt and B/b.txt have no lines of their own:
    // the delete of their folder covers them.
    EXPECT_EQ(changed(), folderLines({kDrivePath + "/A/ LD j1 s3 o2", kDrivePath + "/A/NewSub/ L j1 s3 o2",
                                      kDrivePath + "/A/NewSub/n.txt L j1 s3 o2", kDrivePath + "/A/Sub/ LD j4 s3 o2",
                                      kDrivePath + "/A/edited.txt LD j1 s3 o2", kDrivePath + "/A/new.txt L j1 s3 o2",
                                      kDrivePath + "/A/same.txt LD j4 s3 o2", kDrivePath + "/B/ LD j4 s3 o2"}));
    // Collects what went through the decision pass. B must not show up here, because its node was
    // returned to the caller instead. Both lists are sorted, so the order of handing over is left
    // open.
    std::vector<std::string> handed;
    for (const auto& handOver : decider_->handOvers())
        handed.push_back(handOver.node->getRelativePath() + " j" + std::to_string(handOver.job));
    EXPECT_EQ(folderLines(handed),
              folderLines({kDrivePath + "/A j1", kDrivePath + "/A/NewSub j1", kDrivePath + "/A/NewSub/n.txt j1",
                           kDrivePath + "/A/Sub j4", kDrivePath + "/A/edited.txt j1", kDrivePath + "/A/new.txt j1",
                           kDrivePath + "/A/same.txt j4"}));
}

// A share taken from the user comes as a delete of the share's name with the root's key: the root is found
// by its key and goes whole, whatever it holds (local work, or items left unknown by a listing that failed
// as the share was already gone). The folder task keeps the local work; nothing is uploaded again.
TEST_F(ServerJob, CancelledShareRootIsDeletedWholeEvenWithLocalWorkOrUnknownItemsInside)
{
    const std::string shares = std::string("/") + kShared;
    const auto shareRoot = [&](const std::string& name, const std::string& shareId) {
        const auto key =
            control().addRoot("shared", name, {{"shareId", shareId}}).at("item").at("resourceKey").get<std::string>();
        const std::string path = shares + "/" + name + "@" + shareId + ".localized";
        fs::create_directories(local(path));
        syncedRow(path, key, YVSyncTarget::Share);
        select(YVSyncTarget::Share, path);
        return key;
    };
    const auto plans = shareRoot("Plans", "s7");
    const auto notes = shareRoot("Notes", "s8");
    const std::string plansPath = shares + "/Plans@s7.localized";
    const std::string notesPath = shares + "/Notes@s8.localized";
    syncedFile(plans, plansPath + "/same.txt", "abc", kServerDateMs, YVSyncTarget::Share);
    syncedFile(plans, plansPath + "/edited.txt", "abc", kServerDateMs, YVSyncTarget::Share);
    // Plans now holds an edited file and, with the next line, a new one. In an ordinary folder
    // these would turn the delete into a decision item by item.
    localFile(plansPath + "/edited.txt", "abcd", kServerDateMs / 1000.0 + 4);
    localFile(plansPath + "/new.txt", "n", kServerDateMs / 1000.0);
    syncedFile(notes, notesPath + "/n.txt", "n", kServerDateMs, YVSyncTarget::Share);
    buildTree();
    const auto plansNode = node(plansPath);
    // The cast is needed because the files are listed through the folder type, while the lookup
    // gives the base type.
    const auto notesNode = std::dynamic_pointer_cast<YVMergeFolder>(node(notesPath));
    ASSERT_TRUE(plansNode && notesNode);
    // Marks the files of Notes as unknown, the state a failed listing would leave. It has to
    // follow the build, as the mark is on the nodes.
    notesNode->enumerateSubFiles(
        [](const std::string&, const std::shared_ptr<YVMergeFile>& file, bool&) { file->setIsSideUnknown(true); });

    EXPECT_EQ(apply(job(YVChangeEvent::ServerDelete, shares + "/Plans", plans, true, {}, YVSyncTarget::Share)),
              plansNode);
    EXPECT_EQ(apply(job(YVChangeEvent::ServerDelete, shares + "/Notes", notes, true, {}, YVSyncTarget::Share)),
              notesNode);

    // One j4 line for each root and none for the items inside, although Plans holds the same kinds
    // of change that gave j1 lines in the test above.
    EXPECT_EQ(changed(shares), folderLines({notesPath + "/ LD j4 s3 o2", plansPath + "/ LD j4 s3 o2"}));
    EXPECT_TRUE(decider_->handOvers().empty());
    // Badges come in the order of the jobs, Plans first, whereas the sorted listing above has
    // Notes first.
    EXPECT_EQ(badges_->take(), (std::vector<std::string>{plansPath + " 64", notesPath + " 64"}));
}

} // namespace
} // namespace serverjobtest
