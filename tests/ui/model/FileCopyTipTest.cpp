// The conflict-copy notice's texts and its finish block, without a window; and the controller's way to it
// when no window is installed.
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/ui/model/YVFileCopyTip.h"
#include "app/ui/model/YVUIText.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Checks the notice shown for a conflict copy as plain values: how the copy's name is shortened,
// which texts fill the fields, and when the finish block runs. The block is what lets the waiting
// job go on, so it must run exactly once, through finish or at the latest when the notice is
// destroyed. The last test goes through the shared controller, which hands the block to a
// presenter if one is set and there is a path, and otherwise runs it at once.
TEST(FileCopyTip, CopyNamesAreShortenedAgainstTheSourceName)
{
    struct Case
    {
        const char* copyName;
        const char* originName;
        const char* shown;
    };
    // In the cases with one occurrence, the kept start fills up what 18 characters leave after the
    // dots and the added part. " (2).docx" has 9 characters and the dots 3, so 6 remain: "Quarte".
    // " (3).txt" has 8, so 7 remain: "Übersic", which is 8 bytes in UTF-8. For the report copy the
    // added part alone has 24 characters, so nothing would remain and the name is left alone.
    const Case cases[] = {
        // 15 characters or fewer: never shortened.
        {"notes (2).txt", "notes.txt", "notes (2).txt"},
        {"abcdefghijk.txt", "abcdefghijklmnopqrstuvwxyz.txt", "abcdefghijk.txt"},
        // A copy much longer than its source name: n <= 0, unchanged.
        {"report, copy from 2026-12.docx", "report.docx", "report, copy from 2026-12.docx"},
        // One occurrence: the added part stays whole, the source name is cut; 18 characters.
        {"Quarterly plan 2026 Q (2).docx", "Quarterly plan 2026 Q.docx", "Quarte... (2).docx"},
        {"Budget 2026 final (1).xlsx", "Budget 2026 final.xlsx", "Budget... (1).xlsx"},
        // Two occurrences: both are cut.
        {"abcdefghijkl abcdefghijkl", "abcdefghijkl", "ab... ab..."},
        // Characters, not bytes.
        {"Übersicht Projekt (3).txt", "Übersicht Projekt.txt", "Übersic... (3).txt"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.copyName);
        EXPECT_EQ(YVFileCopyTip::subStringOfFileCopyName(testCase.copyName, testCase.originName), testCase.shown);
    }
    // The last text wins with 13 characters against 11 for "Changed by:".
    EXPECT_EQ(YVFileCopyTip::maxLengthString({"File:", "Changed by:", "Folder:", "Time: Ünïcødé"}), "Time: Ünïcødé");
    EXPECT_EQ(YVFileCopyTip::maxLengthString({"abc", "xyz"}), "xyz") << "a tie goes to the later one";
    EXPECT_EQ(YVFileCopyTip::maxLengthString({}), "");
}

TEST(FileCopyTip, FieldsNameTheCopyInColourTheSourceItsFolderAndEmptyLinesForWhatIsMissing)
{
    yvtest::TempDir dir;
    const auto source = (dir / "Budget 2026 final.xlsx").string();
    // The source must really exist, because its modification time is one of the fields. The second
    // notice below names a file that was never made and gets an empty time.
    yvtest::writeFile(source, "numbers");
    const YVFileCopyTip tip("Budget 2026 final (1).xlsx", std::string("kim.berg"), source);
    const auto fields = tip.fields();
    EXPECT_EQ(fields.message, YVUIText::format("coediting_sync copy file_message", "Budget... (1).xlsx"));
    // The highlight is optional, so the test stops here rather than read an empty one in the next
    // line.
    ASSERT_TRUE(fields.highlight);
    // The pair is an offset and a length into the message string, and it must cover the shortened
    // name, not the full one.
    EXPECT_EQ(fields.message.substr(fields.highlight->first, fields.highlight->second), "Budget... (1).xlsx");
    EXPECT_EQ(fields.fileName, "Budget 2026 final.xlsx");
    EXPECT_EQ(fields.modifiedPerson, "kim.berg");
    EXPECT_EQ(fields.fileLocation, dir.path().string());
    EXPECT_EQ(fields.modifiedTime.size(), std::string("yyyy.MM.dd HH:mm:ss").size()) << fields.modifiedTime;
    EXPECT_EQ(fields.widestCaption, YVUIText::text("coediting_sync copy file_message_time"));

    // Neither a missing person nor a missing file is an error: both give empty strings.
    const YVFileCopyTip gone("x (1).txt", std::nullopt, (dir / "gone/x.txt").string());
    EXPECT_EQ(gone.fields().modifiedPerson, "");
    EXPECT_EQ(gone.fields().modifiedTime, "");
}

TEST(FileCopyTip, TheFinishBlockRunsOnceAlsoWhenTheNoticeGoesUnanswered)
{
    int runs = 0;
    {
        // The inner scope ends the notice's life before the count is read. Two calls of finish and
        // the destruction give three chances to run the block, and it may take only one.
        YVFileCopyTip tip("a (1).txt", std::nullopt, "/tmp/a.txt");
        tip.setFinishBlock([&runs] { ++runs; });
        tip.finish();
        tip.finish();
    }
    EXPECT_EQ(runs, 1);
    {
        // Here finish is not called at all, so the second run can come only from the destruction.
        YVFileCopyTip tip("a (1).txt", std::nullopt, "/tmp/a.txt");
        tip.setFinishBlock([&runs] { ++runs; });
    }
    EXPECT_EQ(runs, 2) << "a notice destroyed unanswered lets the job go on";
}

TEST(FileCopyTip, WithoutWindowsOrPathTheControllerLetsTheJobGoOnAtOnce)
{
    // The controller is one object for the whole process, so whatever is set on it here would
    // still be there for later tests.
    auto& controller = YVCoreSyncController::sharedInstance();
    int finished = 0;
    controller.showFileCopyTipWindowForFileCopyName("a (1).txt", std::nullopt, std::string("/tmp/a.txt"),
                                                    [&finished] { ++finished; });
    EXPECT_EQ(finished, 1);
    std::vector<std::string> shown;
    // This presenter records the call and drops the finish block without running it, so the
    // counter shows which calls the controller finished by itself.
    controller.setFileCopyTipPresenter([&shown](const std::string& copyName, const std::optional<std::string>&,
                                                const std::string& location,
                                                std::function<void()>) { shown.push_back(copyName + " " + location); });
    controller.showFileCopyTipWindowForFileCopyName("a (1).txt", std::string("kim"), std::string("/tmp/a.txt"),
                                                    [&finished] { ++finished; });
    controller.showFileCopyTipWindowForFileCopyName("b (1).txt", std::string("kim"), std::nullopt,
                                                    [&finished] { ++finished; });
    // The presenter holds a reference to the local list, so it must be removed before that list
    // goes away.
    controller.setFileCopyTipPresenter(nullptr);
    EXPECT_EQ(shown, std::vector<std::string>{"a (1).txt /tmp/a.txt"});
    // The first call, made without a presenter, adds one, the second adds none, and the third has
    // no path and adds one.
    EXPECT_EQ(finished, 2) << "the presenter owns the first block; the one without a path ran at once";
}

} // namespace
