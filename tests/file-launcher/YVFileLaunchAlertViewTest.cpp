// The helper's alert offscreen: title and message from its string table, and its screenshot.
#include "file-launcher/ui/YVFileLaunchAlertView.h"

#include "file-launcher/YVFileLaunchText.h"
#include "tests/support/QtTestApplication.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Registered during static initialization, so it is in place before the tests run; googletest owns
// the environment and deletes it.
const auto* const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new yvtest::QtTestApplication("test_file_launcher"));

TEST(FileLaunchAlertView, NoNetworkAlertShowsTheTablesTexts)
{
    for (const std::string language : {"en", "ja"}) {
        const std::string title = YVFileLaunchText::text(YVFileLaunchText::kTitleKey, language);
        const std::string message = YVFileLaunchText::text(YVFileLaunchText::kNoNetworkKey, language);
        const auto box = YVFileLaunchAlertView::makeAlert(title, message);
        // The window title is the same in both languages, while the table's title is the box's
        // main text.
        EXPECT_EQ(box->windowTitle().toStdString(), "Kalto Pemra Drive");
        EXPECT_EQ(box->text().toStdString(), title);
        EXPECT_EQ(box->informativeText().toStdString(), message);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        // One language is enough for the picture, since the file name carries no language and a
        // second would overwrite it.
        if (language != "en")
            continue;
        box->show();
        QApplication::processEvents();
        // Saving an image does not create missing folders, it just returns false.
        std::filesystem::create_directories(YV_SCREENSHOT_DIR);
        EXPECT_TRUE(box->grab().toImage().save(QStringLiteral(YV_SCREENSHOT_DIR "/file_launch_no_network.png")));
    }
}

// Presented alerts wait for the event loop and close without ending the program.
TEST(FileLaunchAlertView, PresentedAlertsAreModalAndClosable)
{
    // Otherwise closing the box, the last window, could end the event loop before the timer below
    // does.
    QApplication::setQuitOnLastWindowClosed(false);
    YVFileLaunchAlertView::present("Kalto Pemra Drive", "second");
    bool seen = false;
    QTimer::singleShot(50, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The cast yields null when no modal widget is active, so `seen` stays false.
        seen = box != nullptr && box->informativeText() == "second";
        if (box != nullptr)
            box->accept();
    });
    // Fires 50 ms after the check and ends the loop even if no alert appeared, so a failure does
    // not hang.
    QTimer::singleShot(100, [] { QApplication::exit(0); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(seen);
}

} // namespace
