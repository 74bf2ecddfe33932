// The dispatch of server jobs on a built tree: resource refreshes, folder updates of team folders, the
// team-folder parent refresh, shares and links whose answers come back on another thread, events that do
// nothing and the engine guard.

#include "tests/synctree/determine/ServerJobFixture.h"

#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/serverapi/YVServerDataModel.h"
#include "app/synctree/YVFileSharedProperty.h"

#include <thread>

namespace serverjobtest {
namespace {

// Dividing by 1000.0 turns the milliseconds of the service into the seconds that local dates use,
// without cutting off a fraction.
constexpr double kDispatchServerSeconds = kServerDateMs / 1000.0;

// Sorts the expected lines, so a test can list them in whatever order reads best.
std::vector<std::string> dispatchLines(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A test prepares synced items, calls buildTree(), changes the service and then passes single jobs
// to apply(), which answers the affected node or null. The jobs that nodes are left with are read
// through changed(). Requests for links and shares come back later: their answer waits as an
// engine block until runAnswers() runs it.
class ServerJobDispatch : public ServerJob
{
protected:
    // Waits (bounded) for the answer of an asynchronous request to reach the engine thread, then runs it.
    int runAnswers()
    {
        // 1000 rounds of 10 ms make about ten seconds at most. A reply that never comes gives 0
        // and fails the caller's comparison with 1 instead of hanging. The loop ends with the
        // first round that ran something, so each awaited request needs its own call.
        for (int i = 0; i < 1000; ++i) {
            if (const int ran = decider_->runEngineBlocks())
                return ran;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }
    std::string teamFolder(const std::string& name, const std::string& groupId)
    {
        // Name and group id together form the local folder name: "Team" with "123" is found at
        // Team123.localized. The answer is the resource key; at() throws if the reply lacks it.
        return control().addRoot("group", name, {{"groupId", groupId}}).at("item").at("resourceKey").get<std::string>();
    }
};

TEST_F(ServerJobDispatch, ResourceUpdateRefreshesAnUnchangedFileAndSendsAChangedOneToItsFolder)
{
    // One folder per case, because a changed file puts the reload job on its folder: with a shared
    // folder the cases could not be told apart.
    const struct
    {
        const char* folder;
        std::string content;
    } folders[] = {{"Sized", "abc"}, {"Equal", "abc"}, {"Newer", "abc"}, {"Pending", "abc"}, {"NoRecord", "abc"}};
    std::map<std::string, std::string> keys;
    for (const auto& f : folders) {
        const auto folderKey = syncedFolder(rootKey_, kDrivePath + "/" + f.folder);
        keys[f.folder] = syncedFile(folderKey, kDrivePath + "/" + f.folder + "/f.txt", f.content);
    }
    const auto revoked = syncedFolder(rootKey_, kDrivePath + "/Revoked");
    buildTree();
    // The file grows from 3 to 6 bytes, so the size alone gives the change away.
    serverFile(node(kDrivePath + "/Sized")->resourceKey(), "f.txt", "abcdef");
    // Same bytes, but a server date five seconds later.
    setItem({{"resourceKey", keys["Newer"]}, {"updateDate", kServerDateMs + 5000}});
    setItem({{"resourceKey", keys["NoRecord"]}, {"dropUpdateDate", true}});
    // Equal and Pending change in their lock only, once held by somebody else and once by the
    // user.
    control().post("/store/lock", {{"resourceKey", keys["Equal"]}, {"userId", "other-user"}});
    control().post("/store/lock", {{"resourceKey", keys["Pending"]}, {"userId", "1001"}});
    control().post("/store/access", {{"resourceKey", revoked}, {"ownership", "W"}, {"revoked", true}});
    // An edit of the same size after the build, not yet synced.
    localFile(kDrivePath + "/Pending/f.txt", "xyz", kDispatchServerSeconds + 30);
    // Taken before the jobs run, so the comparison at the end shows what they did to the stored
    // rows.
    const auto rowsBefore = rowLines();

    for (const auto& f : folders)
        apply(job(YVChangeEvent::ServerResourceUpdate, kDrivePath + "/" + f.folder + "/f.txt", keys[f.folder], false));
    EXPECT_EQ(apply(job(YVChangeEvent::ServerResourceUpdate, kDrivePath + "/Revoked", revoked, true)),
              node(kDrivePath + "/Revoked"));
    // An item not in the tree sends its folder to the reload.
    EXPECT_EQ(apply(job(YVChangeEvent::ServerResourceUpdate, kDrivePath + "/Equal/none.txt", "k", false)),
              node(kDrivePath + "/Equal"));

    // Job 23 sits on the folders, not on the files. Equal is listed because of none.txt, not
    // because of its locked f.txt, and Pending is missing because its file was refreshed in place.
    // The revoked folder gets job 4, the local deletion.
    EXPECT_EQ(changed(), dispatchLines({kDrivePath + "/Equal/ LSD j23 s0 o2", kDrivePath + "/Newer/ LSD j23 s0 o2",
                                        kDrivePath + "/NoRecord/ LSD j23 s0 o2", kDrivePath + "/Revoked/ LSD j4 s3 o2",
                                        kDrivePath + "/Sized/ LSD j23 s0 o2"}));
    // Locked by someone else: read-only with the lock record; locked by the user: writable.
    const auto equal = fileNode(kDrivePath + "/Equal/f.txt");
    ASSERT_TRUE(equal && equal->fileLockInfo());
    EXPECT_TRUE(equal->isLocked());
    EXPECT_EQ(equal->fileLockInfo()->lockUserId, "other-user");
    // 0222 covers the write bits of owner, group and others; none may be left.
    EXPECT_EQ(mode(kDrivePath + "/Equal/f.txt") & 0222, 0u);
    EXPECT_TRUE(equal->sharePropery() && equal->sharePropery()->memberShare());
    const auto pending = fileNode(kDrivePath + "/Pending/f.txt");
    ASSERT_TRUE(pending);
    // isLocked() tells that a lock exists, not whose it is: it is true here as well, although the
    // file stays writable for its holder.
    EXPECT_TRUE(pending->isLocked());
    EXPECT_NE(mode(kDrivePath + "/Pending/f.txt") & 0200, 0u);
    // The pending edit keeps its mtime, and the rows their synced sizes and dates; only lock flags move.
    EXPECT_EQ(mtime(kDrivePath + "/Pending/f.txt"), kDispatchServerSeconds + 30);
    // The expected rows are the old ones with the last character, the lock flag, set to 1 for the
    // two locked files. The rows of Sized, Newer and NoRecord must stay as they were, since their
    // new state has not been synced yet.
    std::vector<std::string> rowsAfter = rowsBefore;
    for (auto& line : rowsAfter)
        if (line.starts_with(kDrivePath + "/Equal/f.txt") || line.starts_with(kDrivePath + "/Pending/f.txt"))
            line.back() = '1';
    EXPECT_EQ(rowLines(), rowsAfter);
}

TEST_F(ServerJobDispatch, LockRefreshesSetAndLiftReadOnlyModesButLeavePlaceholdersAlone)
{
    const auto a = syncedFolder(rootKey_, kDrivePath + "/A");
    const auto other = syncedFile(a, kDrivePath + "/A/other.txt", "1");
    const auto online = syncedFile(a, kDrivePath + "/A/online.txt", "2");
    buildTree();
    const auto onlineNode = fileNode(kDrivePath + "/A/online.txt");
    ASSERT_TRUE(onlineNode);
    // Marks only the node as online; the file on disk stays as it is, so a change of its mode
    // would show.
    onlineNode->setStoreState(static_cast<std::int64_t>(YVStoreState::Online));
    const auto modeBefore = mode(kDrivePath + "/A/online.txt");
    control().post("/store/lock", {{"resourceKey", other}, {"userId", "other-user"}});
    control().post("/store/lock", {{"resourceKey", online}, {"userId", "other-user"}});

    apply(job(YVChangeEvent::ServerResourceUpdate, kDrivePath + "/A/other.txt", other, false));
    apply(job(YVChangeEvent::ServerResourceUpdate, kDrivePath + "/A/online.txt", online, false));
    EXPECT_EQ(mode(kDrivePath + "/A/other.txt") & 0222, 0u);
    EXPECT_EQ(mode(kDrivePath + "/A/online.txt"), modeBefore);
    // Not even the lock record is taken over for a placeholder.
    EXPECT_FALSE(onlineNode->fileLockInfo());

    // Lifting the lock goes through the same event: the refresh reads the current state from the
    // service, so it must restore the owner's write bit as well as set the read-only mode.
    control().post("/store/lock", {{"resourceKey", other}, {"userId", "other-user"}, {"locked", false}});
    apply(job(YVChangeEvent::ServerResourceUpdate, kDrivePath + "/A/other.txt", other, false));
    EXPECT_FALSE(fileNode(kDrivePath + "/A/other.txt")->isLocked());
    EXPECT_NE(mode(kDrivePath + "/A/other.txt") & 0200, 0u);
    // Lock changes are applied on the spot and leave no sync job behind. The lines are printed if
    // there are some.
    EXPECT_TRUE(changed().empty()) << ::testing::PrintToString(changed());
}

TEST_F(ServerJobDispatch, FolderUpdateOfATeamFolderTheUserLeftDeletesItWhereAGroupIdInsideItsNameWouldPass)
{
    const auto team = teamFolder("Team", "123");
    // The user stays in group 12 after leaving group 123. A mere text search for "12" would find
    // it inside "Team123" and keep the folder, so the group id has to match as a whole.
    teamFolder("X", "12");
    const auto sub = folder(team, "Sub");
    const std::string teamPath = kGroupPath + "/Team123.localized";
    select(YVSyncTarget::Group, teamPath);
    fs::create_directories(local(teamPath + "/Sub"));
    // The rows make both folders count as synced, so their absence on the server later reads as a
    // removal.
    syncedRow(teamPath, team, YVSyncTarget::Group);
    syncedRow(teamPath + "/Sub", sub, YVSyncTarget::Group);
    const auto renamed = syncedFolder(rootKey_, kDrivePath + "/Old");
    buildTree();
    const auto subNode = decider().findItemWithServerPath(teamPath + "/Sub", YVSyncTarget::Group);
    ASSERT_TRUE(subNode);

    // The list fails: nothing is known, the folder is reloaded.
    control().addFault({.path = "/v1/collabo-drives", .httpStatus = 500});
    EXPECT_EQ(apply(job(YVChangeEvent::ServerFolderUpdate, teamPath + "/Sub", sub, true, {}, YVSyncTarget::Group)),
              subNode);
    // A failed list must not pass for a list without the team, which would delete the local
    // folder. Only a reload is noted.
    EXPECT_EQ(subNode->syncJob(), static_cast<std::int64_t>(YVSyncJob::ServerFolderChange));
    control().clearFaults();

    control().post("/store/root/remove", {{"rootKey", team}});
    // Clears the job of the failed attempt, so the one read below comes from this call.
    subNode->setSyncJob(0);
    EXPECT_EQ(apply(job(YVChangeEvent::ServerFolderUpdate, teamPath + "/Sub", sub, true, {}, YVSyncTarget::Group)),
              subNode);
    // The event named only Sub, and the deletion lands on Sub itself although the whole team
    // folder is gone from the list.
    EXPECT_EQ(subNode->syncJob(), static_cast<std::int64_t>(YVSyncJob::DeleteLocal));
    EXPECT_EQ(subNode->fileSyncState(), 3);

    // A folder found by its key under a path that no longer names it becomes a local rename.
    const auto oldNode = node(kDrivePath + "/Old");
    // No node stands at /New, so the key leads to the node of Old. The same object comes back with
    // its new name, and its line already stands under the new path.
    EXPECT_EQ(apply(job(YVChangeEvent::ServerFolderUpdate, kDrivePath + "/New", renamed, true)), oldNode);
    EXPECT_EQ(oldNode->name(), "New");
    EXPECT_EQ(changed(), dispatchLines({kDrivePath + "/New/ LSD j6 s3 o2"}));
    // File jobs of this event do nothing.
    EXPECT_FALSE(apply(job(YVChangeEvent::ServerFolderUpdate, kDrivePath + "/New", renamed, false)));
}

TEST_F(ServerJobDispatch, RefreshParentDeletesWhatTheTeamFolderNoLongerListsAndAddsAFolderFoundByName)
{
    const auto team = teamFolder("Team", "7");
    const auto kept = folder(team, "Kept");
    const auto gone = folder(team, "Gone");
    const std::string teamPath = kGroupPath + "/Team7.localized";
    select(YVSyncTarget::Group, teamPath);
    for (const auto& [name, key] : {std::pair<std::string, std::string>{"Kept", kept}, {"Gone", gone}}) {
        fs::create_directories(local(teamPath + "/" + name));
        syncedRow(teamPath + "/" + name, key, YVSyncTarget::Group);
    }
    syncedRow(teamPath, team, YVSyncTarget::Group);
    buildTree();
    // Gone is removed and Fresh created after the build, so the tree still has the first and does
    // not know the second.
    control().remove(gone);
    const auto fresh = folder(team, "Fresh");
    const auto goneNode = decider().findItemWithServerPath(teamPath + "/Gone", YVSyncTarget::Group);
    ASSERT_TRUE(goneNode);

    const auto group = [&](const std::string& path, const std::string& key) {
        return job(YVChangeEvent::ServerRefreshParent, path, key, true, {}, YVSyncTarget::Group);
    };
    // Neither the team folder itself nor a subfolder that is still listed gives a node: there is
    // nothing to change.
    EXPECT_FALSE(apply(group(teamPath, team)));
    EXPECT_FALSE(apply(group(teamPath + "/Kept", kept)));
    // Kept in a variable because apply() rewrites the job: the refresh turns into a ServerDelete
    // and is flagged as a lost group permission, which the checks below read from the same object.
    const auto removal = group(teamPath + "/Gone", gone);
    EXPECT_EQ(apply(removal), goneNode);
    EXPECT_EQ(removal->eventType, YVChangeEvent::ServerDelete);
    EXPECT_TRUE(removal->isHandleGroupRemovePermissionNoti);
    // The key is unknown and the name differs in case, yet "fresh" finds the folder "Fresh". The
    // node takes the server's key but keeps the spelling of the path, as its line below shows.
    const auto added = apply(group(teamPath + "/fresh", "unknown-key"));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->resourceKey(), fresh);
    // Other kinds are not refreshed this way.
    EXPECT_FALSE(apply(job(YVChangeEvent::ServerRefreshParent, kDrivePath + "/x", "k", true)));

    // Gone has job 4, a local deletion. The folder fresh exists only on the server so far and has
    // job 2.
    EXPECT_EQ(changed(kGroupPath), dispatchLines({teamPath + "/Gone/ LD j4 s3 o2", teamPath + "/fresh/ S j2 s3 o1"}));
}

TEST_F(ServerJobDispatch, LinkAndShareAnswersAreAppliedOnTheEngineThreadToNodesStillInTheTree)
{
    const auto a = syncedFolder(rootKey_, kDrivePath + "/A");
    const auto f = syncedFile(a, kDrivePath + "/A/f.txt", "abc");
    const auto g = syncedFile(a, kDrivePath + "/A/g.txt", "abc");
    const auto shared = syncedFolder(rootKey_, kDrivePath + "/Shared");
    buildTree();
    // The links are made after the build, so the nodes start without them and have to learn of
    // them from the answers.
    ASSERT_TRUE(YVServerDataModel::createShareLinkWithResourceKey(f, kDrivePath + "/A/f.txt", "view"));
    ASSERT_TRUE(YVServerDataModel::createShareLinkWithResourceKey(g, kDrivePath + "/A/g.txt", "view"));
    control().post("/store/share-out", {{"resourceKey", shared}});

    // Null here means only that no node is ready for the engine; the request is under way and
    // changes the node when runAnswers() runs its block.
    EXPECT_FALSE(apply(job(YVChangeEvent::ServerCreateFileLink, kDrivePath + "/A/f.txt", f, false)));
    EXPECT_EQ(runAnswers(), 1);
    const auto fileF = fileNode(kDrivePath + "/A/f.txt");
    ASSERT_TRUE(fileF);
    EXPECT_TRUE(fileF->isLink());
    // The link is also stored with the local file, not just on the node.
    const auto attribute = YVSharePropertyHelper::getShareProperty(local(kDrivePath + "/A/f.txt").string());
    EXPECT_TRUE(attribute && attribute->linkShare());
    // take() also empties the record, so each later check sees only badges set since this one.
    EXPECT_EQ(badges_->take(), std::vector<std::string>{kDrivePath + "/A/f.txt 2+link"});

    // A node gone from the tree before the answer came is left alone.
    const auto fileG = fileNode(kDrivePath + "/A/g.txt");
    EXPECT_FALSE(apply(job(YVChangeEvent::ServerCreateFileLink, kDrivePath + "/A/g.txt", g, false)));
    ASSERT_TRUE(fileG);
    // The node leaves the tree between request and answer; fileG keeps the object alive so that it
    // can still be looked at.
    fileG->parent()->removeSubItem(fileG);
    // The block does run, which shows that it checks the tree itself and then leaves node and
    // badge alone.
    EXPECT_EQ(runAnswers(), 1);
    EXPECT_FALSE(fileG->isLink());
    EXPECT_TRUE(badges_->take().empty());

    EXPECT_FALSE(apply(job(YVChangeEvent::ServerDeleteFileLink, kDrivePath + "/A/f.txt", f, false)));
    // Removing a link needs no answer from the service: the node is changed when apply() returns,
    // with no runAnswers() in between.
    EXPECT_FALSE(fileF->isLink());
    const auto cleared = YVSharePropertyHelper::getShareProperty(local(kDrivePath + "/A/f.txt").string());
    // The stored property stays in place with its link part cleared; it is not removed.
    EXPECT_TRUE(cleared && !cleared->linkShare());
    EXPECT_EQ(badges_->take(), std::vector<std::string>{kDrivePath + "/A/f.txt 2"});

    const auto sharedNode = std::dynamic_pointer_cast<YVMergeFolder>(node(kDrivePath + "/Shared"));
    ASSERT_TRUE(sharedNode);
    EXPECT_FALSE(apply(job(YVChangeEvent::ServerShare, kDrivePath + "/Shared", shared, true)));
    // The mark as a shared root is set at once, while the member share below arrives with the
    // answer.
    EXPECT_TRUE(sharedNode->isMySharedRootFolder());
    EXPECT_EQ(runAnswers(), 1);
    ASSERT_TRUE(sharedNode->sharePropery() && sharedNode->sharePropery()->memberShare());
    EXPECT_TRUE(YVSharePropertyHelper::getShareProperty(local(kDrivePath + "/Shared").string()));

    EXPECT_FALSE(apply(job(YVChangeEvent::ServerCancelShare, kDrivePath + "/Shared", shared, true)));
    // Cancelling takes effect at once for the mark, the member share and the stored property
    // alike.
    EXPECT_FALSE(sharedNode->isMySharedRootFolder());
    EXPECT_FALSE(sharedNode->sharePropery()->memberShare());
    const auto written = YVSharePropertyHelper::getShareProperty(local(kDrivePath + "/Shared").string());
    EXPECT_TRUE(written && !written->memberShare());
    // Links and shares touch only properties and badges; no node may be left with a sync job.
    EXPECT_TRUE(changed().empty());
}

TEST_F(ServerJobDispatch, EventsWithoutHandlingAndAStoppedEngineLeaveTheTreeUntouched)
{
    const auto a = syncedFolder(rootKey_, kDrivePath + "/A");
    const auto f = syncedFile(a, kDrivePath + "/A/f.txt", "abc");
    buildTree();
    // Created after the build, so the tree lacks it and the add job below would have something
    // real to add if a guard let it through.
    const auto fresh = serverFile(a, "new.txt", "n");
    // A server copy, a local event and a value outside the handled events must all fall through
    // without a node.
    for (const auto event : {YVChangeEvent::ServerCopy, YVChangeEvent::LocalRename, static_cast<YVChangeEvent>(99)})
        EXPECT_FALSE(apply(job(event, kDrivePath + "/A/f.txt", f, false, kDrivePath + "/A/g.txt")));

    const auto add = job(YVChangeEvent::ServerAdd, kDrivePath + "/A/new.txt", fresh, false);
    // From here the same add is tried against three states: stopped, no answer about running, and
    // no delegate.
    decider_->setRunning(false);
    EXPECT_FALSE(apply(add));
    // The file and folder handlers are also called directly, since each has to hold the guard
    // itself and not rely on the dispatch.
    EXPECT_FALSE(decider().applyJob_ServerFile(add));
    EXPECT_FALSE(decider().applyJob_ServerFolder(job(YVChangeEvent::ServerAdd, kDrivePath + "/B", "b", true)));
    // An engine that gives no answer counts as not running.
    decider_->setRunning(std::nullopt);
    EXPECT_FALSE(apply(add));
    decider().setDelegate(nullptr);
    EXPECT_FALSE(apply(add));
    EXPECT_FALSE(decider().applyJob_ServerFile(add));
    EXPECT_FALSE(decider().applyJob_ServerFolder(add));

    EXPECT_FALSE(node(kDrivePath + "/A/new.txt"));
    EXPECT_FALSE(node(kDrivePath + "/B"));
    EXPECT_TRUE(changed().empty());
    EXPECT_TRUE(badges_->take().empty());
    // Not one request went out, so the guards act before the service is asked and not merely
    // before the tree is changed.
    EXPECT_TRUE(control().requests().empty());
}

} // namespace
} // namespace serverjobtest
