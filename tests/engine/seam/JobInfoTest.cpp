/*
 * Checks how a server change is turned into a job, and what a job created on its own contains. The
 * expected results stand in a table keyed by act number and root kind. The first test runs each
 * act from 0 to 23 with each kind through the conversion and looks up the matching row; where
 * there is none, no job may come back. The second test covers the defaults of a new job and the
 * text built from its log. The tests share no state, so their order does not matter.
 */
#include "app/engine/seam/YVJobInfo.h"
#include "app/engine/seam/YVServerUpdateInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>

namespace {

// Which path of the change the job takes as its server path; None expects an empty one.
enum class JobPathFrom { None, Src, Dest };

constexpr std::array<YVSyncTarget, 5> kServerActKinds{YVSyncTarget::Personal, YVSyncTarget::Share, YVSyncTarget::Group,
                                                      YVSyncTarget::Public, YVSyncTarget::Unknown};

// The job a server change makes, for the root kinds listed (any kind not listed makes none).
struct ServerActRow
{
    int act;
    // An act may have several rows as long as their kinds do not overlap, because the lookup takes
    // the first match.
    std::set<YVSyncTarget> kinds;
    YVChangeEvent event;
    JobPathFrom serverPath;
    // When false, the job's destPath must be empty even though the change carries a destination.
    bool withDestPath;
};

std::vector<ServerActRow> serverActTable()
{
    const std::set<YVSyncTarget> all(kServerActKinds.begin(), kServerActKinds.end());
    const std::set<YVSyncTarget> group{YVSyncTarget::Group};
    using E = YVChangeEvent;
    // Act 8 depends on the kind: Share gives a delete, Group a refresh of the parent, and the
    // other three kinds no job. Acts 9 and 16 make a job for Group only.
    std::vector<ServerActRow> rows = {
        {0, all, E::ServerAdd, JobPathFrom::Dest, false},
        {1, all, E::ServerAdd, JobPathFrom::Dest, false},
        {2, all, E::ServerRestore, JobPathFrom::Dest, false},
        {3, all, E::ServerMove, JobPathFrom::Src, true},
        {4, all, E::ServerRename, JobPathFrom::Src, true},
        {5, all, E::ServerDelete, JobPathFrom::Src, false},
        {6, all, E::ServerShare, JobPathFrom::Src, false},
        {7, all, E::ServerCancelShare, JobPathFrom::Src, false},
        {8, {YVSyncTarget::Share}, E::ServerDelete, JobPathFrom::Src, false},
        {8, group, E::ServerRefreshParent, JobPathFrom::Src, false},
        {9, group, E::ServerRefreshParent, JobPathFrom::Src, false},
        // 15 makes no job.
        {16, group, E::ServerDelete, JobPathFrom::Src, false},
        {17, all, E::ServerUpdateOwnershipRead, JobPathFrom::Src, false},
        {18, all, E::ServerUpdateOwnershipWrite, JobPathFrom::Src, false},
        {19, all, E::ServerFileLock, JobPathFrom::Src, false},
        {20, all, E::ServerFileUnlock, JobPathFrom::Src, false},
        {21, all, E::ServerCreateFileLink, JobPathFrom::Src, false},
        {22, all, E::ServerDeleteFileLink, JobPathFrom::Src, false},
        {23, all, E::Unknown, JobPathFrom::None, false},
    };
    // These acts, like 23, still yield a job, with an unknown event and no paths. That differs
    // from act 15, which yields null.
    for (int act = 10; act <= 14; ++act)
        rows.push_back({act, all, E::Unknown, JobPathFrom::None, false});
    return rows;
}

} // namespace

TEST(JobInfoTest, ServerChangeBecomesAJob)
{
    const auto table = serverActTable();
    for (int act = 0; act <= 23; ++act) {
        for (auto kind : kServerActKinds) {
            const std::string where = "act " + std::to_string(act) + " kind " + std::to_string(static_cast<int>(kind));
            YVServerUpdateInfo info;
            info.act = act;
            // Odd acts are folders and even ones files, so both values of the flag are seen to be
            // carried over.
            info.isFolder = act % 2 == 1;
            // Source and destination differ, so a job that takes the wrong one is noticed.
            info.src = "/My Drive.localized/a";
            info.dest = "/My Drive.localized/b";
            info.resourceKey = "rk";
            info.parentResourceKey = "prk";
            info.syncType = kind;
            info.ownerid = "owner";
            const auto job = YVJobInfo::jobInfoWithServerUpdate(&info);
            auto row = std::find_if(table.begin(), table.end(),
                                    [&](const ServerActRow& r) { return r.act == act && r.kinds.count(kind); });
            // For example, act 9 with Personal has no row, so null is expected. The continue keeps
            // the checks below from using a job that does not exist.
            if (row == table.end()) {
                EXPECT_EQ(job, nullptr) << where;
                continue;
            }
            ASSERT_NE(job, nullptr) << where;
            const std::string serverPath = row->serverPath == JobPathFrom::Src    ? info.src
                                           : row->serverPath == JobPathFrom::Dest ? info.dest
                                                                                  : "";
            EXPECT_EQ(job->eventType, row->event) << where;
            EXPECT_EQ(job->serverPath, serverPath) << where;
            EXPECT_EQ(job->destPath, row->withDestPath ? info.dest : "") << where;
            EXPECT_EQ(job->localPath, "") << where;
            EXPECT_EQ(job->isFolder, info.isFolder) << where;
            EXPECT_EQ(job->resourceKey, "rk") << where;
            EXPECT_EQ(job->parentResouceKey, "prk") << where;
            EXPECT_EQ(job->syncType, kind) << where;
            EXPECT_EQ(job->ownerid, "owner") << where;
            // The same priority a newly made job has.
            EXPECT_EQ(job->priority, 1u) << where;
            EXPECT_TRUE(job->logArray.empty()) << where;
        }
    }
    EXPECT_EQ(YVJobInfo::jobInfoWithServerUpdate(nullptr), nullptr);
}

TEST(JobInfoTest, NewJobAndItsTrace)
{
    YVJobInfo job;
    EXPECT_EQ(job.eventType, YVChangeEvent::Unknown);
    EXPECT_EQ(job.priority, 1u);
    EXPECT_EQ(job.syncType, YVSyncTarget::Personal);
    EXPECT_FALSE(job.isFolder);
    EXPECT_FALSE(job.isHandleGroupRemovePermissionNoti);
    // An empty log leaves the start and end lines directly after each other; entries go between
    // them, one per line, in the order added and unchanged.
    EXPECT_EQ(job.description(), "🎃job start🎃\n🎃job end🎃");

    // An absent text adds no entry, not even an empty line.
    job.addLog(std::nullopt);
    EXPECT_TRUE(job.logArray.empty());
    job.addLog(std::string(R"({"act":5})"));
    job.addLog(std::string("second"));
    EXPECT_EQ(job.description(), "🎃job start🎃\n{\"act\":5}\nsecond\n🎃job end🎃");
}
