/*
 * Runs whole decision passes and checks what shows only across several nodes or over time. A
 * folder's job has to follow from what lies below it, and a parent has to reach the engine before
 * its contents. A pass cut short, or one without a delegate, must still end properly and leave
 * undecided nodes as they were built. The last test compares the list of interrupted downloads as
 * a pass uses it with a single decision made afterwards.
 */
#include "tests/synctree/determine/DecisionFixture.h"

using decisiontest::DecisionTest;

TEST_F(DecisionTest, AFolderDeletedOnTheServerIsUploadedAgainWhenItHoldsLocalChanges)
{
    // F is gone from the server, but edited.txt (11 against the synced 10), new.txt and h.txt
    // exist only in their local form, so F and H are uploaded with job 1. The unchanged a.txt
    // still gets its own deletion, job 4, because F stays. G holds nothing changed, so its one
    // deletion covers g.txt.
    auto changed = addFolder(myDrive(), "F", "LD");
    addFile(changed, "a.txt", 10, -1, 10);
    addFile(changed, "edited.txt", 11, -1, 10);
    addFile(changed, "new.txt", 10, -1, -1);
    auto untouched = addFolder(changed, "G", "LD");
    addFile(untouched, "g.txt", 10, -1, 10);
    auto deeper = addFolder(changed, "H", "LD");
    addFile(deeper, "h.txt", 10, -1, -1);
    // A placeholder left as it was holds nothing to keep.
    auto clean = addFolder(myDrive(), "E", "LD");
    auto placeholder = addFile(clean, "p.txt", 11, -1, 10);
    // The sizes 11 and 10 alone would make p.txt look edited. As a placeholder not written into it
    // does not count, and E is deleted with everything in it.
    makePlaceholder(*placeholder, false);
    addFile(clean, "e.txt", 10, -1, 10);

    decider().startDetermineNode(rootNode_);

    EXPECT_EQ(sortedHandOvers(), (std::vector<std::string>{
                                     "/My Drive.localized/E 4",
                                     "/My Drive.localized/F 1",
                                     "/My Drive.localized/F/G 4",
                                     "/My Drive.localized/F/H 1",
                                     "/My Drive.localized/F/H/h.txt 1",
                                     "/My Drive.localized/F/a.txt 4",
                                     "/My Drive.localized/F/edited.txt 1",
                                     "/My Drive.localized/F/new.txt 1",
                                 }));
    // A folder is handed over before anything inside it.
    const auto lines = handOvers();
    // A line that is missing gives lines.size(), a position behind every real entry.
    const auto at = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    EXPECT_LT(at("/My Drive.localized/F 1"), at("/My Drive.localized/F/new.txt 1"));
    EXPECT_LT(at("/My Drive.localized/F/H 1"), at("/My Drive.localized/F/H/h.txt 1"));
}

TEST_F(DecisionTest, AnEngineStopInALargeFolderLeavesTheLaterFilesAsBuiltAndStillEndsThePass)
{
    auto big = addFolder(myDrive(), "big", "LSD");
    std::vector<std::shared_ptr<YVMergeFile>> files;
    // Sizes 10, 12, 10 mean that the server changed each file, so a file that is reached gets a
    // Download. Thirty checks are too few for forty files, which makes the pass stop partway
    // through the folder.
    for (int i = 0; i < 40; ++i)
        files.push_back(addFile(big, "f" + std::to_string(i) + ".txt", 10, 12, 10));
    engine_->stopAfterChecks(30);

    decider().startDetermineNode(rootNode_);

    const auto handed = engine_->handOvers().size();
    EXPECT_GT(handed, 0u);
    EXPECT_LT(handed, files.size());
    std::size_t decided = 0;
    for (const auto& file : files) {
        const bool wasDecided = file->fileSyncState() != 0;
        decided += wasDecided ? 1 : 0;
        // A file is either decided completely or untouched: job, state and badge have to agree, so
        // that a stop cannot leave a job nobody was handed.
        EXPECT_EQ(file->syncJob(), wasDecided ? decisiontest::jobOf(YVSyncJob::Download) : 0) << file->name();
        EXPECT_EQ(recorder_.badgesOf(localPath(*file)), wasDecided ? "64" : "") << file->name();
    }
    EXPECT_EQ(decided, handed);
    EXPECT_EQ(engine_->completedCount(), 1);
}

TEST_F(DecisionTest, WithoutADelegateNothingIsDecidedAndThePassStillClearsItsEvents)
{
    auto file = addFile(myDrive(), "a.txt", 10, 12, 10);
    file->setFileNO(42);
    // An event left behind could be matched by its file number in a later pass, so it has to go
    // even when no node was decided.
    YVEventsManager::shareManager().addMapEvent(YVEventClass::eventWithFileNO("42", asBase(file), localPath(*file)));
    decider().setDelegate(nullptr);

    decider().startDetermineNode(rootNode_);

    EXPECT_EQ(file->syncJob(), 0);
    EXPECT_EQ(recorder_.badgeCount(), 0u);
    EXPECT_EQ(YVEventsManager::shareManager().findEventByFileNumber(42), nullptr);
}

// The whole pass reads the list of interrupted downloads once: a listed file gets its Store task as a
// decision of its own would give it, and the others none.
TEST_F(DecisionTest, TheWholePassFindsInterruptedDownloadsListedAtItsStart)
{
    auto folder = addFolder(myDrive(), "R", "LSD");
    auto listed = addFile(folder, "listed.txt", 10, 10, 10);
    auto serverChanged = addFile(folder, "changed.txt", 10, 12, 10);
    auto plain = addFile(folder, "plain.txt", 10, 10, 10);
    for (const auto& file : {listed, serverChanged, plain})
        storeOldRow(file);
    const std::string part = (home_.tmp() / "listed.part").string();
    std::ofstream(part) << "part";
    YVPreferences::addResumeInfo(part, listed->resourceKey());
    // No file is written at this path, and changed.txt also differs on the server. Its entry in
    // the list is still enough for job 13 in place of a plain Download.
    YVPreferences::addResumeInfo((home_.tmp() / "changed.part").string(), serverChanged->resourceKey());

    decider().startDetermineNode(rootNode_);

    EXPECT_EQ(sortedHandOvers(), (std::vector<std::string>{"/My Drive.localized/R/changed.txt 13",
                                                           "/My Drive.localized/R/listed.txt 13"}));
    EXPECT_EQ(plain->syncJob(), decisiontest::jobOf(YVSyncJob::NoJob));

    // After the pass a single decision reads the list where it stands.
    YVPreferences::addResumeInfo((home_.tmp() / "plain.part").string(), plain->resourceKey());
    engine_->clearHandOvers();
    decider().determineNode(plain);
    EXPECT_EQ(sortedHandOvers(), (std::vector<std::string>{"/My Drive.localized/R/plain.txt 13"}));
    for (const auto& file : {listed, serverChanged, plain})
        YVPreferences::removeResumeInfo(file->resourceKey());
}
