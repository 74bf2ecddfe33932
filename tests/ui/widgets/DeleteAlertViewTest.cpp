// The mass-delete question as the user sees it: the queue's message box with its don't-ask box, offscreen.
#include "QtTestApplication.h"

#include "app/logging/YVLog.h"
#include "app/shell/ui/YVQtMainQueue.h"
#include "app/ui/model/YVAlertQueue.h"
#include "app/ui/model/YVDeleteAlertQueue.h"
#include "app/ui/model/YVUIText.h"
#include "app/ui/widgets/YVModalGate.h"
#include "app/ui/widgets/YVWidgetAlertPresenter.h"
#include "platform/time/Clock.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>

namespace {

// Thirty deletions reported one after another end up as a single question. The manager collects
// them, puts one alert into the alert queue after the flush and the clock's step, and the
// presenter shows it as a message box. The answerer ticks that box and clicks the button that
// confirms; the answer then comes back to each deletion's own block. The main queue and the clock
// are shared globally, so both are set before the objects that work with them and unset at the
// end.
TEST(DeleteAlertView, TickedBoxAndCancelLetTheDeletionsGoOnAndTurnTheQuestionOff)
{
    YVQtMainQueue mainQueue;
    platform::MainQueue::setShared(&mainQueue);
    // The local log keeps the clock that is shared when it is first written: the system clock, not this one.
    YVLogInfo(YVLogCategoryFileWatch, "delete alert view test starts");
    // Time stands still on this clock until the test advances it, so real waiting plays no part in
    // when the question comes up.
    platform::ManualClock clock;
    platform::Clock::setShared(&clock);
    YVModalGate gate;
    YVWidgetAlertPresenter presenter(gate);
    YVAlertQueue alerts([&presenter](const YVAlert& alert) { return presenter.present(alert); });
    // Empty until the setter runs, so the check at the end tells "set to false" from "never
    // called".
    std::optional<bool> enabled;
    YVDeleteAlertQueue::Neighbours neighbours;
    neighbours.syncRoot = [] { return std::optional<std::string>("/home/kim/Yorvi Drive"); };
    neighbours.isLoggedIn = [] { return true; };
    neighbours.restartSync = [] {};
    neighbours.resynchronize = [](const std::string&) {};
    neighbours.treeNode = [](const std::string&, bool) { return std::shared_ptr<YVMergeBase>(); };
    neighbours.trashFolders = [](const std::string&) { return std::vector<std::string>{}; };
    neighbours.setDeleteAlertEnable = [&enabled](bool value) { enabled = value; };
    YVDeleteAlertQueue manager(alerts, neighbours);

    QString text;
    yvuitest::ModalAnswerer answerer([&](QWidget& modal) {
        auto* box = qobject_cast<QMessageBox*>(&modal);
        // A modal without a check box is not the delete question and is left unanswered.
        if (!box || !box->checkBox())
            return false;
        // Copied out here because the box is gone by the time the text is compared.
        text = box->text();
        box->checkBox()->setChecked(true);
        // Lets the tick be painted before the box is grabbed.
        QApplication::processEvents();
        const auto image = box->grab().toImage();
        std::filesystem::create_directories(YV_SCREENSHOT_DIR);
        EXPECT_TRUE(image.save(QStringLiteral(YV_SCREENSHOT_DIR "/delete_alert.png")));
        EXPECT_TRUE(yvuitest::rendered(image));
        // Escape takes the safe way: it is not the button that deletes on the drive.
        EXPECT_EQ(box->escapeButton()->text(), QString::fromStdString(YVUIText::text("delete_alert_restore")));
        for (auto* button : box->findChildren<QAbstractButton*>()) {
            if (button->text() == QString::fromStdString(YVUIText::text("delete_alert_delete"))) {
                button->click();
                return true;
            }
        }
        return false;
    });

    // Counts only the blocks that were told yes: a no would leave it below 30 and let the wait run
    // out.
    std::atomic<int> confirmed{0};
    for (int index = 0; index < 30; ++index)
        manager.deleteAlert("/home/kim/Yorvi Drive/My Drive.localized/Holiday photos/IMG_" + std::to_string(index) +
                                ".jpg",
                            0, false, false, [&confirmed](bool yes) { confirmed += yes ? 1 : 0; });
    manager.flush();
    clock.advance(std::chrono::seconds(2));
    EXPECT_TRUE(yvuitest::processEventsUntil([&] { return confirmed.load() == 30; }));
    // The text names the first file and counts the rest: 30 deletions give IMG_0.jpg and 29
    // others.
    EXPECT_EQ(text.toStdString(),
              YVUIText::format("hybrid_delete_checkpopup", std::vector<std::string>{"IMG_0.jpg", "29"}));
    EXPECT_EQ(enabled, std::optional<bool>(false));
    // Both point at locals of this test, so they are unset before those go out of scope.
    platform::Clock::setShared(nullptr);
    platform::MainQueue::setShared(nullptr);
}

} // namespace
