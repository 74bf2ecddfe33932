// The windows' alerts offscreen: the alert queue with real message boxes and threads, the tip answers,
// aborts by the engine's stop, the copy-out notice as one flight and the conflict question's screenshot.
#include "QtTestApplication.h"

#include "app/localfolder/YVConflictView.h"
#include "app/shell/ui/YVQtMainQueue.h"
#include "app/ui/model/YVAlertQueue.h"
#include "app/ui/model/YVTipsCatalog.h"
#include "app/ui/model/YVUIText.h"
#include "app/ui/widgets/YVConflictDialog.h"
#include "app/ui/widgets/YVModalGate.h"
#include "app/ui/widgets/YVWidgetAlertPresenter.h"
#include "app/ui/widgets/YVWidgetTipsAlert.h"
#include "platform/core/LocalizedStrings.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "tests/support/QtTestApplication.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

namespace {

const auto* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new yvtest::QtTestApplication("test_ui"));

// Clicks the button of `modal` titled with the text of `key`.
bool clickButton(QWidget& modal, const std::string& key)
{
    const auto title = QString::fromStdString(YVUIText::text(key));
    for (auto* button : modal.findChildren<QAbstractButton*>()) {
        if (button->text() == title) {
            button->click();
            return true;
        }
    }
    return false;
}

QString boxText(QWidget& modal)
{
    auto* box = qobject_cast<QMessageBox*>(&modal);
    return box ? box->text() : QString();
}

class ModalAlerts : public ::testing::Test
{
protected:
    ModalAlerts() { platform::MainQueue::setShared(&mainQueue_); }
    ~ModalAlerts() override { platform::MainQueue::setShared(nullptr); }

    YVQtMainQueue mainQueue_;
    YVModalGate gate_;
};

TEST_F(ModalAlerts, QueuedAlertsOfThreadsShowOneAtATimeAndAnAbortMakesWayForTheNext)
{
    YVWidgetAlertPresenter presenter(gate_);
    YVAlertQueue alerts([&presenter](const YVAlert& alert) { return presenter.present(alert); });
    std::vector<QString> shown;
    std::vector<std::string> ran;
    // The second alert is ended by a stop of the engine; the others are answered.
    yvuitest::ModalAnswerer answerer([&](QWidget& modal) {
        shown.push_back(boxText(modal));
        if (shown.size() == 2) {
            gate_.abortModal();
            return true;
        }
        return clickButton(modal, "OK");
    });

    std::vector<std::thread> threads;
    for (const char* title : {"first", "second", "third"}) {
        std::thread([&, title] {
            alerts.showAlertWithTitle(title, "text", "OK", [&ran, title] { ran.emplace_back(title); });
        }).join();
    }
    alerts.showAlertWithTitle("first", "text", "OK", [&ran] { ran.emplace_back("duplicate"); });

    ASSERT_TRUE(yvuitest::processEventsUntil([&] { return alerts.msgkeys().empty() && shown.size() == 3; }));
    EXPECT_EQ(shown, (std::vector<QString>{"first", "second", "third"}));
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "third"}));
}

// Callers queue keys of the string tables: the box shows their texts (a fixed alert without a title its message
// as the box's text), and a text of the caller's own as it is.
TEST_F(ModalAlerts, QueuedKeysShowTheirTexts)
{
    static const platform::LocalizedStrings::Table strings{
        {"file lock fail revision", "A locked file cannot be restored."},
        {"finder_menu_alert_removeauth_title", "Remove your permission?"},
        {"finder_menu_alert_yes", "Remove Permission"},
        {"finder_menu_alert_no", "Cancel"}};
    platform::LocalizedStrings::install(strings);
    YVWidgetAlertPresenter presenter(gate_);
    YVAlertQueue alerts([&presenter](const YVAlert& alert) { return presenter.present(alert); });
    std::vector<std::vector<QString>> shown;
    yvuitest::ModalAnswerer answerer([&](QWidget& modal) {
        auto* box = qobject_cast<QMessageBox*>(&modal);
        if (!box)
            return false;
        std::vector<QString> texts{box->text(), box->informativeText()};
        for (auto* button : box->buttons())
            texts.push_back(button->text());
        // The buttons in the order of their names, whatever the layout's.
        std::sort(texts.begin() + 2, texts.end());
        shown.push_back(texts);
        box->buttons().front()->click();
        return true;
    });
    alerts.showAlertWithTitle({}, "file lock fail revision", "OK", {});
    alerts.showAlertWithTwoButtonWithTitle("finder_menu_alert_removeauth_title", "Files of \"a\" stay.",
                                           "finder_menu_alert_yes", "finder_menu_alert_no", {}, {});
    ASSERT_TRUE(yvuitest::processEventsUntil([&] { return alerts.msgkeys().empty() && shown.size() == 2; }));
    platform::LocalizedStrings::uninstall(strings);
    EXPECT_EQ(shown[0], (std::vector<QString>{"A locked file cannot be restored.", "", "OK"}));
    EXPECT_EQ(shown[1], (std::vector<QString>{"Remove your permission?", "Files of \"a\" stay.", "Cancel",
                                              "Remove Permission"}));
}

TEST_F(ModalAlerts, TipAnswersOnTheGuiThreadAndFromAWorker)
{
    YVWidgetTipsAlert tips(gate_);
    YVConflictView view({0, 0, 490, 160});
    struct Row
    {
        const char* name;
        std::function<int()> ask;
        const char* first;
        const char* second;
    };
    const std::vector<Row> rows{
        {"continue", [&] { return tips.showContinueSetingAlert(); }, "yes title btn", "no title btn"},
        {"security", [&] { return tips.showOpenPrivateSecuritySettingAlert("yorvi-sync"); },
         "load_system_extension_button_ok", "load_system_extension_button_open"},
        {"full disk", [&] { return tips.showFullDiskSettingAlert(); }, "full disk alert button confirm",
         "SYNC_alert_cancel"},
        {"extension", [&] { return tips.showSystemExtensionConfigAlert(); }, "IDS_SYNCING_GUIDE", "SYNC_alert_cancel"},
        {"conflict", [&] { return tips.showConflictAlertWithAccessoryView(view); }, "jump the action",
         "cover all recently files"},
        {"conflict without row", [&] { return tips.showConflictAlertWithAccessoryView2(view); }, "jump the action",
         "cover all recently files"},
    };
    for (const auto& row : rows) {
        for (const bool second : {false, true}) {
            for (const bool worker : {false, true}) {
                SCOPED_TRACE(std::string(row.name) + (second ? " second" : " first") + (worker ? " worker" : ""));
                yvuitest::ModalAnswerer answerer(
                    [&](QWidget& modal) { return clickButton(modal, second ? row.second : row.first); });
                int answer = 0;
                if (worker) {
                    auto asked = std::async(std::launch::async, row.ask);
                    ASSERT_TRUE(yvuitest::processEventsUntil(
                        [&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
                    answer = asked.get();
                } else {
                    answer = row.ask();
                }
                EXPECT_EQ(answer, second ? YVAlert::kSecondButton : YVAlert::kFirstButton);
            }
        }
    }
    // The one-button alert answers its only button.
    yvuitest::ModalAnswerer answerer([](QWidget& modal) { return clickButton(modal, "ok btn title"); });
    EXPECT_EQ(tips.showShareRootMissedAlert(), YVAlert::kFirstButton);
}

TEST_F(ModalAlerts, AnAbortedOrUnreachableQuestionHasNoAnswer)
{
    YVWidgetTipsAlert tips(gate_);
    YVConflictView view({0, 0, 490, 160});
    std::vector<int> boxStates;
    view.setCallbackCheckBoxAction([&](int state) { boxStates.push_back(state); });
    {
        // Ticks apply-to-all, then the engine stops.
        yvuitest::ModalAnswerer answerer([&](QWidget& modal) {
            modal.findChild<QCheckBox*>()->click();
            gate_.abortModal();
            return true;
        });
        auto asked = std::async(std::launch::async, [&] { return tips.showConflictAlertWithAccessoryView(view); });
        ASSERT_TRUE(yvuitest::processEventsUntil(
            [&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        EXPECT_EQ(asked.get(), YVTipsAlert::kConflictAnswerClosed);
        EXPECT_EQ(boxStates, std::vector<int>{1});
    }

    // An application-modal tip ended by the stop on the GUI thread: no answer either.
    yvuitest::ModalAnswerer stopper([&](QWidget&) {
        gate_.abortModal();
        return true;
    });
    EXPECT_EQ(tips.showOpenPrivateSecuritySettingAlert("yorvi-sync"), YVModalGate::kNoAnswer);
}

// The end a stop asked for reaches what was up then: a question opened before that end ran is the next
// pass's, and stays up for its answer.
TEST_F(ModalAlerts, AnAbortAskedBeforeAQuestionOpenedLeavesThatQuestionUp)
{
    YVWidgetTipsAlert tips(gate_);
    YVConflictView view({0, 0, 490, 160});
    gate_.abortModal();
    yvuitest::ModalAnswerer answerer([&](QWidget& modal) { return clickButton(modal, "cover all recently files"); });
    EXPECT_EQ(tips.showConflictAlertWithAccessoryView(view), YVTipsAlert::kConflictAnswerUseRecent);
}

TEST_F(ModalAlerts, AWorkerAskingAfterTheLoopEndedGetsNoAnswer)
{
    YVWidgetTipsAlert tips(gate_);
    YVConflictView view({0, 0, 490, 160});
    // A worker already waiting when the loop ends is woken with no answer.
    std::promise<void> posted;
    auto asked = std::async(std::launch::async, [&] {
        posted.set_value();
        return tips.showConflictAlertWithAccessoryView(view);
    });
    posted.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate_.shutDown();
    EXPECT_EQ(asked.get(), YVTipsAlert::kConflictAnswerClosed);
    EXPECT_EQ(std::async(std::launch::async, [&] { return tips.showFullDiskSettingAlert(); }).get(),
              YVModalGate::kNoAnswer);
    // The question the shut gate had queued never comes up.
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(ModalAlerts, TheCopyOutNoticeIsOneFlight)
{
    YVWidgetTipsAlert tips(gate_);
    int notices = 0;
    yvuitest::ModalAnswerer answerer([&](QWidget& modal) {
        ++notices;
        return clickButton(modal, "OK");
    });
    tips.showOnlineFileCopyOutAlert();
    std::thread([&] { tips.showOnlineFileCopyOutAlert(); }).join();
    ASSERT_TRUE(yvuitest::processEventsUntil([&] { return !tips.isCopyOutAlertShowing(); }));
    EXPECT_EQ(notices, 1);
    // Once answered, the next copy-out shows again.
    tips.showOnlineFileCopyOutAlert();
    ASSERT_TRUE(yvuitest::processEventsUntil([&] { return !tips.isCopyOutAlertShowing(); }));
    EXPECT_EQ(notices, 2);
}

// The sheets over a window pass the queue by: each opens at once as a window-modal box of its window, even
// while a queued alert is up, and is never merged with another.
TEST_F(ModalAlerts, SheetsOpenAtOnceOverTheirWindowBesideTheQueue)
{
    QWidget window;
    window.resize(480, 300);
    window.show();
    // The boxes up over the window (a closed one is deleted later).
    auto sheets = [&window] {
        QList<QMessageBox*> up;
        for (QMessageBox* box : window.findChildren<QMessageBox*>()) {
            if (box->isVisible())
                up.push_back(box);
        }
        return up;
    };

    YVWidgetAlertPresenter presenter(gate_);
    YVAlertQueue alerts([&presenter](const YVAlert& alert) { return presenter.present(alert); });
    qsizetype sheetsDuringQueuedAlert = -1;
    yvuitest::ModalAnswerer answerer([&](QWidget& modal) {
        if (boxText(modal) != QStringLiteral("queued"))
            return false;
        YVWidgetAlertPresenter::showAlertFromWindowTop("You were signed out.", window);
        sheetsDuringQueuedAlert = sheets().size();
        return clickButton(modal, "OK");
    });
    alerts.showAlertWithTitle("queued", "text", "OK", {});
    ASSERT_TRUE(yvuitest::processEventsUntil([&] { return alerts.msgkeys().empty(); }));
    EXPECT_EQ(sheetsDuringQueuedAlert, 1);

    // The same text again is a second sheet; both returned at once, without an answer.
    YVWidgetAlertPresenter::showAlertFromWindowTop("You were signed out.", window);
    QApplication::processEvents();
    ASSERT_EQ(sheets().size(), 2);
    for (QMessageBox* sheet : sheets()) {
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        EXPECT_EQ(sheet->icon(), QMessageBox::NoIcon);
        EXPECT_EQ(sheet->text(), QString::fromStdString(YVTipsCatalog::productName()));
        EXPECT_EQ(sheet->informativeText(), QStringLiteral("You were signed out."));
        EXPECT_GE(sheet->width(), window.width());
    }
    // Its OK closes a sheet.
    for (QMessageBox* sheet : sheets())
        clickButton(*sheet, "ok btn title");
    ASSERT_TRUE(yvuitest::processEventsUntil([&] { return sheets().isEmpty(); }));

    // A question sheet hands its answer to the handler once clicked, and only then.
    std::vector<int> answers;
    const std::vector<std::string> keys{"ok btn title", "SYNC_alert_cancel"};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        YVWidgetTipsAlert::popAlertForUnSelectedFolder(window, [&answers](int answer) { answers.push_back(answer); });
        QApplication::processEvents();
        ASSERT_EQ(sheets().size(), 1);
        EXPECT_EQ(sheets().front()->windowModality(), Qt::WindowModal);
        EXPECT_EQ(answers.size(), i);
        clickButton(*sheets().front(), keys[i]);
        ASSERT_TRUE(yvuitest::processEventsUntil([&] { return sheets().isEmpty(); }));
    }
    EXPECT_EQ(answers, (std::vector<int>{YVAlert::kFirstButton, YVAlert::kSecondButton}));
}

TEST(ConflictQuestion, Screenshot)
{
    YVConflictView view({0, 0, 490, 160});
    auto& fields = view.view();
    fields.fileNameTextField = "Quarterly plan (final, reviewed by the board).xlsx";
    fields.localFileInfoTextField = "/home/kim/Kalto Pemra Drive/Shared with me/Finance department/2026/Planning/"
                                    "Quarterly reports/Drafts/Quarterly plan (final, reviewed by the board).xlsx";
    fields.serverFileInfoTextField = "/Shared with me.localized/Finance department/2026/Planning/Quarterly reports/"
                                     "Drafts/Quarterly plan (final, reviewed by the board).xlsx";
    fields.timeTextField = "Size 1.2 MB   Modified 2026-12-14 16:05";
    fields.serverTimeTextField = "Size 1.4 MB   Modified 2026-12-15 09:41";
    YVConflictDialog dialog(YVTipsCatalog::conflict(true), view);
    dialog.show();
    QApplication::processEvents();
    const auto image = dialog.grab().toImage();
    std::filesystem::create_directories(YV_SCREENSHOT_DIR);
    ASSERT_TRUE(image.save(QStringLiteral(YV_SCREENSHOT_DIR "/conflict_question.png")));
    EXPECT_TRUE(yvuitest::rendered(image));
    // The long path is cut in its middle and shown whole in its tooltip.
    bool cut = false;
    for (auto* label : dialog.findChildren<QLabel*>())
        cut = cut || (label->text().contains(QChar(0x2026)) && label->toolTip().endsWith(QStringLiteral(".xlsx")));
    EXPECT_TRUE(cut);
    // A root folder reads as the file manager names it; the tooltip keeps the path as it is.
    for (auto* label : dialog.findChildren<QLabel*>())
        if (label->toolTip().startsWith(QStringLiteral("/Shared with me.localized/"))) {
            EXPECT_TRUE(label->text().startsWith(QStringLiteral("/Shared with me/"))) << label->text().toStdString();
        }
}

} // namespace
