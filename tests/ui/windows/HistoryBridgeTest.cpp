// The file-history window's bridge without a browser: the scripts it makes run in a script engine, the
// serial runner, the item description's root-name rules, and "locate" against the local drive service with
// a missing item and a slow database.

#include "app/ui/model/YVFileHistoryDocument.h"
#include "app/ui/model/YVUIText.h"
#include "tests/ui/windows/WindowsFixture.h"

#include <QJSEngine>
#include <QJSValue>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

using Body = YVFileHistoryDocument::MessageBody;
using windowstest::makeNode;

namespace {

// Runs the scripts in a script engine whose page functions collect what they were given.
class ScriptPage
{
public:
    // Sets up the page side. The list callback records the length of each piece and joins the
    // pieces into "whole", leaving out the closing "END", which still counts as a call of length
    // 3. The other two callbacks record the text itself.
    ScriptPage()
    {
        engine_.evaluate(QStringLiteral("var calls = []; var whole = '';"
                                        "function getActivityListCallback(piece) {"
                                        "  calls.push(piece.length); if (piece !== 'END') whole += piece; }"
                                        "function showHistoryCallback(text) { calls.push(text); }"
                                        "function localizeCallback(text) { calls.push(text); }"));
    }

    // A script error fails the test with the start of the script, cut to 80 characters because a
    // piece can be thousands long. The ASSERT leaves only this function, so the caller goes on
    // with its next script.
    void run(const std::string& script)
    {
        const auto result = engine_.evaluate(QString::fromStdString(script));
        ASSERT_FALSE(result.isError()) << result.toString().toStdString() << " in " << script.substr(0, 80);
    }
    QString whole() { return engine_.globalObject().property(QStringLiteral("whole")).toString(); }
    // Useful only after calls of the list callback, whose entries are numbers. They are JavaScript
    // string lengths, so they count UTF-16 units and an emoji outside the basic plane counts as
    // two.
    std::vector<int> lengths()
    {
        std::vector<int> out;
        const auto calls = engine_.globalObject().property(QStringLiteral("calls"));
        for (int i = 0; i < calls.property(QStringLiteral("length")).toInt(); ++i)
            out.push_back(calls.property(i).toInt());
        return out;
    }
    QJSValue call(int index) { return engine_.globalObject().property(QStringLiteral("calls")).property(index); }

private:
    QJSEngine engine_;
};

// Services for a document without a window. The vector is kept by reference and must outlive every
// document made from them.
YVFileHistoryDocument::Services pageServices(std::vector<std::string>& scripts)
{
    YVFileHistoryDocument::Services services;
    // Reporting the end at once lets the next queued script start inside the same call, so all
    // scripts of a message are in the vector when the call that caused them returns.
    services.runScript = [&scripts](const std::string& script, std::function<void()> done) {
        scripts.push_back(script);
        done();
    };
    services.localized = [](const std::string& key) { return YVUIText::text(key); };
    services.syncRootPath = [] { return std::string("/home/ann/Yorvi"); };
    services.timeZone = [] { return std::string("Europe/Berlin"); };
    // Runs the block in place, so no event loop is needed.
    services.onMain = [](std::function<void()> block) { block(); };
    return services;
}

} // namespace

// The 40000 units split into 16000, 16000 and 8000, and the closing "END" makes the fourth script
// and the length of 3.
TEST(HistoryBridge, LongAnswerGoesInPiecesOf16000UnitsThenEnd)
{
    ScriptPage page;
    const std::string text(40000, 'x');
    const auto scripts = YVFileHistoryDocument::pieceScripts("getActivityListCallback", text);
    ASSERT_EQ(scripts.size(), 4u);
    for (const auto& script : scripts)
        page.run(script);
    EXPECT_EQ(page.lengths(), (std::vector<int>{16000, 16000, 8000, 3}));
    EXPECT_EQ(page.whole().toStdString(), text);

    // An empty answer is the one call with "END".
    EXPECT_EQ(YVFileHistoryDocument::pieceScripts("getActivityListCallback", ""),
              std::vector<std::string>{"getActivityListCallback(\"END\")"});
}

TEST(HistoryBridge, EveryCharacterReachesThePageUnchanged)
{
    // Quotes, a backslash, a line break, a line separator, "\u" written out, and an emoji (a surrogate pair)
    // straddling the first piece's bound.
    const std::string special = "\"quoted\" 'single' back\\slash \\u0041 new\nline \xE2\x80\xA8 sep </script>";
    // With 15999 units in front, the emoji's first half is the last unit that fits into a piece of
    // 16000, and its second half would open the next piece.
    std::string text(15999 - 0, 'a');
    text += "\xF0\x9F\x98\x80"; // U+1F600 at units 15999 and 16000
    text += special;
    text += std::string(20000, 'b');
    text += special;

    ScriptPage page;
    const auto scripts = YVFileHistoryDocument::pieceScripts("getActivityListCallback", text);
    for (const auto& script : scripts)
        page.run(script);
    // Joined again, the pieces must give the very text, so nothing may be lost, doubled or changed
    // by the escaping.
    EXPECT_EQ(page.whole(), QString::fromStdString(text));
    const auto lengths = page.lengths();
    ASSERT_GE(lengths.size(), 3u);
    EXPECT_EQ(lengths.front(), 15999) << "the pair is not split: the first piece is one unit short";
    // The last entry is left out, as it is the "END" call and not a piece of the text.
    for (std::size_t i = 0; i + 1 < lengths.size(); ++i)
        EXPECT_LE(lengths[i], 16000);
    // The scripts hold plain ASCII only.
    for (const auto& script : scripts)
        for (const char c : script)
            ASSERT_TRUE(static_cast<unsigned char>(c) < 0x80 && c != '\n');

    // An object answer (showHistory, localize) comes as one JSON text.
    ScriptPage objects;
    // The first eight characters are the word "quoted" with both its quotes, so the script has to
    // escape quotes inside the text it passes. The page gets a string and does not parse it here.
    objects.run(YVFileHistoryDocument::callScript("showHistoryCallback", "{\"a\":\"" + special.substr(0, 8) + "\"}"));
    EXPECT_EQ(objects.call(0).toString().toStdString(), "{\"a\":\"" + special.substr(0, 8) + "\"}");
}

// Holds back every "done" so that the test decides when a script ends, and can see that the next
// one does not start earlier.
TEST(HistoryBridge, ScriptsRunOneAtATimeInTheOrderGiven)
{
    std::vector<std::string> started;
    std::vector<std::function<void()>> pending;
    YVFileHistoryDocument::Services services;
    // Keeps the finish callback instead of calling it, which leaves the script running as far as
    // the document can tell.
    services.runScript = [&](const std::string& script, std::function<void()> done) {
        started.push_back(script);
        pending.push_back(std::move(done));
    };
    services.onMain = [](std::function<void()> block) { block(); };
    YVFileHistoryDocument document(services);

    document.evaluateJavaScript(std::string("first()"));
    ASSERT_EQ(started.size(), 1u);
    // Three answers queued while the first script runs.
    document.jsCallString("getActivityListCallback", "one");
    document.jsCallString("getActivityListCallback", "two");
    document.jsCallParam("showHistoryCallback", "{}");
    EXPECT_EQ(started.size(), 1u);
    // The running script is counted too: one for first(), two for each of the two list answers
    // (the text and "END"), and one for the history answer, which makes 1 + 2 + 2 + 1 = 6.
    EXPECT_EQ(document.pendingScripts(), 6u);
    while (started.size() < 6) {
        const auto before = started.size();
        // A copy is called, not the element: finishing starts the next script, which appends to
        // this vector and may move its elements while the callback is still running.
        auto done = pending.back();
        done();
        ASSERT_EQ(started.size(), before + 1) << "each finish starts exactly the next";
    }
    // The sixth finish has no script left to start, so nothing is appended during this call.
    pending.back()();
    EXPECT_EQ(document.pendingScripts(), 0u);
    EXPECT_EQ(started, (std::vector<std::string>{"first()", "getActivityListCallback(\"one\")",
                                                 "getActivityListCallback(\"END\")", "getActivityListCallback(\"two\")",
                                                 "getActivityListCallback(\"END\")", "showHistoryCallback(\"{}\")"}));
}

// Builds one branch under the sync root for each kind of target and checks which name the
// description gives as the item's root: the drive's plain name for My Drive, one fixed label for
// shared folders, and the name of the team folder or shared drive itself for the other two.
TEST(HistoryBridge, ItemDescriptionFollowsTheRootNameRules)
{
    auto root = std::make_shared<YVMergeRootFolder>();
    root->setLocalPath(std::string("/home/ann/Yorvi"));
    auto myDrive = makeNode<YVMergeFolder>("My Drive.localized", YVSyncTarget::Personal);
    auto docs = makeNode<YVMergeFolder>("Docs", YVSyncTarget::Personal);
    auto personalFile = makeNode<YVMergeFile>("a.txt", YVSyncTarget::Personal);
    auto shares = makeNode<YVMergeFolder>("Shared folder.localized", YVSyncTarget::Share);
    auto share = makeNode<YVMergeFolder>("Plans", YVSyncTarget::Share);
    auto sharedFile = makeNode<YVMergeFile>("b.txt", YVSyncTarget::Share);
    auto groups = makeNode<YVMergeFolder>("Group Folder.localized", YVSyncTarget::Group);
    auto team = makeNode<YVMergeFolder>("Team", YVSyncTarget::Group);
    // Puts the file two levels below the team folder. Its root name must still be "Team", so
    // taking the direct parent's name would fail here.
    auto deep = makeNode<YVMergeFolder>("Deep", YVSyncTarget::Group);
    auto teamFile = makeNode<YVMergeFile>("c.txt", YVSyncTarget::Group);
    auto drives = makeNode<YVMergeFolder>("Shared Drive.localized", YVSyncTarget::Public);
    auto drive = makeNode<YVMergeFolder>("Drive1", YVSyncTarget::Public);
    auto driveFile = makeNode<YVMergeFile>("d.txt", YVSyncTarget::Public);
    root->addSubItem(myDrive);
    myDrive->addSubItem(docs);
    docs->addSubItem(personalFile);
    root->addSubItem(shares);
    shares->addSubItem(share);
    share->addSubItem(sharedFile);
    root->addSubItem(groups);
    groups->addSubItem(team);
    team->addSubItem(deep);
    deep->addSubItem(teamFile);
    root->addSubItem(drives);
    drives->addSubItem(drive);
    drive->addSubItem(driveFile);

    // The services refer to this vector, so it is declared before them although its content is not
    // read.
    std::vector<std::string> unused;
    const auto services = pageServices(unused);
    const auto personal = YVUIText::text("personal folder");
    const struct
    {
        const char* what;
        std::shared_ptr<YVMergeBase> node;
        std::string rootResourceName;
        std::string resourceName;
        std::string resourceType;
    } cases[] = {
        {"My Drive itself", myDrive, "My Drive", "My Drive", "Folder"},
        {"a file in My Drive", personalFile, "My Drive", "a.txt", "File"},
        {"a folder in My Drive", docs, "My Drive", "Docs", "Folder"},
        {"a file of a shared folder", sharedFile, personal, "b.txt", "File"},
        {"the shared folder itself", share, personal, "Plans", "Folder"},
        {"a team folder's file", teamFile, "Team", "c.txt", "File"},
        {"the team folder itself", team, "Team", "Team", "Folder"},
        {"a shared drive's file", driveFile, "Drive1", "d.txt", "File"},
    };
    for (const auto& c : cases) {
        const auto description = nlohmann::json::parse(YVFileHistoryDocument::itemDescription(*c.node, services));
        // The five fields checked below are all there may be; an extra one fails here.
        EXPECT_EQ(description.size(), 5u) << c.what;
        EXPECT_EQ(description.at("rootResourceName"), c.rootResourceName) << c.what;
        EXPECT_EQ(description.at("resourceName"), c.resourceName) << c.what;
        EXPECT_EQ(description.at("resourceType"), c.resourceType) << c.what;
        EXPECT_EQ(description.at("platform"), "Linux") << c.what;
        EXPECT_EQ(description.at("timezone"), "Europe/Berlin") << c.what;
    }
}

// Sends messages as the page would and counts the scripts that come back, which shows which
// messages are answered and which are dropped.
TEST(HistoryBridge, MessagesAnswerTheirCallbacksAndBadBodiesAreHandled)
{
    std::vector<std::string> scripts;
    YVFileHistoryDocument document(pageServices(scripts));
    auto file = makeNode<YVMergeFile>("a.txt", YVSyncTarget::Personal);
    document.setNode(file);

    document.didReceiveScriptMessage("localize", {Body::Kind::Text, "exp.action.history"});
    ASSERT_EQ(scripts.size(), 1u);
    ScriptPage page;
    page.run(scripts[0]);
    // The answer is a JSON text inside a script string: running the script removes the outer
    // layer, and parsing the result removes the inner one.
    const auto answer = nlohmann::json::parse(page.call(0).toString().toStdString());
    EXPECT_EQ(answer, (nlohmann::json{{"key", "exp.action.history"}, {"value", YVUIText::text("exp.action.history")}}));

    // showHistory answers whatever its body; getData answers nothing; a text body that is JSON but no
    // object is dropped.
    document.didReceiveScriptMessage("showHistory", {Body::Kind::Other, {}});
    document.didReceiveScriptMessage("getData", {Body::Kind::Text, "{}"});
    document.didReceiveScriptMessage("showHistory", {Body::Kind::Text, "[1,2]"});
    document.didReceiveScriptMessage("showHistory", {Body::Kind::Text, "not json"});
    // Of the four messages, two are answered, which with the localize answer makes three scripts.
    // The two answers are the same script, as neither the body of another kind nor the text "not
    // json" changes what showHistory sends.
    ASSERT_EQ(scripts.size(), 3u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(scripts[1].rfind("showHistoryCallback(", 0), 0u);
    EXPECT_EQ(scripts[1], scripts[2]);
}

// Starts from the live services and replaces only what would reach a browser, a dialog or the file
// manager. Alerts and revealed paths are collected under a lock, and the tests read them through
// copies while they pump events, so a callback may come from any thread.
class HistoryLocateTest : public windowstest::WindowsFixture
{
protected:
    YVFileHistoryDocument::Services locateServices()
    {
        auto services = YVFileHistoryDocument::Services::live();
        services.runScript = [](const std::string&, std::function<void()> done) { done(); };
        services.syncRootPath = [this] { return rootPath_; };
        // Joins the three parts with bars, so an alert without a title starts with a bar.
        services.alert = [this](const std::string& title, const std::string& message, const std::string& button) {
            std::lock_guard lock(mutex_);
            alerts_.push_back(title + "|" + message + "|" + button);
        };
        services.revealInFileManager = [this](const std::string& path) {
            std::lock_guard lock(mutex_);
            revealed_.push_back(path);
            return true;
        };
        return services;
    }
    // Returns a copy, so the caller can look at it after the lock is gone.
    std::vector<std::string> alerts()
    {
        std::lock_guard lock(mutex_);
        return alerts_;
    }
    std::vector<std::string> revealed()
    {
        std::lock_guard lock(mutex_);
        return revealed_;
    }

    // Guards both lists below.
    std::mutex mutex_;
    std::vector<std::string> alerts_;
    std::vector<std::string> revealed_;
};

// Asks for a number that was not taken from the added file. The service's answer has to lead to
// one alert and no revealed path, after a single request.
TEST_F(HistoryLocateTest, MissingItemShowsTheAlert)
{
    YVFileHistoryDocument document(locateServices());
    document.setNode(addFile("a.txt", "abc"));
    document.didReceiveScriptMessage(
        "locateFile",
        {Body::Kind::Object, R"({"resourceLocation":"0","ownerId":"ann","resourceType":"file","resourceNo":987654})"});
    ASSERT_TRUE(pumpUntil([&] { return !alerts().empty(); }));
    EXPECT_EQ(alerts(), std::vector<std::string>{"|" + YVUIText::text("exp.history.share.nonexistdelete") + "|OK"});
    EXPECT_TRUE(revealed().empty());
    EXPECT_EQ(control().requestsTo("/service/activity/resource/get").size(), 1u);
}

// The service knows the item, but the local lookup has no path for it. The root folder of its
// target is then revealed in place of the file, and no alert is raised.
TEST_F(HistoryLocateTest, ItemWithoutDatabaseRowRevealsItsRootFolder)
{
    auto services = locateServices();
    services.relativePathForKey = [](const std::string&) { return std::optional<std::string>(); };
    YVFileHistoryDocument document(services);
    auto file = addFile("b.txt", "abc");
    document.setNode(file);
    // Read from the service's own record, so that the request in the message finds the file.
    const auto number = control().item(file->resourceKey())->at("resourceNo").get<std::int64_t>();
    document.didReceiveScriptMessage(
        "locateFile",
        {Body::Kind::Object,
         nlohmann::json{{"resourceLocation", "0"}, {"ownerId", "ann"}, {"resourceType", "file"}, {"resourceNo", number}}
             .dump()});
    ASSERT_TRUE(pumpUntil([&] { return !revealed().empty(); }));
    EXPECT_EQ(revealed(), std::vector<std::string>{rootPath_ + "/My Drive.localized"});
    // The condition never holds, so this pumps events for the full 100 ms and gives a late alert
    // time to show up.
    pumpUntil([] { return false; }, 100);
    EXPECT_TRUE(alerts().empty());
}

// Holds a lock that the path lookup needs, so that locate runs into its time bound. Then it lets
// go, to see that the late result is ignored.
TEST_F(HistoryLocateTest, SlowDatabaseEndsInTheAlertAfterTheBoundWithoutBlockingTheGuiThread)
{
    std::mutex database;
    // Taken before the message is sent, and by the GUI thread. The lookup therefore has to run on
    // another thread: locking this mutex again from here could not work.
    std::unique_lock held(database);
    std::atomic<bool> lookedUp{false};
    auto services = locateServices();
    // A short bound keeps the test quick and is the least time the alert may take.
    services.locateBound = std::chrono::milliseconds(300);
    services.relativePathForKey = [&](const std::string&) {
        // The database is held by someone else until the test lets go.
        std::lock_guard wait(database);
        // Set only once the lock was obtained, so it stays false for as long as the test holds the
        // database.
        lookedUp = true;
        return std::optional<std::string>("/My Drive.localized/c.txt");
    };
    YVFileHistoryDocument document(services);
    auto file = addFile("c.txt", "abc");
    document.setNode(file);
    const auto number = control().item(file->resourceKey())->at("resourceNo").get<std::int64_t>();

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // In 300 ms a 10 ms timer can fire about 30 times. The test asks for 10, which leaves room for
    // a busy machine but would not be met by a blocked thread.
    ticker.start(10);
    const auto start = std::chrono::steady_clock::now();
    document.didReceiveScriptMessage(
        "locateFile",
        {Body::Kind::Object,
         nlohmann::json{{"resourceLocation", "0"}, {"ownerId", "ann"}, {"resourceType", "file"}, {"resourceNo", number}}
             .dump()});
    // The call came back at once: the GUI thread goes on.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    ASSERT_TRUE(pumpUntil([&] { return !alerts().empty(); }, 5000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_GE(ticks, 10) << "the GUI thread kept running while the database was held";
    // Proves that the alert came from the time bound and not from a finished lookup.
    EXPECT_FALSE(lookedUp.load());

    // The lookup that ends later reveals nothing and raises no second alert.
    held.unlock();
    // The lookup uses locals of this test by reference, so it must get through before the test
    // returns.
    pumpUntil([&] { return lookedUp.load(); }, 2000);
    pumpUntil([] { return false; }, 100);
    EXPECT_EQ(alerts().size(), 1u);
    EXPECT_TRUE(revealed().empty());
}
