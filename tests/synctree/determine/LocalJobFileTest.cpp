// Local jobs of files applied to a real tree: additions, modifications, renames, deletions and the user's
// download, keep-local, free and cache requests, each compared whole after the job.

#include "tests/synctree/determine/LocalJobFixture.h"

namespace localjobtest {
namespace {

using Event = YVChangeEvent;

struct FileJobCase
{
    const char* title;
    std::function<std::shared_ptr<YVJobInfo>()> act;
    std::string result;
    std::vector<std::string> changed;
    std::vector<std::string> badges;
};

class LocalJobFile : public LocalJob
{
protected:
    void run(const std::vector<FileJobCase>& cases)
    {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.title);
            settle();
            const auto applied = c.act();
            EXPECT_EQ(apply(applied), c.result);
            EXPECT_EQ(changes(), c.changed);
            EXPECT_EQ(badges(), c.badges);
        }
    }
};

TEST_F(LocalJobFile, AdditionsAndModificationsFollowTheirRows)
{
    syncedFolder(kDrive + "/A");
    syncedFile(kDrive + "/A/same.txt");
    syncedFile(kDrive + "/A/online.txt", "online", YVStoreState::Online);
    syncedFile(kDrive + "/A/hollow.txt", "hollow", YVStoreState::Online);
    syncedFile(kDrive + "/A/waiting.txt");
    syncedFile(kDrive + "/A/changed.txt");
    syncedFile(kDrive + "/A/edited.txt");
    fs::create_directories(full(std::string("/") + kGroup));
    buildTree();
    // The server copy of changed.txt moved on since the last sync.
    std::static_pointer_cast<YVMergeFile>(nodeAt(kDrive + "/A/changed.txt"))
        ->setDate(YVMergeFile::Date(std::chrono::seconds(kSyncedSecond + 60)), 2);
    nodeAt(kDrive + "/A/waiting.txt")->setSyncJob(static_cast<std::int64_t>(YVSyncJob::Download));
    const std::int64_t hollowBefore = nodeAt(kDrive + "/A/hollow.txt")->fileNO();
    settle();

    const std::string a = kDrive + "/A";
    run({
        {"a new file in a synced folder",
         [&] {
             writeLocal(a + "/new.txt", "new");
             return job(Event::LocalAdd, a + "/new.txt");
         },
         a + "/new.txt L j1 s3 st2",
         {a + "/new.txt L j1 s3 st2"},
         {a + "/new.txt 64"}},
        {"a new file directly in the team-folder root",
         [&] {
             writeLocal(std::string("/") + kGroup + "/loose.txt", "x");
             return job(Event::LocalAdd, std::string("/") + kGroup + "/loose.txt", {}, false, YVSyncTarget::Group);
         },
         "nil",
         {},
         {}},
        {"a new file directly in the sync root",
         [&] {
             writeLocal("/top.txt", "x");
             return job(Event::LocalAdd, "/top.txt");
         },
         "nil",
         {},
         {}},
        {"a synced file made again with the same size and second",
         [&] {
             recreateLocal(a + "/same.txt", "synced");
             return job(Event::LocalAdd, a + "/same.txt");
         },
         "nil",
         {a + "/same.txt SLD j0 s1 st2"},
         {a + "/same.txt 2"}},
        {"an online file made again with real content",
         [&] {
             recreateLocal(a + "/online.txt", "online");
             return job(Event::LocalAdd, a + "/online.txt");
         },
         a + "/online.txt SLD j8 s3 st2",
         {a + "/online.txt SLD j8 s3 st2"},
         {a + "/online.txt 64"}},
        {"an online file made again as a placeholder without data",
         [&] {
             EXPECT_TRUE(YVSparseFileManager::createSparseFileWith(full(a + "/hollow.new"), 6));
             fs::rename(full(a + "/hollow.new"), full(a + "/hollow.txt"));
             dateLocal(a + "/hollow.txt", kSyncedSecond);
             return job(Event::LocalAdd, a + "/hollow.txt");
         },
         "nil",
         {a + "/hollow.txt SLD j0 s1 st1"},
         {a + "/hollow.txt 4"}},
        {"a modification of a file waiting for its download",
         [&] {
             writeLocal(a + "/waiting.txt", "mine now", kSyncedSecond + 5);
             return job(Event::LocalModify, a + "/waiting.txt");
         },
         a + "/waiting.txt SLD j5 s3 st2",
         {a + "/waiting.txt SLD j5 s3 st2"},
         {a + "/waiting.txt 64"}},
        {"an addition over a file the server changed since the last sync",
         [&] {
             recreateLocal(a + "/changed.txt", "mine", kSyncedSecond + 5);
             return job(Event::LocalAdd, a + "/changed.txt");
         },
         a + "/changed.txt SLD j5 s3 st2",
         {a + "/changed.txt SLD j5 s3 st2"},
         {a + "/changed.txt 64"}},
        {"an ordinary modification",
         [&] {
             writeLocal(a + "/edited.txt", "edited!", kSyncedSecond + 5);
             return job(Event::LocalModify, a + "/edited.txt");
         },
         a + "/edited.txt SLD j8 s3 st2",
         {a + "/edited.txt SLD j8 s3 st2"},
         {a + "/edited.txt 64"}},
        {"a modification of a file with no node is an addition",
         [&] {
             writeLocal(a + "/late.txt", "late");
             return job(Event::LocalModify, a + "/late.txt");
         },
         a + "/late.txt L j1 s3 st2",
         {a + "/late.txt L j1 s3 st2"},
         {a + "/late.txt 64"}},
        {"a modification of a path where nothing stands",
         [&] { return job(Event::LocalModify, a + "/gone.txt"); },
         "nil",
         {},
         {}},
    });
    EXPECT_NE(nodeAt(a + "/hollow.txt")->fileNO(), hollowBefore);
    struct stat property
    {
    };
    ASSERT_EQ(::lstat(full(a + "/online.txt").c_str(), &property), 0);
    EXPECT_EQ(nodeAt(a + "/online.txt")->fileNO(), static_cast<std::int64_t>(property.st_ino));
}

} // namespace
} // namespace localjobtest
