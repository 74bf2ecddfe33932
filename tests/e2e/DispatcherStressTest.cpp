// The task manager's stress run again, with the program's own executor on a small synced tree: several
// threads change the tree at once, two on disk (the watcher turns that into uploads, renames, moves and
// deletes) and two on the service, each handing in the job a push message would bring. When the changes
// stop, the trees are equal, every executor run ended, no two runs of one node overlapped, and nothing is
// left in a queue or a waiting list.
#include "tests/e2e/FileTaskE2EFixture.h"

#include "app/engine/YVCoreSyncEngine.h"
#include "app/engine/YVCoreSyncOperation.h"
#include "app/engine/YVDispatchSyncAction.h"
#include "app/engine/seam/YVJobInfo.h"
#include "app/engine/seam/YVSyncNotifications.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "platform/core/NotificationCenter.h"

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace {

using namespace e2etest;

constexpr int kFilesPerFolder = 5;
constexpr int kChangesPerThread = 15;

// Every run of the executor: how many began and ended, and runs of one node that met.
class RunLedger
{
public:
    void begin(const YVMergeBase* node, const std::string& path)
    {
        std::lock_guard lock(mutex_);
        ++began_;
        if (++active_[node] > 1)
            overlaps_.push_back(path);
    }
    void end(const YVMergeBase* node)
    {
        std::lock_guard lock(mutex_);
        ++ended_;
        if (--active_[node] == 0)
            active_.erase(node);
    }
    int began() const
    {
        std::lock_guard lock(mutex_);
        return began_;
    }
    int ended() const
    {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    std::vector<std::string> overlaps() const
    {
        std::lock_guard lock(mutex_);
        return overlaps_;
    }

private:
    mutable std::mutex mutex_;
    std::map<const YVMergeBase*, int> active_;
    std::vector<std::string> overlaps_;
    int began_ = 0;
    int ended_ = 0;
};

// The program's executor, its runs entered in the ledger.
class LedgerDispatch final : public YVDispatchSyncAction
{
public:
    explicit LedgerDispatch(std::shared_ptr<RunLedger> ledger) : ledger_(std::move(ledger)) {}
    void syncFileTask(const std::shared_ptr<YVMergeFile>& node) override
    {
        Entry entry(*ledger_, node.get());
        YVDispatchSyncAction::syncFileTask(node);
    }
    void syncFolderTask(const std::shared_ptr<YVMergeFolder>& node) override
    {
        Entry entry(*ledger_, node.get());
        YVDispatchSyncAction::syncFolderTask(node);
    }

private:
    class Entry
    {
    public:
        Entry(RunLedger& ledger, const YVMergeBase* node) : ledger_(ledger), node_(node)
        {
            ledger_.begin(node_, node_ ? node_->getRelativePath() : std::string());
        }
        ~Entry() { ledger_.end(node_); }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        RunLedger& ledger_;
        const YVMergeBase* node_;
    };
    std::shared_ptr<RunLedger> ledger_;
};

class DispatcherStress : public FileTaskE2E
{
protected:
    void TearDown() override
    {
        stopping_ = true;
        for (auto& worker : workers_)
            worker.join();
        FileTaskE2E::TearDown();
    }

    // The job a push message about a change in the folder becomes.
    static void handInFolderUpdate(const std::string& folderPath, const std::string& key)
    {
        auto job = std::make_shared<YVJobInfo>();
        job->serverPath = "/";
        job->serverPath.append(kMyDriveName).append(folderPath);
        job->resourceKey = key;
        job->isFolder = true;
        job->syncType = YVSyncTarget::Personal;
        job->eventType = YVChangeEvent::ServerFolderUpdate;
        YVCoreSyncController::sharedInstance().addJobToSyncEngine(job);
    }

    // Edits, renames, moves to the other folder, deletes and new files on disk, among the files this thread
    // owns: the watcher hands the jobs in.
    void changeOnDisk(const std::vector<fs::path>& owned, const fs::path folders[2], unsigned seed)
    {
        std::mt19937 random(seed);
        std::vector<fs::path> files = owned;
        for (int serial = 0; serial < kChangesPerThread && !stopping_; ++serial) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 60));
            const std::size_t at = random() % files.size();
            const fs::path file = files[at];
            const std::string tag = std::to_string(seed) + "-" + std::to_string(serial);
            std::error_code failure;
            const auto kind = random() % 5;
            note("disk " + tag + " " + std::to_string(kind) + " " + file.lexically_relative(myDrive()).string());
            switch (kind) {
            case 0:
                std::ofstream(file, std::ios::app) << "local edit " << tag << "\n";
                break;
            case 1:
                fs::rename(file, file.parent_path() / ("r" + tag), failure);
                if (!failure)
                    files[at] = file.parent_path() / ("r" + tag);
                break;
            case 2: {
                const fs::path other = file.parent_path() == folders[0] ? folders[1] : folders[0];
                fs::rename(file, other / ("m" + tag), failure);
                if (!failure)
                    files[at] = other / ("m" + tag);
                break;
            }
            case 3:
                fs::remove(file, failure);
                files[at] = file.parent_path() / ("n" + tag);
                break;
            default:
                std::ofstream(file.parent_path() / ("c" + tag)) << "created locally " << tag << "\n";
                break;
            }
        }
    }

    // The same kinds of change made on the service, each followed by the folder jobs push would bring.
    void changeOnService(const std::vector<std::string>& owned, const std::string folders[2], unsigned seed)
    {
        std::mt19937 random(seed);
        const std::string keys[2] = {serverKey(folders[0]), serverKey(folders[1])};
        std::vector<std::string> files = owned;
        for (int serial = 0; serial < kChangesPerThread && !stopping_; ++serial) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 60));
            const std::size_t at = random() % files.size();
            const fs::path file(files[at]);
            const int side = file.parent_path() == folders[0] ? 0 : 1;
            const std::string tag = std::to_string(seed) + "-" + std::to_string(serial);
            const std::string key = serverKey(files[at]);
            std::vector<int> changed{side};
            const auto kind = random() % 5;
            note("service " + tag + " " + std::to_string(kind) + " " + files[at]);
            switch (kind) {
            case 0:
                // Each edit has a size of its own: versions are told apart by size and date, and a date
                // counts whole seconds.
                control().makeFile(keys[side], file.filename().string(),
                                   "server edit " + tag + std::string(static_cast<std::size_t>(serial), '.') + "\n");
                break;
            case 1:
                if (!key.empty()) {
                    control().move(key, keys[side], "s" + tag);
                    files[at] = folders[side] + "/s" + tag;
                }
                break;
            case 2:
                if (!key.empty()) {
                    control().move(key, keys[1 - side], "v" + tag);
                    files[at] = folders[1 - side] + "/v" + tag;
                    changed.push_back(1 - side);
                }
                break;
            case 3:
                if (!key.empty())
                    control().remove(key);
                files[at] = folders[side] + "/g" + tag;
                break;
            default:
                control().makeFile(keys[side], "a" + tag, "added on the service " + tag + "\n");
                break;
            }
            for (const int each : changed)
                handInFolderUpdate(folders[each], keys[each]);
        }
    }

    // What keeps the run from settling: jobs still queued in the engine, and files whose content differs.
    std::string unsettled()
    {
        const auto& engine = YVCoreSyncController::sharedInstance().syncEngine();
        std::string text = "idle " + std::to_string(idle());
        for (const auto& queue : {engine.highPriorityQueue(), engine.normalQueue()})
            for (const auto& job : queue)
                text += "\n  job " + std::to_string(static_cast<int>(job->eventType)) + " " + job->localPath +
                        job->serverPath;
        for (const auto& line : serverTreeLines()) {
            const std::string path = line.substr(0, line.rfind(' '));
            if (!line.ends_with("/") && readWhole(myDrive() / path.substr(1)) != serverContent(path))
                text += "\n  content differs: " + path;
        }
        return text;
    }

    // What the threads did, in order, for the failure text.
    void note(std::string line)
    {
        std::lock_guard lock(journalMutex_);
        journal_.push_back(std::move(line));
    }
    std::string journal()
    {
        std::lock_guard lock(journalMutex_);
        std::string text;
        for (const auto& line : journal_)
            text += "\n  " + line;
        return text;
    }

    std::atomic<bool> stopping_{false};
    std::vector<std::thread> workers_;
    std::mutex journalMutex_;
    std::vector<std::string> journal_;
};

TEST_F(DispatcherStress, FourThreadsChangingBothSidesOfASmallTree)
{
    const std::string stress = control().makeFolder(control().personalRootKey(), "Stress").at("resourceKey");
    for (const char* name : {"L1", "L2", "S1", "S2"}) {
        const std::string folder = control().makeFolder(stress, name).at("resourceKey");
        control().makeFiles(folder, kFilesPerFolder, "f", false, 256);
    }
    auto ledger = std::make_shared<RunLedger>();
    std::atomic<int> finishedNotes{0};
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        YVSyncTaskFinishedNotification, [&finishedNotes](const platform::Notification&) { ++finishedNotes; });
    startProgram();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    // Kept local, so that edits on either side move real content.
    YVHeadlessStart::keepLocal(std::string("/") + kMyDriveName);
    ASSERT_TRUE(yvtest::waitFor([this] { return idle() && allContentLocal(); }, kE2EWait));
    ASSERT_TRUE(treesMatch());
    YVCoreSyncManager::defaultManager().setDispatchActionMaker(
        [ledger] { return std::make_unique<LedgerDispatch>(ledger); });
    finishedNotes = 0;

    const fs::path local[2] = {myDrive() / "Stress/L1", myDrive() / "Stress/L2"};
    const std::string server[2] = {"/Stress/S1", "/Stress/S2"};
    for (unsigned t = 0; t < 2; ++t) {
        std::vector<fs::path> onDisk;
        std::vector<std::string> onService;
        for (int i = 0; i < kFilesPerFolder; ++i)
            for (int side = 0; side < 2; ++side)
                if ((i + side) % 2 == static_cast<int>(t)) {
                    onDisk.push_back(local[side] / ("f" + std::to_string(i)));
                    onService.push_back(server[side] + "/f" + std::to_string(i));
                }
        workers_.emplace_back([this, onDisk, &local, t] { changeOnDisk(onDisk, local, 100 + t); });
        workers_.emplace_back([this, onService, &server, t] { changeOnService(onService, server, 200 + t); });
    }
    for (auto& worker : workers_)
        worker.join();
    workers_.clear();

    EXPECT_TRUE(treesMatch()) << journal();
    const auto settled = [this] {
        const auto& engine = YVCoreSyncController::sharedInstance().syncEngine();
        return engine.normalQueue().empty() && engine.highPriorityQueue().empty() && idle() && allContentLocal();
    };
    EXPECT_TRUE(yvtest::waitFor(settled, kE2EWait)) << unsettled() << journal();
    auto& tasks = YVCoreSyncManager::defaultManager();
    EXPECT_TRUE(tasks.syncCacheList().empty());
    EXPECT_TRUE(tasks.highPrioritySyncCacheList().empty());
    for (auto* queue : {&tasks.uploadAndDownloadSyncQueue(), &tasks.commonSyncQueue(), &tasks.highPriorityQueue()})
        EXPECT_EQ(queue->operationCount(), 0u);
    EXPECT_GT(ledger->began(), 4 * kChangesPerThread / 2);
    EXPECT_EQ(ledger->ended(), ledger->began());
    EXPECT_EQ(ledger->overlaps(), std::vector<std::string>{});
    // Every task that ran left its queue once (a task whose node had gone ends without a run).
    EXPECT_GE(finishedNotes.load(), ledger->ended());
    // A download may meet a file the service removed a moment before; nothing that exists ends failed.
    const auto localLines = localTreeLines();
    for (const auto& failure : failures()) {
        const std::string path = failure.substr(0, failure.rfind(' ', failure.rfind(' ') - 1));
        const auto named = [&path](const std::string& line) { return line.starts_with(path + " "); };
        EXPECT_FALSE(std::any_of(localLines.begin(), localLines.end(), named)) << failure << journal();
    }
}

} // namespace
