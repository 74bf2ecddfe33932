/*
 * Follows a file in conflict from the question to its effects on the node, the tasks, the database
 * row, the failed items and the disk. In the usual path a test starts a pass, builds the conflict
 * file, scripts an answer and raises the conflict on the engine thread, while the test thread
 * pumps the main queue on which the alert runs. The answer has to be scripted before the pumping
 * starts, because an alert that finds no script counts as closed. Two tests also call the popup
 * method directly to see the result its callback gets.
 */
#include "app/foundation/YVCommonTool.h"
#include "platform/core/LocalizedStrings.h"
#include "tests/engine/core/ConflictFixture.h"

#include <fstream>
#include <sstream>

namespace {

using namespace enginetest;

// A missing file gives an empty string, so a comparison with the expected text fails without an
// exception.
std::string contentOf(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Conflict : public ConflictEngine
{
protected:
    std::filesystem::path trashedFile(const std::string& name) const
    {
        return home.root() / "home/.local/share/Trash/files" / name;
    }
    std::string line(const std::shared_ptr<YVMergeBase>& node, YVSyncJob job) const
    {
        return std::to_string(static_cast<int>(job)) + " " + node->getRelativePath();
    }
    // Raises the conflict on the engine thread and pumps until the engine thread is back.
    void raiseAndSettle(const std::shared_ptr<YVMergeBase>& node)
    {
        // The raise clears the returned flag first, so a value left by an earlier conflict can't
        // end the pumping early. The assertion leaves just this helper on a timeout; the calling
        // test goes on.
        raiseOnEngineThread(node);
        ASSERT_TRUE(pumpUntil([this] { return returned.load(); }));
    }
};

// The newer side wins after 1001: the upload or download is the one task, and the copy that loses is kept.
TEST_F(Conflict, AnswerUseRecentLetsTheNewerSideWinAndLosesNothing)
{
    struct Case
    {
        const char* name;
        std::int64_t localSecond;
        std::int64_t serverSecond;
        bool withRow;
        YVSyncJob job;
    };
    // Upload needs a local date that is strictly later: at 5000 against 5000 the server side wins
    // and the file is downloaded.
    const Case cases[] = {
        {"local-newer.txt", 5000, 4000, true, YVSyncJob::Upload},
        {"equal.txt", 5000, 5000, true, YVSyncJob::Download},
        {"server-newer.txt", 4000, 5000, false, YVSyncJob::Download},
    };
    startPass(false);
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        // All cases share one pass, so the earlier case's task has to go before exactly one is
        // expected.
        clearTasks();
        const auto file = conflictFile(each.name, each.localSecond, each.serverSecond, each.withRow);
        const auto path = file->getFullPath(YVExistPosition::Local).value_or("");
        prompter.script({YVTipsAlert::kConflictAnswerUseRecent, false, false, 20ms});
        raiseAndSettle(file);

        EXPECT_EQ(file->syncJob(), jobOf(each.job));
        // The task may be listed a little after the engine thread is back, so its arrival is
        // awaited before the exact comparison.
        EXPECT_TRUE(yvtest::waitFor([&] { return tasks().size() == 1; }));
        EXPECT_EQ(tasks(), (std::vector<std::string>{line(file, each.job)}));
        EXPECT_TRUE(failures().empty());
        if (each.job == YVSyncJob::Upload) {
            EXPECT_EQ(file->fileSyncState(), stateOf(YVSyncState::Schedule));
            EXPECT_EQ(contentOf(path), "local edit");
        } else {
            EXPECT_EQ(contentOf(path), "local edit") << "the download replaces it";
            // Both files exist at this point: the Trash holds a copy while the original keeps its
            // path.
            EXPECT_EQ(contentOf(trashedFile(each.name)), "local edit") << "the local copy is kept in the Trash";
        }
    }
    const auto shown = prompter.shown();
    ASSERT_EQ(shown.size(), 3u) << "each conflict is asked once";
    for (const auto& each : shown)
        EXPECT_TRUE(each.onMainThread);
    // The entries follow the order of the cases, so index 0 is the file with a database row and
    // index 2 the one without.
    EXPECT_TRUE(shown[0].hasRow);
    EXPECT_FALSE(shown[2].hasRow) << "the second alert tells the database record is missing";
}

TEST_F(Conflict, DetailViewShowsBothCopies)
{
    startPass(false);
    const auto file = conflictFile("a.txt", 5000, 4000);
    prompter.script({YVTipsAlert::kConflictAnswerSkip, false, false, 0ms});
    raiseAndSettle(file);
    const auto shown = prompter.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].frame.width, 490);
    EXPECT_EQ(shown[0].frame.height, 160);
    // The 10 bytes are the length of "local edit" and the 20 bytes are the server size the fixture
    // sets. The expected dates go through the same formatting function as the view, so the
    // machine's time zone doesn't matter.
    const auto& fields = shown[0].fields;
    EXPECT_EQ(fields.fileNameTextField, "a.txt");
    EXPECT_EQ(fields.localFileInfoTextField, local("/My Drive.localized/Docs/a.txt"));
    EXPECT_EQ(fields.serverFileInfoTextField, "/My Drive.localized/Docs/a.txt");
    // Sizes as people read them, each line's captions from the string tables.
    EXPECT_EQ(fields.timeTextField, platform::LocalizedStrings::text("file size of conflict file") + ": 10 bytes    " +
                                        platform::LocalizedStrings::text("modify time of conflict file") + ": " +
                                        YVCommonTool::dateToString(at(5000)));
    EXPECT_EQ(fields.serverTimeTextField, platform::LocalizedStrings::text("file size of conflict file") +
                                              ": 20 bytes    " +
                                              platform::LocalizedStrings::text("modify time of conflict file") + ": " +
                                              YVCommonTool::dateToString(at(4000)));
}

TEST_F(Conflict, AnswerSkipIgnoresTheFileDropsItsRowAndRecordsIt)
{
    startPass(false);
    const auto file = conflictFile("a.txt", 5000, 4000);
    // Without this check the missing row below would prove nothing.
    ASSERT_TRUE(hasRow(file));
    prompter.script({YVTipsAlert::kConflictAnswerSkip, false, false, 20ms});
    raiseAndSettle(file);

    // The job remains a conflict; what the skip changes is the state, from Schedule to Ignore.
    EXPECT_EQ(file->syncJob(), jobOf(YVSyncJob::Conflict));
    EXPECT_EQ(file->fileSyncState(), stateOf(YVSyncState::Ignore));
    EXPECT_FALSE(hasRow(file));
    EXPECT_EQ(failures(), (std::vector<std::string>{"5 43 a.txt"}));
    EXPECT_EQ(contentOf(file->getFullPath(YVExistPosition::Local).value_or("")), "local edit");
    EXPECT_TRUE(tasks().empty());
}

// The apply-to-all box: a ticked skip answers later conflicts without an alert until the answer is
// forgotten (at logout); a box ticked and cleared again before the answer is not remembered.
TEST_F(Conflict, RememberedAnswerHoldsUntilForgottenOrUnticked)
{
    startPass(false);
    prompter.script({YVTipsAlert::kConflictAnswerSkip, true, false, 0ms});
    raiseAndSettle(conflictFile("a.txt", 5000, 4000));
    const auto second = conflictFile("b.txt", 5000, 4000);
    // No answer is scripted for this file: an alert would be counted and would return as closed,
    // leaving the file without its Ignore state.
    raiseAndSettle(second);
    EXPECT_EQ(prompter.shown().size(), 1u) << "the remembered answer skips without an alert";
    EXPECT_EQ(second->fileSyncState(), stateOf(YVSyncState::Ignore));
    EXPECT_EQ(failures(), (std::vector<std::string>{"5 43 a.txt", "5 43 b.txt"}));

    engine->resetConflictConfig();
    prompter.script({YVTipsAlert::kConflictAnswerSkip, true, true, 0ms});
    raiseAndSettle(conflictFile("c.txt", 5000, 4000));
    EXPECT_EQ(prompter.shown().size(), 2u) << "after logout the alert shows again";

    prompter.script({YVTipsAlert::kConflictAnswerSkip, false, false, 0ms});
    raiseAndSettle(conflictFile("d.txt", 5000, 4000));
    EXPECT_EQ(prompter.shown().size(), 3u) << "the box cleared before the answer leaves later conflicts asking";
}

TEST_F(Conflict, StopWhileTheAlertIsOpenClosesItAndRecordsNothing)
{
    startPass(false);
    const auto file = conflictFile("a.txt", 5000, 4000);
    // The stop needs its own thread, because the main thread is inside the alert's loop and has to
    // keep running there until the abort reaches it.
    prompter.onShown = [this] { stopper = std::thread([this] { engine->stopSyncEngine(); }); };
    // The box is ticked, then the alert waits far longer than any test: only the stop ends it.
    prompter.script({YVTipsAlert::kConflictAnswerSkip, true, false, 60s});
    raiseOnEngineThread(file);
    // The return of the engine thread and the abort call come from different threads, so the test
    // waits for both.
    ASSERT_TRUE(pumpUntil([this] { return returned.load() && aborting.count("abortModal") > 0; }));
    ASSERT_EQ(prompter.shown().size(), 1u);
    // Stop and pass have to be over before the checks, or either could still change what is read.
    stopper.join();
    passThread.join();

    EXPECT_FALSE(engine->isRememberConflictAction()) << "an alert ended without an answer forgets the box";
    EXPECT_EQ(file->syncJob(), jobOf(YVSyncJob::Conflict));
    // An answered skip drops this row; a closed alert keeps it, so the file remains in conflict.
    EXPECT_TRUE(hasRow(file));
    EXPECT_TRUE(failures().empty());
    EXPECT_TRUE(tasks().empty());
}

// The question of a pass that was stopped before the main thread got to it is not asked, also once the next
// pass runs: that pass decides the file again, and an answer would act on the stopped pass's node.
TEST_F(Conflict, AQuestionOfAStoppedPassIsNotAskedInTheNextPass)
{
    startPass(false);
    const auto file = conflictFile("a.txt", 5000, 4000);
    std::atomic<int> result{-1};
    // Asked from another thread, the question waits in the main queue, which nobody pumps yet. The
    // call returns without an answer, so the thread can be joined at once, and the pass is
    // replaced before the question gets its turn.
    std::thread([&] { engine->attemptPopupConflictView(file, [&result](int answer) { result = answer; }); }).join();
    stopPass();
    startPass(false);
    // If the question were asked after all, this answer would turn the job into an upload, since
    // 5000 is later than 4000, and the checks below would fail.
    prompter.script({YVTipsAlert::kConflictAnswerUseRecent, false, false, 0ms});
    ASSERT_TRUE(pumpUntil([&result] { return result.load() != -1; }));

    EXPECT_TRUE(prompter.shown().empty());
    EXPECT_EQ(result.load(), YVCoreSyncEngine::kConflictResultSettled);
    EXPECT_EQ(file->syncJob(), jobOf(YVSyncJob::Conflict));
    EXPECT_TRUE(tasks().empty());
}

// Without windows the conflict is logged and left: nothing waits, both copies stay.
TEST_F(Conflict, HeadlessRunLogsTheConflictAndGoesOn)
{
    YVTipsAlert::setShared(nullptr);
    startPass(false);
    const auto file = conflictFile("a.txt", 5000, 4000);
    raiseAndSettle(file);
    // The direct call has to settle before it returns: nothing is pumped between it and the check,
    // and 0 is replaced by the callback alone.
    int result = 0;
    engine->attemptPopupConflictView(file, [&result](int answer) { result = answer; });
    EXPECT_EQ(result, YVCoreSyncEngine::kConflictResultSettled);

    EXPECT_EQ(file->syncJob(), jobOf(YVSyncJob::Conflict));
    EXPECT_TRUE(hasRow(file));
    EXPECT_TRUE(failures().empty());
    EXPECT_TRUE(tasks().empty());
    EXPECT_EQ(contentOf(file->getFullPath(YVExistPosition::Local).value_or("")), "local edit");
}

} // namespace
