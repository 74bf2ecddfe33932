/*
 * Keeps the sync settings pane's state: four trees, one per tab, the proposed path and the
 * selection drawn from the ticks. Trees and folder levels load on one queue, and their results are
 * installed through the main queue. A click changes a live tree and asks for a recomputation,
 * which scans clones on a second queue; request numbers decide which answer counts.
 * enableSynchronized scans the live trees itself, then checks for syncing and failed files and
 * asks before folders leave. rallBackLastStatus returns to the stored rows and reloads. Workers
 * get copies or shared holders, not the model.
 */
#include "app/ui/model/YVSyncSettingModel.h"

#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserInfo.h"
#include "app/logging/YVLog.h"
#include "app/ui/model/YVAlert.h"
#include "app/ui/model/YVPreferenceText.h"
#include "app/ui/model/YVSyncTreeLoader.h"
#include "app/ui/model/YVSyncTreePaths.h"
#include "app/ui/model/YVUIText.h"
#include "platform/core/MainQueue.h"
#include "platform/dispatch/OperationQueue.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <utility>

namespace {

constexpr std::array kTabs{YVSyncTarget::Personal, YVSyncTarget::Share, YVSyncTarget::Group, YVSyncTarget::Public};
// The apply check waits this long at most for a recomputation still running.
constexpr auto kQueueDrainWait = std::chrono::seconds(2);
// Folders at least this large are logged when shown open again.
constexpr std::int64_t kLargeFolderChildren = 10001;

// The selection as the stored configuration has it.
std::vector<YVSelectedFolder> selectionOf(const std::vector<YVLocalSyncInfo>& rows)
{
    // Location, share id and size stay unset here, and toJson leaves those keys out.
    std::vector<YVSelectedFolder> folders;
    for (const auto& row : rows) {
        if (row.serverPath().empty())
            continue;
        YVSelectedFolder folder;
        folder.fullPath = row.serverPath();
        folder.isFolder = row.isDir != 0;
        folder.syncType = static_cast<YVSyncTarget>(row.syncInfoType);
        folder.resourceKey = row.resourceKey;
        folders.push_back(std::move(folder));
    }
    return folders;
}

// The enum value doubles as the index into trees_. A negative value turns into a huge index, so
// the callers' single comparison with the size catches both ends.
size_t slotOf(YVSyncTarget target)
{
    return static_cast<size_t>(target);
}

// With the error_code overload a failed lookup, such as a folder that may not be read, answers
// false instead of throwing.
bool pathExists(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(path, error);
}

} // namespace

// What the recomputations hand back: the newest finished selection and how many ran. Shared with the
// operations, guarded by its mutex.
struct YVSyncSettingModel::Results
{
    // Held through a shared_ptr, so an operation that ends after the model is gone still has a
    // mutex and a place to write.
    std::mutex mutex;
    std::uint64_t request = 0;
    std::optional<YVSyncSelection> selection;
    int runs = 0;
};

namespace {

using Trees = std::array<std::unique_ptr<YVSyncTree>, 4>;

// Every tab into the selection; a tab still loading keeps its stored rows, so that applying before the
// trees came turns nothing off.
void scanAll(YVSyncSelection& selection, const Trees& trees)
{
    for (size_t slot = 0; slot < trees.size(); ++slot) {
        if (trees[slot])
            selection.scan(trees[slot].get());
        else
            selection.keepStored(static_cast<YVSyncTarget>(slot));
    }
}

// One recomputation over copies of the trees; a cancelled one that has not scanned yet does nothing.
class RecomputeOperation final : public platform::Operation
{
public:
    using Done = std::function<void(std::uint64_t request, YVSyncSelection selection)>;
    RecomputeOperation(std::shared_ptr<Trees> trees, std::vector<YVLocalSyncInfo> rows, std::int64_t location,
                       std::uint64_t request, std::function<void()> started, Done done)
        : trees_(std::move(trees)), rows_(std::move(rows)), location_(location), request_(request),
          started_(std::move(started)), done_(std::move(done))
    {
    }

protected:
    void main() override
    {
        if (isCancelled())
            return;
        // Runs before the scan and after the cancel test, so the run count leaves out operations
        // cancelled while still queued.
        started_();
        YVSyncSelection selection(rows_, location_);
        scanAll(selection, *trees_);
        if (!isCancelled())
            done_(request_, std::move(selection));
    }

private:
    std::shared_ptr<Trees> trees_;
    std::vector<YVLocalSyncInfo> rows_;
    std::int64_t location_;
    std::uint64_t request_;
    std::function<void()> started_;
    Done done_;
};

} // namespace

YVSyncSettingFacts YVSyncSettingFacts::live()
{
    YVSyncSettingFacts facts;
    facts.unsyncedFiles = [] { return YVCoreSyncController::sharedInstance().getUnsyncedFiles(); };
    facts.failItems = [] {
        return YVSyncDataBaseMgr::shareManager().getFailItems().value_or(std::vector<YVFailItemInfo>{});
    };
    facts.storedRoot = [] { return YVPreferences::getUrlFormatRootDirectory(); };
    facts.userResourceLocation = [] { return YVUserInfo::singleUserInfo().resourcelocation(); };
    facts.hasPersonalStorage = [] { return YVUserInfo::singleUserInfo().isUserivatefolder(); };
    facts.loadRoot = [](YVSyncTarget target, const std::vector<YVLocalSyncInfo>& rows) {
        return YVSyncTreeLoader::loadRoot(target, rows);
    };
    facts.loadLevel = [](YVSyncTarget target, const std::string& path, const std::string& resourceKey,
                         const std::string& groupId, YVCheckStatus state, const std::vector<YVLocalSyncInfo>& rows) {
        auto level = YVSyncTreeLoader::loadLevel({target, path, resourceKey, groupId, state}, rows);
        return std::make_pair(std::move(level.records), level.subFolderNoPermission);
    };
    return facts;
}

// syncPath_ copies the argument that originPath_ then moves from. Members are initialised in
// declaration order, so syncPath_ has to stay declared before originPath_. self_ owns nothing but
// a pointer to the model; background work keeps a weak reference to it and can tell whether the
// model still exists.
YVSyncSettingModel::YVSyncSettingModel(std::string syncPath, std::vector<YVLocalSyncInfo> orgConfigList,
                                       YVSyncSettingFacts facts)
    : syncPath_(syncPath), originPath_(std::move(syncPath)), orgConfigList_(std::move(orgConfigList)),
      facts_(std::move(facts)), results_(std::make_shared<Results>()),
      self_(std::make_shared<YVSyncSettingModel*>(this)),
      loadQueue_(std::make_unique<platform::OperationQueue>("sync setting loads", 4)),
      myQueue_(std::make_unique<platform::OperationQueue>("sync setting selection", 1))
{
    selectedFolders_ = selectionOf(orgConfigList_);
}

YVSyncSettingModel::~YVSyncSettingModel()
{
    // Dropping self_ first makes the callbacks still waiting in the main queue give up at their
    // lock. A callback that got the lock uses the raw model pointer, so the model has to be
    // destroyed on the thread that runs those callbacks.
    self_.reset();
    loadQueue_->cancelAllOperations();
    myQueue_->cancelAllOperations();
}

// ---- Trees ----

void YVSyncSettingModel::showContent()
{
    // A new generation makes answers to earlier calls outdated: they still lower the pending count
    // but install nothing.
    const auto generation = ++generation_;
    // All four loads are counted before the first is queued, so the count goes from 0 to 4 in one
    // step and loading is announced once.
    addPendingLoads(static_cast<int>(kTabs.size()));
    std::weak_ptr<YVSyncSettingModel*> weak = self_;
    for (const auto target : kTabs) {
        loadQueue_->addOperation([weak, generation, target, rows = orgConfigList_, load = facts_.loadRoot] {
            auto root = load ? load(target, rows) : nullptr;
            // A unique_ptr captured directly would make the posted lambda move-only; the shared
            // holder keeps it copyable.
            auto shared = std::make_shared<std::unique_ptr<TreeRecord>>(std::move(root));
            platform::MainQueue::shared().post([weak, generation, target, shared] {
                const auto self = weak.lock();
                if (!self)
                    return;
                auto& model = **self;
                // Lowered before the generation test, since a discarded answer has to be counted
                // off too or loading would never end.
                model.addPendingLoads(-1);
                if (generation == model.generation_)
                    model.installTree(target, std::move(*shared));
            });
        });
    }
}

void YVSyncSettingModel::addPendingLoads(int delta)
{
    // Listeners hear only the crossing of zero: 0 to 4 reports true, 4 to 3 reports nothing, 1 to
    // 0 reports false.
    const bool before = pendingLoads_ > 0;
    pendingLoads_ += delta;
    const bool after = pendingLoads_ > 0;
    if (before != after && loadingChanged_)
        loadingChanged_(after);
}

void YVSyncSettingModel::installTree(YVSyncTarget target, std::unique_ptr<TreeRecord> root)
{
    if (slotOf(target) >= trees_.size())
        return;
    // The old records live until the views have let go of them.
    const auto old = std::exchange(trees_[slotOf(target)], std::make_unique<YVSyncTree>(target, std::move(root)));
    // A null record tells the listener that the whole tab was replaced, not one folder's children.
    // The call has to come before the old tree goes out of scope.
    if (treeChanged_)
        treeChanged_(target, nullptr);
}

YVSyncTree* YVSyncSettingModel::tree(YVSyncTarget target)
{
    return slotOf(target) < trees_.size() ? trees_[slotOf(target)].get() : nullptr;
}

bool YVSyncSettingModel::allTabsLoaded() const
{
    return std::all_of(trees_.begin(), trees_.end(), [](const auto& tree) { return tree != nullptr; });
}

YVSyncTarget YVSyncSettingModel::defaultTab()
{
    // The first tab in this order with something in it wins; with all of them empty or not loaded
    // the answer is Public.
    for (const auto target : {YVSyncTarget::Public, YVSyncTarget::Group, YVSyncTarget::Personal, YVSyncTarget::Share}) {
        const auto* shown = tree(target);
        if (shown && !shown->root().children.empty())
            return target;
    }
    return YVSyncTarget::Public;
}

void YVSyncSettingModel::expand(YVSyncTarget target, TreeRecord& record)
{
    auto* shown = tree(target);
    if (!shown || record.childrenLoaded || record.type != YVTreeRecordType::Folder)
        return;
    // The load is tied to the path and not to the record, because the tree may have been replaced
    // by the time the answer arrives.
    const auto path = shown->fullPathOfNode(record);
    if (path.empty())
        return;
    const auto groupId = target == YVSyncTarget::Share ? record.shareKey : record.groupId;
    addPendingLoads(1);
    std::weak_ptr<YVSyncSettingModel*> weak = self_;
    loadQueue_->addOperation([weak, generation = generation_, target, path, key = record.resourceKey, groupId,
                              state = record.checkstatus, rows = orgConfigList_, load = facts_.loadLevel] {
        auto level = load ? load(target, path, key, groupId, state, rows)
                          : std::make_pair(std::vector<std::unique_ptr<TreeRecord>>{}, false);
        auto shared = std::make_shared<decltype(level)>(std::move(level));
        platform::MainQueue::shared().post([weak, generation, target, path, shared] {
            const auto self = weak.lock();
            if (!self)
                return;
            auto& model = **self;
            model.addPendingLoads(-1);
            // A level is dropped when its generation has passed or when applyLevel returns no
            // folder that took it.
            auto* swapped = generation == model.generation_ ? model.tree(target) : nullptr;
            TreeRecord* folder = swapped ? swapped->applyLevel(path, std::move(shared->first)) : nullptr;
            if (!folder)
                return;
            folder->subFolderNoPermission = shared->second;
            if (model.treeChanged_)
                model.treeChanged_(target, folder);
        });
    });
}

void YVSyncSettingModel::handleExpandOfItem(const TreeRecord& record)
{
    if (record.childFolderCount >= kLargeFolderChildren)
        YVLogInfo(YVLogCategoryUserAction, "Expand folder with childFolderCount > 10000");
}

// ---- Clicks ----

YVSyncSettingModel::ClickResult YVSyncSettingModel::click(YVSyncTarget target, TreeRecord& record)
{
    auto* shown = tree(target);
    if (!shown)
        return ClickResult::Changed;
    if (target == YVSyncTarget::Share && shown->root().children.empty())
        return ClickResult::NoSharedFolder;
    shown->click(record);
    updateSyncFolders();
    return ClickResult::Changed;
}

// ---- Selection ----

void YVSyncSettingModel::updateSyncFolders()
{
    // Counted even when a start is already posted, because that start reads the number when it
    // runs: three clicks in one turn may raise it from 5 to 8 and yield one recomputation for
    // request 8.
    ++lastRequest_;
    // Requests of one turn of the GUI thread (a click and what follows it) make one recomputation.
    if (startPosted_)
        return;
    startPosted_ = true;
    std::weak_ptr<YVSyncSettingModel*> weak = self_;
    platform::MainQueue::shared().post([weak] {
        if (const auto self = weak.lock())
            (*self)->startRecompute();
    });
}

void YVSyncSettingModel::startRecompute()
{
    // enableSynchronized and waitForSelection may have served the request already; the posted call
    // then finds the flag down and does nothing.
    if (!startPosted_)
        return;
    startPosted_ = false;
    // The worker scans clones while the GUI thread goes on changing the live trees. A tab not
    // loaded stays null in the copy, so scanAll keeps its stored rows.
    auto snapshot = std::make_shared<Trees>();
    for (size_t slot = 0; slot < trees_.size(); ++slot) {
        if (trees_[slot])
            (*snapshot)[slot] = trees_[slot]->clone();
    }
    const auto request = lastRequest_;
    // Cancelled before the new operation is added, or it would be cancelled along with the old
    // ones.
    myQueue_->cancelAllOperations();
    std::weak_ptr<YVSyncSettingModel*> weak = self_;
    auto results = results_;
    const auto location = facts_.userResourceLocation ? facts_.userResourceLocation() : 0;
    myQueue_->addOperation(std::make_shared<RecomputeOperation>(
        snapshot, orgConfigList_, location, request,
        [results] {
            std::lock_guard lock(results->mutex);
            results->runs += 1;
        },
        [results, weak](std::uint64_t finished, YVSyncSelection selection) {
            {
                // An older answer must not overwrite a newer one. The inner block releases the
                // mutex before the main queue is called.
                std::lock_guard lock(results->mutex);
                if (finished < results->request)
                    return;
                results->request = finished;
                results->selection = std::move(selection);
            }
            platform::MainQueue::shared().post([weak] {
                if (const auto self = weak.lock())
                    (*self)->takeRecomputed();
            });
        }));
}

void YVSyncSettingModel::takeRecomputed()
{
    std::optional<YVSyncSelection> selection;
    {
        std::lock_guard lock(results_->mutex);
        // Only the answer to the last request counts; an older one is dropped.
        if (!results_->selection || results_->request != lastRequest_ || appliedRequest_ == lastRequest_)
            return;
        selection = std::move(results_->selection);
        // A moved-from optional still counts as filled, so it has to be emptied for the next call
        // to see that nothing is waiting.
        results_->selection.reset();
    }
    appliedRequest_ = lastRequest_;
    selectedFolders_ = selection->selectedFolders();
    deleteArr_ = selection->deleteArr();
}

int YVSyncSettingModel::recomputeRuns() const
{
    std::lock_guard lock(results_->mutex);
    return results_->runs;
}

bool YVSyncSettingModel::waitForSelection(std::chrono::milliseconds timeout)
{
    // The posted start is run at once and the result is taken directly, because the main queue may
    // not run while this thread waits.
    startRecompute();
    const bool drained = myQueue_->waitUntilAllOperationsAreFinished(timeout);
    takeRecomputed();
    return drained && appliedRequest_ == lastRequest_;
}

nlohmann::json YVSyncSettingModel::selectedFoldersJson() const
{
    return YVSyncSelection::toJson(selectedFolders_);
}

YVSyncSelection YVSyncSettingModel::scanNow() const
{
    YVSyncSelection selection(orgConfigList_, facts_.userResourceLocation ? facts_.userResourceLocation() : 0);
    scanAll(selection, trees_);
    return selection;
}

// ---- Apply ----

bool YVSyncSettingModel::enableSynchronized()
{
    // A yes from an earlier apply must not carry over to this one.
    turnOffConfirmed_ = false;
    startPosted_ = false; // this scan answers every request so far
    // After two seconds it goes on regardless; its own scan does not need the queue's result.
    if (!myQueue_->waitUntilAllOperationsAreFinished(kQueueDrainWait))
        YVLogWarn(YVLogCategoryUserAction, "sync settings: the selection was still being recomputed; scanning now");
    ++lastRequest_; // whatever the queue still hands back is older than this scan
    const auto selection = scanNow();
    // takeRecomputed skips when applied and last request are equal, so a late result cannot
    // replace this scan.
    appliedRequest_ = lastRequest_;
    selectedFolders_ = selection.selectedFolders();
    deleteArr_ = selection.deleteArr();
    if (isEmptySyncConfiguration())
        return true;
    deletedFolders_ = selection.deletedFolders();
    const auto local = filterLocalExistFiles(deleteArr_);

    const auto unsynced = facts_.unsyncedFiles ? facts_.unsyncedFiles() : std::set<std::string>{};
    for (const auto& p : local) {
        // One unfinished file at or below an unticked path is enough to refuse: /a/x.txt blocks
        // unticking /a/. The ticks are put back for that path and the apply stops at the first
        // hit.
        const bool syncing = std::any_of(unsynced.begin(), unsynced.end(),
                                         [&p](const std::string& s) { return yvsyncpaths::isSameOrInside(s, p); });
        if (syncing) {
            ask(YVTipText{YVUIText::text("uncheck_tips_syncing_content"),
                          YVUIText::text("ok btn title"),
                          {},
                          YVUIText::text("uncheck_tips_syncing_subcontent"),
                          false});
            reCheckedForFile(p);
            return false;
        }
    }

    std::vector<YVFailItemInfo> failedHere;
    const auto root = facts_.storedRoot ? facts_.storedRoot().value_or("") : std::string();
    for (auto& row : facts_.failItems ? facts_.failItems() : std::vector<YVFailItemInfo>{}) {
        // The row's path is tried as it stands and again below the stored root, so either form
        // counts; rows with nothing on disk are dropped.
        if (pathExists(row.localPath()) || pathExists(root + row.localPath()))
            failedHere.push_back(std::move(row));
    }
    const auto failed = YVSyncSelection::failedUnder(failedHere, deletedFolders_);
    for (const auto& p : local) {
        if (YVSyncSelection::findItem(p, failed)) {
            ask(YVTipsCatalog::sheet("IDS_WARING_UNCHECK_REASON_FAILED"));
            reCheckedForFile(p);
            return false;
        }
    }

    if (selectedFolders_.empty())
        return true;
    if (isExistDeleteFiles(deleteArr_)) {
        // The question names the folders that leave this computer.
        auto question = YVTipsCatalog::sheet("SYNC_alert_drive_change_text", "cancel btn title");
        question.informativeText = YVUIText::format("SYNC_alert_drive_change_text", turnedOffNames());
        question.firstButton = YVPreferenceText::text("hybrid_button_apply");
        question.bringsToFront = true;
        turnOffConfirmed_ = ask(question) != YVAlert::kSecondButton;
        return turnOffConfirmed_;
    }
    originPath_ = syncPath_;
    return true;
}

bool YVSyncSettingModel::isEmptySyncConfiguration() const
{
    const auto childrenOf = [this](YVSyncTarget target) {
        const auto& tree = trees_[slotOf(target)];
        return tree ? tree->root().children.size() : size_t{0};
    };
    // The Group tab still counts as empty with one child; the other three count from the first
    // child on. A tab not loaded counts as having none.
    return childrenOf(YVSyncTarget::Personal) == 0 && childrenOf(YVSyncTarget::Share) == 0 &&
           childrenOf(YVSyncTarget::Public) == 0 && childrenOf(YVSyncTarget::Group) < 2;
}

std::vector<std::string> YVSyncSettingModel::filterLocalExistFiles(const std::vector<std::string>& paths) const
{
    const auto root = facts_.storedRoot ? facts_.storedRoot().value_or("") : std::string();
    const auto virtualFolder = std::string(kNotInFolderFilesName) + "/";
    std::vector<std::string> local;
    for (const auto& path : paths) {
        const auto full = root + path;
        // Paths of the virtual entry are kept without looking at the disk; the others need a file
        // or folder below the stored root.
        if (yvsyncpaths::endsWith(full, virtualFolder) || pathExists(full))
            local.push_back(path);
    }
    return local;
}

std::string YVSyncSettingModel::turnedOffNames() const
{
    constexpr std::size_t kNamed = 3;
    const auto root = facts_.storedRoot ? facts_.storedRoot().value_or("") : std::string();
    // The folders on this computer whose sync stops (every unticked one when none was synced before), each named
    // once: not the folders inside another one.
    const auto& turnedOff = deletedFolders_.empty() ? deleteArr_ : deletedFolders_;
    std::vector<std::string> leaving;
    for (const auto& path : turnedOff) {
        std::string trimmed = path;
        // Trailing slashes go so that the paths compare equal and have a last component: /a/b/
        // becomes /a/b, while / stays.
        while (trimmed.size() > 1 && trimmed.back() == '/')
            trimmed.pop_back();
        if (!trimmed.empty() && pathExists(root + trimmed))
            leaving.push_back(trimmed);
    }
    std::vector<std::string> names;
    for (const auto& path : leaving) {
        // With /a and /a/b both leaving, only /a is named.
        const bool inAnother = std::any_of(leaving.begin(), leaving.end(), [&path](const std::string& other) {
            return other != path && yvsyncpaths::isSameOrInside(path, other);
        });
        const std::string name = YVPathText::lastPathComponent(path);
        if (!inAnother && name != kNotInFolderFilesName)
            names.push_back("\xE2\x80\x9C" + name + "\xE2\x80\x9D");
    }
    std::string list;
    for (std::size_t i = 0; i < names.size() && i < kNamed; ++i)
        list += (i == 0 ? "" : ", ") + names[i];
    // Five names give the first three and then the text for 2 more.
    if (names.size() > kNamed)
        list += " " + YVUIText::format("SYNC_alert_drive_change_more", std::to_string(names.size() - kNamed));
    return list;
}

bool YVSyncSettingModel::isExistDeleteFiles(const std::vector<std::string>& paths) const
{
    const auto root = facts_.storedRoot ? facts_.storedRoot().value_or("") : std::string();
    // An empty path is skipped because it would test the root alone and raise the question
    // whenever that exists.
    return std::any_of(paths.begin(), paths.end(),
                       [&root](const std::string& path) { return !path.empty() && pathExists(root + path); });
}

void YVSyncSettingModel::reCheckedForFile(const std::string& path)
{
    const auto target = YVCommonTool::judgeTypeFolder(path, "/");
    auto* shown = tree(target);
    if (path.empty() || !shown)
        return;
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    // The stored rows at or below the folder are checked again; a folder inside a stored row is checked
    // itself. The parents' counts climb on the records, up to the tab's root.
    const auto recheck = [](TreeRecord* node) {
        if (!node)
            return;
        // Read before selectAllChildren runs, because checkAllParents needs the state the node is
        // leaving.
        const auto old = node->checkstatus;
        YVSyncTree::selectAllChildren(*node);
        YVSyncTree::checkAllParents(*node, YVCheckStatus::On, old);
    };
    for (const auto& row : orgConfigList_) {
        if (row.syncInfoType != static_cast<std::int64_t>(target))
            continue;
        // Unticking /a/ with stored rows /a/b and /a/c rechecks those two and not /a directly.
        // Unticking /a/b/ under a stored /a rechecks /a/b itself, and the search ends because that
        // row covers the whole path.
        if (yvsyncpaths::isSameOrInside(row.serverPath(), path)) {
            recheck(shown->findNodeByPath(row.serverPath()));
        } else if (yvsyncpaths::isSameOrInside(path, row.serverPath())) {
            recheck(shown->findNodeByPath(trimmed));
            break;
        }
    }
    if (treeChanged_)
        treeChanged_(target, nullptr);
    updateSyncFolders();
}

void YVSyncSettingModel::rallBackLastStatus()
{
    selectedFolders_ = selectionOf(orgConfigList_);
    deleteArr_.clear();
    // The old records live until the views have let go of them.
    const auto old = std::exchange(trees_, {});
    for (const auto target : kTabs) {
        // The trees are already gone here, so tree() answers null until the loads started by
        // showContent arrive.
        if (treeChanged_)
            treeChanged_(target, nullptr);
    }
    // Starts a new generation, so loads still running from before the rollback are not installed.
    showContent();
    syncPath_ = originPath_;
}

int YVSyncSettingModel::ask(const YVTipText& alert)
{
    // Without a window the first button is taken as pressed, so a question like the one in
    // enableSynchronized counts as confirmed.
    if (!alerts_) {
        YVLogWarn(YVLogCategoryUserAction, "sync settings: no window to ask \"{}\"", alert.informativeText);
        return YVAlert::kFirstButton;
    }
    return alerts_->ask(alert);
}
