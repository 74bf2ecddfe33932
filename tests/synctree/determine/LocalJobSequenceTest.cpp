// Everyday edits as the watcher sends them, applied in order by a small job loop that holds a move until
// its destination folder has a node; the removal of configurations under a deleted path; and a stopped
// engine.

#include "tests/synctree/determine/LocalJobFixture.h"

#include <deque>

namespace localjobtest {
namespace {

using Event = YVChangeEvent;

class LocalJobSequence : public LocalJob
{
protected:
    // Applies the jobs in order; a move whose destination folder has no node yet goes to the tail, as the
    // engine holds it. Answers each returned node's line.
    std::vector<std::string> loop(std::deque<std::shared_ptr<YVJobInfo>> jobs)
    {
        std::vector<std::string> lines;
        int held = 0;
        while (!jobs.empty() && held < 8) {
            auto next = jobs.front();
            jobs.pop_front();
            if (YVTreeNodeDetermine::isMoveWaitingForParent(*next)) {
                jobs.push_back(next);
                ++held;
                continue;
            }
            lines.push_back(apply(next));
        }
        return lines;
    }
    // What the task of a returned node leaves behind: the job done and the sides equal.
    void finishTask(const std::shared_ptr<YVMergeBase>& node)
    {
        node->setSyncInfo(0, 1);
        node->setOrgName(std::nullopt);
        if (const auto file = std::dynamic_pointer_cast<YVMergeFile>(node))
            for (const std::int64_t side : {2, 4}) {
                file->setSize(file->getSize(YVExistPosition::Local), side);
                file->setDate(file->getDate(YVExistPosition::Local), side);
            }
    }
    std::vector<std::string> configPaths() const
    {
        std::vector<std::string> paths;
        for (const auto& row : facade_->getConfigInfoList().value_or(std::vector<YVLocalSyncInfo>()))
            paths.push_back(row.localPath().substr(root_.string().size()));
        std::sort(paths.begin(), paths.end());
        return paths;
    }
};

TEST_F(LocalJobSequence, EverydayEditsEndWithOneNodePerItemAndNoDeletionTheUserDidNotMake)
{
    const std::string a = kDrive + "/A";
    syncedFolder(a);
    syncedFile(a + "/note.txt");
    syncedFile(a + "/doc.txt");
    syncedFile(a + "/old.txt");
    buildTree();

    // A save, an editor's save through a temporary file, and a rename.
    writeLocal(a + "/note.txt", "saved once", kSyncedSecond + 10);
    writeLocal(a + "/doc.tmp", "saved by an editor", kSyncedSecond + 11);
    fs::rename(full(a + "/doc.tmp"), full(a + "/doc.txt"));
    fs::rename(full(a + "/old.txt"), full(a + "/new.txt"));
    EXPECT_EQ(loop({job(Event::LocalModify, a + "/note.txt"), job(Event::LocalRename, a + "/doc.tmp", a + "/doc.txt"),
                    job(Event::LocalRename, a + "/old.txt", a + "/new.txt")}),
              (std::vector<std::string>{a + "/note.txt SLD j8 s3 st2", a + "/doc.txt SLD j8 s3 st2",
                                        a + "/new.txt SLD j7 s3 st2 o:old.txt"}));
    for (const char* name : {"note.txt", "doc.txt", "new.txt"})
        finishTask(nodeAt(a + "/" + name));

    // An edit after the rename, a move into a folder made a moment ago (its addition queued after the
    // move), a copy and a deletion.
    writeLocal(a + "/new.txt", "edited after the rename", kSyncedSecond + 12);
    EXPECT_EQ(loop({job(Event::LocalModify, a + "/new.txt")}), std::vector<std::string>{a + "/new.txt SLD j8 s3 st2"});
    finishTask(nodeAt(a + "/new.txt"));
    fs::create_directories(full(a + "/N"));
    fs::rename(full(a + "/note.txt"), full(a + "/N/note.txt"));
    fs::copy(full(a + "/doc.txt"), full(a + "/N/copy.txt"));
    fs::remove(full(a + "/new.txt"));
    const auto lines =
        loop({job(Event::LocalMove, a + "/note.txt", a + "/N/note.txt"), job(Event::LocalAdd, a + "/N", {}, true),
              job(Event::LocalCopy, a + "/doc.txt", a + "/N/copy.txt"), job(Event::LocalDelete, a + "/new.txt")});
    EXPECT_EQ(lines, (std::vector<std::string>{
                         a + "/N/ L j1 s3 st2",
                         a + "/N/copy.txt SL j20 s3 st2 c:" + a + "/doc.txt",
                         a + "/new.txt SD j3 s3 st2",
                         a + "/note.txt SLD j10 s3 st2 o:note.txt d:" + a + "/N",
                     }));

    // One node per item: the waiting move is the only node for note.txt, the deletion the user's own.
    std::map<std::string, int> perName;
    std::vector<std::string> deletions;
    for (const auto& [path, line] : treeLines()) {
        ++perName[nameOf(path.ends_with('/') ? path.substr(0, path.size() - 1) : path)];
        if (line.find(" j3 ") != std::string::npos)
            deletions.push_back(path);
    }
    for (const auto& [name, count] : perName)
        EXPECT_EQ(count, 1) << name;
    EXPECT_EQ(deletions, std::vector<std::string>{a + "/new.txt"});
}

TEST_F(LocalJobSequence, RemovingADeletedPathTakesItsConfigurationsAndTheirFailedItems)
{
    select(YVSyncTarget::Personal, kDrive + "/A/" + serverloadtest::kNotInFolderFiles + "/f.txt", false);
    select(YVSyncTarget::Personal, kDrive + "/P/X");
    select(YVSyncTarget::Personal, kDrive + "/P/Y");
    select(YVSyncTarget::Personal, kDrive + "/PX");
    YVSyncDataBaseMgr::addFailedPath(full(kDrive + "/P/X/g.txt"), 1, 21);
    YVSyncDataBaseMgr::addFailedPath(full(kDrive + "/P/Y/h.txt"), 1, 21);
    YVSyncDataBaseMgr::addFailedPath(full(kDrive + "/PX/i.txt"), 1, 21);

    YVTreeNodeDetermine::updateLocalSyncInfoListByDelete(full(kDrive + "/A/f.txt"), true);
    EXPECT_EQ(configPaths(), (std::vector<std::string>{kDrive, kDrive + "/P/X", kDrive + "/P/Y", kDrive + "/PX"}));
    EXPECT_EQ(posted(), std::vector<std::string>{"YVSyncConfigDataNeedReloadNotification"});

    YVTreeNodeDetermine::updateLocalSyncInfoListByDelete(full(kDrive + "/P"), false);
    EXPECT_EQ(configPaths(), (std::vector<std::string>{kDrive, kDrive + "/PX"}));
    EXPECT_EQ(posted(), (std::vector<std::string>{"YVSyncConfigDataNeedReloadNotification",
                                                  "YVSyncConfigDataNeedReloadNotification"}));
    EXPECT_EQ(visibleFailedItems(), std::vector<std::string>{full(kDrive + "/PX/i.txt")});

    YVTreeNodeDetermine::updateLocalSyncInfoListByDelete("", false);
    EXPECT_TRUE(posted().empty());
}

TEST_F(LocalJobSequence, AStoppedEngineOrNoEngineAppliesNothing)
{
    syncedFolder(kDrive + "/A");
    syncedFile(kDrive + "/A/f.txt");
    buildTree();
    fs::remove(full(kDrive + "/A/f.txt"));
    fs::remove_all(full(kDrive + "/A"));

    for (const bool withEngine : {true, false}) {
        SCOPED_TRACE(withEngine ? "stopped engine" : "no engine");
        if (withEngine)
            engineDelegate_->setRunning(false);
        else
            decider().setDelegate(nullptr);
        EXPECT_EQ(apply(job(Event::LocalDelete, kDrive + "/A/f.txt")), "nil");
        EXPECT_EQ(apply(job(Event::LocalDelete, kDrive + "/A", {}, true)), "nil");
        EXPECT_TRUE(changes().empty());
        EXPECT_TRUE(badges().empty());
    }
}

} // namespace
} // namespace localjobtest
