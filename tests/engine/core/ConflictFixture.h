#pragma once

// The engine in process (EngineCore) with the test thread as the main thread (a pumped main queue) and a
// scripted conflict alert. The alert is modal as the windows' one is: while it is open it keeps running
// the main queue until its answer's delay has passed or a stop ends it (abortModal, called by the stopping
// thread).

#include "app/localfolder/YVConflictView.h"
#include "app/localfolder/YVTipsAlert.h"
#include "app/synctree/YVStoreState.h"
#include "app/synctree/YVSyncJob.h"
#include "app/synctree/YVSyncState.h"
#include "platform/core/MainQueue.h"
#include "tests/engine/core/EngineCoreFixture.h"

#include <atomic>
#include <deque>

namespace enginetest {

using namespace std::chrono_literals;

class ScriptedConflictPrompter : public YVTipsAlert
{
public:
    struct Answer
    {
        int answer = kConflictAnswerClosed;
        // The apply-to-all box: ticked, and then cleared again, before the answer.
        bool tick = false;
        bool clearTick = false;
        std::chrono::milliseconds delay{0};
    };
    struct Shown
    {
        bool hasRow = false;
        bool onMainThread = false;
        YVConflictView::Rect frame;
        YVConflictView::Fields fields;
    };

    explicit ScriptedConflictPrompter(platform::PumpedMainQueue& main) : main_(main) { YVTipsAlert::setShared(this); }
    ~ScriptedConflictPrompter() override { YVTipsAlert::setShared(nullptr); }

    void showOnlineFileCopyOutAlert() override {}
    int showConflictAlertWithAccessoryView(YVConflictView& view) override { return ask(view, true); }
    int showConflictAlertWithAccessoryView2(YVConflictView& view) override { return ask(view, false); }

    void script(Answer answer)
    {
        std::lock_guard lock(mutex_);
        answers_.push_back(answer);
    }
    // Ends the open alert without an answer (the application's abortModal).
    void abort() { aborted_ = true; }
    // Runs on the main thread as an alert opens.
    std::function<void()> onShown;

    std::vector<Shown> shown() const
    {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    int ask(YVConflictView& view, bool hasRow)
    {
        Answer answer;
        {
            std::lock_guard lock(mutex_);
            shown_.push_back({hasRow, main_.isMainThread(), view.frame(), view.view()});
            if (!answers_.empty()) {
                answer = answers_.front();
                answers_.pop_front();
            }
        }
        aborted_ = false;
        if (onShown)
            onShown();
        if (answer.tick)
            view.checkBoxChanged(1);
        if (answer.clearTick)
            view.checkBoxChanged(0);
        const bool ended = main_.runUntil([this] { return aborted_.load(); }, answer.delay);
        return ended ? kConflictAnswerClosed : answer.answer;
    }

    platform::PumpedMainQueue& main_;
    mutable std::mutex mutex_;
    std::deque<Answer> answers_;
    std::vector<Shown> shown_;
    std::atomic<bool> aborted_{false};
};

// The application's end of a modal window ends the scripted alert.
class AbortingAppDelegate : public yvtest::RecordingAppDelegate
{
public:
    explicit AbortingAppDelegate(ScriptedConflictPrompter& prompter) : prompter_(prompter) {}
    void abortModal() override
    {
        RecordingAppDelegate::abortModal();
        prompter_.abort();
    }

private:
    ScriptedConflictPrompter& prompter_;
};

class ConflictEngine : public EngineCore
{
protected:
    using Answer = ScriptedConflictPrompter::Answer;

    void SetUp() override
    {
        platform::MainQueue::setShared(&main);
        EngineCore::SetUp();
        selectRow(YVSyncTarget::Personal, "/My Drive.localized/Docs");
        docs = addFolder(rootFolder(kMyDrive), "Docs");
    }
    void TearDown() override
    {
        if (stopper.joinable())
            stopper.join();
        EngineCore::TearDown();
        main.runPending();
        platform::MainQueue::setShared(nullptr);
    }

    static std::int64_t jobOf(YVSyncJob job) { return static_cast<std::int64_t>(job); }
    static std::int64_t stateOf(YVSyncState state) { return static_cast<std::int64_t>(state); }

    // A file in conflict in Docs, on disk with its content; its local date `localSecond`, its server date
    // `serverSecond` (seconds since 1970). With a row, the database has its record.
    std::shared_ptr<YVMergeFile> conflictFile(const std::string& name, std::int64_t localSecond,
                                              std::int64_t serverSecond, bool withRow = true,
                                              const std::string& content = "local edit")
    {
        auto file = addFile(docs, name);
        const auto path = file->getFullPath(YVExistPosition::Local).value_or("");
        yvtest::writeFile(path, content);
        file->setFileInfo(name, static_cast<std::int64_t>(content.size()), at(localSecond),
                          static_cast<std::int64_t>(YVExistPosition::Local));
        file->setFileInfo(name, 20, at(serverSecond), static_cast<std::int64_t>(YVExistPosition::Server));
        file->setExistPos(YVExistPosition::Server, true);
        file->setResourceKey("key-" + name);
        file->setStoreState(static_cast<std::int64_t>(YVStoreState::Cache));
        if (withRow) {
            file->setFileInfo(name, 10, at(1000), static_cast<std::int64_t>(YVExistPosition::DB));
            file->setExistPos(YVExistPosition::DB, true);
            EXPECT_TRUE(YVSyncDataBaseMgr::shareManager().saveLocalNodeInfoToSqlite(file));
        }
        file->setSyncInfo(jobOf(YVSyncJob::Conflict), static_cast<std::int32_t>(YVSyncState::Schedule));
        return file;
    }
    static YVMergeFile::Date at(std::int64_t second) { return YVMergeFile::Date(std::chrono::seconds(second)); }

    // Raises the node's conflict on the engine thread, as the decider does; `returned` is set once the
    // engine thread has come back from it.
    void raiseOnEngineThread(const std::shared_ptr<YVMergeBase>& node)
    {
        returned = false;
        engine->runOnEngineThread([this, node] {
            engine->determineTask(node);
            returned = true;
        });
    }
    // Pumps the main queue (the alerts run here) until done.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s)
    {
        return main.runUntil(done, timeout);
    }

    bool hasRow(const std::shared_ptr<YVMergeFile>& file) const
    {
        return database->getFileInformationDBWithResourcekey(file->resourceKey()).has_value();
    }
    // The failed items as "job code name".
    std::vector<std::string> failures() const
    {
        std::vector<std::string> lines;
        for (const auto& item : database->getFailItems().value_or(std::vector<YVFailItemInfo>()))
            lines.push_back(std::to_string(item.syncNo) + " " + std::to_string(item.errCode) + " " +
                            std::filesystem::path(item.localPath()).filename().string());
        return lines;
    }

    platform::PumpedMainQueue main;
    ScriptedConflictPrompter prompter{main};
    AbortingAppDelegate aborting{prompter};
    std::shared_ptr<YVMergeFolder> docs;
    std::atomic<bool> returned{false};
    std::thread stopper;
};

} // namespace enginetest
