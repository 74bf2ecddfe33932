// The share-link window: its texts as tables, the link read from the local drive service, copy, delete with
// its outcomes on the service, the node, the badge and the item's attribute, and its screenshot.

#include "app/finder/YVFinderExtensionHelper.h"
#include "app/finder/menu/YVPasteboard.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/serverapi/YVServerDataModel.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "app/ui/model/YVShareLinkController.h"
#include "app/ui/model/YVUIText.h"
#include "app/ui/widgets/YVShareLinkWindow.h"
#include "platform/process/UrlOpener.h"
#include "tests/support/RecordingEngineHosts.h"
#include "tests/ui/windows/WindowsFixture.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QFontMetricsF>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <ctime>
#include <future>

using windowstest::RecordingAlerts;

namespace {

// Expected texts are looked up by key, so the tests do not depend on the wording or the language.
std::string text(const char* key)
{
    return YVUIText::text(key);
}

// The date as the window's pattern writes it, in local time.
std::string localDate(std::time_t seconds)
{
    // The pattern drops the seconds and gives 16 characters, such as "2020-01-02 03:04", so 32
    // bytes hold it with its terminator.
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &local);
    return buffer;
}

// Supplies the width function that the shortening is tested with. The very wide rectangle and the
// single-line flag keep a long name from being wrapped, so the result is its full width in the
// application's font.
YVShareLinkController::Measure applicationFontMeasure()
{
    return [](const std::string& value) {
        return QFontMetricsF(QApplication::font())
            .boundingRect(QRectF(0, 0, 1e6, 20), Qt::AlignLeft | Qt::TextSingleLine, QString::fromStdString(value))
            .width();
    };
}

// The general pasteboard: what was put on it last.
struct RecordingPasteboard final : YVPasteboard
{
    // Registers itself for its own lifetime and unregisters in the destructor, so the global
    // pointer never refers to a dead object. It has to exist before the copy under test.
    RecordingPasteboard() { YVPasteboard::setGeneralPasteboard(this); }
    ~RecordingPasteboard() override { YVPasteboard::setGeneralPasteboard(nullptr); }
    void setString(const std::string& value) override { text = value; }
    std::string text;
};

} // namespace

TEST(ShareLinkTexts, AccessLineOfEachLinkTypeAndRight)
{
    // The type picks the first part and the right the second. Only "R" reads as read; "W", "E" and
    // an empty right all give edit. An unknown or empty type drops the first part together with
    // the slash, so "X" with "W" is just the edit text.
    const struct
    {
        const char* type;
        const char* right;
        std::string expected;
    } cases[] = {
        {"P", "R", text("mount_link_manage_authority_password") + "/" + text("mount_link_manage_authority_read")},
        {"A", "R", text("mount_link_manage_authority_anyone") + "/" + text("mount_link_manage_authority_read")},
        {"O", "R", text("mount_link_manage_authority_employee") + "/" + text("mount_link_manage_authority_read")},
        {"P", "W", text("mount_link_manage_authority_password") + "/" + text("mount_link_manage_authority_edit")},
        {"A", "", text("mount_link_manage_authority_anyone") + "/" + text("mount_link_manage_authority_edit")},
        {"O", "E", text("mount_link_manage_authority_employee") + "/" + text("mount_link_manage_authority_edit")},
        {"X", "W", text("mount_link_manage_authority_edit")},
        {"", "R", text("mount_link_manage_authority_read")},
    };
    for (const auto& c : cases) {
        // The third argument must make no difference to the text, so each case runs with both
        // values.
        EXPECT_EQ(YVShareLinkController::shareLinkTypeString(c.type, c.right, false), c.expected) << c.type << c.right;
        EXPECT_EQ(YVShareLinkController::shareLinkTypeString(c.type, c.right, true), c.expected) << c.type << c.right;
    }
}

TEST(ShareLinkTexts, ExpiryIsNoneUpToZeroElseTheDateOfTheMilliseconds)
{
    const auto never = text("mount_link_manage_expiration_none");
    EXPECT_EQ(YVShareLinkController::expirationText(0), never);
    EXPECT_EQ(YVShareLinkController::expirationText(-5000), never);
    // Below a second counts as none: the value is read as milliseconds.
    EXPECT_EQ(YVShareLinkController::expirationText(999), never);
    // An expiry that has already passed is still shown as its date, not as none.
    const std::time_t past = 1577934245; // 2020-01-02
    EXPECT_EQ(YVShareLinkController::expirationText(std::int64_t{past} * 1000), localDate(past));
    const std::time_t inAYear = std::time(nullptr) + 365 * 24 * 3600;
    // The extra 999 milliseconds must be cut off, not rounded up to the next second.
    EXPECT_EQ(YVShareLinkController::expirationText(std::int64_t{inAYear} * 1000 + 999), localDate(inAYear));
}

TEST(ShareLinkTexts, LongNameIsShortenedInTheMiddleToTheWidth)
{
    const auto measure = applicationFontMeasure();
    // The filler is letters only, so the one "..." found later can come only from the shortening.
    // The distinct start and end show which parts of the name survive.
    std::string name;
    for (int i = 0; i < 300; ++i)
        name += static_cast<char>('a' + i % 26);
    name = "Start-" + name + "-End.txt";
    const auto shown = YVShareLinkController::limitedLengthString(424, name, measure);
    EXPECT_LE(measure(shown), 424);
    EXPECT_LT(shown.size(), name.size());
    EXPECT_EQ(shown.rfind("Start-", 0), 0u) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 8), "-End.txt") << shown;
    // Equal first and last positions mean a single cut. They would also be equal if there were
    // none, which the ASSERT_NE below rules out.
    EXPECT_EQ(shown.find("..."), shown.rfind("...")) << "one cut: " << shown;
    // The cut lies in the middle: both ends keep about as many characters.
    const auto cut = shown.find("...");
    ASSERT_NE(cut, std::string::npos);
    // Compares the characters before the cut with those after it, the 3 being the dots. With a cut
    // at 40 in 83 characters, both sides have 40.
    EXPECT_NEAR(static_cast<double>(cut), static_cast<double>(shown.size() - cut - 3), 4.0);

    // A name that already fits comes back unchanged, and a width of 0 means no limit rather than
    // an empty result.
    EXPECT_EQ(YVShareLinkController::limitedLengthString(424, "short.txt", measure), "short.txt");
    EXPECT_EQ(YVShareLinkController::limitedLengthString(0, name, measure), name);
    // Characters are never split: a long name of accented letters stays valid text.
    std::string accented;
    for (int i = 0; i < 200; ++i)
        accented += "\xC3\xA9"; // é
    const auto shortened = YVShareLinkController::limitedLengthString(424, accented, measure);
    // Each é is two bytes, so a cut by bytes could leave half of one. Decoding turns such a half
    // into U+FFFD, which would not convert back to the same bytes. The next check counts that
    // character directly.
    EXPECT_TRUE(QString::fromStdString(shortened).toStdString() == shortened);
    EXPECT_EQ(QString::fromUtf8(shortened.data(), static_cast<int>(shortened.size())).count(QChar(0xFFFD)), 0);
}

TEST(ShareLinkTexts, SettingsPageCarriesTheKeyPercentEncoded)
{
    // The key ends up inside a query value. Left raw, its "&" would start a new parameter and its
    // "#" would start the fragment, cutting the key short. The "/" in front of the key belongs to
    // the page path and stays as it is.
    const auto url = YVShareLinkController::linkSettingsUrl("https://drive.example", "k&y=1+2/3 ?#");
    EXPECT_EQ(url, "https://drive.example/forward?cmd=shortcut&page=linkManage/k%26y%3D1%2B2%2F3%20%3F%23");
    const QUrl parsed(QString::fromStdString(url));
    // Decoding the query gives back the original key, so nothing was lost or encoded twice.
    EXPECT_EQ(parsed.query(QUrl::FullyDecoded).toStdString(), "cmd=shortcut&page=linkManage/k&y=1+2/3 ?#");
}

// Runs the share-link window against the local service, with a recorder in place of the browser.
// fileWithLink puts the same link on the service, the node and the item's attribute, so a test can
// check each of them after the window has acted.
class ShareLinkWindowTest : public windowstest::WindowsFixture
{
protected:
    ShareLinkWindowTest()
    {
        // The opener is global and captures this fixture, so the destructor has to clear it. The
        // mutex allows for calls from a thread other than the test's.
        platform::UrlOpener::setOpener([this](const std::string& url) {
            std::lock_guard lock(openedMutex_);
            opened_.push_back(url);
            return true;
        });
    }
    ~ShareLinkWindowTest() override { platform::UrlOpener::setOpener({}); }

    // A file with a link made through the service's control routes; its node carries the link share.
    std::shared_ptr<YVMergeFile> fileWithLink(const std::string& name, const std::string& type,
                                              const std::string& ownership, std::int64_t expireDate)
    {
        // The file comes first because the link is made for its resource key.
        auto file = addFile(name, "content of " + name);
        const auto link = control().post("/store/link", {{"resourceKey", file->resourceKey()},
                                                         {"linkType", type},
                                                         {"ownership", ownership},
                                                         {"expireDate", expireDate}});
        // The node gets the share number and type but not the URL, access right or expiry that
        // were posted, so a window showing those has to read them from the service.
        YVFileLinkShare share;
        share.setShareNo(link.at("shareNo").get<std::int64_t>());
        share.setLinkType(type);
        auto property = std::make_shared<YVFileSharedProperty>();
        property->setLinkShare(share);
        file->setSharePropery(property);
        // An EXPECT because ASSERT macros return void and cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(YVSharePropertyHelper::saveSharePropertyToPath(localPath(name), property.get()));
        // Holds the URL of the link made last, so a test that compares against it should make just
        // one.
        linkUrl_ = link.at("linkUrl").get<std::string>();
        return file;
    }

    // Opens the window for the item and waits for the link to show.
    std::unique_ptr<YVShareLinkWindow> openWindow(const std::string& name, bool manage = true)
    {
        auto window = std::make_unique<YVShareLinkWindow>(localPath(name), manage);
        // The link field is filled once the service has answered, so tests that need the link pump
        // events after this call.
        window->show();
        return window;
    }

    std::vector<std::string> opened()
    {
        // Returns a copy made under the lock, so callers can compare it without holding the mutex.
        std::lock_guard lock(openedMutex_);
        return opened_;
    }

    std::mutex openedMutex_;
    std::vector<std::string> opened_;
    std::string linkUrl_;
};

TEST_F(ShareLinkWindowTest, ShowsTheLinkItsAccessAndExpiryAndCopiesIt)
{
    // The service takes milliseconds while localDate takes seconds, hence the factor of 1000 when
    // the link is made.
    const std::time_t expiry = std::time(nullptr) + 30 * 24 * 3600;
    fileWithLink("report.txt", "A", "R", std::int64_t{expiry} * 1000);
    auto window = openWindow("report.txt");
    // The checks below read fields that depend on the service's answer, so they have to wait for
    // it.
    ASSERT_TRUE(pumpUntil([&] { return !window->linkTextField()->text().isEmpty(); }));

    EXPECT_EQ(window->titleLabel()->text().toStdString(), text("finder_menu_link_manage"));
    EXPECT_EQ(window->fileNameTextField()->text().toStdString(), "report.txt");
    EXPECT_EQ(window->linkTextField()->text().toStdString(), linkUrl_);
    EXPECT_EQ(window->authorityTextField()->text().toStdString(),
              text("mount_link_manage_authority_anyone") + "/" + text("mount_link_manage_authority_read"));
    EXPECT_EQ(window->expirationTextField()->text().toStdString(), localDate(expiry));
    // The heading is a label inside the window; the window's own title stays empty.
    EXPECT_TRUE(window->windowTitle().isEmpty());

    // Has to be in place before the click, so that the copy is recorded here instead of going to
    // the general pasteboard.
    RecordingPasteboard pasteboard;
    window->linkCopyButton()->click();
    EXPECT_EQ(pasteboard.text, linkUrl_);

    // A click on the link opens it in the browser.
    window->controller().clickGesture();
    EXPECT_EQ(opened(), std::vector<std::string>{linkUrl_});
}

TEST_F(ShareLinkWindowTest, ShareModeTitleAndAnItemWithoutNodeShowsOnlyItsName)
{
    auto window = openWindow("nothing-here.txt", false);
    // The condition is never true, so the wait runs to its end and gives a wrongly sent request
    // time to reach the service. Without it the check for no requests could pass too early.
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(window->titleLabel()->text().toStdString(), text("mount_link_manage_title"));
    EXPECT_EQ(window->fileNameTextField()->text().toStdString(), "nothing-here.txt");
    EXPECT_TRUE(window->linkTextField()->text().isEmpty());
    // With no node there is no resource key to ask with, so the service must not be contacted at
    // all.
    EXPECT_TRUE(control().requestsTo("/service/shareLink/owner/get").empty());
    // A click on the empty link opens nothing.
    window->controller().clickGesture();
    EXPECT_TRUE(opened().empty());
}

TEST_F(ShareLinkWindowTest, ResourceKeyReachesTheServiceDecodedIntact)
{
    auto file = addFile("odd.txt", "x");
    const std::string key = "k&y=1+2/3";
    // The key is changed before the window opens, so the window's first request already carries
    // it. Its characters are those that a missing encoding would damage: "&" would split the
    // parameter and "+" could be read as a space.
    file->setResourceKey(key);
    auto window = openWindow("odd.txt");
    // Waits for the request and not for the link text, since this file was given no link.
    ASSERT_TRUE(pumpUntil([&] { return !control().requestsTo("/service/shareLink/owner/get").empty(); }));
    const auto request = control().requestsTo("/service/shareLink/owner/get").at(0);
    const auto param = std::find_if(request.params.begin(), request.params.end(),
                                    [](const auto& field) { return field.first == "resourceKey"; });
    // Stops the test before the iterator is dereferenced when the parameter is missing.
    ASSERT_NE(param, request.params.end());
    EXPECT_EQ(param->second, key);

    // The link settings page gets the key encoded as well (logged out: the page opens directly).
    window->settingsButton()->click();
    // The settings button closes the window at once, while the page may be opened a little later,
    // so only the page is waited for.
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(pumpUntil([&] { return !opened().empty(); }));
    const QUrl page(QString::fromStdString(opened().back()));
    EXPECT_TRUE(page.query(QUrl::FullyDecoded).endsWith(QString::fromStdString("linkManage/" + key)))
        << opened().back();
}

TEST_F(ShareLinkWindowTest, DeleteAfterConfirmationClearsTheLinkEverywhere)
{
    // Both recorders are declared before the window, so they outlive it and catch whatever it
    // still reports while closing.
    yvtest::RecordingFinderSyncBridge badges;
    RecordingAlerts alerts;
    // An expiry date of 0 stands for a link that does not expire, which the expiry field must show
    // as the "none" text.
    auto file = fileWithLink("gone.txt", "P", "W", 0);
    auto window = openWindow("gone.txt");
    ASSERT_TRUE(pumpUntil([&] { return !window->linkTextField()->text().isEmpty(); }));
    EXPECT_EQ(window->expirationTextField()->text().toStdString(), text("mount_link_manage_expiration_none"));

    // Cancel leaves everything as it was.
    window->deleteButton()->click();
    ASSERT_NE(window->deleteConfirmation(), nullptr);
    // The second button is Cancel. The confirming one is looked up by its text further down.
    window->deleteConfirmation()->buttons().at(1)->click();
    // Waits out the full time, so that a delete sent in spite of Cancel would be seen by the check
    // below.
    pumpUntil([] { return false; }, 100);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(control().requestsTo("/service/shareLink/owner/delete").empty());

    // After a Cancel the delete button must ask again, so the whole path is walked a second time.
    window->deleteButton()->click();
    ASSERT_NE(window->deleteConfirmation(), nullptr);
    auto* box = window->deleteConfirmation();
    // buttons() returns its list by value. Keeping one copy makes begin and end belong to the same
    // list and keeps the found iterator valid.
    const auto buttons = box->buttons();
    const auto confirm = std::find_if(buttons.begin(), buttons.end(), [](QAbstractButton* button) {
        return button->text().toStdString() == YVUIText::text("mount_link_manage_delete_alert_ok");
    });
    ASSERT_NE(confirm, buttons.end());
    (*confirm)->click();
    // The window closes at once, before the answer.
    EXPECT_FALSE(window->isVisible());
    // The node losing its link is the sign that the service's answer has been handled, so the
    // checks of the results start after it.
    ASSERT_TRUE(pumpUntil([&] { return !file->isLink(); }));

    // One request in total: the confirmed delete was sent once and the cancelled one not at all.
    EXPECT_EQ(control().requestsTo("/service/shareLink/owner/delete").size(), 1u);
    // The service has no link for the item any more.
    std::promise<std::string> read;
    // Asks the service directly, past the window and the node. Both callbacks fulfil the promise,
    // so a failed read ends the wait as well. get() blocks without pumping events, so the answer
    // has to come on another thread.
    YVServerDataModel::getShareLinkWithResourceKey(
        file->resourceKey(), std::nullopt, "/My Drive.localized/gone.txt",
        [&](const nlohmann::json& answer) { read.set_value(answer.value("code", nlohmann::json()).dump()); },
        [&](const YVError&) { read.set_value("failed"); });
    // dump() writes a JSON string with its quotes, so the code "0" appears as "\"0\"". An answer
    // without a code gives "null" and a failed read gives "failed"; both count as no link.
    EXPECT_NE(read.get_future().get(), "\"0\"");
    // The stored property itself remains readable; only the link share inside it is gone.
    const auto stored = YVSharePropertyHelper::getShareProperty(localPath("gone.txt"));
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->linkShare());
    const auto path = localPath("gone.txt");
    // Exactly one badge update is expected, carrying the icon state the node has after the delete.
    EXPECT_EQ(badges.calls(),
              std::vector<std::string>{"status " + std::to_string(file->getFinderIconState()) + " " + path});
    EXPECT_TRUE(alerts.shown().empty());
}

TEST_F(ShareLinkWindowTest, FailedDeleteShowsTheAlertAndClearsNothing)
{
    yvtest::RecordingFinderSyncBridge badges;
    RecordingAlerts alerts;
    auto file = fileWithLink("kept.txt", "O", "R", 0);
    auto window = openWindow("kept.txt");
    ASSERT_TRUE(pumpUntil([&] { return !window->linkTextField()->text().isEmpty(); }));
    // Only the delete route fails, and the fault is added once the link is showing, so the window
    // has loaded normally before the error.
    yvtest::DriveFault fault;
    fault.path = "/service/shareLink/owner/delete";
    fault.httpStatus = 500;
    control().addFault(fault);

    // Calls the confirmed step directly, since the dialog itself is covered by the test above. The
    // window closes here too, before the failure is known.
    window->controller().deleteConfirmed();
    EXPECT_FALSE(window->isVisible());
    ASSERT_TRUE(pumpUntil([&] { return !alerts.shown().empty(); }));
    // The two adjacent literals form one string, title and message joined by "|", so this expects
    // a single alert.
    EXPECT_EQ(alerts.shown(), std::vector<std::string>{"finder_menu_alert_cancelsharefail_title|"
                                                       "finder_menu_alert_cancelsharefail"});
    // After a refused delete the node and the stored attribute must both keep the link, and no
    // badge may change, because the link still exists on the service.
    EXPECT_TRUE(file->isLink());
    const auto stored = YVSharePropertyHelper::getShareProperty(localPath("kept.txt"));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->linkShare());
    EXPECT_TRUE(badges.calls().empty());
}

TEST_F(ShareLinkWindowTest, Screenshot)
{
    // Long enough that the window has to shorten it, which the checks below rely on.
    std::string longName = "Quarterly planning notes for the design review of the new storage tiers, with every "
                           "appendix and the minutes of all meetings.docx";
    fileWithLink(longName, "A", "W", std::int64_t{std::time(nullptr) + 90 * 24 * 3600} * 1000);
    auto window = openWindow(longName);
    ASSERT_TRUE(pumpUntil([&] { return !window->linkTextField()->text().isEmpty(); }));
    // The window is as tall as its content, not the toolkit's default height.
    EXPECT_EQ(window->height(), window->sizeHint().height());
    // The label shows the shortened name while the tooltip keeps the full one, so the user can
    // still read it.
    EXPECT_NE(window->fileNameTextField()->text().toStdString(), longName);
    EXPECT_EQ(window->fileNameTextField()->toolTip().toStdString(), longName);
    const auto image = window->grab().toImage();
    // Saving an image does not create missing folders, so the directory has to exist first.
    std::filesystem::create_directories(YV_SCREENSHOT_DIR);
    ASSERT_TRUE(image.save(QStringLiteral(YV_SCREENSHOT_DIR "/share_link_window.png")));
}
