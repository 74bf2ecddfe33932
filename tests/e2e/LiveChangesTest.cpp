// The program as a process follows the service live through push: each change made on the service shows up
// locally without a restart, the whole local tree then matching the service's; the program's own changes
// come back as push messages and are dropped before they become jobs.
#include "tests/e2e/E2EFixture.h"
#include "tests/e2e/ProgramProcess.h"

#include "platform/http/HttpTransport.h"
#include "tests/drive-service/PushSubscriber.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/StandInNotificationService.h"

#include <sys/stat.h>

#include <set>

namespace {

using namespace e2etest;
using namespace std::chrono_literals;

// A change pushed by the service shows up well within this; no pass of the program looks at the server
// by itself in between.
constexpr std::chrono::seconds kLiveWait{10};
constexpr const char* kPushJobLine = "push job: ";

class LiveChanges : public E2E
{
protected:
    LiveChanges() : E2E(true) {}

    std::vector<std::string> liveArguments(const std::vector<std::string>& extra = {}) const
    {
        auto line = arguments();
        line.push_back("--mqtt");
        line.push_back("localhost:" + std::to_string(service_.brokerPort()));
        line.insert(line.end(), extra.begin(), extra.end());
        return line;
    }

    // Starts the program and waits until it logged in and its first pass made the local tree the service's.
    std::unique_ptr<ProgramProcess> startLive(const std::vector<std::string>& extra = {})
    {
        auto program = std::make_unique<ProgramProcess>(liveArguments(extra));
        EXPECT_TRUE(program->waitForOutput("logged in; syncing", kE2EWait)) << program->output;
        return program;
    }

    void TearDown() override { platform::HttpTransport::shared().setSettings({}); }

    std::string makeSizedFile(const std::string& parentKey, const std::string& name, std::int64_t size)
    {
        const auto answer = control().post("/store/file", {{"parentKey", parentKey}, {"name", name}, {"size", size}});
        return answer.at("item").at("resourceKey");
    }
};

// Modification time in milliseconds, as the service keeps dates.
std::int64_t modifiedMs(const fs::path& path)
{
    struct stat info
    {
    };
    if (::stat(path.c_str(), &info) != 0)
        return -1;
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
}

TEST_F(LiveChanges, ServerChangesShowUpInMyDriveWithoutARestart)
{
    // The desktop's notification service, on a bus of the test's own that the program is given.
    yvtest::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << bus.failure();
    yvtest::StandInNotificationService notifications(bus.address());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    const std::string root = control().personalRootKey();
    const std::string docs = control().makeFolder(root, "Docs").at("resourceKey");
    const std::string archive = control().makeFolder(root, "Archive").at("resourceKey");
    // A folder kept local, whose files come down with their content.
    const std::string keptFolder = control().makeFolder(root, "Kept").at("resourceKey");
    const std::string kept = control().makeFile(keptFolder, "kept.txt", "kept words").at("resourceKey");
    const auto program = startLive({"--keep-local", std::string("/") + kMyDriveName + "/Kept"});
    ASSERT_TRUE(treesMatch()) << program->output;
    const fs::path myDrive = syncRoot() / kMyDriveName;
    ASSERT_TRUE(yvtest::waitFor([&] { return yvtest::readFile(myDrive / "Kept/kept.txt") == "kept words"; }));
    struct stat keptInfo
    {
    };
    ASSERT_EQ(::stat((myDrive / "Kept/kept.txt").c_str(), &keptInfo), 0);
    EXPECT_NE(keptInfo.st_mode & 0200, 0u) << "writable before the lock";

    std::string added;
    struct Case
    {
        std::string what;
        std::function<void()> change;
        // What the tree lines do not show.
        std::function<void()> check;
    };
    const std::vector<Case> cases = {
        {"a file added", [&] { added = makeSizedFile(docs, "added.bin", 5000); },
         [&] {
             const auto item = control().item(added);
             ASSERT_TRUE(item);
             EXPECT_EQ(fs::file_size(myDrive / "Docs/added.bin"), 5000u);
             // A placeholder: the server's size without its content, and the server's date.
             struct stat info
             {
             };
             ASSERT_EQ(::stat((myDrive / "Docs/added.bin").c_str(), &info), 0);
             EXPECT_LT(info.st_blocks * 512, 5000);
             EXPECT_EQ(modifiedMs(myDrive / "Docs/added.bin") / 1000,
                       item->at("updateDate").get<std::int64_t>() / 1000);
         }},
        // As in the demo: a file at the top of My Drive.
        {"a file added at the top", [&] { makeSizedFile(root, "top level.txt", 12); }, [] {}},
        {"its content updated", [&] { makeSizedFile(docs, "added.bin", 7000); }, [] {}},
        {"renamed", [&] { control().move(added, docs, "renamed.bin"); }, [] {}},
        {"moved", [&] { control().move(added, archive, "renamed.bin"); }, [] {}},
        {"deleted", [&] { control().remove(added); }, [] {}},
        {"a new folder tree",
         [&] {
             const std::string tree = control().makeFolder(root, "Tree").at("resourceKey");
             const std::string branch = control().makeFolder(tree, "Branch").at("resourceKey");
             control().makeFolder(branch, "Leaf");
             makeSizedFile(branch, "deep.bin", 3000);
             makeSizedFile(tree, "top.bin", 1000);
         },
         [] {}},
        {"locked by another user",
         [&] {
             control().post("/store/lock", {{"resourceKey", kept}, {"userId", "other-user"}});
         },
         [&] {
             EXPECT_TRUE(yvtest::waitFor(
                 [&] {
                     struct stat info
                     {
                     };
                     return ::stat((myDrive / "Kept/kept.txt").c_str(), &info) == 0 && (info.st_mode & 0222) == 0;
                 },
                 kLiveWait))
                 << "the file locked by another user stays writable";
             // And the user is told, once.
             EXPECT_TRUE(yvtest::waitFor(
                 [&] {
                     const auto calls = notifications.notified();
                     return std::count_if(calls.begin(), calls.end(), [](const yvtest::NotifyCall& call) {
                                return call.summary == "File locked" &&
                                       call.body.find("kept.txt") != std::string::npos;
                            }) == 1;
                 },
                 kLiveWait))
                 << ::testing::PrintToString(notifications.notified());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto jobsBefore = program->count(kPushJobLine);
        c.change();
        EXPECT_TRUE(treesMatch(kLiveWait));
        c.check();
        // It came through push, not through a pass of the program's own.
        EXPECT_GT(program->count(kPushJobLine), jobsBefore);
    }
    EXPECT_TRUE(program->running()) << program->output;
    EXPECT_EQ(program->interrupt(10s), 0) << program->output;
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// The lines of localTreeLines() for a share as the service holds it, below the share's local folder name.
std::vector<std::string> shareTreeLines(yvtest::DriveServiceControl& control, const std::string& rootKey,
                                        const std::string& localName)
{
    std::vector<std::string> lines;
    for (const auto& item : control.tree(rootKey)) {
        if (item.at("resourceKey") == rootKey) {
            lines.push_back("/" + localName + "/");
            continue;
        }
        // Paths of a share's items start with the share's own name.
        std::string path = item.at("resourcePath").get<std::string>();
        path = "/" + localName + path.substr(path.find('/', 1));
        lines.push_back(item.at("resourceType") == "folder"
                            ? path + "/"
                            : path + " " + std::to_string(item.at("size").get<std::int64_t>()));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_F(LiveChanges, ASelectedShareFollowsOnItsOwnTopicAndGoesWhenCancelled)
{
    const auto share = control().post("/share/add", {{"name", "Plans"}, {"shareId", "12"}, {"ownerId", "owner9"}});
    const std::string rootKey = share.at("root").at("rootKey");
    const std::string shareTopic = "owner9_" + std::to_string(share.at("root").at("shareNo").get<std::int64_t>());
    const std::string localName = "Plans@12.localized";
    control().makeFile(rootKey, "plan.txt", "first plan");
    const std::string shared = "Shared folder.localized";
    const auto sharesMatch = [&](const std::vector<std::string>& expected) {
        std::vector<std::string> local;
        const bool same = yvtest::waitFor(
            [&] {
                local = e2etest::localTreeLines(syncRoot() / shared);
                return local == expected;
            },
            kLiveWait);
        std::string text;
        for (const auto& line : local)
            text += "\n  " + line;
        return same ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "local:" << text;
    };
    const auto program = startLive({"--select", "/" + shared + "/" + localName});
    // Its own topic is subscribed once the first pass learnt the share's key.
    ASSERT_TRUE(yvtest::waitFor(
        [&] {
            const auto log = control().get("/broker/log").at("lines");
            return std::any_of(log.begin(), log.end(), [&](const nlohmann::json& line) {
                return line.get<std::string>().find(shareTopic + " (QoS") != std::string::npos;
            });
        },
        kE2EWait))
        << program->output;
    ASSERT_TRUE(sharesMatch(shareTreeLines(control(), rootKey, localName))) << program->output;

    const std::string sub = control().makeFolder(rootKey, "Sub").at("resourceKey");
    makeSizedFile(sub, "inner.bin", 2048);
    makeSizedFile(rootKey, "second.bin", 4096);
    EXPECT_TRUE(sharesMatch(shareTreeLines(control(), rootKey, localName)));
    EXPECT_TRUE(program->waitForOutput(std::string(kPushJobLine) + "event 18, /" + shared + "/" + localName, kLiveWait))
        << program->output;

    // The share taken away: the job that removes it reaches the engine, and the share's folder, which held
    // only placeholders, goes.
    control().post("/share/remove", {{"rootKey", rootKey}});
    EXPECT_TRUE(program->waitForOutput(std::string(kPushJobLine) + "event 6, /" + shared + "/Plans\n", kLiveWait))
        << program->output;
    EXPECT_TRUE(sharesMatch({})) << program->output;
    EXPECT_TRUE(program->running()) << program->output;
    EXPECT_EQ(program->interrupt(10s), 0) << program->output;
}

TEST_F(LiveChanges, OwnChangesComeBackAsPushAndAreDroppedBeforeTheAdapter)
{
    // What the service publishes, seen as the session user sees it.
    std::string location;
    std::string webSession;
    for (const auto& [name, value] : session_.cookies) {
        if (name == "PEMRA_RE_LOC")
            location = value;
        if (name == "QEV_SES")
            webSession = value;
    }
    platform::HttpTransport::shared().setSettings(service_.httpSettings());
    yvtest::PushSubscriber subscriber(service_.brokerPort(), "pemra." + location + "." + session_.userIdNo, webSession);
    ASSERT_TRUE(subscriber.start());
    const std::string root = control().personalRootKey();
    control().makeFolder(root, "Mine");
    const std::string fence = control().makeFolder(root, "Fence").at("resourceKey");
    // These changes are published too: only what comes after them counts.
    ASSERT_TRUE(yvtest::waitFor([&] { return subscriber.messages().size() == 2; }));
    const auto program = startLive();
    ASSERT_TRUE(treesMatch()) << program->output;
    const auto jobsBefore = program->count(kPushJobLine);
    const auto messagesBefore = subscriber.messages().size();
    const auto requests = control().requests();
    const std::int64_t seqBefore = requests.empty() ? 0 : requests.back().seq;

    // The program uploads two new files and renames one of them of its own accord.
    const fs::path mine = syncRoot() / kMyDriveName / "Mine";
    yvtest::writeFile(mine / "mine.txt", "my own words");
    yvtest::writeFile(mine / "second.txt", "second");
    ASSERT_TRUE(treesMatch());
    fs::rename(mine / "second.txt", mine / "renamed.txt");
    ASSERT_TRUE(treesMatch());

    // Its requests carry its device key, and the service published each change with that key.
    std::set<std::string> keys;
    for (const auto& request : control().requests(seqBefore))
        if (const auto key = request.header("UniqueKey"))
            keys.insert(*key);
    ASSERT_EQ(keys.size(), 1u);
    const std::string deviceKey = *keys.begin();
    const auto isRename = [](const yvtest::PushSubscriber::Message& message) {
        return message.second.value("detail", nlohmann::json::object()).value("actionName", "") == "rename";
    };
    ASSERT_TRUE(yvtest::waitFor(
        [&] {
            const auto all = subscriber.messages();
            return std::any_of(all.begin(), all.end(), isRename);
        },
        kLiveWait));
    const auto messages = subscriber.messages();
    std::size_t own = 0;
    for (auto it = messages.begin() + static_cast<std::ptrdiff_t>(messagesBefore); it != messages.end(); ++it) {
        const auto& [topic, message] = *it;
        SCOPED_TRACE(message.dump());
        EXPECT_EQ(topic, session_.userIdNo);
        EXPECT_EQ(message.value("clientKey", ""), deviceKey);
        ++own;
    }
    EXPECT_GE(own, 3u);

    // A change of someone else after them: push messages are handled in order, so once its job is in, the
    // program's own messages are behind it, dropped.
    makeSizedFile(fence, "theirs.bin", 100);
    EXPECT_TRUE(program->waitForOutput(std::string(kPushJobLine) + "event 18, /My Drive.localized/Fence", kLiveWait))
        << program->output;
    EXPECT_EQ(program->count(kPushJobLine), jobsBefore + 1) << "a job was made of the program's own change:\n"
                                                            << program->output;
    EXPECT_TRUE(treesMatch());
    EXPECT_EQ(program->interrupt(10s), 0) << program->output;
}

} // namespace
