// Local jobs of folders applied to a real tree: additions, re-creations, renames, deletions, the user's
// requests and a resync, each compared whole after the job.

#include "tests/synctree/determine/LocalJobFixture.h"

namespace localjobtest {
namespace {

using Event = YVChangeEvent;

// Runs a table of folder jobs against one tree built from server, disk and rows, and checks what
// each job leaves behind. A case changes the disk where needed and makes a job, which goes to the
// decider; the returned line, the changed nodes, the badges and the notifications are then
// compared with the table. The tree is not rebuilt between cases, so their order matters: R2 must
// exist before it is renamed back, and N2 before it is freed. Checks after the table read the job
// one case kept and the row of the re-created folder.
struct FolderJobCase
{
    const char* title;
    // Makes the disk change, if the case has one, and returns the job that reports it. It runs
    // after settle(), so it can rely on what earlier cases left on disk.
    std::function<std::shared_ptr<YVJobInfo>()> act;
    std::string result;
    // Order counts: lines of new or changed nodes come first, sorted by path, then "-path" for
    // each node gone.
    std::vector<std::string> changed;
    std::vector<std::string> badges;
    std::vector<std::string> posted = {};
};

class LocalJobFolder : public LocalJob
{
protected:
    void run(const std::vector<FolderJobCase>& cases)
    {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.title);
            // Takes a fresh baseline, so leftovers of the setup or of the case before cannot count
            // as effects of this job.
            settle();
            const auto applied = c.act();
            EXPECT_EQ(apply(applied), c.result);
            EXPECT_EQ(changes(), c.changed);
            EXPECT_EQ(badges(), c.badges);
            EXPECT_EQ(posted(), c.posted);
        }
    }
    // The job gets the default Personal target, so the team-folder case has to call job() itself.
    std::shared_ptr<YVJobInfo> folderJob(Event event, const std::string& relative, const std::string& dest = {})
    {
        return job(event, relative, dest, true);
    }
};

TEST_F(LocalJobFolder, FolderJobsFollowTheirRows)
{
    const std::string f = kDrive + "/F";
    // F starts Online while the other rows default to Cache; once made again on disk, its line
    // must end in st2 like theirs.
    syncedFolder(f, YVStoreState::Online);
    syncedFolder(kDrive + "/R");
    syncedFolder(kDrive + "/D");
    syncedFolder(kDrive + "/Z");
    syncedFolder(kDrive + "/U");
    // Q and Q2 get no server item and no row, which makes them local-only when the tree is built.
    fs::create_directories(full(kDrive + "/Q"));
    fs::create_directories(full(kDrive + "/Q2"));
    fs::create_directories(full(std::string("/") + kGroup));
    buildTree();
    // The queue flag is the only difference between Q and Q2: deleting Q leaves its node in the
    // tree, deleting Q2 removes the node and posts a notification.
    nodeAt(kDrive + "/Q", true)->setIsAddIntoQueue(true);
    // Declared outside the table so that the job can be examined after it was applied.
    std::shared_ptr<YVJobInfo> renamedLocalOnly;

    run({
        {"a synced folder deleted and made again",
         [&] {
             // The replacement is made while the old folder still exists, so the two cannot share
             // a file number. Deleting first could let the file system reuse the number, and the
             // row check at the end would prove nothing.
             fs::create_directories(full(f + ".new"));
             fs::remove_all(full(f));
             fs::rename(full(f + ".new"), full(f));
             return folderJob(Event::LocalAdd, f);
         },
         f + "/ SLD j0 s3 st2",
         {f + "/ SLD j0 s3 st2"},
         {f + " 2"}},
        {"a synced folder renamed",
         [&] {
             fs::rename(full(kDrive + "/R"), full(kDrive + "/R2"));
             return folderJob(Event::LocalRename, kDrive + "/R", kDrive + "/R2");
         },
         kDrive + "/R2/ SLD j7 s3 st2 o:R",
         {kDrive + "/R2/ SLD j7 s3 st2 o:R", "-" + kDrive + "/R/"},
         {kDrive + "/R 0", kDrive + "/R2 64"}},
        {"and renamed back",
         [&] {
             // The new name equals the orgName R kept by the case before, so the waiting rename
             // cancels out: the job goes from 7 back to 0 and orgName is cleared.
             fs::rename(full(kDrive + "/R2"), full(kDrive + "/R"));
             return folderJob(Event::LocalRename, kDrive + "/R2", kDrive + "/R");
         },
         "nil",
         {kDrive + "/R/ SLD j0 s1 st2", "-" + kDrive + "/R2/"},
         {kDrive + "/R2 0", kDrive + "/R 64", kDrive + "/R 2"}},
        {"a local-only folder deleted while its upload is queued",
         [&] {
             fs::remove_all(full(kDrive + "/Q"));
             return folderJob(Event::LocalDelete, kDrive + "/Q");
         },
         "nil",
         {},
         {kDrive + "/Q 0"}},
        {"a local-only folder deleted",
         [&] {
             fs::remove_all(full(kDrive + "/Q2"));
             return folderJob(Event::LocalDelete, kDrive + "/Q2");
         },
         "nil",
         {"-" + kDrive + "/Q2/"},
         {kDrive + "/Q2 0"},
         {"YVSyncFailedNotification"}},
        {"a synced folder deleted",
         [&] {
             // The server and the row still hold D, so its node stays and loses just the L bit.
             fs::remove_all(full(kDrive + "/D"));
             return folderJob(Event::LocalDelete, kDrive + "/D");
         },
         kDrive + "/D/ SD j3 s3 st2",
         {kDrive + "/D/ SD j3 s3 st2"},
         {kDrive + "/D 64"}},
        {"a resync",
         [&] { return folderJob(Event::LocalResync, kDrive + "/Z"); },
         kDrive + "/Z/ SLD j30 s3 st2",
         {kDrive + "/Z/ SLD j30 s3 st2"},
         {kDrive + "/Z 64"}},
        {"a modification of a folder", [&] { return folderJob(Event::LocalModify, kDrive + "/Z"); }, "nil", {}, {}},
        {"a new folder directly in the team-folder root",
         [&] {
             fs::create_directories(full(std::string("/") + kGroup + "/Loose"));
             return job(Event::LocalAdd, std::string("/") + kGroup + "/Loose", {}, true, YVSyncTarget::Group);
         },
         "nil",
         {},
         {}},
        {"a job on a root folder", [&] { return folderJob(Event::LocalDelete, kDrive); }, "nil", {}, {}},
        {"a new folder in a synced folder",
         [&] {
             fs::create_directories(full(kDrive + "/U/N"));
             return folderJob(Event::LocalAdd, kDrive + "/U/N");
         },
         kDrive + "/U/N/ L j1 s3 st2",
         {kDrive + "/U/N/ L j1 s3 st2"},
         {kDrive + "/U/N 64"}},
        {"a rename of a folder the server does not have is an addition",
         [&] {
             fs::rename(full(kDrive + "/U/N"), full(kDrive + "/U/N2"));
             renamedLocalOnly = folderJob(Event::LocalRename, kDrive + "/U/N", kDrive + "/U/N2");
             return renamedLocalOnly;
         },
         kDrive + "/U/N2/ L j1 s3 st2 o:N",
         {kDrive + "/U/N2/ L j1 s3 st2 o:N", "-" + kDrive + "/U/N/"},
         {kDrive + "/U/N 0", kDrive + "/U/N2 64"}},
        {"keep-local of a folder",
         [&] { return folderJob(Event::LocalUserStore, kDrive + "/U"); },
         kDrive + "/U/ SLD j13 s3 st3",
         {kDrive + "/U/ SLD j13 s3 st3"},
         {kDrive + "/U 64"}},
        {"a download of a folder",
         [&] { return folderJob(Event::LocalUserDownload, kDrive + "/U"); },
         kDrive + "/U/ SLD j31 s3 st3",
         {kDrive + "/U/ SLD j31 s3 st3"},
         {kDrive + "/U 64"}},
        {"free of a folder",
         [&] { return folderJob(Event::LocalFree, kDrive + "/U"); },
         kDrive + "/U/ SLD j12 s3 st1",
         {kDrive + "/U/ SLD j12 s3 st1"},
         {kDrive + "/U 64"}},
        {"cache of a folder",
         [&] { return folderJob(Event::LocalUserCache, kDrive + "/U"); },
         kDrive + "/U/ SLD j14 s3 st2",
         {kDrive + "/U/ SLD j14 s3 st2"},
         {kDrive + "/U 64"}},
        {"free of a folder the server does not have",
         [&] { return folderJob(Event::LocalFree, kDrive + "/U/N2"); },
         kDrive + "/U/N2/ L j1 s3 st2 o:N",
         {},
         {}},
    });

    ASSERT_TRUE(renamedLocalOnly);
    // The decider rewrote the caller's job in place: the rename from N to N2 became an addition
    // whose localPath is the former destination.
    EXPECT_EQ(renamedLocalOnly->eventType, Event::LocalAdd);
    EXPECT_EQ(renamedLocalOnly->localPath, full(kDrive + "/U/N2"));
    // The re-created folder's row took its new file number.
    struct stat property
    {
    };
    ASSERT_EQ(::lstat(full(f).c_str(), &property), 0);
    const auto row = facade_->queryItemRelativePathFromFileInformationDB(f);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->systemFileNumber, static_cast<std::int64_t>(property.st_ino));
    EXPECT_EQ(nodeAt(f, true)->fileNO(), static_cast<std::int64_t>(property.st_ino));
}

} // namespace
} // namespace localjobtest
