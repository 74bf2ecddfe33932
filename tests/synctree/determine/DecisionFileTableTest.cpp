#include "tests/synctree/determine/DecisionFixture.h"

#include "app/localfolder/YVFileExtraTool.h"

namespace {

using decisiontest::DecisionTest;

// One file as the build left it, and what its visit must make of it. Sizes of the local, server and
// last-synced sides (-1: absent) with one date everywhere: 10/10/10 is unchanged, 11 locally a local
// change, 12 on the server a server change.
struct DecisionFileRow
{
    const char* name;
    std::int64_t local, server, db;
    YVStoreState store = YVStoreState::Cache;
    bool resume = false;
    int placeholder = 0; // 1 a placeholder holding no data, 2 one some program wrote into
    int virus = 0;
    bool locked = false;
    YVSyncJob startJob = YVSyncJob::NoJob;
    // Expected:
    YVSyncJob job;
    int state;
    YVStoreState storeAfter;
    const char* handOver; // "task", "placeholder" or ""
    const char* row;      // "saved", "deleted", "kept" or "none"
    const char* openWith; // "set", "removed" or ""
    const char* badges;
    int failCode = 0;
    bool malware = false;
};

constexpr auto kFileCache = YVStoreState::Cache;
constexpr auto kFileOnline = YVStoreState::Online;
constexpr int kFileSuccess = 1, kFileFail = 2, kFileSchedule = 3;

const DecisionFileRow kDecisionFileRows[] = {
    // Present everywhere.
    {"resume.txt", 10, 10, 10, kFileCache, true, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::Store, kFileSchedule,
     kFileCache, "task", "kept", "", "64"},
    {"synced-online.txt", 10, 10, 10, kFileOnline, false, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::NoJob, kFileSuccess,
     kFileOnline, "", "kept", "set", "4"},
    {"virus.txt", 10, 10, 10, kFileCache, false, 0, 1, false, YVSyncJob::NoJob, YVSyncJob::NoJob, kFileSuccess,
     kFileCache, "", "saved", "", "4096", 0, true},
    {"locked.txt", 10, 10, 10, kFileCache, false, 0, 0, true, YVSyncJob::NoJob, YVSyncJob::NoJob, kFileSuccess,
     kFileCache, "", "kept", "", "34,34"},
    {"server-resume.txt", 10, 12, 10, kFileCache, true, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::Store, kFileSchedule,
     kFileCache, "task", "kept", "", "64"},
    {"server-changed.txt", 10, 12, 10, kFileCache, false, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::Download,
     kFileSchedule, kFileCache, "task", "kept", "", "64"},
    // The engine makes it job 22 while it takes the placeholder hand-over: then it is badged syncing.
    {"server-changed-online.txt", 10, 12, 10, kFileOnline, false, 0, 0, false, YVSyncJob::NoJob,
     YVSyncJob::CreatePlacheHolder, kFileSchedule, kFileOnline, "placeholder", "kept", "", "64"},
    {"edited-online.txt", 11, 10, 10, kFileOnline, false, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::Upload,
     kFileSchedule, kFileCache, "task", "kept", "removed", "64"},
    {"both-equal.txt", 11, 11, 10, kFileCache, false, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::NoJob, kFileSuccess,
     kFileCache, "", "saved", "", "2"},
    {"both-differ.txt", 11, 12, 10, kFileCache, false, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::Conflict, 0,
     kFileCache, "task", "kept", "", "2"},
    // A touched placeholder is decided from the server side; one some program wrote into is kept whole.
    {"touched-placeholder.txt", 11, 10, 10, kFileOnline, false, 1, 0, false, YVSyncJob::NoJob, YVSyncJob::NoJob,
     kFileSuccess, kFileOnline, "", "kept", "set", "4"},
    {"written-placeholder.txt", 11, 10, 10, kFileOnline, false, 2, 0, false, YVSyncJob::NoJob, YVSyncJob::Conflict,
     kFileSchedule, kFileOnline, "task", "kept", "", "64"},
    {"rename-local.txt", 10, 10, 10, kFileCache, false, 0, 0, false, YVSyncJob::RenameLocal, YVSyncJob::RenameLocal,
     kFileSchedule, kFileCache, "task", "kept", "", "64"},
    // Gone from the server.
    {"deleted-on-server-edited.txt", 11, -1, 10, kFileOnline, false, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::Upload,
     kFileSchedule, kFileOnline, "task", "kept", "removed", "64"},
    {"deleted-on-server.txt", 10, -1, 10, kFileOnline, false, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::DeleteLocal,
     kFileSchedule, kFileOnline, "task", "kept", "removed", "64"},
    {"deleted-on-server-touched-placeholder.txt", 11, -1, 10, kFileOnline, false, 1, 0, false, YVSyncJob::NoJob,
     YVSyncJob::DeleteLocal, kFileSchedule, kFileOnline, "task", "kept", "removed", "64"},
    {"deleted-on-server-written-placeholder.txt", 11, -1, 10, kFileOnline, false, 2, 0, false, YVSyncJob::NoJob,
     YVSyncJob::NoJob, kFileFail, kFileOnline, "", "kept", "", "16", 103},
    {"only-row.txt", -1, -1, 10, kFileCache, false, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::NoJob, kFileSuccess,
     kFileCache, "", "deleted", "", "2"},
    // Never synced.
    {"same-placeholder.txt", 10, 10, -1, kFileCache, false, 1, 0, false, YVSyncJob::NoJob, YVSyncJob::NoJob,
     kFileSuccess, kFileOnline, "", "saved", "set", "4"},
    {"same-file.txt", 10, 10, -1, kFileCache, false, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::NoJob, kFileSuccess,
     kFileCache, "", "saved", "", "2"},
    // A download task holding store state kFileOnline gets no badge from the visit.
    {"differ-placeholder.txt", 11, 12, -1, kFileCache, false, 1, 0, false, YVSyncJob::NoJob, YVSyncJob::Download,
     kFileSchedule, kFileOnline, "task", "none", "set", ""},
    {"differ-written-placeholder.txt", 11, 12, -1, kFileCache, false, 2, 0, false, YVSyncJob::NoJob,
     YVSyncJob::Conflict, kFileSchedule, kFileCache, "task", "none", "", "64"},
    {"differ-file.txt", 11, 12, -1, kFileCache, false, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::Conflict,
     kFileSchedule, kFileCache, "task", "none", "", "64"},
    {"new-file.txt", 10, -1, -1, kFileCache, false, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::Upload, kFileSchedule,
     kFileCache, "task", "none", "", "64"},
    {"copied-placeholder.txt", 10, -1, -1, kFileOnline, false, 1, 0, false, YVSyncJob::NoJob, YVSyncJob::NoJob,
     kFileFail, kFileOnline, "", "none", "", "16", 103},
    {"server-only.txt", -1, 12, -1, kFileCache, false, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::Download,
     kFileSchedule, kFileCache, "task", "none", "", "64"},
    {"server-only-online.txt", -1, 12, -1, kFileOnline, false, 0, 0, false, YVSyncJob::NoJob,
     YVSyncJob::CreatePlacheHolder, kFileSchedule, kFileOnline, "placeholder", "none", "", "64"},
    {"nowhere.txt", -1, -1, -1, kFileCache, false, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::NoJob, kFileSuccess,
     kFileCache, "", "none", "", "2"},
};

} // namespace

TEST_F(DecisionTest, EveryFileRowGetsItsJobStateStoreStateHandOverRowAttributesAndBadge)
{
    for (const auto& row : kDecisionFileRows) {
        SCOPED_TRACE(row.name);
        auto file = addFile(myDrive(), row.name, row.local, row.server, row.db);
        file->setStoreState(static_cast<std::int64_t>(row.store));
        file->setVirusType(row.virus);
        file->setIsLocked(row.locked);
        if (row.startJob != YVSyncJob::NoJob) {
            file->setSyncJob(decisiontest::jobOf(row.startJob));
            file->setFileSyncState(kFileSchedule);
        }
        const std::string path = localPath(*file);
        if (row.placeholder != 0)
            makePlaceholder(*file, row.placeholder == 2);
        const std::string tempFile = (home_.tmp() / (std::string(row.name) + ".part")).string();
        if (row.resume) {
            std::ofstream(tempFile) << "part";
            YVPreferences::addResumeInfo(tempFile, file->resourceKey());
        }
        if (row.db >= 0)
            storeOldRow(file);
        engine_->clearHandOvers();

        decider().determineNode(file);

        EXPECT_EQ(file->syncJob(), decisiontest::jobOf(row.job));
        EXPECT_EQ(file->fileSyncState(), row.state);
        EXPECT_EQ(file->storeState(), static_cast<std::int64_t>(row.storeAfter));
        const auto handOvers = engine_->handOvers();
        const std::string kind = handOvers.empty()                                           ? ""
                                 : handOvers.front().kind == decisiontest::Kind::Placeholder ? "placeholder"
                                                                                             : "task";
        EXPECT_EQ(kind, row.handOver);
        EXPECT_LE(handOvers.size(), 1u);
        EXPECT_EQ(rowStateOf(*file, row.db >= 0), row.row);
        EXPECT_EQ(recorder_.openWithOf(path), row.openWith);
        EXPECT_EQ(hasAttribute(path, SystemExtensionSupports::YV_XATTR_Malware_Key), row.malware);
        EXPECT_EQ(recorder_.badgesOf(path), row.badges);
        const auto failed = failures();
        const bool hasFailure = std::any_of(failed.begin(), failed.end(), [&](const std::string& line) {
            return line == relative(path) + " " + std::to_string(row.failCode);
        });
        EXPECT_EQ(hasFailure, row.failCode != 0);
        if (row.resume) {
            // Only a server change makes the interrupted download's part useless.
            EXPECT_EQ(std::filesystem::exists(tempFile), row.server == row.db);
            YVPreferences::removeResumeInfo(file->resourceKey());
        }
    }
}

TEST_F(DecisionTest, AFileSeenAsAPlaceholderKeepsItsResourceKeyInTheMarker)
{
    auto file = addFile(myDrive(), "p.txt", 10, 10, -1);
    makePlaceholder(*file, false);
    decider().determineNode(file);
    EXPECT_EQ(YVSharePropertyHelper::getResourcekeyByPath(localPath(*file)).value_or(""), "key-p.txt");
}

// A placeholder in a folder kept local (renamed or moved there before its content came down) is not left a
// placeholder: its content comes down, and it is kept local. Elsewhere it stays one.
TEST_F(DecisionTest, APlaceholderInAFolderKeptLocalComesDownWithItsContent)
{
    const auto kept = addFolder(myDrive(), "Kept", "LSD");
    kept->setStoreState(static_cast<std::int64_t>(YVStoreState::Local));
    const auto online = addFolder(myDrive(), "Online", "LSD");
    const struct
    {
        std::shared_ptr<YVMergeFolder> folder;
        const char* name;
        std::int64_t local, server;
        YVSyncJob job;
        YVStoreState store;
    } cases[] = {{kept, "same.txt", 10, 10, YVSyncJob::Download, YVStoreState::Local},
                 {kept, "differ.txt", 10, 12, YVSyncJob::Download, YVStoreState::Local},
                 {online, "same.txt", 10, 10, YVSyncJob::NoJob, YVStoreState::Online}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.folder->name() + "/" + each.name);
        auto file = addFile(each.folder, each.name, each.local, each.server, 10);
        file->setStoreState(static_cast<std::int64_t>(YVStoreState::Online));
        makePlaceholder(*file, false);
        storeOldRow(file);
        engine_->clearHandOvers();

        decider().determineNode(file);

        EXPECT_EQ(file->syncJob(), decisiontest::jobOf(each.job));
        EXPECT_EQ(file->storeState(), static_cast<std::int64_t>(each.store));
        EXPECT_EQ(engine_->handOvers().size(), each.job == YVSyncJob::NoJob ? 0u : 1u);
    }
}

// What the scan saw of a file's placeholder marker and permission record serves the decision right after
// it, not later ones: a file that became a placeholder or got a permission record since is seen as it is.
TEST_F(DecisionTest, TheMarksTheScanSawServeOneDecisionOnly)
{
    const auto kept = addFolder(myDrive(), "Kept", "LSD");
    kept->setStoreState(static_cast<std::int64_t>(YVStoreState::Local));
    auto file = addFile(kept, "a.txt", 10, 10, 10);
    file->setStoreState(static_cast<std::int64_t>(YVStoreState::Local));
    storeOldRow(file);
    const std::string path = localPath(*file);
    file->setScannedMarks(false, false);

    decider().determineNode(file);
    EXPECT_EQ(file->syncJob(), decisiontest::jobOf(YVSyncJob::NoJob));
    EXPECT_EQ(file->scannedPlaceholderMark(), std::nullopt);
    EXPECT_EQ(file->scannedPermissionRecord(), std::nullopt);

    // Made read-only with its record since: the next decision gives the write bits back.
    ASSERT_TRUE(YVFileExtraTool::pendingExtraPermissionFlag(path, true, false));
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    decider().determineNode(file);
    struct stat info
    {
    };
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_NE(info.st_mode & S_IWUSR, 0u);
    EXPECT_FALSE(hasAttribute(path, SystemExtensionSupports::YV_XATTR_PROPERTY_FILE_PERMISSION_KEY));

    // Made a placeholder since, while a later scan saw it so: its content comes down.
    makePlaceholder(*file, false);
    file->setScannedMarks(true, false);
    engine_->clearHandOvers();
    decider().determineNode(file);
    EXPECT_EQ(file->syncJob(), decisiontest::jobOf(YVSyncJob::Download));
    EXPECT_EQ(engine_->handOvers().size(), 1u);
}
