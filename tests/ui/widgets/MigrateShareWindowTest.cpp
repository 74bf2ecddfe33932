// The shared-folder migration window offscreen: the reports of the migration move its bar and percentage,
// it offers no close button, and its screenshot.
#include "QtTestApplication.h"

#include "app/ui/widgets/YVMigrateShareWindow.h"

#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(MigrateShareWindow, ReportsMoveTheBarAndThePercentage)
{
    YVMigrateShareWindow window;
    auto* bar = window.findChild<QProgressBar*>("progressView");
    auto* label = window.findChild<QLabel*>("progressLabel");
    ASSERT_TRUE(bar && label);
    EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    struct Report
    {
        double total;
        double completed;
        int maximum;
        const char* text;
    };
    // A first report of nothing changes nothing; then as the shell drives it.
    const Report reports[] = {
        {0, 0, 0, "0%"}, {250, 0, 250, "0%"}, {3, 1, 3, "33%"}, {3, 2, 3, "66%"}, {3, 3, 3, "100%"}};
    for (const auto& report : reports) {
        SCOPED_TRACE(report.text);
        window.document().setTotalCount(report.total);
        window.document().setCompleteCount(report.completed);
        window.document().updateMigrateProgress();
        EXPECT_EQ(bar->maximum(), report.maximum);
        EXPECT_EQ(label->text().toStdString(), report.text);
    }
    EXPECT_EQ(bar->value(), 3);
}

TEST(MigrateShareWindow, Screenshot)
{
    YVMigrateShareWindow window;
    window.document().setTotalCount(250);
    window.document().setCompleteCount(104);
    window.document().updateMigrateProgress();
    window.show();
    QApplication::processEvents();
    const auto image = window.grab().toImage();
    std::filesystem::create_directories(YV_SCREENSHOT_DIR);
    ASSERT_TRUE(image.save(QStringLiteral(YV_SCREENSHOT_DIR "/migrate_share.png")));
    EXPECT_TRUE(yvuitest::rendered(image));
}

} // namespace
