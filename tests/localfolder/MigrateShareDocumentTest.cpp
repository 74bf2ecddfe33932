#include "app/localfolder/YVMigrateShareDocument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The window as the model drives it: every call, in order.
struct MigrateShareWindow : YVMigrateShareView
{
    void setProgressMaximum(double maximum) override { calls.push_back("max " + std::to_string(int(maximum))); }
    void setProgressValue(double value) override { calls.push_back("value " + std::to_string(int(value))); }
    void startProgressAnimation() override { calls.push_back("animate"); }
    void setProgressText(const std::string& text) override { calls.push_back("label " + text); }
    std::vector<std::string> calls;
};

// One progress report as the shell forwards it.
void migrateShareReport(YVMigrateShareDocument& document, double total, double completed)
{
    document.setTotalCount(total);
    document.setCompleteCount(completed);
    document.updateMigrateProgress();
}

TEST(MigrateShareDocument, ReportsDriveTheBarAndTheTruncatedPercentage)
{
    struct Case
    {
        double total;
        double completed;
        const char* label;
    };
    const Case cases[] = {{3, 1, "33%"}, {3, 2, "66%"}, {3, 3, "100%"}, {100, 41.9, "41%"}, {100, 29, "29%"}};
    for (const auto& c : cases) {
        YVMigrateShareDocument document;
        migrateShareReport(document, c.total, c.completed);
        EXPECT_EQ(document.progressText(), c.label) << c.completed << " of " << c.total;
        EXPECT_EQ(document.progressMaximum(), c.total);
        EXPECT_EQ(document.progressValue(), c.completed);
    }
}

TEST(MigrateShareDocument, ZeroCountsAreIgnored)
{
    MigrateShareWindow window;
    YVMigrateShareDocument document(&window);
    // A first report of (0, 0) changes neither the bar nor the label.
    migrateShareReport(document, 0, 0);
    EXPECT_TRUE(window.calls.empty());
    EXPECT_EQ(document.progressText(), "");

    // (0 of 250): the maximum is set, the value stays, the label reads 0%.
    migrateShareReport(document, 250, 0);
    EXPECT_EQ(window.calls, (std::vector<std::string>{"max 250", "animate", "label 0%"}));
    EXPECT_EQ(document.totalCount(), 250);
    EXPECT_EQ(document.completeCount(), 0);

    window.calls.clear();
    migrateShareReport(document, 250, 125);
    migrateShareReport(document, -1, -5); // a negative report keeps what was shown
    EXPECT_EQ(window.calls, (std::vector<std::string>{"max 250", "animate", "value 125", "label 50%", "label 50%"}));
    EXPECT_EQ(document.progressValue(), 125);
    EXPECT_EQ(document.windowNibName(), "YVMigrateShareDocument");
}

} // namespace
