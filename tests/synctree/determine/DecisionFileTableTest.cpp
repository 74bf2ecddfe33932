#include "tests/synctree/determine/DecisionFixture.h"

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

constexpr auto Cache = YVStoreState::Cache;
constexpr auto Online = YVStoreState::Online;
constexpr int kSuccess = 1, kFail = 2, kSchedule = 3;

const DecisionFileRow kDecisionFileRows[] = {
    // Present everywhere.
    {"resume.txt", 10, 10, 10, Cache, true, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::Store, kSchedule, Cache, "task",
     "kept", "", "64"},
    {"synced-online.txt", 10, 10, 10, Online, false, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::NoJob, kSuccess, Online,
     "", "kept", "set", "4"},
    {"virus.txt", 10, 10, 10, Cache, false, 0, 1, false, YVSyncJob::NoJob, YVSyncJob::NoJob, kSuccess, Cache, "",
     "saved", "", "4096", 0, true},
    {"locked.txt", 10, 10, 10, Cache, false, 0, 0, true, YVSyncJob::NoJob, YVSyncJob::NoJob, kSuccess, Cache, "",
     "kept", "", "34,34"},
    {"server-resume.txt", 10, 12, 10, Cache, true, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::Store, kSchedule, Cache,
     "task", "kept", "", "64"},
    {"server-changed.txt", 10, 12, 10, Cache, false, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::Download, kSchedule,
     Cache, "task", "kept", "", "64"},
    // The engine makes it job 22 while it takes the placeholder hand-over: then it is badged syncing.
    {"server-changed-online.txt", 10, 12, 10, Online, false, 0, 0, false, YVSyncJob::NoJob,
     YVSyncJob::CreatePlacheHolder, kSchedule, Online, "placeholder", "kept", "", "64"},
    {"edited-online.txt", 11, 10, 10, Online, false, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::Upload, kSchedule, Cache,
     "task", "kept", "removed", "64"},
    {"both-equal.txt", 11, 11, 10, Cache, false, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::NoJob, kSuccess, Cache, "",
     "saved", "", "2"},
    {"both-differ.txt", 11, 12, 10, Cache, false, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::Conflict, 0, Cache, "task",
     "kept", "", "2"},
    // A touched placeholder is decided from the server side; one some program wrote into is kept whole.
    {"touched-placeholder.txt", 11, 10, 10, Online, false, 1, 0, false, YVSyncJob::NoJob, YVSyncJob::NoJob, kSuccess,
     Online, "", "kept", "set", "4"},
    {"written-placeholder.txt", 11, 10, 10, Online, false, 2, 0, false, YVSyncJob::NoJob, YVSyncJob::Conflict,
     kSchedule, Online, "task", "kept", "", "64"},
    {"rename-local.txt", 10, 10, 10, Cache, false, 0, 0, false, YVSyncJob::RenameLocal, YVSyncJob::RenameLocal,
     kSchedule, Cache, "task", "kept", "", "64"},
    // Gone from the server.
    {"deleted-on-server-edited.txt", 11, -1, 10, Online, false, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::Upload,
     kSchedule, Online, "task", "kept", "removed", "64"},
    {"deleted-on-server.txt", 10, -1, 10, Online, false, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::DeleteLocal,
     kSchedule, Online, "task", "kept", "removed", "64"},
    {"deleted-on-server-touched-placeholder.txt", 11, -1, 10, Online, false, 1, 0, false, YVSyncJob::NoJob,
     YVSyncJob::DeleteLocal, kSchedule, Online, "task", "kept", "removed", "64"},
    {"deleted-on-server-written-placeholder.txt", 11, -1, 10, Online, false, 2, 0, false, YVSyncJob::NoJob,
     YVSyncJob::NoJob, kFail, Online, "", "kept", "", "16", 103},
    {"only-row.txt", -1, -1, 10, Cache, false, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::NoJob, kSuccess, Cache, "",
     "deleted", "", "2"},
    // Never synced.
    {"same-placeholder.txt", 10, 10, -1, Cache, false, 1, 0, false, YVSyncJob::NoJob, YVSyncJob::NoJob, kSuccess,
     Online, "", "saved", "set", "4"},
    {"same-file.txt", 10, 10, -1, Cache, false, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::NoJob, kSuccess, Cache, "",
     "saved", "", "2"},
    // A download task holding store state Online gets no badge from the visit.
    {"differ-placeholder.txt", 11, 12, -1, Cache, false, 1, 0, false, YVSyncJob::NoJob, YVSyncJob::Download, kSchedule,
     Online, "task", "none", "set", ""},
    {"differ-written-placeholder.txt", 11, 12, -1, Cache, false, 2, 0, false, YVSyncJob::NoJob, YVSyncJob::Conflict,
     kSchedule, Cache, "task", "none", "", "64"},
    {"differ-file.txt", 11, 12, -1, Cache, false, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::Conflict, kSchedule, Cache,
     "task", "none", "", "64"},
    {"new-file.txt", 10, -1, -1, Cache, false, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::Upload, kSchedule, Cache,
     "task", "none", "", "64"},
    {"copied-placeholder.txt", 10, -1, -1, Online, false, 1, 0, false, YVSyncJob::NoJob, YVSyncJob::NoJob, kFail,
     Online, "", "none", "", "16", 103},
    {"server-only.txt", -1, 12, -1, Cache, false, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::Download, kSchedule, Cache,
     "task", "none", "", "64"},
    {"server-only-online.txt", -1, 12, -1, Online, false, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::CreatePlacheHolder,
     kSchedule, Online, "placeholder", "none", "", "64"},
    {"nowhere.txt", -1, -1, -1, Cache, false, 0, 0, false, YVSyncJob::NoJob, YVSyncJob::NoJob, kSuccess, Cache, "",
     "none", "", "2"},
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
            file->setFileSyncState(kSchedule);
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
