// The push-to-job adapter: the jobs a file message becomes on the path road (compared whole), the share-root
// rename against the real database, share map and topic map, the resource-key road against the local drive
// service, and messages whose paths or names would leave their root folder.
#include "app/session/YVServerNotifyAdapter.h"

#include "app/database/YVDBManager.h"
#include "app/database/YVDBMgr.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/seam/YVJobInfo.h"
#include "app/foundation/YVCommonData.h"
#include "app/foundation/YVDictionaryAdditions.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/foundation/YVUserInfo.h"
#include "app/serverapi/YVResourceConfig.h"
#include "app/session/YVDriveMqttMessage.h"
#include "app/session/YVMqttMessage.h"
#include "app/session/records/YVLoginManager.h"
#include "tests/foundation/TestHome.h"
#include "tests/rest/DriveTargetFixture.h"
#include "tests/session/PushTestSupport.h"
#include "tests/support/TempDir.h"

#include "platform/time/Clock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <ostream>
#include <thread>

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The root folders as they stand in server paths. A job's path starts with the one its sync target
// selects, followed by the child root name where there is one.
constexpr const char* kDrive = "/My Drive.localized";
constexpr const char* kShared = "/Shared folder.localized";
constexpr const char* kGroup = "/Group Folder.localized";
// Logged when a key and path pair is refused; tests compare its count before and after a call,
// since the log also holds lines of earlier tests.
constexpr const char* kDropLine = "drop mqtt message pair";

// A delivered job as the engine sees it; a delivery without a job has none of it.
struct Job
{
    YVChangeEvent event = YVChangeEvent::Unknown;
    std::string serverPath;
    std::string destPath;
    std::string key;
    bool isFolder = false;
    YVSyncTarget syncType = YVSyncTarget::Unknown;
    std::vector<std::string> trace;

    // Compares every member, the trace text included, so an expected job has to be complete.
    bool operator==(const Job&) const = default;
};

// Prints how many trace lines there are and not their text: two jobs that differ only in that text
// look alike in a failure message.
void PrintTo(const Job& job, std::ostream* out)
{
    *out << "{event " << static_cast<int>(job.event) << ", " << job.serverPath << " -> '" << job.destPath << "', key "
         << job.key << (job.isFolder ? ", folder" : ", file") << ", syncType " << static_cast<int>(job.syncType)
         << ", trace " << job.trace.size() << "}";
}

// Copies the compared fields out of the engine's job and turns a null job into nullopt. Local path
// and priority are the same for every job here, so they are checked in this place and left out of
// Job. The parent key is not copied; the test of dataToMqttJob reads it directly.
std::optional<Job> fieldsOf(const std::shared_ptr<YVJobInfo>& job)
{
    if (!job)
        return std::nullopt;
    EXPECT_TRUE(job->localPath.empty());
    EXPECT_EQ(job->priority, 1u);
    return Job{job->eventType, job->serverPath, job->destPath, job->resourceKey,
               job->isFolder,  job->syncType,   job->logArray};
}

YVMqttMessage messageOf(const json& payload)
{
    auto message = YVMqttMessage::initWithJson(payload.dump());
    EXPECT_TRUE(message) << payload.dump();
    // The failure above is not fatal, and the function must still return a message; the smallest
    // valid one stands in, so that an empty optional is not dereferenced.
    return message ? *message : *YVMqttMessage::initWithJson(R"({"ownerId":"1","action":"x"})");
}

// Leaves the last member of the wrapper at its default. Without a childRootName the paths go
// directly below the root folder.
YVDriveMqttMessage wrapperOf(const json& payload, YVSyncTarget type, std::optional<std::string> childRootName = {})
{
    return YVDriveMqttMessage{messageOf(payload), type, std::move(childRootName), {}};
}

std::string traceOf(const json& payload)
{
    // Goes through the parsed message and its dictionary instead of dumping the payload, because
    // that is the text expected in the trace; formatting the payload separately could differ from
    // it and break the comparison.
    return YVDictionaryAdditions::jsonString(messageOf(payload).dictionary());
}

// A job built from the message: its one trace line is the message's JSON text.
Job fromMessage(const json& payload, YVChangeEvent event, std::string serverPath, std::string key, bool isFolder,
                YVSyncTarget syncType, std::string destPath = {})
{
    // Every job of one message carries the same single trace line, whatever pair it came from,
    // since the text is that of the whole message.
    return Job{event,    std::move(serverPath), std::move(destPath), std::move(key), isFolder,
               syncType, {traceOf(payload)}};
}

// Every delivery of a path-road message, which all happen before the call returns.
std::vector<std::optional<Job>> deliveries(const YVDriveMqttMessage& message)
{
    std::vector<std::optional<Job>> delivered;
    // The callback writes into a local vector by reference, so a delivery after the return would
    // hit a destroyed object. Messages that fetch from the service use Deliveries further down
    // instead.
    YVServerNotifyAdapter::getMqttMessageJob(
        message, [&](std::shared_ptr<YVJobInfo> job) { delivered.push_back(fieldsOf(job)); });
    return delivered;
}

// Null paths leave the targetPath key out altogether, which is how a test chooses the key road; an
// empty array would be written as one. In the calls, a braced list of strings becomes a JSON array
// and a braced list of pairs an object, by nlohmann's rule.
json fileMessage(const char* action, json keys, json paths, json detail = nullptr)
{
    json payload = {{"ownerId", "100001"}, {"action", action}, {"target", std::move(keys)}};
    if (!paths.is_null())
        payload["targetPath"] = std::move(paths);
    if (!detail.is_null())
        payload["detail"] = std::move(detail);
    return payload;
}

// Lines of one category and level travel together in one record: count the occurrences.
std::size_t loggedCount(const std::string& text)
{
    std::size_t count = 0;
    // Searches on from the end of each match, so a record holding three drop lines counts as
    // three, where counting records would give one.
    for (const auto& record : yvtest::loggedLinesWith(text))
        for (auto at = record.find(text); at != std::string::npos; at = record.find(text, at + text.size()))
            ++count;
    return count;
}

// The count of lines with `text` once at least `atLeast` arrived (lines reach the logger asynchronously), or
// the count after waiting in vain.
std::size_t loggedCountReaching(const std::string& text, std::size_t atLeast)
{
    // The result of the wait is ignored: on a timeout the count is returned all the same, and the
    // caller's comparison then fails with the actual number.
    yvtest::waitFor([&] { return loggedCount(text) >= atLeast; }, std::chrono::seconds(5));
    return loggedCount(text);
}

// ---- the path road ----

struct PathRoadCase
{
    const char* name;
    json payload;
    YVSyncTarget type;
    std::optional<std::string> childRootName;
    // An empty list means the completion was not called at all; a nullopt element means it was
    // called once with a null job. The tests keep the two apart.
    std::vector<std::optional<Job>> expected;
};

// Builds the rows of the path road, where the n-th key belongs to the n-th path. A slash at the
// end of a path marks a folder and is dropped from the job's path. The payload is kept in a
// variable because the expected trace is computed from it.
std::vector<PathRoadCase> pathRoadCases()
{
    using E = YVChangeEvent;
    using T = YVSyncTarget;
    const std::string drive = kDrive;
    const std::string shared = kShared;
    const std::string team = shared + "/Team7.localized";
    std::vector<PathRoadCase> cases;

    // "/a/" gives a folder at "/My Drive.localized/a" with key k1, "/b.txt" a file with key k2.
    // Swapping the deliveries would fail the row, as the lists are compared in order.
    const auto update = fileMessage("ADDON_NOTI_update_sync", {"k1", "k2"}, {"/a/", "/b.txt"});
    cases.push_back({"personal update, folder and file in order",
                     update,
                     T::Personal,
                     std::nullopt,
                     {fromMessage(update, E::ServerFolderUpdate, drive + "/a", "k1", true, T::Personal),
                      fromMessage(update, E::ServerFolderUpdate, drive + "/b.txt", "k2", false, T::Personal)}});
    // The same payload, so the difference lies in the wrapper alone: root folder, then child root
    // name, then path, as in "/Shared folder.localized/Team7.localized/a".
    cases.push_back({"shared update joined below the child root",
                     update,
                     T::Share,
                     "Team7.localized",
                     {fromMessage(update, E::ServerFolderUpdate, team + "/a", "k1", true, T::Share),
                      fromMessage(update, E::ServerFolderUpdate, team + "/b.txt", "k2", false, T::Share)}});

    // A missing target does not pass the check of counts, even though the paths are missing too;
    // the key road then has no key to fetch and delivers nothing.
    const auto noTarget = json{{"ownerId", "1"}, {"action", "ADDON_NOTI_update_sync"}};
    cases.push_back({"no target: the key road with no keys", noTarget, T::Personal, std::nullopt, {}});
    // Unlike a missing target, an empty one matches the zero paths, so this message takes the path
    // road and finds no pair there.
    const auto emptyTarget = fileMessage("ADDON_NOTI_update_sync", json::array(), nullptr);
    cases.push_back({"an empty target and no paths: no pairs", emptyTarget, T::Personal, std::nullopt, {}});

    // The action name sharedFolder turns the update into a ServerResourceUpdate and ends the walk
    // after s1; /B and /C give neither a job nor an empty delivery.
    const auto shareAdded = fileMessage("ADDON_NOTI_update_share_folder", {"s1", "s2", "s3"}, {"/A/", "/B/", "/C/"},
                                        {{"actionName", "sharedFolder"}});
    cases.push_back({"a share added: the first pair only",
                     shareAdded,
                     T::Share,
                     std::nullopt,
                     {fromMessage(shareAdded, E::ServerResourceUpdate, shared + "/A", "s1", true, T::Share)}});

    // The two ends come from different places: the source from detail's targetSrc, the destination
    // from targetPath. The source becomes serverPath, the destination destPath, and both get the
    // root folder in front.
    const auto move =
        fileMessage("ADDON_NOTI_update_sync", {"m1"}, {"/y/new"}, {{"actionName", "move"}, {"targetSrc", "/x/old"}});
    cases.push_back({"a move",
                     move,
                     T::Personal,
                     std::nullopt,
                     {fromMessage(move, E::ServerMove, drive + "/x/old", "m1", false, T::Personal, drive + "/y/new")}});
    // Source and destination both pass through the child root and lose their closing slash, yet
    // the job is still marked as a folder.
    const auto rename = fileMessage("ADDON_NOTI_update_sync", {"r1"}, {"/docs/new name/"},
                                    {{"actionName", "rename"}, {"targetSrc", "/docs/old name/"}});
    cases.push_back({"a folder renamed in a shared folder",
                     rename,
                     T::Share,
                     "Team7.localized",
                     {fromMessage(rename, E::ServerRename, team + "/docs/old name", "r1", true, T::Share,
                                  team + "/docs/new name")}});

    // The path "/" adds nothing to the root, so the job is for the drive folder itself, without a
    // trailing slash.
    const auto auth = fileMessage("ADDON_NOTI_update_share_folder", {"c1"}, {"/"}, {{"actionName", "changeAuth"}});
    cases.push_back({"a permission change on the personal drive stays a folder update",
                     auth,
                     T::Personal,
                     std::nullopt,
                     {fromMessage(auth, E::ServerFolderUpdate, drive, "c1", true, T::Personal)}});
    // The same message yields a ServerPermissionUpdate once the target is a group; its path ends
    // at the child root, because "/" adds nothing there either.
    cases.push_back({"a permission change in a group folder",
                     auth,
                     T::Group,
                     "Sales7.localized",
                     {fromMessage(auth, E::ServerPermissionUpdate, std::string(kGroup) + "/Sales7.localized", "c1",
                                  true, T::Group)}});

    // Two good pairs, yet a single null delivery: the group action ends the walk at once.
    // Expecting one entry per pair would be wrong here.
    const auto lockInGroup =
        fileMessage("ADDON_NOTI_group_update", {"g1", "g2"}, {"/a.txt", "/b.txt"}, {{"actionName", "fileLock"}});
    cases.push_back(
        {"a group update: one empty delivery, no job", lockInGroup, T::Group, "Sales7.localized", {std::nullopt}});

    // The lock in detail does not matter: the message's own action decides that this is a
    // ServerResourceUpdate.
    const auto resource = fileMessage("ADDON_NOTI_resource_sync", {"f1"}, {"/a.txt"}, {{"actionName", "fileLock"}});
    cases.push_back({"a resource sync",
                     resource,
                     T::Personal,
                     std::nullopt,
                     {fromMessage(resource, E::ServerResourceUpdate, drive + "/a.txt", "f1", false, T::Personal)}});
    // In contrast to the group update, this action does produce a job, an ordinary folder update
    // below the shared-drive root.
    const auto publicUpdate =
        fileMessage("ADDON_NOTI_public_group_update", {"p1"}, {"/x/"}, {{"actionName", "fileUnLock"}});
    cases.push_back({"a shared-drive update",
                     publicUpdate,
                     T::Public,
                     "Drive3.localized",
                     {fromMessage(publicUpdate, E::ServerFolderUpdate, "/Shared Drive.localized/Drive3.localized/x",
                                  "p1", true, T::Public)}});

    // The user topic names no share folder: the path goes directly below the root folder.
    const auto userTopicShare = fileMessage("ADDON_NOTI_update_share_folder", {"u1"}, {"/Plans/"});
    cases.push_back({"a share message on the user topic",
                     userTopicShare,
                     T::Share,
                     std::nullopt,
                     {fromMessage(userTopicShare, E::ServerFolderUpdate, shared + "/Plans", "u1", true, T::Share)}});
    return cases;
}

TEST(ServerNotifyAdapterPathRoad, MessagesBecomeTheirJobs)
{
    for (const auto& test : pathRoadCases()) {
        SCOPED_TRACE(test.name);
        // Comparing whole lists checks number, order and content together; a surplus or an empty
        // delivery fails as surely as a wrong job.
        EXPECT_EQ(deliveries(wrapperOf(test.payload, test.type, test.childRootName)), test.expected);
    }
}

TEST(ServerNotifyAdapterPathRoad, NothingIsDoneWithoutACompletion)
{
    // The handler passed below is empty, and calling an empty std::function throws, so the test
    // also fails if a delivery is attempted. The log count shows that the message was not examined
    // that far.
    const auto before = loggedCount("wrong mqtt type");
    YVServerNotifyAdapter::getMqttMessageJob(
        wrapperOf(fileMessage("ADDON_NOTI_remove_share_folder", {"k"}, {"/"}, {{"resourceName", "Plans"}}),
                  YVSyncTarget::Share),
        {});
    EXPECT_EQ(loggedCount("wrong mqtt type"), before);
}

// A removed share is one delete of its folder, on either road; a detail naming another action is logged.
TEST(ServerNotifyAdapterPathRoad, ARemovedShareIsDeletedWhateverTheRoad)
{
    struct Case
    {
        const char* name;
        json paths;
        const char* actionName;
        // The one line this row must log, or null when it must log neither of the two.
        const char* logLine;
    };
    // Two keys with two paths choose the path road. A null for the paths leaves them out, two keys
    // against none do not match, and the key road is taken. Each road logs an unexpected action
    // name in its own words.
    const std::vector<Case> cases = {
        {"path road, cancelShared", json::array({"/", "/"}), "cancelShared", nullptr},
        {"path road, rename", json::array({"/", "/"}), "rename", "wrong mqtt type: "},
        {"key road, cancelShared", nullptr, "cancelShared", nullptr},
        {"key road, rename", nullptr, "rename", "getMqttMessageJob error: "},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto payload = fileMessage("ADDON_NOTI_remove_share_folder", {"root12", "other"}, test.paths,
                                         {{"actionName", test.actionName}, {"resourceName", "Plans"}});
        // Both counts are taken anew for each row, because the lines of the rows before are still
        // in the log.
        const auto wrong = loggedCount("wrong mqtt type: ");
        const auto keyError = loggedCount("getMqttMessageJob error: ");
        // Two keys, but one delete, which carries the first key. Its path is built from
        // resourceName and not from targetPath, and it is a folder regardless of any slash. An
        // action name of rename does not alter the job.
        EXPECT_EQ(deliveries(wrapperOf(payload, YVSyncTarget::Share)),
                  (std::vector<std::optional<Job>>{fromMessage(payload, YVChangeEvent::ServerDelete,
                                                               std::string(kShared) + "/Plans", "root12", true,
                                                               YVSyncTarget::Share)}));
        // At most one of the two numbers is 1. The other line is compared as well, so a message
        // logged by the wrong road fails the row.
        const std::size_t wrongLines = test.logLine && std::string(test.logLine) == "wrong mqtt type: " ? 1 : 0;
        const std::size_t keyLines = test.logLine && std::string(test.logLine) == "getMqttMessageJob error: " ? 1 : 0;
        EXPECT_EQ(loggedCountReaching("wrong mqtt type: ", wrong + wrongLines), wrong + wrongLines);
        EXPECT_EQ(loggedCountReaching("getMqttMessageJob error: ", keyError + keyLines), keyError + keyLines);
    }
    // Without a share name there is nothing to delete: one empty delivery.
    const auto unnamed =
        fileMessage("ADDON_NOTI_remove_share_folder", {"root12"}, {"/"}, {{"actionName", "cancelShared"}});
    EXPECT_EQ(deliveries(wrapperOf(unnamed, YVSyncTarget::Share)), (std::vector<std::optional<Job>>{std::nullopt}));
}

TEST(ServerNotifyAdapterClassOperations, AnswerAsTheirTablesSay)
{
    // True needs a target that is present and as many paths as keys, where missing paths count as
    // none: 0 and 0 match, 1 and 0 or 2 and 1 do not. The answer decides between path road and key
    // road.
    EXPECT_TRUE(
        YVServerNotifyAdapter::checkNumberOfResourcekeysAndPaths(messageOf(fileMessage("a", json::array(), nullptr))));
    EXPECT_FALSE(YVServerNotifyAdapter::checkNumberOfResourcekeysAndPaths(messageOf(fileMessage("a", {"k"}, nullptr))));
    EXPECT_FALSE(
        YVServerNotifyAdapter::checkNumberOfResourcekeysAndPaths(messageOf(fileMessage("a", {"k1", "k2"}, {"/a"}))));
    EXPECT_FALSE(
        YVServerNotifyAdapter::checkNumberOfResourcekeysAndPaths(messageOf({{"ownerId", "1"}, {"action", "a"}})));

    EXPECT_EQ(YVServerNotifyAdapter::getSpecialHeaderWith("/a/b", YVSyncTarget::Personal), "/My Drive.localized/a/b");
    // Joining also tidies the path: a missing leading slash is added, doubled slashes collapse and
    // a closing one goes. "a//b/" becomes "/a/b" behind the root folder. With an unknown target
    // the same tidying happens but no root is put in front.
    EXPECT_EQ(YVServerNotifyAdapter::getSpecialHeaderWith("a//b/", YVSyncTarget::Public),
              "/Shared Drive.localized/a/b");
    EXPECT_EQ(YVServerNotifyAdapter::getSpecialHeaderWith("/", YVSyncTarget::Group), "/Group Folder.localized");
    EXPECT_EQ(YVServerNotifyAdapter::getSpecialHeaderWith("/a//b/", YVSyncTarget::Unknown), "/a/b");

    // Names are matched exactly: "Move" with a capital is as unknown as a missing name, and both
    // give None instead of an error.
    const std::vector<std::pair<std::optional<std::string>, YVMqttSourceAction>> names = {
        {"fileLock", YVMqttSourceActionFileLock},
        {"fileUnLock", YVMqttSourceActionFileUnLock},
        {"sharedFolder", YVMqttSourceActionSharedFolder},
        {"cancelShared", YVMqttSourceActionCancelShared},
        {"changeAuth", YVMqttSourceActionChangeAuth},
        {"move", YVMqttSourceActionMove},
        {"rename", YVMqttSourceActionRename},
        {"sharedRootRename", YVMqttSourceActionSharedRootRename},
        {"Move", YVMqttSourceActionNone},
        {std::nullopt, YVMqttSourceActionNone},
    };
    for (const auto& [name, code] : names)
        EXPECT_EQ(YVServerNotifyAdapter::getSourceAction(name), code) << name.value_or("(none)");
    // The actions 10, 12 and 14 answer with their own number; the others tried here, which include
    // values just outside that range, answer 0.
    for (const auto& [action, kind] :
         std::vector<std::pair<int, int>>{{9, 0}, {10, 10}, {12, 12}, {14, 14}, {15, 0}, {0, 0}})
        EXPECT_EQ(YVServerNotifyAdapter::getTooltipsAction(action), kind) << action;
}

TEST(ServerNotifyAdapterClassOperations, FileInformationGivesItsRootKindAndJob)
{
    // For "shared" and "my" the folder type is enough. "group" needs the nested groupFolderType
    // too: D is a group folder, O a shared drive, and another letter or a missing memberShare
    // leaves the target unknown. Missing keys must not throw, as the empty object shows.
    const std::vector<std::pair<json, YVSyncTarget>> kinds = {
        {{{"folderType", "shared"}}, YVSyncTarget::Share},
        {{{"folderType", "my"}}, YVSyncTarget::Personal},
        {{{"folderType", "group"}, {"memberShare", {{"groupFolderType", "D"}}}}, YVSyncTarget::Group},
        {{{"folderType", "group"}, {"memberShare", {{"groupFolderType", "O"}}}}, YVSyncTarget::Public},
        {{{"folderType", "group"}, {"memberShare", {{"groupFolderType", "E"}}}}, YVSyncTarget::Unknown},
        {{{"folderType", "group"}}, YVSyncTarget::Unknown},
        {{{"folderType", "other"}}, YVSyncTarget::Unknown},
        {json::object(), YVSyncTarget::Unknown},
    };
    for (const auto& [info, target] : kinds)
        EXPECT_EQ(YVServerNotifyAdapter::getSyncTargetByFileProperty(info), target) << info.dump();

    EXPECT_FALSE(YVServerNotifyAdapter::dataToMqttJob(nullptr));
    const auto errors = loggedCount("dataToMqttJob error");
    const json group = {{"folderType", "group"}};
    // The target of this object is unknown, since memberShare is missing, so there is no job and
    // one line is logged. A null pointer, tried above, gives no job either.
    EXPECT_FALSE(YVServerNotifyAdapter::dataToMqttJob(&group));
    EXPECT_EQ(loggedCountReaching("dataToMqttJob error", errors + 1), errors + 1);

    const json folder = {{"folderType", "shared"},
                         {"resourceType", "folder"},
                         {"resourcePath", "/Plans12/a"},
                         {"resourceKey", "k"},
                         {"parentKey", "p"}};
    // The path is taken from resourcePath as it stands, without a root folder in front, and the
    // trace is empty, as the job comes from file information and not from a push message.
    EXPECT_EQ(fieldsOf(YVServerNotifyAdapter::dataToMqttJob(&folder)),
              (Job{YVChangeEvent::ServerFolderUpdate, "/Plans12/a", "", "k", true, YVSyncTarget::Share, {}}));
    EXPECT_EQ(YVServerNotifyAdapter::dataToMqttJob(&folder)->parentResouceKey, "p");
    auto both = folder;
    both["parentResourceKey"] = "q";
    // Both spellings of the parent's key are read; when both are present, parentResourceKey wins
    // over parentKey, so "q" replaces "p".
    EXPECT_EQ(YVServerNotifyAdapter::dataToMqttJob(&both)->parentResouceKey, "q");
}

// ---- outside input ----

TEST(ServerNotifyAdapterOutsideInput, ABadPairIsDroppedAndTheGoodOnesStillArrive)
{
    using E = YVChangeEvent;
    using T = YVSyncTarget;
    const std::string drive = kDrive;
    // bad1 climbs above the root, bad2 contains a NUL byte and bad3 a "." component. The explicit
    // length 4 keeps the NUL in the string; built from the literal alone it would end at "/b" and
    // be a good path.
    const auto payload = fileMessage("ADDON_NOTI_update_sync", {"bad1", "good1", "bad2", "bad3", "good2"},
                                     {"/a/../../x/", "/ok/", std::string("/b\0c", 4), "/./c", "/good.txt"});
    const auto before = loggedCount(kDropLine);
    EXPECT_EQ(deliveries(wrapperOf(payload, T::Personal)),
              (std::vector<std::optional<Job>>{
                  fromMessage(payload, E::ServerFolderUpdate, drive + "/ok", "good1", true, T::Personal),
                  fromMessage(payload, E::ServerFolderUpdate, drive + "/good.txt", "good2", false, T::Personal)}));
    // One line for each of the three bad pairs. Waiting for the third matters because logging is
    // asynchronous and may lag behind the deliveries.
    EXPECT_EQ(loggedCountReaching(kDropLine, before + 3), before + 3);
}

TEST(ServerNotifyAdapterOutsideInput, PathsAndNamesThatLeaveTheRootFolderGiveNoJob)
{
    struct Case
    {
        const char* name;
        json payload;
        YVSyncTarget type;
        std::optional<std::string> childRootName;
        // Empty when the pair is dropped without a delivery; a cancelled share with a bad name
        // still gets one null delivery.
        std::vector<std::optional<Job>> expected;
    };
    // Both ends of a move are checked, and so are the child root and the new or cancelled share
    // name, which have to be one plain path component. "/" is refused as a move's destination,
    // although it is accepted for a permission change. In the first row the bad source is common
    // to both pairs, so the good destinations do not help.
    const std::vector<Case> cases = {
        {"a move from above the root",
         fileMessage("ADDON_NOTI_update_sync", {"m1", "m2"}, {"/y/new", "/z"},
                     {{"actionName", "move"}, {"targetSrc", "/../x"}}),
         YVSyncTarget::Personal,
         std::nullopt,
         {}},
        {"a move onto the root folder",
         fileMessage("ADDON_NOTI_update_sync", {"m1"}, {"/"}, {{"actionName", "move"}, {"targetSrc", "/x"}}),
         YVSyncTarget::Personal,
         std::nullopt,
         {}},
        {"a rename without a source",
         fileMessage("ADDON_NOTI_update_sync", {"m1"}, {"/y/new"}, {{"actionName", "rename"}}),
         YVSyncTarget::Personal,
         std::nullopt,
         {}},
        {"a child root that climbs out",
         fileMessage("ADDON_NOTI_update_sync", {"k1"}, {"/a"}),
         YVSyncTarget::Share,
         "../../etc",
         {}},
        {"a child root that is a dot",
         fileMessage("ADDON_NOTI_update_sync", {"k1"}, {"/a"}),
         YVSyncTarget::Group,
         ".",
         {}},
        {"a cancelled share named with a climb",
         fileMessage("ADDON_NOTI_remove_share_folder", {"k1"}, {"/"},
                     {{"actionName", "cancelShared"}, {"resourceName", "../x"}}),
         YVSyncTarget::Share,
         std::nullopt,
         {std::nullopt}},
        {"a cancelled share named with a slash",
         fileMessage("ADDON_NOTI_remove_share_folder", {"k1"}, {"/"},
                     {{"actionName", "cancelShared"}, {"resourceName", "a/b"}}),
         YVSyncTarget::Share,
         std::nullopt,
         {std::nullopt}},
        {"a cancelled share with an empty name",
         fileMessage("ADDON_NOTI_remove_share_folder", {"k1"}, {"/"},
                     {{"actionName", "cancelShared"}, {"resourceName", ""}}),
         YVSyncTarget::Share,
         std::nullopt,
         {std::nullopt}},
        {"a share root renamed to a climb",
         fileMessage("ADDON_NOTI_update_share_folder", {"root12"}, {"/Plans"},
                     {{"actionName", "sharedRootRename"}, {"resourceName", "../x"}}),
         YVSyncTarget::Share,
         std::nullopt,
         {}},
        {"a share root renamed into a subfolder",
         fileMessage("ADDON_NOTI_update_share_folder", {"root12"}, {"/Plans"},
                     {{"actionName", "sharedRootRename"}, {"resourceName", "a/b"}}),
         YVSyncTarget::Share,
         std::nullopt,
         {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto before = loggedCount(kDropLine);
        EXPECT_EQ(deliveries(wrapperOf(test.payload, test.type, test.childRootName)), test.expected);
        // At least one line is required; the exact number is left open, since a row may hold more
        // than one pair.
        EXPECT_GE(loggedCountReaching(kDropLine, before + 1), before + 1);
    }
}

// ---- the share-root rename, with the real database ----

class ServerNotifyAdapterShareRoot : public ::testing::Test
{
protected:
    // Opens a real database for a test user below the test home and writes the share map to disk.
    // The shared pointer is set before the database is opened, and the assertion stops the test
    // body from running without one.
    void SetUp() override
    {
        YVUserDefaults::setObject("LastUsername", "ann");
        YVPreferences::setUserIDNum("1001");
        std::filesystem::create_directories(YVPreferences::newPersonalLogDirectory());
        manager_ = std::make_unique<YVSyncDataBaseMgr>(clock_);
        YVSyncDataBaseMgr::setShared(manager_.get());
        ASSERT_TRUE(manager_->setupDatabaseWithUser("ann", "1001"));
        database_ = manager_->getDBMgr();
        // The share map, with an entry for each form of share id a local share folder carries.
        json shares;
        for (const auto& id : {"12", "@12"})
            shares[id] = {{"shareIdName", std::string("Plans") + id + ".localized"},
                          {"name", "Plans"},
                          {"sharedFolderId", "f12"}};
        yvtest::writeFile(std::filesystem::path(YVPreferences::newPersonalLogDirectory()) / "ShareConfig.txt",
                          shares.dump());
    }
    void TearDown() override
    {
        // The login manager outlives the fixture, so a topic left in its map would be visible to
        // the next test.
        YVLoginManager::defaultManager().setTopicMap({});
        // Unset before the manager is destroyed, so that the shared pointer does not dangle in
        // between.
        YVSyncDataBaseMgr::setShared(nullptr);
        manager_.reset();
        YVDBManager::shareManager().closeDB();
    }

    // The stored share root, its sync setting with a topic and the topic's record.
    void storeShareRoot(const std::string& folderName)
    {
        // File row, sync setting and topic must agree: root12 links the row to the setting, and
        // 555_12 links the setting to the topic record. A rename starts from the key in the
        // message and follows these links to the topic it has to move.
        YVFileInformationDB row;
        row.resourceKey = "root12";
        row.isFolder = 1;
        row.setFileName(folderName);
        row.setRelativePath(std::string(kShared) + "/" + folderName);
        ASSERT_TRUE(database_->updateFileInfoToDB(row));
        YVLocalSyncInfo setting;
        setting.resourceKey = "root12";
        setting.topic = "555_12";
        setting.setLocalPath(home_.home().string() + "/S" + kShared + "/" + folderName);
        setting.setServerPath(std::string(kShared) + "/" + folderName);
        ASSERT_TRUE(database_->addConfigInfo(setting));
        YVLoginManager::defaultManager().setTopicMap(
            {{"555_12", YVDriveTopic{"555_12", std::string(kShared) + "/" + folderName, 1, 1}}});
    }

    // Adds the action name to whatever detail it gets, so passing an empty object makes a rename
    // that lacks its new name.
    static json renameMessage(json keys, json paths, json detail)
    {
        detail["actionName"] = "sharedRootRename";
        return fileMessage("ADDON_NOTI_update_share_folder", std::move(keys), std::move(paths), std::move(detail));
    }

    // Declared first and therefore destroyed last, after the manager and the database handle;
    // clock_ likewise outlives the manager, which is constructed with it.
    yvtest::TestHome home_;
    platform::ManualClock clock_;
    std::unique_ptr<YVSyncDataBaseMgr> manager_;
    std::shared_ptr<YVDBMgr> database_;
};

// Stored as the share name followed by its id, in either of the forms local share folders have.
TEST_F(ServerNotifyAdapterShareRoot, ARenamedShareRootKeepsItsShareIdAndMovesItsTopic)
{
    const std::string shared = kShared;
    for (const auto& [suffix, shareId] :
         std::vector<std::pair<std::string, std::string>>{{"12.localized", "12"}, {"@12.localized", "@12"}}) {
        SCOPED_TRACE(shareId);
        // With the stored name "Plans12.localized" and the message's old name "Plans", what
        // remains is the suffix "12.localized". It is put behind the new name, giving
        // "Roadmap12.localized"; the second round does the same with "@12.localized".
        storeShareRoot("Plans" + suffix);
        const auto payload = renameMessage({"root12"}, {"/Plans"}, {{"resourceName", "Roadmap"}});
        // The job is not marked as a folder although the stored row is one: the message's path
        // "/Plans" has no closing slash, and that decides.
        EXPECT_EQ(deliveries(wrapperOf(payload, YVSyncTarget::Share, "Plans" + suffix)),
                  (std::vector<std::optional<Job>>{fromMessage(payload, YVChangeEvent::ServerRename,
                                                               shared + "/Plans" + suffix, "root12", false,
                                                               YVSyncTarget::Share, shared + "/Roadmap" + suffix)}));
        // The map keeps its key, as the id does not change; both names are replaced and
        // sharedFolderId is untouched.
        EXPECT_EQ(YVCommonData::sharedInstance().shareNameDictionary()[shareId],
                  (json{{"shareIdName", "Roadmap" + suffix}, {"name", "Roadmap"}, {"sharedFolderId", "f12"}}));
        const auto topic = YVLoginManager::defaultManager().getTopicInfo("555_12");
        ASSERT_TRUE(topic);
        EXPECT_EQ(topic->tpath, shared + "/Roadmap" + suffix);
        // The next round stores the same key root12 under another name, so the row and setting of
        // this round are removed first.
        ASSERT_TRUE(database_->deleteAllItemsFromFileInfo());
        ASSERT_TRUE(database_->deleteAllConfigInfo());
    }
}

// The stored name is decomposed, the message's composed: the suffix starts after the stored form's
// accented letter, counted in its own units.
TEST_F(ServerNotifyAdapterShareRoot, TheShareNameIsFoundInAnyCanonicalForm)
{
    const std::string decomposed = "Pla\xCC\x81n"; // "Pla" + U+0301 + "n"
    const std::string composed = "Pl\xC3\xA1n";    // "Pl" + U+00E1 + "n"
    // The old name takes 6 bytes in the stored form and 5 in the message's. Cutting the stored
    // name after the message's length would leave "n12.localized" as the suffix, with a letter of
    // the name in it; the right one is "12.localized".
    storeShareRoot(decomposed + "12.localized");
    const auto payload = renameMessage({"root12"}, {"/" + composed}, {{"resourceName", "Roadmap"}});
    const std::string shared = kShared;
    // The source path is expected with the composed letter, the form used in the message, although
    // the stored row is decomposed. No child root name is given here, so the suffix must come from
    // the stored row.
    EXPECT_EQ(deliveries(wrapperOf(payload, YVSyncTarget::Share)),
              (std::vector<std::optional<Job>>{fromMessage(payload, YVChangeEvent::ServerRename,
                                                           shared + "/" + composed + "12.localized", "root12", false,
                                                           YVSyncTarget::Share, shared + "/Roadmap12.localized")}));
}

TEST_F(ServerNotifyAdapterShareRoot, AMissingRowOrNameGivesEmptyDeliveries)
{
    // Without the stored root the walk ends at once.
    const auto unknown = renameMessage({"nope", "root12"}, {"/Plans", "/Plans"}, {{"resourceName", "Roadmap"}});
    // One delivery for two pairs: the first key already fails and the second is not tried.
    EXPECT_EQ(deliveries(wrapperOf(unknown, YVSyncTarget::Share)), (std::vector<std::optional<Job>>{std::nullopt}));

    // Without a new name each pair is logged and delivered empty, and the share map keeps its name.
    storeShareRoot("Plans12.localized");
    const auto before = loggedCount("handle sharedroot rename failed: ");
    // The root is stored this time and only the new name is missing; now the walk goes on, and two
    // pairs give two null deliveries.
    const auto unnamed = renameMessage({"root12", "root12"}, {"/Plans", "/Plans"}, json::object());
    EXPECT_EQ(deliveries(wrapperOf(unnamed, YVSyncTarget::Share)),
              (std::vector<std::optional<Job>>{std::nullopt, std::nullopt}));
    EXPECT_EQ(loggedCountReaching("handle sharedroot rename failed: ", before + 2), before + 2);
    EXPECT_EQ(YVCommonData::sharedInstance().shareNameDictionary()["12"]["name"], "Plans");
}

TEST_F(ServerNotifyAdapterShareRoot, ABadNewNameChangesNothing)
{
    storeShareRoot("Plans12.localized");
    for (const char* name : {"../x", "a/b", ".."}) {
        SCOPED_TRACE(name);
        const auto payload = renameMessage({"root12"}, {"/Plans"}, {{"resourceName", name}});
        // A refused name gives no delivery at all, whereas a missing one above gives a null
        // delivery for each pair.
        EXPECT_TRUE(deliveries(wrapperOf(payload, YVSyncTarget::Share)).empty());
    }
    EXPECT_EQ(YVCommonData::sharedInstance().shareNameDictionary()["12"]["name"], "Plans");
    // Share map and topic are two separate stores, so both are checked: a refused name must not
    // have reached either.
    EXPECT_EQ(YVLoginManager::defaultManager().getTopicInfo("555_12")->tpath,
              std::string(kShared) + "/Plans12.localized");
}

// ---- the resource-key road, against the local drive service ----

// Deliveries that may come from any thread, several at once.
struct Deliveries
{
    std::mutex mutex;
    std::vector<std::optional<Job>> jobs;
    std::vector<std::thread::id> threads;

    // The handler captures this object by pointer, so the object must outlive every answer still
    // under way. The mutex makes it impossible to copy, which keeps the captured pointer from
    // referring to a stale original.
    YVServerNotifyAdapter::CompleteHandler handler()
    {
        return [this](std::shared_ptr<YVJobInfo> job) {
            std::lock_guard lock(mutex);
            jobs.push_back(fieldsOf(job));
            threads.push_back(std::this_thread::get_id());
        };
    }
    // Takes the lock itself, so it must not be called by a thread already holding the mutex:
    // std::mutex is not recursive.
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return jobs.size();
    }
};

class ServerNotifyAdapterKeyRoad : public yvtest::DriveTargetFixture
{
protected:
    // Runs before SetUp of each test, so that configuration left by an earlier one is not carried
    // over.
    ServerNotifyAdapterKeyRoad() { YVResourceConfig::clearConfig(); }
};

TEST_F(ServerNotifyAdapterKeyRoad, EachKeyIsFetchedAndArrivesWhenItsAnswerDoes)
{
    const auto first = control().makeFile(root(), "first.txt", "1")["resourceKey"].get<std::string>();
    const auto docs = control().makeFolder(root(), "Docs")["resourceKey"].get<std::string>();
    // Holds back the answer for the first key by 1.5 seconds, once. The answer for the folder then
    // overtakes it, which makes the order of arrival differ from the order of the keys.
    control().addFault({.path = "/service/file/get", .param = {{"resourceKey", first}}, .delayMs = 1500, .times = 1});

    Deliveries delivered;
    // Two keys against one path do not match, so the path is disregarded and each key is fetched
    // from the service.
    const auto payload = fileMessage("ADDON_NOTI_update_sync", {first, docs}, {"/"});
    YVServerNotifyAdapter::getMqttMessageJob(wrapperOf(payload, YVSyncTarget::Personal), delivered.handler());
    ASSERT_TRUE(yvtest::waitFor([&] { return delivered.count() == 2; }, 20s));

    const std::string drive = kDrive;
    // The callbacks came on other threads, so the lists are read under the lock; count() is no
    // longer called from here on.
    std::lock_guard lock(delivered.mutex);
    // The folder comes first although its key is second in the message. Path and kind come from
    // the service's answer, and the trace is empty because the job is not built from the message
    // text.
    EXPECT_EQ(delivered.jobs,
              (std::vector<std::optional<Job>>{
                  Job{YVChangeEvent::ServerFolderUpdate, drive + "/Docs", "", docs, true, YVSyncTarget::Personal, {}},
                  Job{YVChangeEvent::ServerFolderUpdate,
                      drive + "/first.txt",
                      "",
                      first,
                      false,
                      YVSyncTarget::Personal,
                      {}}}));
    // Callers cannot count on their own thread here, in contrast to the path road, which delivers
    // before the call returns.
    for (const auto thread : delivered.threads)
        EXPECT_NE(thread, std::this_thread::get_id());
}

TEST_F(ServerNotifyAdapterKeyRoad, AFailedFetchOnlyLogs)
{
    const auto file = control().makeFile(root(), "gone.txt", "1")["resourceKey"].get<std::string>();
    control().addFault({.path = "/service/file/get", .code = 3101, .times = 1});
    // Taken before the call, since the line may be logged as soon as the request has failed.
    const auto before = loggedCount("get file info failed: ");

    Deliveries delivered;
    YVServerNotifyAdapter::getMqttMessageJob(
        wrapperOf(fileMessage("ADDON_NOTI_update_sync", {file}, nullptr), YVSyncTarget::Personal), delivered.handler());
    // The log line is the sole sign that the fetch is over, so it is what the test waits for. A
    // failed key brings no delivery, not even a null one, so a caller must not wait for one per
    // key.
    ASSERT_TRUE(yvtest::waitFor([&] { return loggedCount("get file info failed: ") > before; }, 20s));
    EXPECT_EQ(delivered.count(), 0u);
}

TEST_F(ServerNotifyAdapterKeyRoad, GroupUpdatesFetchNothing)
{
    Deliveries delivered;
    // Drops the requests recorded so far, so that the check at the end sees those of the two
    // messages alone.
    control().clearRequests();
    // Two keys and one path put both messages on the key road. There neither action is followed
    // up, while on the path road the first gives a null delivery and the second a job.
    for (const char* action : {"ADDON_NOTI_group_update", "ADDON_NOTI_public_group_update"})
        YVServerNotifyAdapter::getMqttMessageJob(
            wrapperOf(fileMessage(action, {"k1", "k2"}, {"/a"}), YVSyncTarget::Group, "Sales7.localized"),
            delivered.handler());
    EXPECT_EQ(delivered.count(), 0u);
    EXPECT_TRUE(control().requestsTo("/service/file/get").empty());
}

TEST_F(ServerNotifyAdapterKeyRoad, ReadOnlyMeansAReadOnlyShare)
{
    const auto mine = control().makeFile(root(), "mine.txt", "1")["resourceKey"].get<std::string>();
    const std::string share = control().addRoot("shared", "Plans", json::object())["root"]["rootKey"];
    const auto theirs = control().makeFile(share, "theirs.txt", "1")["resourceKey"].get<std::string>();
    // The right is set on the share's root and not on the file, so the file below has to be found
    // read-only through its share.
    control().post("/store/access", {{"resourceKey", share}, {"ownership", "R"}});
    EXPECT_TRUE(YVServerNotifyAdapter::isReadOnlyBy(theirs, std::string(kShared) + "/Plans/theirs.txt"));
    EXPECT_FALSE(YVServerNotifyAdapter::isReadOnlyBy(mine, std::string(kDrive) + "/mine.txt"));
    // A key the service does not know counts as writable: the answer is false and not an error.
    EXPECT_FALSE(YVServerNotifyAdapter::isReadOnlyBy("no-such-key", std::string(kDrive) + "/x"));
}

} // namespace
