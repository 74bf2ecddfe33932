#pragma once

#include "app/database/YVFailItemInfo.h"
#include "app/database/YVLocalSyncInfo.h"
#include "app/ui/model/YVSyncSelection.h"
#include "app/ui/model/YVSyncTree.h"
#include "app/ui/model/YVTipsCatalog.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {
class OperationQueue;
}

// What the sync-setting pane asks of the rest of the program, gathered so a test can run the pane over
// its own folders and engine.
struct YVSyncSettingFacts
{
    // Paths below the sync root the engine has not finished ("/My Drive.localized/a/f").
    std::function<std::set<std::string>()> unsyncedFiles;
    // The failed-items rows.
    std::function<std::vector<YVFailItemInfo>()> failItems;
    // The stored sync root, or nothing.
    std::function<std::optional<std::string>()> storedRoot;
    std::function<std::int64_t()> userResourceLocation;
    std::function<bool()> hasPersonalStorage;
    // Loads a tab's root / a folder's level; the server data model by default.
    std::function<std::unique_ptr<TreeRecord>(YVSyncTarget, const std::vector<YVLocalSyncInfo>&)> loadRoot;
    std::function<std::pair<std::vector<std::unique_ptr<TreeRecord>>, bool>(
        YVSyncTarget target, const std::string& path, const std::string& resourceKey, const std::string& groupId,
        YVCheckStatus state, const std::vector<YVLocalSyncInfo>& rows)>
        loadLevel;

    // The controller, the database, the preferences, the user info and the server data model.
    static YVSyncSettingFacts live();
};

// The view's side of the pane's questions: shows the alert modally and answers YVAlert::kFirstButton or
// kSecondButton.
class YVSyncSettingAlerts
{
public:
    virtual ~YVSyncSettingAlerts() = default;
    virtual int ask(const YVTipText& alert) = 0;
};

// The sync-setting pane without its widgets: the four tabs' trees and their loads, the background
// recomputation of the selection and the apply check. Owned and used on the GUI thread (the main queue);
// loads and recomputations run on worker queues on copies and hand their results back through the main
// queue, and nothing of a worker waits for the GUI thread.
class YVSyncSettingModel
{
public:
    // Told on the GUI thread when a tab's root (record nullptr) or one folder's level was swapped in.
    using TreeChanged = std::function<void(YVSyncTarget target, TreeRecord* record)>;

    YVSyncSettingModel(std::string syncPath, std::vector<YVLocalSyncInfo> orgConfigList, YVSyncSettingFacts facts);
    ~YVSyncSettingModel();
    YVSyncSettingModel(const YVSyncSettingModel&) = delete;
    YVSyncSettingModel& operator=(const YVSyncSettingModel&) = delete;

    void setTreeChanged(TreeChanged handler) { treeChanged_ = std::move(handler); }
    void setAlerts(YVSyncSettingAlerts* alerts) { alerts_ = alerts; }
    // Told on the GUI thread when the first load starts (true) and when the last one ended (false).
    void setLoadingChanged(std::function<void(bool loading)> handler) { loadingChanged_ = std::move(handler); }

    // ---- Trees ----
    // Starts the four tab loads.
    void showContent();
    // Swaps a finished tab in (what the loads do on the GUI thread).
    void installTree(YVSyncTarget target, std::unique_ptr<TreeRecord> root);
    YVSyncTree* tree(YVSyncTarget target);
    bool allTabsLoaded() const;
    // The tab shown first: shared drives, groups, My Drive, shared folders, the first that has children.
    YVSyncTarget defaultTab();
    // Loads the folder's level unless it has one.
    void expand(YVSyncTarget target, TreeRecord& record);
    // A folder shown open again (the tab's remembered expansions): logs very large folders.
    static void handleExpandOfItem(const TreeRecord& record);
    // A user without personal storage sees neither My Drive nor the shared folders.
    bool hasPersonalStorage() const { return !facts_.hasPersonalStorage || facts_.hasPersonalStorage(); }
    // Levels still loading.
    int pendingLoads() const { return pendingLoads_; }

    // ---- Clicks ----
    enum class ClickResult { Changed, NoSharedFolder };
    // One click on a box; refused on the shared-folder tab while the user has no shared folder.
    ClickResult click(YVSyncTarget target, TreeRecord& record);

    // ---- Selection ----
    // Recomputes the selection in the background, on a copy of the trees: the requests of one turn of the
    // GUI thread start one recomputation, which cancels the one still waiting.
    void updateSyncFolders();
    // Recomputations that ran (for the tests of the cancellation).
    int recomputeRuns() const;
    // Waits (bounded) until the background recomputation is done and its result swapped in.
    bool waitForSelection(std::chrono::milliseconds timeout);
    const std::vector<YVSelectedFolder>& selectedFolders() const { return selectedFolders_; }
    const std::vector<std::string>& deleteArr() const { return deleteArr_; }
    const std::vector<std::string>& deletedFolders() const { return deletedFolders_; }
    nlohmann::json selectedFoldersJson() const;

    // ---- Apply ----
    // YES when the pane's state may be applied: refuses while an item inside an unchecked folder is
    // syncing or failed (checking that folder again), and asks before folders are turned off.
    bool enableSynchronized();
    // Whether the last apply check asked about the folders turned off and the user went on: that question
    // named what changes, and no second one follows.
    bool turnOffConfirmed() const { return turnOffConfirmed_; }
    bool isEmptySyncConfiguration() const;
    // Checks the folder at the unchecked path again, climbing the counts.
    void reCheckedForFile(const std::string& path);

    // ---- Location ----
    const std::string& syncPath() const { return syncPath_; }
    void setSyncPath(std::string path) { syncPath_ = std::move(path); }
    const std::string& originPath() const { return originPath_; }
    // Discards every change: the stored selection and root, the trees loaded again.
    void rallBackLastStatus();

private:
    YVSyncSelection scanNow() const;
    std::vector<std::string> filterLocalExistFiles(const std::vector<std::string>& paths) const;
    bool isExistDeleteFiles(const std::vector<std::string>& paths) const;
    // The names of the turned-off folders on this computer, for the question: the first three and how many more.
    std::string turnedOffNames() const;
    int ask(const YVTipText& alert);

    std::string syncPath_;
    std::string originPath_;
    std::vector<YVLocalSyncInfo> orgConfigList_;
    YVSyncSettingFacts facts_;
    std::array<std::unique_ptr<YVSyncTree>, 4> trees_;
    std::vector<YVSelectedFolder> selectedFolders_;
    std::vector<std::string> deleteArr_;
    std::vector<std::string> deletedFolders_;
    bool turnOffConfirmed_ = false;
    TreeChanged treeChanged_;
    std::function<void(bool)> loadingChanged_;
    YVSyncSettingAlerts* alerts_ = nullptr;
    int pendingLoads_ = 0;
    // Loads of an older showContent are dropped; so are recomputations older than the last request.
    std::uint64_t generation_ = 0;
    std::uint64_t lastRequest_ = 0;
    std::uint64_t appliedRequest_ = 0;
    bool startPosted_ = false;
    struct Results;
    void addPendingLoads(int delta);
    void startRecompute();
    void takeRecomputed();
    std::shared_ptr<Results> results_;
    // Lets the blocks posted to the main queue find out whether the model is still there.
    std::shared_ptr<YVSyncSettingModel*> self_;
    std::unique_ptr<platform::OperationQueue> loadQueue_;
    std::unique_ptr<platform::OperationQueue> myQueue_;
};
