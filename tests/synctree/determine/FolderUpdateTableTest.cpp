/*
 * Checks the comparison made when the children of one folder changed on the server. It starts at
 * determineNodeForChildren, which decides the children but leaves the given folder's own job
 * alone, and goes further down only in certain cases. Two tables cover files and folders by the
 * sides they are on. The other tests cover a confirmed deletion, renames already found by the
 * reload, the root folders that are left out and an engine that stops midway. Results are read
 * from the nodes, the database, the recorders and the engine's hand-overs.
 */
#include "tests/synctree/determine/DecisionFixture.h"

namespace {

using decisiontest::DecisionTest;

// One file, alone in a folder whose children changed on the server, and what the comparison makes of
// it. Sizes of the local, server and last-synced sides as in the decision pass's table.
struct FolderUpdateFileRow
{
    const char* name;
    // A side that is absent is -1, and one that differs from db has changed since the last sync.
    // So 11, 10, 10 is a local edit, 10, 12, 10 a server change and 11, 12, 10 a change on both.
    // With db at -1 there is no earlier state to compare with.
    std::int64_t local, server, db;
    // Decides how a server version arrives. For the sizes 10, 12, 10 a Cache file gets a Download
    // through the task call, while an Online file gets CreatePlacheHolder through the placeholder
    // call.
    YVStoreState store = YVStoreState::Cache;
    int placeholder = 0; // 1 holding no data, 2 written into
    int virus = 0;
    bool pending = false; // a delete confirmation is open
    // Expected:
    YVSyncJob job;
    int state;
    // Differs from the start in three rows: an Online file edited locally becomes Cache, since its
    // content is now on the disk, and two placeholders built as Cache are corrected to Online.
    YVStoreState storeAfter;
    const char* handOver; // "task", "placeholder" or ""
    // "queued" means that the number of pending files in the database grew. It is expected for
    // equal files that had no row yet, while both-equal.txt, which has an old row, gets "saved".
    const char* row;      // "saved", "deleted", "kept", "queued" or "none"
    // Rows with "set" end as Online. "removed" goes with an Online file that is about to be
    // deleted locally or that turns into Cache, and "" means that nothing was recorded.
    const char* openWith;
    const char* badges;
    // The value 0 stands for no failure. The two rows with a code are placeholders that have no
    // server file behind them and cannot simply be deleted: one was written into, the other has no
    // stored row.
    int failCode = 0;
    bool asked = false;
    bool malware = false;
};

constexpr auto UpdateCache = YVStoreState::Cache;
constexpr auto UpdateOnline = YVStoreState::Online;
// Compared with fileSyncState(). The bare 0 in the table belongs to files with an open question
// and to both-differ.txt, whose Conflict is handed over without a scheduled state, unlike
// differ-file.txt, which has no old row.
constexpr int kUpdateSuccess = 1, kUpdateFail = 2, kUpdateSchedule = 3;
constexpr auto kUpdateNoJob = YVSyncJob::NoJob;

// A local 11 against a synced 10 is not always an edit. As a plain file it is uploaded, as in
// edited-online.txt. As a placeholder without data it counts as unchanged, so
// touched-placeholder.txt stays synced and deleted-on-server-placeholder.txt is deleted. Once
// written into, it becomes a Conflict if the server still has the file and a failure if not,
// because its content can be neither dropped nor taken as the whole file.
const FolderUpdateFileRow kFolderUpdateFileRows[] = {
    {"deleted-on-server.txt", 10, -1, 10, UpdateOnline, 0, 0, false, YVSyncJob::DeleteLocal, kUpdateSchedule,
     UpdateOnline, "task", "kept", "removed", "64"},
    {"deleted-on-server-edited.txt", 11, -1, 10, UpdateCache, 0, 0, false, YVSyncJob::Upload, kUpdateSchedule,
     UpdateCache, "task", "kept", "", "64"},
    {"deleted-on-server-placeholder.txt", 11, -1, 10, UpdateOnline, 1, 0, false, YVSyncJob::DeleteLocal,
     kUpdateSchedule, UpdateOnline, "task", "kept", "removed", "64"},
    {"deleted-on-server-written.txt", 11, -1, 10, UpdateOnline, 2, 0, false, kUpdateNoJob, kUpdateFail, UpdateOnline,
     "", "kept", "", "16", 103},
    // Deleted locally: never deleted on the server while a question is open, else asked first.
    {"pending.txt", -1, 10, 10, UpdateCache, 0, 0, true, kUpdateNoJob, 0, UpdateCache, "", "kept", "", "2"},
    {"deleted-locally.txt", -1, 10, 10, UpdateCache, 0, 0, false, kUpdateNoJob, 0, UpdateCache, "", "kept", "", "2", 0,
     true},
    {"only-row.txt", -1, -1, 10, UpdateCache, 0, 0, false, kUpdateNoJob, kUpdateSuccess, UpdateCache, "", "deleted", "",
     "2"},
    {"virus.txt", 10, 10, 10, UpdateCache, 0, 1, false, kUpdateNoJob, kUpdateSuccess, UpdateCache, "", "kept", "",
     "4096", 0, false, true},
    {"synced-online.txt", 10, 10, 10, UpdateOnline, 0, 0, false, kUpdateNoJob, kUpdateSuccess, UpdateOnline, "", "kept",
     "set", "4"},
    {"edited-online.txt", 11, 10, 10, UpdateOnline, 0, 0, false, YVSyncJob::Upload, kUpdateSchedule, UpdateCache,
     "task", "kept", "removed", "64"},
    {"server-changed.txt", 10, 12, 10, UpdateCache, 0, 0, false, YVSyncJob::Download, kUpdateSchedule, UpdateCache,
     "task", "kept", "", "64"},
    {"server-changed-online.txt", 10, 12, 10, UpdateOnline, 0, 0, false, YVSyncJob::CreatePlacheHolder, kUpdateSchedule,
     UpdateOnline, "placeholder", "kept", "", "64"},
    {"both-equal.txt", 11, 11, 10, UpdateCache, 0, 0, false, kUpdateNoJob, kUpdateSuccess, UpdateCache, "", "saved", "",
     "2"},
    {"both-differ.txt", 11, 12, 10, UpdateCache, 0, 0, false, YVSyncJob::Conflict, 0, UpdateCache, "task", "kept", "",
     "2"},
    {"touched-placeholder.txt", 11, 10, 10, UpdateOnline, 1, 0, false, kUpdateNoJob, kUpdateSuccess, UpdateOnline, "",
     "kept", "set", "4"},
    {"written-placeholder.txt", 11, 10, 10, UpdateOnline, 2, 0, false, YVSyncJob::Conflict, kUpdateSchedule,
     UpdateOnline, "task", "kept", "", "64"},
    {"same-placeholder.txt", 10, 10, -1, UpdateCache, 1, 0, false, kUpdateNoJob, kUpdateSuccess, UpdateOnline, "",
     "queued", "set", "4"},
    {"same-file.txt", 10, 10, -1, UpdateCache, 0, 0, false, kUpdateNoJob, kUpdateSuccess, UpdateCache, "", "queued", "",
     "2"},
    {"differ-placeholder.txt", 11, 12, -1, UpdateCache, 1, 0, false, YVSyncJob::Download, kUpdateSchedule, UpdateOnline,
     "task", "none", "set", ""},
    {"differ-file.txt", 11, 12, -1, UpdateCache, 0, 0, false, YVSyncJob::Conflict, kUpdateSchedule, UpdateCache, "task",
     "none", "", "64"},
    {"new-file.txt", 10, -1, -1, UpdateCache, 0, 0, false, YVSyncJob::Upload, kUpdateSchedule, UpdateCache, "task",
     "none", "", "64"},
    {"copied-placeholder.txt", 10, -1, -1, UpdateOnline, 1, 0, false, kUpdateNoJob, kUpdateFail, UpdateOnline, "",
     "none", "", "16", 103},
    {"server-only.txt", -1, 12, -1, UpdateCache, 0, 0, false, YVSyncJob::Download, kUpdateSchedule, UpdateCache, "task",
     "none", "", "64"},
    {"server-only-online.txt", -1, 12, -1, UpdateOnline, 0, 0, false, YVSyncJob::CreatePlacheHolder, kUpdateSchedule,
     UpdateOnline, "placeholder", "none", "", "64"},
    {"nowhere.txt", -1, -1, -1, UpdateCache, 0, 0, false, kUpdateNoJob, kUpdateSuccess, UpdateCache, "", "none", "",
     "2"},
};

} // namespace

TEST_F(DecisionTest, EveryFileRowOfAChangedServerFolderIsComparedAgain)
{
    // Each row gets a folder of its own, changed0, changed1 and so on, so the comparison meets
    // just this one file and a hand-over found afterwards can only be the file's.
    int folderNumber = 0;
    for (const auto& row : kFolderUpdateFileRows) {
        SCOPED_TRACE(row.name);
        auto folder = addFolder(myDrive(), "changed" + std::to_string(folderNumber++), "LSD");
        auto file = addFile(folder, row.name, row.local, row.server, row.db);
        file->setStoreState(static_cast<std::int64_t>(row.store));
        file->setVirusType(row.virus);
        // Puts the node in the state an earlier, unanswered question would have left it in.
        file->setIsIgnoreDeleteEvent(row.pending);
        const std::string path = localPath(*file);
        if (row.placeholder != 0)
            makePlaceholder(*file, row.placeholder == 2);
        if (row.db >= 0)
            storeOldRow(file);
        engine_->clearHandOvers();
        // The queue and the questions are not emptied between rows, so both are judged by how much
        // they grow during this comparison.
        const auto queued = database_->pendingFileCount();
        const auto asked = confirmation_.questions().size();

        decider().determineNodeForChildren(folder);

        EXPECT_EQ(file->syncJob(), decisiontest::jobOf(row.job));
        EXPECT_EQ(file->fileSyncState(), row.state);
        EXPECT_EQ(file->storeState(), static_cast<std::int64_t>(row.storeAfter));
        const auto handOvers = engine_->handOvers();
        // The first entry may be read only when there is one; an empty list gives "", the value of
        // rows that expect no hand-over.
        const std::string kind = handOvers.empty()                                           ? ""
                                 : handOvers.front().kind == decisiontest::Kind::Placeholder ? "placeholder"
                                                                                             : "task";
        EXPECT_EQ(kind, row.handOver);
        EXPECT_LE(handOvers.size(), 1u);
        // Growth of the queue is tested first and wins over what rowStateOf finds for the row.
        const std::string rowState =
            database_->pendingFileCount() > queued ? std::string("queued") : rowStateOf(*file, row.db >= 0);
        EXPECT_EQ(rowState, row.row);
        EXPECT_EQ(recorder_.openWithOf(path), row.openWith);
        EXPECT_EQ(hasAttribute(path, SystemExtensionSupports::YV_XATTR_Malware_Key), row.malware);
        EXPECT_EQ(recorder_.badgesOf(path), row.badges);
        const auto failed = failures();
        // Failures of earlier rows are still in the list, so the line is looked up by this row's
        // own path and code instead of by the length of the list.
        EXPECT_EQ(std::count(failed.begin(), failed.end(), relative(path) + " " + std::to_string(row.failCode)),
                  row.failCode != 0 ? 1 : 0);
        EXPECT_EQ(confirmation_.questions().size() - asked, row.asked ? 1u : 0u);
        // The mark is there in both cases, whether the question was already open or has just been
        // raised.
        EXPECT_EQ(file->isIgnoreDeleteEvent(), row.pending || row.asked);
        // The folder itself is the engine's to reset.
        EXPECT_EQ(folder->syncJob(), 0);
    }
}

TEST_F(DecisionTest, EveryFolderRowOfAChangedServerFolderIsComparedAgain)
{
    auto parent = addFolder(myDrive(), "P", "LSD");
    // One comparison of P decides all ten folders together, so this table holds only the input and
    // the expected results follow below. The sides of the file inside matter most for "LD": with
    // "LD" inside nothing changed locally and the folder is deleted, while with "L" the file is
    // new and the folder has to be uploaded again.
    const struct
    {
        const char* name;
        const char* bits;
        bool pending;
        const char* inside; // sides of one file inside, "" for none
    } folders[] = {
        {"synced", "LSD", false, "LSD"},
        {"deleted-on-server", "LD", false, "LD"},
        {"deleted-on-server-edited", "LD", false, "L"},
        {"pending", "SD", true, ""},
        {"deleted-locally", "SD", false, ""},
        {"only-row", "D", false, ""},
        {"never-synced", "LS", false, ""},
        {"new", "L", false, "L"},
        {"server-only", "S", false, "S"},
        {"nowhere", "", false, ""},
    };
    for (const auto& entry : folders) {
        auto folder = addFolder(parent, entry.name, entry.bits);
        folder->setIsIgnoreDeleteEvent(entry.pending);
        const std::string inside = entry.inside;
        if (!inside.empty()) {
            // Gives size 10 for a side named in the letters and -1 for the others, so "L" becomes
            // 10, -1, -1, a file that exists only locally.
            const auto side = [&](char bit) -> std::int64_t { return inside.find(bit) != std::string::npos ? 10 : -1; };
            addFile(folder, "inside.txt", side('L'), side('S'), side('D'));
        }
        if (std::string(entry.bits).find('D') != std::string::npos)
            storeOldRow(folder);
    }

    decider().determineNodeForChildren(parent);

    // Only a folder deleted on the server with changes inside and a new server folder are followed down.
    EXPECT_EQ(sortedHandOvers(), (std::vector<std::string>{
                                     "/My Drive.localized/P/deleted-on-server 4",
                                     "/My Drive.localized/P/deleted-on-server-edited 1",
                                     "/My Drive.localized/P/deleted-on-server-edited/inside.txt 1",
                                     "/My Drive.localized/P/new 1",
                                     "/My Drive.localized/P/server-only p22",
                                     "/My Drive.localized/P/server-only/inside.txt 2",
                                 }));
    const auto folder = [&](const char* name) { return parent->getSubFolderByNameHash(name); };
    // Two folders are missing locally, but the one marked as pending must not be asked about a
    // second time, which leaves the question for "deleted-locally".
    EXPECT_EQ(confirmation_.questions().size(), 1u);
    EXPECT_EQ(confirmation_.questions().front().path, localPath(*folder("deleted-locally")));
    EXPECT_TRUE(folder("pending")->isIgnoreDeleteEvent());
    EXPECT_EQ(folder("pending")->syncJob(), 0);
    EXPECT_EQ(rowStateOf(*folder("only-row"), true), "deleted");
    EXPECT_EQ(rowStateOf(*folder("never-synced"), false), "saved");
    // The saved row also has to show on the node, or the folder would look unsynced to a later
    // decision on the same tree.
    EXPECT_TRUE(folder("never-synced")->isExist(YVExistPosition::DB));
    EXPECT_EQ(folder("synced")->fileSyncState(), 1);
    EXPECT_EQ(recorder_.badgesOf(localPath(*folder("synced"))), "4");
    EXPECT_EQ(recorder_.badgesOf(localPath(*folder("new"))), "64");
    // The files of a folder that is not followed stay as they were.
    EXPECT_EQ(folder("synced")->getFileByNameHash("inside.txt")->fileSyncState(), 0);
    EXPECT_EQ(folder("new")->getFileByNameHash("inside.txt")->syncJob(), 0);
}

TEST_F(DecisionTest, AConfirmedDeletionInAChangedServerFolderGoesToTheServer)
{
    auto parent = addFolder(myDrive(), "P", "LSD");
    auto file = addFile(parent, "gone.txt", -1, 10, 10);
    decider().determineNodeForChildren(parent);
    ASSERT_EQ(confirmation_.questions().size(), 1u);
    confirmation_.answerAll(true);
    // The answer alone decides nothing; job 3 appears only after the queued block has run, as in
    // the decision pass.
    EXPECT_EQ(engine_->runEngineBlocks(), 1);
    EXPECT_EQ(handOvers(), std::vector<std::string>{"/My Drive.localized/P/gone.txt 3"});
}

// The reload of the folder found a file and a folder under new names by their keys: their local
// renames go to the engine as the decision pass hands them over, not undone by the comparison.
TEST_F(DecisionTest, RenamesFoundByTheReloadOfAChangedServerFolderGoToTheEngine)
{
    auto parent = addFolder(myDrive(), "P", "LSD");
    auto file = addFile(parent, "old.txt", 10, 10, 10);
    storeOldRow(file);
    auto folder = addFolder(parent, "old", "LSD");
    storeOldRow(folder);
    for (const auto& [node, name] : {std::pair<std::shared_ptr<YVMergeBase>, const char*>{file, "new.txt"},
                                     std::pair<std::shared_ptr<YVMergeBase>, const char*>{folder, "new"}}) {
        // The old name has to be saved before setName replaces it, since it is what the hand-over
        // reports after "from". The sides of both nodes are equal, so a comparison by sides alone
        // would find them synced and drop the rename.
        node->setOrgName(node->name());
        node->setName(name);
        node->setSyncJob(decisiontest::jobOf(YVSyncJob::RenameLocal));
        node->setFileSyncState(3);
    }

    decider().determineNodeForChildren(parent);

    EXPECT_EQ(sortedHandOvers(), (std::vector<std::string>{"/My Drive.localized/P/new 6 from old",
                                                           "/My Drive.localized/P/new.txt 6 from old.txt"}));
    // Job and state must be as they were set, which shows that the comparison passed the rename on
    // without resetting it.
    for (const auto& node : {std::static_pointer_cast<YVMergeBase>(file), std::static_pointer_cast<YVMergeBase>(folder)}) {
        EXPECT_EQ(node->syncJob(), decisiontest::jobOf(YVSyncJob::RenameLocal));
        EXPECT_EQ(node->fileSyncState(), 3);
    }
}

TEST_F(DecisionTest, TheShareGroupAndSharedDriveRootFoldersAreNeitherComparedNorBadged)
{
    // T exists only on the server and would normally get a job. It has none afterwards because the
    // group root above it is skipped and the comparison does not go below it, while My Drive next
    // to it is compared and badged.
    auto team = addFolder(rootFolder(decisiontest::kGroupRoot), "T", "S");
    decider().determineNodeForChildren(rootNode_);
    for (const char* name : {decisiontest::kSharedRoot, decisiontest::kGroupRoot, decisiontest::kPublicRoot}) {
        EXPECT_EQ(recorder_.badgesOf(localPath(*rootFolder(name))), "") << name;
        EXPECT_EQ(rootFolder(name)->fileSyncState(), 0) << name;
    }
    EXPECT_EQ(myDrive()->fileSyncState(), 1);
    EXPECT_EQ(recorder_.badgesOf(localPath(*myDrive())), "4");
    EXPECT_EQ(team->syncJob(), 0);
    EXPECT_EQ(handOvers(), std::vector<std::string>{});
}

TEST_F(DecisionTest, AnEngineStopWhileAChangedServerFolderIsComparedLeavesTheLaterChildrenAsBuilt)
{
    auto parent = addFolder(myDrive(), "P", "LSD");
    std::vector<std::shared_ptr<YVMergeFile>> files;
    for (int i = 0; i < 30; ++i)
        files.push_back(addFile(parent, "n" + std::to_string(i) + ".txt", 10, -1, -1));
    // Twenty checks are too few for thirty new files, so the stop falls somewhere among them. The
    // test fixes no exact number, just that some files were decided and some were not.
    engine_->stopAfterChecks(20);

    decider().determineNodeForChildren(parent);

    const auto handed = engine_->handOvers().size();
    EXPECT_GT(handed, 0u);
    EXPECT_LT(handed, files.size());
    std::size_t decided = 0;
    for (const auto& file : files) {
        // A new local file that is reached gets Upload, a job other than 0, so the job shows which
        // files were decided. Their number has to equal the hand-overs, and the files after the
        // stop must have no badge.
        const bool wasDecided = file->syncJob() != 0;
        decided += wasDecided ? 1 : 0;
        EXPECT_EQ(recorder_.badgesOf(localPath(*file)), wasDecided ? "64" : "") << file->name();
    }
    EXPECT_EQ(decided, handed);
}
