// The conflict-copy notice offscreen: every way of closing it runs the finish block once, and its screenshot.
#include "QtTestApplication.h"

#include "app/ui/model/YVFileCopyTip.h"
#include "app/ui/widgets/YVFileCopyTipWindow.h"
#include "tests/support/TempDir.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

// Each way of closing gets a fresh notice and its own counter, so a block that ran twice or not at
// all is pinned to one case. The notice is opened by showNotice, closed by the case's function and
// then followed until it has deleted itself; only then is the counter read. The screenshot test
// builds the window directly from a tip instead, with a name and a folder long enough to be
// shortened on screen.
TEST(FileCopyTipWindow, EveryCloseRunsTheFinishBlockOnce)
{
    struct Case
    {
        const char* name;
        std::function<void(YVFileCopyTipWindow&)> close;
    };
    const auto ok = [](YVFileCopyTipWindow& window) { return window.findChild<QPushButton*>("okBtn"); };
    const Case cases[] = {
        {"OK", [&](YVFileCopyTipWindow& window) { ok(window)->click(); }},
        {"two quick clicks on OK",
         [&](YVFileCopyTipWindow& window) {
             // The button is looked up once and clicked twice with no events processed in between,
             // so the second click arrives before a deferred deletion can run.
             auto* button = ok(window);
             button->click();
             button->click();
         }},
        {"the close button", [](YVFileCopyTipWindow& window) { window.close(); }},
        {"Escape",
         [](YVFileCopyTipWindow& window) {
             // sendEvent delivers at once and does not take ownership, so the event can live on
             // the stack.
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(&window, &escape);
         }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        int runs = 0;
        // QPointer turns null when the window is deleted, which is what the wait below watches; a
        // plain pointer would dangle.
        QPointer<YVFileCopyTipWindow> window =
            YVFileCopyTipWindow::showNotice("a (1).txt", std::nullopt, "/tmp/a.txt", [&runs] { ++runs; });
        ASSERT_TRUE(window);
        EXPECT_FALSE(window->isModal());
        QApplication::processEvents();
        testCase.close(*window);
        // Closed windows delete themselves.
        EXPECT_TRUE(yvuitest::processEventsUntil([&] { return window.isNull(); }));
        // Read after the window is gone, so a second run during its destruction would be counted
        // too.
        EXPECT_EQ(runs, 1);
    }
}

TEST(FileCopyTipWindow, Screenshot)
{
    yvtest::TempDir dir;
    const auto folder = dir / "Yorvi Drive/Shared folder.localized/Finance department/2026/Planning/Quarterly reports";
    const auto source = (folder / "Quarterly plan 2026 Q.docx").string();
    yvtest::writeFile(source, "plan");
    auto tip = std::make_unique<YVFileCopyTip>("Quarterly plan 2026 Q (2).docx", std::string("kim.berg"), source);
    YVFileCopyTipWindow window(std::move(tip));
    window.show();
    QApplication::processEvents();
    const auto image = window.grab().toImage();
    std::filesystem::create_directories(YV_SCREENSHOT_DIR);
    ASSERT_TRUE(image.save(QStringLiteral(YV_SCREENSHOT_DIR "/file_copy_notice.png")));
    EXPECT_TRUE(yvuitest::rendered(image));
    auto* info = window.findChild<QLabel*>("infoLabel");
    ASSERT_NE(info, nullptr);
    // The name is shortened in its middle but keeps the copy number and extension: "Quarterly plan
    // 2026 Q (2).docx" becomes its first six letters, three dots and " (2).docx".
    EXPECT_TRUE(info->text().contains(QStringLiteral("<span style=\"color:#1a77da\">Quarte... (2).docx</span>")));
    auto* location = window.findChild<QLabel*>("fileLocationField");
    ASSERT_NE(location, nullptr);
    // The tooltip holds the whole folder, without the file name, while the label's text is cut
    // with an ellipsis character (0x2026).
    EXPECT_EQ(location->toolTip().toStdString(), folder.string());
    EXPECT_TRUE(location->text().contains(QChar(0x2026)));
}

} // namespace
