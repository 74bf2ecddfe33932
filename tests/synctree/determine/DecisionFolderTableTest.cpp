/*
 * Visits folders built on chosen sides and checks what the decision leaves on the node, in the
 * database, in the badge recorder and with the engine. The table test builds a folder and a file
 * from a row's letters, runs one visit and reads those places back. Its rows share one fixture, so
 * hand-overs and failures are cleared along the way and questions are counted from before the
 * visit. The root folder and refused listing tests run a whole pass instead of a single visit.
 */
#include "tests/synctree/determine/DecisionFixture.h"

namespace {

using decisiontest::DecisionTest;

// One folder (with one file inside on the same sides) as the build left it, and what its visit makes of
// it and whether the file inside is visited.
struct DecisionFolderRow
{
    const char* name;
    // L puts the folder on the local side, S on the server and D in the last-synced rows. "LD" is
    // thus a folder gone from the server, "SD" one gone from the disk, and "" one found nowhere.
    const char* bits;
    bool refused = false; // the server refused its listing (authPermission)
    YVSyncJob startJob = YVSyncJob::NoJob;
    // Expected:
    YVSyncJob job;
    int state;
    const char* handOver; // "task", "placeholder" or ""
    const char* row;      // "saved", "deleted", "kept" or "none"
    const char* badges;
    bool childVisited;
    int failCode = 0;
    bool asked = false; // a delete confirmation
};

// Compared with fileSyncState(). The value 0 has no name here; in the table it is what a folder
// keeps while its delete confirmation is open.
constexpr int kDecisionSuccess = 1, kDecisionFail = 2, kDecisionSchedule = 3;

// Just one row ends the walk at the folder. "LD" gives the file inside the sizes 10, -1, 10, so it
// is unchanged locally and gone from the server like its folder; the folder's DeleteLocal covers
// it and the file gets no visit.
const DecisionFolderRow kDecisionFolderRows[] = {
    {"synced", "LSD", false, YVSyncJob::NoJob, YVSyncJob::NoJob, kDecisionSuccess, "", "kept", "4", true},
    // The failed badge of its failed item stays.
    {"refused", "LSD", true, YVSyncJob::NoJob, YVSyncJob::NoJob, kDecisionFail, "", "kept", "16", true, 111},
    {"rename-local", "LSD", false, YVSyncJob::RenameLocal, YVSyncJob::RenameLocal, kDecisionSchedule, "task", "kept",
     "64", true},
    {"deleted-on-server", "LD", false, YVSyncJob::NoJob, YVSyncJob::DeleteLocal, kDecisionSchedule, "task", "kept",
     "64", false},
    {"deleted-locally", "SD", false, YVSyncJob::NoJob, YVSyncJob::NoJob, 0, "", "kept", "4", true, 0, true},
    {"only-row", "D", false, YVSyncJob::NoJob, YVSyncJob::NoJob, kDecisionSuccess, "", "deleted", "4", true},
    {"never-synced", "LS", false, YVSyncJob::NoJob, YVSyncJob::NoJob, kDecisionSuccess, "", "saved", "4", true},
    {"new", "L", false, YVSyncJob::NoJob, YVSyncJob::Upload, kDecisionSchedule, "task", "none", "64", true},
    // Made as a placeholder folder (the engine sets job 22); not local, so no syncing badge.
    {"server-only", "S", false, YVSyncJob::NoJob, YVSyncJob::CreatePlacheHolder, kDecisionSchedule, "placeholder",
     "none", "4", true},
    {"nowhere", "", false, YVSyncJob::NoJob, YVSyncJob::NoJob, kDecisionSuccess, "", "none", "4", true},
};

} // namespace

TEST_F(DecisionTest, EveryFolderRowGetsItsJobStateHandOverRowAndBadge)
{
    for (const auto& row : kDecisionFolderRows) {
        SCOPED_TRACE(row.name);
        const std::string bits = row.bits;
        const auto has = [&](char bit) { return bits.find(bit) != std::string::npos; };
        auto folder = addFolder(myDrive(), row.name, bits);
        folder->setAuthPermission(row.refused);
        // The sides of "rename-local" are equal, so the sides alone would give no job. Job and
        // state are set beforehand, and the visit has to hand over the job it finds.
        if (row.startJob != YVSyncJob::NoJob) {
            folder->setSyncJob(decisiontest::jobOf(row.startJob));
            folder->setFileSyncState(kDecisionSchedule);
        }
        auto child = addFile(folder, "inside.txt", has('L') ? 10 : -1, has('S') ? 10 : -1, has('D') ? 10 : -1);
        if (has('D'))
            storeOldRow(folder);
        engine_->clearHandOvers();
        const auto questionsBefore = confirmation_.questions().size();

        decider().determineNode(folder);

        EXPECT_EQ(folder->syncJob(), decisiontest::jobOf(row.job));
        EXPECT_EQ(folder->fileSyncState(), row.state);
        const auto handOvers = engine_->handOvers();
        // The visit may go on to the file inside and hand that over too, so only an entry for the
        // folder itself decides the kind.
        std::string kind;
        for (const auto& handOver : handOvers) {
            if (handOver.node == folder)
                kind = handOver.kind == decisiontest::Kind::Placeholder ? "placeholder" : "task";
        }
        EXPECT_EQ(kind, row.handOver);
        EXPECT_EQ(rowStateOf(*folder, has('D')), row.row);
        EXPECT_EQ(recorder_.badgesOf(localPath(*folder)), row.badges);
        // No flag records a visit, so a trace of a decision on the file stands for one. The delete
        // mark is part of the test because a file waiting for its confirmation can have neither a
        // job nor a state.
        EXPECT_EQ(child->fileSyncState() != 0 || child->syncJob() != 0 || child->isIgnoreDeleteEvent(),
                  row.childVisited);
        EXPECT_EQ(failures().size() == 1 && failures().front() == relative(localPath(*folder)) + " 111",
                  row.failCode == 111);
        const auto questions = confirmation_.questions();
        // The folder's question has to be the first one the visit raised, ahead of one for the
        // file inside.
        const bool asked = questions.size() > questionsBefore && questions[questionsBefore].path == localPath(*folder);
        EXPECT_EQ(asked, row.asked);
        EXPECT_EQ(folder->isIgnoreDeleteEvent(), row.asked);
        // A folder seen on both sides for the first time gets its row's position.
        if (bits == "LS") {
            EXPECT_TRUE(folder->isExist(YVExistPosition::DB));
        }
        // Failures stay in the database between rows; a later refused row would then find two
        // entries where the check above wants exactly one.
        if (row.failCode == 111) {
            ASSERT_TRUE(database_->removeFailItems());
        }
    }
}

TEST_F(DecisionTest, ANewLocalFolderIsUploadedAndMayHoldPlaceholders)
{
    auto folder = addFolder(myDrive(), "fresh", "L");
    decider().determineNode(folder);
    EXPECT_EQ(handOvers(), std::vector<std::string>{"/My Drive.localized/fresh 1"});
    EXPECT_TRUE(hasAttribute(localPath(*folder), SystemExtensionSupports::placeholderTargetKey));
}

TEST_F(DecisionTest, AFolderSeenOnBothSidesUnderAReadOnlyFolderGetsTheReadOnlyMark)
{
    auto parent = addFolder(myDrive(), "team", "LSD");
    parent->setReadOnly(true);
    auto folder = addFolder(parent, "docs", "LS");
    decider().determineNode(folder);
    EXPECT_TRUE(YVFileTypeManager::isSetReadOnlyAttrForPath(localPath(*folder)));
}

TEST_F(DecisionTest, RootFoldersAreBadgedNormalUntilTheyHoldAFolder)
{
    addFolder(myDrive(), "A", "LSD");
    decider().startDetermineNode(rootNode_);
    EXPECT_EQ(recorder_.badgesOf(root_.string()), "4");
    EXPECT_EQ(recorder_.badgesOf(localPath(*myDrive())), "4");
    for (const char* name : {decisiontest::kSharedRoot, decisiontest::kGroupRoot, decisiontest::kPublicRoot})
        EXPECT_EQ(recorder_.badgesOf(localPath(*rootFolder(name))), "0") << name;
    for (const auto& folder : {asBase(rootNode_), asBase(myDrive())})
        EXPECT_EQ(folder->syncJob(), 0);
    EXPECT_EQ(engine_->completedCount(), 1);
}

TEST_F(DecisionTest, NothingIsDecidedBelowAFolderTheServerCouldNotListButItsRefusalShows)
{
    auto selected = addFolder(myDrive(), "selected", "LSD");
    auto inside = addFolder(selected, "inside", "LD");
    auto file = addFile(selected, "gone.txt", 10, -1, 10);
    // By their sides, "inside" and "gone.txt" look deleted on the server, which in the table gives
    // DeleteLocal. The mark says that their absence from the listing proves nothing, so the pass
    // has to leave the local copies alone.
    for (const auto& node : {asBase(selected), asBase(inside), std::static_pointer_cast<YVMergeBase>(file)})
        node->setIsSideUnknown(true);
    selected->setAuthPermission(true);

    decider().startDetermineNode(rootNode_);

    EXPECT_EQ(handOvers(), std::vector<std::string>{});
    EXPECT_EQ(failures(), std::vector<std::string>{"/My Drive.localized/selected 111"});
    EXPECT_EQ(recorder_.badgesOf(localPath(*selected)), "16");
    EXPECT_EQ(recorder_.badgesOf(localPath(*inside)), "");
    EXPECT_EQ(recorder_.badgesOf(localPath(*file)), "");
    EXPECT_EQ(inside->syncJob(), 0);
    EXPECT_EQ(file->syncJob(), 0);
}
