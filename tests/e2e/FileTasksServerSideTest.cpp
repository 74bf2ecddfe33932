// File tasks end to end, started by changes on the service: downloads and the disk space they need, a file
// the user edits while its download runs or after it was refused, malware marks, and renames and moves whose
// local target is taken.
#include "tests/e2e/FileTaskE2EFixture.h"

#include "app/engine/YVDispatchSyncAction.h"
#include "app/engine/seam/YVServerUpdateInfo.h"
#include "app/foundation/YVCommonDef.h"
#include "app/foundation/YVUserInfo.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/localfolder/YVTipsAlert.h"
#include "app/synctree/YVMergeFile.h"

#include <atomic>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using namespace e2etest;

constexpr std::int64_t kDiskMargin = 104'857'600;

class FileTasksServerSide : public FileTaskE2E
{
protected:
    // Starts the program and brings the files at the paths down with their content.
    void startWithLocal(const std::vector<std::string>& paths)
    {
        startProgram();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(treesMatch());
        for (const auto& path : paths)
            YVHeadlessStart::keepLocal(finderPath(path));
        for (const auto& path : paths) {
            ASSERT_TRUE(yvtest::waitFor([&] { return readWhole(local(path)) == serverContent(path); }, kE2EWait))
                << path;
        }
        ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
        ASSERT_TRUE(yvtest::waitFor([&] { return row(paths.back()).has_value(); }, kE2EWait));
    }
    fs::path local(const std::string& path) const { return myDrive() / path.substr(1); }
    // Stores a version of the file `name` of My Drive's root on the service, dated `modified` (milliseconds).
    void putVersion(const std::string& name, const std::string& content, std::int64_t modified)
    {
        control().post(
            "/store/file",
            {{"parentKey", control().personalRootKey()}, {"name", name}, {"content", content}, {"modified", modified}});
    }
    // The service's newer version of the file, whose download the disk has no room for.
    void refuseNewerVersion(const std::string& path, const std::string& content)
    {
        YVCommonDef::setFreeSpaceSource([](const std::string&) { return std::int64_t{0}; });
        changeServerContent(path, content);
        syncAgain();
        ASSERT_TRUE(yvtest::waitFor([] { return !failures().empty(); }, kE2EWait));
    }
    // Welcome.txt kept local, then a newer version of it on the service that the disk has no room for.
    void startWithARefusedNewerVersion(const std::string& newer)
    {
        startWithLocal({"/Welcome.txt"});
        if (HasFatalFailure())
            return;
        refuseNewerVersion("/Welcome.txt", newer);
    }
    // Whether the download folder holds anything.
    bool downloadsLeftBehind() const
    {
        std::error_code failure;
        const fs::path folder = syncRoot() / ".yvdownloads";
        return fs::exists(folder, failure) && !fs::is_empty(folder, failure);
    }
    // Our upload of Welcome.txt, then another client's version of the same size within the same second:
    // theirs comes down, as the revision of our upload's answer is the synced one.
    void theirVersionOfOurUploadsSizeAndSecondComesDown()
    {
        startWithLocal({"/Welcome.txt"});
        if (HasFatalFailure())
            return;
        yvtest::writeFile(local("/Welcome.txt"), "mine version!");
        ASSERT_TRUE(yvtest::waitFor([&] { return serverContent("/Welcome.txt") == "mine version!"; }, kE2EWait));
        ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
        const auto uploaded = control().itemAtPath(control().personalRootKey(), "/Welcome.txt");
        ASSERT_TRUE(uploaded);
        ASSERT_TRUE(yvtest::waitFor(
            [&] {
                const auto synced = row("/Welcome.txt");
                return synced && synced->revision == uploaded->value("revision", std::int64_t{0});
            },
            kE2EWait));

        putVersion("Welcome.txt", "their version", uploaded->value("updateDate", std::int64_t{0}) + 300);
        syncAgain();
        ASSERT_TRUE(yvtest::waitFor([&] { return readWhole(local("/Welcome.txt")) == "their version"; }, kE2EWait));
        ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
        EXPECT_EQ(serverContent("/Welcome.txt"), "their version");
        EXPECT_TRUE(treesMatch());
    }
    std::size_t downloadRequests()
    {
        std::size_t count = 0;
        for (const auto& request : control().requests())
            count += request.path == "/file/download.api" || request.path.starts_with("/storage/d/") ? 1 : 0;
        return count;
    }
};

// A download needs the file's size and 100 MiB free on the sync root's file system: exactly that proceeds;
// one byte less fails with 36 and one alert, and nothing is written.
TEST_F(FileTasksServerSide, DownloadNeedsTheFileSizeAndTheMarginFree)
{
    startWithLocal({"/Welcome.txt"});
    if (HasFatalFailure())
        return;
    const struct
    {
        const char* content;
        std::int64_t missing;
    } cases[] = {{"the first new version\n", 0}, {"the second new version, which does not fit\n", 1}};
    std::string expected = readWhole(local("/Welcome.txt"));
    for (const auto& each : cases) {
        const std::string content = each.content;
        YVCommonDef::setFreeSpaceSource([&content, missing = each.missing](const std::string&) {
            return static_cast<std::int64_t>(content.size()) + kDiskMargin - missing;
        });
        changeServerContent("/Welcome.txt", content);
        syncAgain();
        if (each.missing == 0) {
            expected = content;
            ASSERT_TRUE(yvtest::waitFor([&] { return readWhole(local("/Welcome.txt")) == content; }, kE2EWait));
            EXPECT_TRUE(treesMatch());
            EXPECT_TRUE(failures().empty());
            EXPECT_TRUE(alerts_.shown().empty());
        } else {
            ASSERT_TRUE(yvtest::waitFor([&] { return !failures().empty() && !alerts_.shown().empty(); }, kE2EWait));
            EXPECT_EQ(failures(), std::vector<std::string>{"/Welcome.txt 2 36"});
            EXPECT_EQ(alerts_.shown(), std::vector<std::string>{"alt_filedl_notenoughspace"});
            EXPECT_EQ(readWhole(local("/Welcome.txt")), expected);
        }
        EXPECT_FALSE(downloadsLeftBehind());
    }
}

// The user saves a file while its newer version comes down: the download is not installed, the edit stays,
// and the file has a failed item.
TEST_F(FileTasksServerSide, FileEditedWhileItsDownloadRunsKeepsTheEdit)
{
    startWithLocal({"/Shopping list.md"});
    if (HasFatalFailure())
        return;
    const auto before = downloadRequests();
    control().addFault({.path = "/file/download.api", .delayMs = 5000, .times = 1});
    changeServerContent("/Shopping list.md", "- tea\n- rice\n");
    syncAgain();
    ASSERT_TRUE(yvtest::waitFor([&] { return downloadRequests() > before; }, kE2EWait));
    yvtest::writeFile(local("/Shopping list.md"), "- coffee\n- bread\n- apples\n- the user's pears\n");
    ASSERT_TRUE(yvtest::waitFor([] { return !failures().empty(); }, kE2EWait));
    EXPECT_EQ(failures(), std::vector<std::string>{"/Shopping list.md 2 4"});
    EXPECT_EQ(readWhole(local("/Shopping list.md")), "- coffee\n- bread\n- apples\n- the user's pears\n");
    EXPECT_FALSE(downloadsLeftBehind());
}

// A placeholder kept local while the service already holds a newer version the program has not listed yet:
// the download brings that newer content, which is not the user's edit. Once the newer version is listed,
// it comes down as a plain change: no failed item, no conflict, nothing uploaded, the row at the service's
// revision. Newer versions longer than the listed one, and of the same length.
TEST_F(FileTasksServerSide, ADownloadThatGetsANewerVersionThanItsListingIsNotTakenForALocalEdit)
{
    startProgram();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    const std::pair<std::string, std::string> cases[] = {
        {"/Shopping list.md", serverContent("/Shopping list.md") + "- a longer newer version\n"},
        {"/Welcome.txt", std::string(serverContent("/Welcome.txt").size(), 'n')},
    };
    for (const auto& each : cases) {
        // Not structured bindings: the lambdas below capture them, which clang before 16 refuses.
        const std::string& path = each.first;
        const std::string& newer = each.second;
        SCOPED_TRACE(path);
        changeServerContent(path, newer);
        YVHeadlessStart::keepLocal(finderPath(path));
        ASSERT_TRUE(yvtest::waitFor([&] { return readWhole(local(path)) == newer; }, kE2EWait));
        ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
        syncAgain();
        const auto serverRevision =
            control().itemAtPath(control().personalRootKey(), path)->value("revision", std::int64_t{0});
        EXPECT_TRUE(yvtest::waitFor(
            [&] {
                const auto synced = row(path);
                return idle() && synced && synced->revision == serverRevision;
            },
            kE2EWait));
        EXPECT_EQ(failures(), std::vector<std::string>{});
        EXPECT_EQ(readWhole(local(path)), newer);
        EXPECT_TRUE(treesMatch());
        EXPECT_TRUE(control().requestsTo("/file/upload.api").empty());
    }
}

// Conflicts the program asks about, counted; each alert ends without an answer, as in a run without windows.
class CountingConflicts final : public YVTipsAlert
{
public:
    CountingConflicts() { YVTipsAlert::setShared(this); }
    ~CountingConflicts() override { YVTipsAlert::setShared(nullptr); }
    void showOnlineFileCopyOutAlert() override {}
    int showConflictAlertWithAccessoryView(YVConflictView&) override { return ask(); }
    int showConflictAlertWithAccessoryView2(YVConflictView&) override { return ask(); }
    int asked() const { return asked_.load(); }

private:
    int ask()
    {
        ++asked_;
        return kConflictAnswerClosed;
    }
    std::atomic<int> asked_{0};
};

// A newer version the disk had no room for stays the service's: an edit the user makes to the older local
// copy afterwards is a conflict, and the edit is not uploaded over that version.
TEST_F(FileTasksServerSide, EditAfterARefusedDownloadIsAConflictAndKeepsTheServerVersion)
{
    CountingConflicts conflicts;
    const std::string newer = "the service's newer version\n";
    startWithARefusedNewerVersion(newer);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(failures(), std::vector<std::string>{"/Welcome.txt 2 36"});
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));

    const std::string edit = "the user's edit of the older version\n";
    yvtest::writeFile(local("/Welcome.txt"), edit);
    EXPECT_TRUE(yvtest::waitFor([&] { return conflicts.asked() == 1; }, kE2EWait));
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    EXPECT_EQ(serverContent("/Welcome.txt"), newer);
    EXPECT_EQ(readWhole(local("/Welcome.txt")), edit);
    EXPECT_TRUE(control().requestsTo("/file/upload.api").empty());
}

// A newer version the disk had no room for is fetched by a later pass once there is room: the local copy,
// not edited since the last sync, never goes up over the service's newer version.
TEST_F(FileTasksServerSide, ARefusedDownloadComesDownLaterAndIsNeverUploadedOver)
{
    const std::string newer = "the service's newer version\n";
    startWithARefusedNewerVersion(newer);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    YVCommonDef::setFreeSpaceSource(nullptr);
    control().clearRequests();
    for (int pass = 0; pass < 2; ++pass) {
        syncAgain();
        ASSERT_TRUE(yvtest::waitFor([&] { return readWhole(local("/Welcome.txt")) == newer; }, kE2EWait)) << pass;
        ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    }
    restartProgram();
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    EXPECT_EQ(serverContent("/Welcome.txt"), newer);
    EXPECT_EQ(readWhole(local("/Welcome.txt")), newer);
    EXPECT_TRUE(control().requestsTo("/file/upload.api").empty());
    EXPECT_TRUE(failures().empty());
}

// A newer version the disk had no room for has a failed item; the service then renames the file. Once there
// is room, the file comes down under its new name and the failed item of the old path goes with it.
TEST_F(FileTasksServerSide, AFailedDownloadsItemGoesWhenTheFileRenamedOnTheServiceComesDown)
{
    const std::string newer = "the service's newer version\n";
    startWithARefusedNewerVersion(newer);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    EXPECT_EQ(failures(), std::vector<std::string>{"/Welcome.txt 2 36"});
    control().move(serverKey("/Welcome.txt"), control().personalRootKey(), "Welcome again.txt");
    YVCommonDef::setFreeSpaceSource(nullptr);
    syncAgain();
    ASSERT_TRUE(yvtest::waitFor([&] { return readWhole(local("/Welcome again.txt")) == newer; }, kE2EWait));
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    EXPECT_TRUE(yvtest::waitFor([] { return failures().empty(); }, kE2EWait)) << ::testing::PrintToString(failures());
    EXPECT_TRUE(treesMatch());
    EXPECT_TRUE(control().requestsTo("/file/upload.api").empty());
}

// A file on the service gets the malware mark: its newer version is not downloaded (31, its row goes);
// its deletion on the service is still followed (the local file goes to the Trash).
TEST_F(FileTasksServerSide, MalwareMarkRefusesTheDownloadButNotTheDelete)
{
    startWithLocal({"/Welcome.txt", "/Documents/Budget.csv"});
    if (HasFatalFailure())
        return;
    const std::string welcome = readWhole(local("/Welcome.txt"));
    const std::string budget = readWhole(local("/Documents/Budget.csv"));
    changeServerContent("/Welcome.txt", "a newer version with something bad in it\n");
    setServerItem("/Welcome.txt", {{"virus", "detected"}});
    setServerItem("/Documents/Budget.csv", {{"virus", "detected"}});
    control().remove(serverKey("/Documents/Budget.csv"));
    syncAgain();

    ASSERT_TRUE(yvtest::waitFor([] { return !failures().empty(); }, kE2EWait));
    ASSERT_TRUE(yvtest::waitFor([&] { return !fs::exists(local("/Documents/Budget.csv")); }, kE2EWait));
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    EXPECT_EQ(failures(), std::vector<std::string>{"/Welcome.txt 2 31"});
    EXPECT_EQ(readWhole(local("/Welcome.txt")), welcome);
    EXPECT_TRUE(yvtest::waitFor([] { return !row("/Welcome.txt") && !row("/Documents/Budget.csv"); }, kE2EWait));
    EXPECT_EQ(readWhole(fs::path(YVCommonDef::getTrashDirectory()) / "files" / "Budget.csv"), budget);
    // The trees differ by the refused version only.
    auto server = serverTreeLines();
    auto local = localTreeLines();
    const auto differs = [](const std::string& line) { return line.starts_with("/Welcome.txt "); };
    server.erase(std::remove_if(server.begin(), server.end(), differs), server.end());
    local.erase(std::remove_if(local.begin(), local.end(), differs), local.end());
    EXPECT_EQ(local, server);
}

// The user's action timed to land just before the task of a node runs.
class UserActsFirst final : public YVDispatchSyncAction
{
public:
    using Action = std::function<void(const YVMergeFile&)>;
    explicit UserActsFirst(Action action) : action_(std::move(action)) {}
    void syncFileTask(const std::shared_ptr<YVMergeFile>& node) override
    {
        if (node)
            action_(*node);
        YVDispatchSyncAction::syncFileTask(node);
    }

private:
    Action action_;
};

// Renames and moves on the service, as push reports them, are followed on disk. When the user has just put a
// file at the target, nothing is replaced: the task fails (4 for a rename, stored under the new name; 2 for a
// move, under the old one) and both files stay as they are.
TEST_F(FileTasksServerSide, ServerRenamesAndMovesNeverReplaceALocalFileAtTheTarget)
{
    startProgram();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(treesMatch());
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    const struct
    {
        const char* from;
        const char* to;
        // The user's file at the target, written just before the task runs.
        const char* taken;
        const char* failure;
    } cases[] = {
        {"/Welcome.txt", "/Hello.txt", nullptr, nullptr},
        {"/Documents/Budget.csv", "/Photos/Budget.csv", nullptr, nullptr},
        {"/Shopping list.md", "/List.md", "the user's own list\n", "/List.md 6 4"},
        {"/Documents/Report.txt", "/Photos/Report.txt", "the user's own report\n", "/Documents/Report.txt 11 2"},
    };
    const fs::path drive = myDrive();
    auto takenByKey = std::make_shared<std::map<std::string, std::pair<fs::path, std::string>>>();
    for (const auto& each : cases) {
        if (each.taken)
            (*takenByKey)[serverKey(each.from)] = {drive / std::string(each.to).substr(1), each.taken};
    }
    YVCoreSyncManager::defaultManager().setDispatchActionMaker([takenByKey] {
        return std::make_unique<UserActsFirst>([takenByKey](const YVMergeFile& node) {
            const auto taken = takenByKey->find(node.resourceKey());
            if (taken != takenByKey->end() && !fs::exists(taken->second.first))
                yvtest::writeFile(taken->second.first, taken->second.second);
        });
    });

    auto expectedLocal = localTreeLines();
    std::vector<std::string> expectedFailures;
    for (const auto& each : cases) {
        const fs::path to(each.to);
        const std::string parentKey =
            to.parent_path() == "/" ? control().personalRootKey() : serverKey(to.parent_path().string());
        const std::string key = serverKey(each.from);
        const bool rename = fs::path(each.from).parent_path() == to.parent_path();
        const auto size = std::to_string(control().item(key)->at("size").get<std::int64_t>());
        control().move(key, parentKey, to.filename().string());
        YVServerUpdateInfo change;
        change.act = rename ? 4 : 3;
        change.src = finderPath(each.from);
        change.dest = finderPath(each.to);
        change.resourceKey = key;
        change.parentResourceKey = parentKey;
        YVCoreSyncController::sharedInstance().onServerUpdate(&change, std::nullopt);
        if (each.taken) {
            expectedFailures.emplace_back(each.failure);
            expectedLocal.push_back(std::string(each.to) + " " + std::to_string(std::string(each.taken).size()));
        } else {
            std::erase(expectedLocal, std::string(each.from) + " " + size);
            expectedLocal.push_back(std::string(each.to) + " " + size);
        }
    }
    std::sort(expectedLocal.begin(), expectedLocal.end());
    std::sort(expectedFailures.begin(), expectedFailures.end());

    const bool settled = yvtest::waitFor([&] { return failures().size() == expectedFailures.size(); }, kE2EWait);
    EXPECT_EQ(failures(), expectedFailures);
    ASSERT_TRUE(settled);
    EXPECT_TRUE(yvtest::waitFor([&] { return localTreeLines() == expectedLocal; }, kE2EWait));
    EXPECT_EQ(localTreeLines(), expectedLocal);
    for (const auto& each : cases) {
        if (each.taken) {
            EXPECT_EQ(readWhole(drive / std::string(each.to).substr(1)), each.taken) << each.to;
            EXPECT_TRUE(fs::exists(drive / std::string(each.from).substr(1))) << each.from;
        } else {
            // Still the placeholder of the same item.
            const fs::path moved = drive / std::string(each.to).substr(1);
            EXPECT_TRUE(holdsNoData(moved)) << each.to;
            EXPECT_EQ(YVSharePropertyHelper::getResourcekeyByPath(moved.string()), serverKey(each.to)) << each.to;
        }
    }
}

// Renames and moves pushed with a destination that leaves the item's folder through a name holding "/",
// or that holds a "." or ".." component, change nothing on disk: the file keeps its name and place, no
// file takes the destination's last part, and the push is a failed item (35).
TEST_F(FileTasksServerSide, PushedDestinationsWithHostileNamesChangeNothing)
{
    startWithLocal({"/Welcome.txt"});
    if (HasFatalFailure())
        return;
    const std::string content = readWhole(local("/Welcome.txt"));
    const auto before = localTreeLines();
    const struct
    {
        int act;
        const char* dest;
    } cases[] = {{4, "/../evil"}, {4, "/a/b"}, {4, "/./Welcome2.txt"}, {3, "/Documents/../evil"}, {3, "/Documents//x"}};
    const auto push = [this](int act, const std::string& from, const std::string& to) {
        YVServerUpdateInfo change;
        change.act = act;
        change.src = finderPath(from);
        change.dest = finderPath(to);
        change.resourceKey = serverKey(from);
        change.parentResourceKey = control().personalRootKey();
        YVCoreSyncController::sharedInstance().onServerUpdate(&change, std::nullopt);
    };
    for (const auto& each : cases)
        push(each.act, "/Welcome.txt", each.dest);
    // A plain rename pushed last: once it is on disk, the pushes before it have been handled.
    const std::string listKey = serverKey("/Shopping list.md");
    control().move(listKey, control().personalRootKey(), "List.md");
    push(4, "/Shopping list.md", "/List.md");
    ASSERT_TRUE(yvtest::waitFor([&] { return fs::exists(local("/List.md")); }, kE2EWait));
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    const auto failed = failures();
    EXPECT_FALSE(failed.empty());
    for (const auto& line : failed)
        EXPECT_TRUE(line.ends_with(" 35")) << line;
    EXPECT_EQ(readWhole(local("/Welcome.txt")), content);
    auto expected = before;
    for (auto& line : expected) {
        if (line.starts_with("/Shopping list.md "))
            line.replace(0, std::string("/Shopping list.md").size(), "/List.md");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(localTreeLines(), expected);
    EXPECT_FALSE(fs::exists(myDrive().parent_path() / "evil"));
    EXPECT_FALSE(fs::exists(myDrive() / "evil"));
    EXPECT_FALSE(fs::exists(myDrive() / "b"));
}

// The service renames a file whose new name the user has just taken locally: the rename is not followed,
// and no later pass, nor a restart, sends the user's file over the service's item or takes the file under
// its old name to the Trash. Both stay, with a failed item for the rename.
TEST_F(FileTasksServerSide, ATakenRenameTargetKeepsBothCopiesOnLaterPasses)
{
    startWithLocal({"/Shopping list.md"});
    if (HasFatalFailure())
        return;
    const std::string list = readWhole(local("/Shopping list.md"));
    const std::string mine = "the user's own list\n";
    const std::string key = serverKey("/Shopping list.md");
    YVCoreSyncManager::defaultManager().setDispatchActionMaker([this, key, mine] {
        return std::make_unique<UserActsFirst>([this, key, mine](const YVMergeFile& node) {
            if (node.resourceKey() == key && !fs::exists(local("/List.md")))
                yvtest::writeFile(local("/List.md"), mine);
        });
    });
    control().move(key, control().personalRootKey(), "List.md");
    YVServerUpdateInfo change;
    change.act = 4;
    change.src = finderPath("/Shopping list.md");
    change.dest = finderPath("/List.md");
    change.resourceKey = key;
    change.parentResourceKey = control().personalRootKey();
    YVCoreSyncController::sharedInstance().onServerUpdate(&change, std::nullopt);
    ASSERT_TRUE(yvtest::waitFor([] { return !failures().empty(); }, kE2EWait));
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    control().clearRequests();
    syncAgain();
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    restartProgram();
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    EXPECT_EQ(serverContent("/List.md"), list);
    EXPECT_EQ(readWhole(local("/List.md")), mine);
    EXPECT_TRUE(control().requestsTo("/file/upload.api").empty());
    EXPECT_FALSE(fs::exists(fs::path(YVCommonDef::getTrashDirectory()) / "files" / "Shopping list.md"));
    EXPECT_EQ(readWhole(local("/Shopping list.md")), list);
    const auto failed = failures();
    EXPECT_NE(std::find(failed.begin(), failed.end(), "/Shopping list.md 6 4"), failed.end());
}

// A placeholder the user moves away while its content comes down: the download is not placed, and the item's
// row stays, so that the next start, the program stopped before it followed the move, finds the file under its
// new name and renames the item on the service instead of taking it for a new local file.
TEST_F(FileTasksServerSide, PlaceholderMovedDuringItsDownloadKeepsItsItemAcrossAStop)
{
    startProgram();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(treesMatch());
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    const std::string key = serverKey("/Documents/Report.txt");
    const std::string content = serverContent("/Documents/Report.txt");
    control().addFault({.path = "/file/download.api", .delayMs = 1500});
    control().addFault({.path = "/storage/d/", .prefix = true, .delayMs = 1500});
    YVHeadlessStart::keepLocal(finderPath("/Documents/Report.txt"));
    ASSERT_TRUE(yvtest::waitFor([&] { return downloadRequests() > 0; }, kE2EWait));
    fs::rename(local("/Documents/Report.txt"), local("/Moved.txt"));
    ASSERT_TRUE(yvtest::waitFor([] { return !failures().empty(); }, kE2EWait));
    ASSERT_TRUE(YVHeadlessStart::stop(std::chrono::seconds(5), true));
    started_ = false;
    control().clearFaults();

    startProgram();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    EXPECT_TRUE(treesMatch());
    EXPECT_EQ(serverKey("/Moved.txt"), key);
    EXPECT_EQ(serverContent("/Moved.txt"), content);
    EXPECT_TRUE(control().requestsTo("/file/delete.api").empty());
    EXPECT_FALSE(fs::exists(local("/Documents/Report.txt")));
}

// Placeholders kept local wait for a free transfer. One the user moves to another folder, which holds a file
// of its old name, before its download began: its content is not written at the old path, where the user no
// longer has a file, and the item moves on the service under its new name, the other file left as it is.
TEST_F(FileTasksServerSide, PlaceholderMovedBeforeItsDownloadBeganIsNotWrittenAtItsOldPath)
{
    constexpr int kFiles = 8;
    const std::string batch = control().makeFolder(control().personalRootKey(), "Batch").at("resourceKey");
    control().makeFiles(batch, kFiles, "f", false, 512);
    const std::string other = control().makeFolder(control().personalRootKey(), "Other").at("resourceKey");
    control().makeFiles(other, kFiles, "f", false, 100);
    startProgram();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(treesMatch());
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    control().clearRequests();
    control().addFault({.path = "/file/download.api", .delayMs = 1500});
    control().addFault({.path = "/storage/d/", .prefix = true, .delayMs = 1500});
    YVHeadlessStart::keepLocal(finderPath("/Batch"));
    ASSERT_TRUE(yvtest::waitFor([&] { return downloadRequests() > 0; }, kE2EWait));
    // The last file whose download has not begun (transfers run a few at a time).
    std::string name;
    for (int index = kFiles - 1; index >= 0 && name.empty(); --index) {
        const std::string candidate = "f" + std::to_string(index);
        const std::string key = serverKey("/Batch/" + candidate);
        bool begun = false;
        for (const auto& request : control().requestsTo("/file/download.api"))
            begun = begun || request.param("resourceKey") == key;
        if (!begun)
            name = candidate;
    }
    ASSERT_FALSE(name.empty());
    const std::string key = serverKey("/Batch/" + name);
    const std::string otherKey = serverKey("/Other/" + name);
    fs::rename(local("/Batch/" + name), local("/Other/moved"));
    ASSERT_TRUE(yvtest::waitFor([&] { return serverKey("/Other/moved") == key; }, kE2EWait));
    control().clearFaults();
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    EXPECT_FALSE(fs::exists(local("/Batch/" + name)));
    EXPECT_EQ(serverKey("/Other/" + name), otherKey);
    EXPECT_EQ(serverKey("/Batch/" + name), "");
    EXPECT_TRUE(control().requestsTo("/file/delete.api").empty());
    EXPECT_TRUE(treesMatch());
}

// A local move or rename whose request the stop cuts off is done at the next start: the item keeps its row, so
// the moved file or renamed folder is not taken for a new item beside the service's old one.
TEST_F(FileTasksServerSide, AMoveOrRenameCutOffByTheStopIsDoneAtTheNextStart)
{
    startProgram();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(treesMatch());
    yvtest::writeFile(local("/Documents/Notes.txt"), "my notes\n");
    ASSERT_TRUE(yvtest::waitFor([&] { return serverContent("/Documents/Notes.txt") == "my notes\n"; }, kE2EWait));
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    const struct
    {
        const char* name;
        std::string from;
        std::string to;
    } cases[] = {{"a file moved to another folder", "/Documents/Notes.txt", "/Notes.txt"},
                 {"a folder renamed", "/Photos", "/Pictures"}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string key = serverKey(test.from);
        control().addFault({.path = "/file/move.api", .delayMs = 1500});
        control().clearRequests();
        fs::rename(local(test.from), local(test.to));
        ASSERT_TRUE(yvtest::waitFor([&] { return !control().requestsTo("/file/move.api").empty(); }, kE2EWait));
        restartProgram();
        control().clearFaults();
        ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
        EXPECT_TRUE(treesMatch());
        EXPECT_EQ(serverKey(test.to), key);
        EXPECT_EQ(serverKey(test.from), "");
        EXPECT_TRUE(control().requestsTo("/file/checkupload.api").empty());
        EXPECT_TRUE(control().requestsTo("/file/mkdir.api").empty());
    }
    EXPECT_EQ(serverContent("/Notes.txt"), "my notes\n");
}

// Two versions of a file on the service with the same size and the same second differ only by their revision:
// the second still comes down, also after a restart (the row keeps the revision of the synced content).
TEST_F(FileTasksServerSide, ServerEditsOfTheSameSizeWithinOneSecondAllComeDown)
{
    startWithLocal({"/Welcome.txt"});
    if (HasFatalFailure())
        return;
    const std::int64_t second = 1'760'000'000'000;
    putVersion("Welcome.txt", "first version", second + 100);
    syncAgain();
    ASSERT_TRUE(yvtest::waitFor([&] { return readWhole(local("/Welcome.txt")) == "first version"; }, kE2EWait));
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));

    putVersion("Welcome.txt", "other version", second + 600);
    syncAgain();
    ASSERT_TRUE(yvtest::waitFor([&] { return readWhole(local("/Welcome.txt")) == "other version"; }, kE2EWait));
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));

    restartProgram();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    putVersion("Welcome.txt", "third version", second + 900);
    syncAgain();
    ASSERT_TRUE(yvtest::waitFor([&] { return readWhole(local("/Welcome.txt")) == "third version"; }, kE2EWait));
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    EXPECT_TRUE(treesMatch());
    EXPECT_TRUE(control().requestsTo("/file/upload.api").empty());
    const auto synced = row("/Welcome.txt");
    ASSERT_TRUE(synced);
    EXPECT_EQ(synced->revision,
              control().itemAtPath(control().personalRootKey(), "/Welcome.txt")->value("revision", std::int64_t{0}));
}

// A placeholder's row keeps the revision it stands for: the service's next version of the same size within
// the same second is still a change. A file the user put in the placeholder's place meanwhile is then a
// conflict, both copies kept, not an upload over that version.
TEST_F(FileTasksServerSide, APlaceholdersRowKeepsItsRevisionSoTheNextVersionOfTheSameSizeAndSecondIsSeen)
{
    const std::int64_t second = 1'760'000'000'000;
    putVersion("Notes.txt", "first version", second + 100);
    startProgram();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(yvtest::waitFor([&] { return row("/Notes.txt").has_value(); }, kE2EWait));
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    const auto serverRevision = [&] {
        return control().itemAtPath(control().personalRootKey(), "/Notes.txt")->value("revision", std::int64_t{0});
    };
    EXPECT_EQ(row("/Notes.txt")->revision, serverRevision());

    putVersion("Notes.txt", "other version", second + 600);
    fs::remove(local("/Notes.txt"));
    std::ofstream(local("/Notes.txt")) << "my own notes, longer\n";
    // The pass has decided once the placeholder of a file added beside it is made and its tasks are done.
    control().makeFile(control().personalRootKey(), "Beside.txt", "beside\n");
    control().clearRequests();
    syncAgain();
    ASSERT_TRUE(yvtest::waitFor([&] { return row("/Beside.txt").has_value(); }, kE2EWait));
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    EXPECT_EQ(serverContent("/Notes.txt"), "other version");
    EXPECT_EQ(readWhole(local("/Notes.txt")), "my own notes, longer\n");
    EXPECT_TRUE(control().requestsTo("/file/upload.api").empty());
    EXPECT_TRUE(control().requestsTo("/file/checkupload.api").empty());
}

// A file found the same here and on the service gets a row with the service's revision: the service's next
// version of the same size within the same second still comes down.
TEST_F(FileTasksServerSide, AFileFoundTheSameOnBothSidesKeepsTheRevisionSoTheNextVersionOfTheSameSecondComesDown)
{
    const std::int64_t milliseconds = 1'760'000'000'100;
    putVersion("Notes.txt", "first version", milliseconds);
    fs::create_directories(myDrive());
    yvtest::writeFile(local("/Notes.txt"), "first version");
    const timespec times[2] = {{milliseconds / 1000, 0}, {milliseconds / 1000, 100'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, local("/Notes.txt").c_str(), times, 0), 0);
    startProgram();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(yvtest::waitFor([&] { return row("/Notes.txt").has_value(); }, kE2EWait));
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    EXPECT_EQ(row("/Notes.txt")->revision,
              control().itemAtPath(control().personalRootKey(), "/Notes.txt")->value("revision", std::int64_t{0}));

    putVersion("Notes.txt", "other version", milliseconds + 500);
    syncAgain();
    ASSERT_TRUE(yvtest::waitFor([&] { return readWhole(local("/Notes.txt")) == "other version"; }, kE2EWait));
}

// The revision an upload made is the synced one: another client's version of the same size within the
// same second as the upload still comes down.
TEST_F(FileTasksServerSide, ServerEditOfTheSameSizeAndSecondAsTheUsersUploadComesDown)
{
    theirVersionOfOurUploadsSizeAndSecondComesDown();
}

// The same through the storage server, where a cloud-storage user's files go.
TEST_F(FileTasksServerSide, ServerEditOfTheSameSizeAndSecondAsTheUsersStorageUploadComesDown)
{
    struct CloudStorageUser
    {
        CloudStorageUser() { YVUserInfo::singleUserInfo().setStorageType(YVUserInfo::kCloudStorageType); }
        ~CloudStorageUser() { YVUserInfo::singleUserInfo().setStorageType(std::nullopt); }
    } cloudStorage;
    theirVersionOfOurUploadsSizeAndSecondComesDown();
    const auto requests = control().requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                            [](const auto& request) { return request.path.starts_with("/storage/u/"); }));
}

// A downloaded file the user renamed and edited while the program was stopped: the edited bytes go up under
// the new name as a new file. The old name's deletion found at start waits for the user's confirmation (the
// headless program holds it), so the service keeps the old version meanwhile: nothing of either side is lost.
TEST_F(FileTasksServerSide, DownloadedFileRenamedAndEditedWhileStoppedGoesUpUnderItsNewName)
{
    startWithLocal({"/Welcome.txt"});
    if (HasFatalFailure())
        return;
    const std::string key = serverKey("/Welcome.txt");
    const std::string content = serverContent("/Welcome.txt");
    ASSERT_TRUE(YVHeadlessStart::stop(std::chrono::seconds(5), true));
    started_ = false;
    fs::rename(local("/Welcome.txt"), local("/Welcome notes.txt"));
    std::ofstream(local("/Welcome notes.txt"), std::ios::app) << "my line\n";
    control().clearRequests();

    startProgram();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(
        yvtest::waitFor([&] { return serverContent("/Welcome notes.txt") == content + "my line\n"; }, kE2EWait));
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    EXPECT_NE(serverKey("/Welcome notes.txt"), key);
    EXPECT_EQ(readWhole(local("/Welcome notes.txt")), content + "my line\n");
    EXPECT_EQ(serverKey("/Welcome.txt"), key);
    EXPECT_EQ(serverContent("/Welcome.txt"), content);
    EXPECT_TRUE(control().requestsTo("/file/delete.api").empty());
    EXPECT_FALSE(fs::exists(local("/Welcome.txt")));
    EXPECT_TRUE(failures().empty());
}

} // namespace
