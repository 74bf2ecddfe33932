/*
 * Decides from a message's action, keys and paths which sync jobs to deliver, and hands them to
 * the completion one by one. On the path road each pair is checked, placed below the root folder
 * of its kind and turned into a job, and a Walk value says whether the next pair follows. On the
 * resource-key road each key is looked up over the network and the answer is turned into a job.
 * Containment is tested on the joined path, since that is the path a job carries. A shared root
 * rename also reads the sync database and updates the share name and topic path.
 */
#include "app/session/YVServerNotifyAdapter.h"

#include "app/database/YVDBMgr.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/seam/YVJobInfo.h"
#include "app/foundation/YVCommonData.h"
#include "app/foundation/YVDictionaryAdditions.h"
#include "app/foundation/YVSyncRootLayout.h"
#include "app/logging/YVLog.h"
#include "app/rest/YVFileInfo.h"
#include "app/rest/YVNetwork.h"
#include "app/serverapi/YVResourceConfig.h"
#include "app/session/YVDriveMqttMessage.h"
#include "app/session/YVMqttMessage.h"
#include "app/session/records/YVMqttTopicCommit.h"

#include <nlohmann/json.hpp>
#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <array>
#include <utility>
#include <vector>

namespace {

using json = nlohmann::json;
using CompleteHandler = YVServerNotifyAdapter::CompleteHandler;

// Names are matched exactly, including case. An unlisted name counts as no source action, so its
// pair ends up as a plain job.
constexpr std::array<std::pair<std::string_view, YVMqttSourceAction>, 8> kSourceActions{{
    {"fileLock", YVMqttSourceActionFileLock},
    {"fileUnLock", YVMqttSourceActionFileUnLock},
    {"sharedFolder", YVMqttSourceActionSharedFolder},
    {"cancelShared", YVMqttSourceActionCancelShared},
    {"changeAuth", YVMqttSourceActionChangeAuth},
    {"move", YVMqttSourceActionMove},
    {"rename", YVMqttSourceActionRename},
    {"sharedRootRename", YVMqttSourceActionSharedRootRename},
}};

constexpr std::string_view kFolderResourceType = "folder";

// The folder of each root kind directly below the sync root; other kinds have none.
std::optional<std::string_view> rootFolderName(YVSyncTarget target)
{
    switch (target) {
    case YVSyncTarget::Personal:
        return "My Drive.localized";
    case YVSyncTarget::Share:
        return "Shared folder.localized";
    case YVSyncTarget::Group:
        return "Group Folder.localized";
    case YVSyncTarget::Public:
        return "Shared Drive.localized";
    default:
        return std::nullopt;
    }
}

// Empty parts are skipped: "/a//b/" gives "a" and "b", while "" and "/" give nothing. The views
// point into `path`, so its text must outlive the result.
std::vector<std::string_view> splitComponents(std::string_view path)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return parts;
}

// Joins as path components: one "/" between the parts, doubled and trailing "/" removed. A leading "/" of
// the first non-empty part stays.
std::string joinPath(std::string_view head, std::string_view tail)
{
    // The tail decides only when the head is empty: "" and "/a" give "/a", but "x" and "/a" give
    // "x/a". Components "." and ".." are kept as they are, so callers still have to test with
    // isUnsafePath.
    const bool absolute = head.empty() ? tail.starts_with('/') : head.starts_with('/');
    std::string joined = absolute ? "/" : "";
    for (const auto part : {head, tail})
        for (const auto component : splitComponents(part)) {
            if (!joined.empty() && !joined.ends_with('/'))
                joined.push_back('/');
            joined.append(component);
        }
    return joined;
}

// A path from a message that could not stay where it is put: a NUL, or a "." or ".." component.
bool isUnsafePath(std::string_view path)
{
    // A NUL would end the path early in a C interface, so the path used could differ from the path
    // checked.
    if (path.find('\0') != std::string_view::npos)
        return true;
    // Whole components are compared, so "a..b" and "..." pass while "a/../b" is refused.
    for (const auto component : splitComponents(path))
        if (component == "." || component == "..")
            return true;
    return false;
}

// A single name from a message: not empty, no "/", no NUL, not "." or "..".
bool isUnsafeName(std::string_view name)
{
    // Once "/" is excluded the name is a single component, so the path test covers "." and "..".
    return name.empty() || name.find('/') != std::string_view::npos || isUnsafePath(name);
}

// YES when the joined path is the root folder of the kind or lies below it, with no component that
// climbs out. A kind without a root folder only needs the latter.
bool staysInRootFolder(std::string_view joined, YVSyncTarget type)
{
    if (isUnsafePath(joined))
        return false;
    const auto root = rootFolderName(type);
    if (!root)
        return true;
    const auto components = splitComponents(joined);
    // The whole first component is compared, because a plain prefix test would also accept "/My
    // Drive.localizedX/a".
    return joined.starts_with('/') && !components.empty() && components.front() == *root;
}

// YES when the joined path lies strictly below the root folder of the kind.
bool isBelowRootFolder(std::string_view joined, YVSyncTarget type)
{
    // The root folder is one component itself, so "/My Drive.localized" fails and "/My
    // Drive.localized/a" passes. A kind without a root folder needs just one component, which
    // refuses an empty path.
    return staysInRootFolder(joined, type) && splitComponents(joined).size() > (rootFolderName(type) ? 1u : 0u);
}

void logDroppedPair(std::string_view key, std::string_view reason, const YVMqttMessage& message)
{
    YVLogError(YVLogCategoryMqttMessage, "drop mqtt message pair of {}, {}: {}", key, reason,
               YVDictionaryAdditions::jsonString(message.dictionary()));
}

std::string messageTrace(const YVMqttMessage& message)
{
    return YVDictionaryAdditions::jsonString(message.dictionary());
}

const std::optional<std::string>& detailField(const YVMqttMessage& message,
                                              const std::optional<std::string>& (YVMqttMessageDetail::*field)() const)
{
    // Static, because the function returns a reference and needs a lasting empty value when the
    // message has no detail.
    static const std::optional<std::string> none;
    return message.detail() ? (*message.detail().*field)() : none;
}

// The message path below the topic's folder: joined below `childRootName` for a kind other than Personal.
// Without a child root name (a share message on the user topic) the path goes directly below the root folder;
// the tree then finds the share folder by the job's key.
std::string fullPathOf(const YVDriveMqttMessage& message, std::string_view path)
{
    // With the child root name "Team", "/a/b/" becomes "Team/a/b". The trailing "/" is lost here,
    // so handlePair reads the folder mark from the raw path.
    if (message.type != YVSyncTarget::Personal && message.childRootName)
        return joinPath(*message.childRootName, path);
    return std::string(path);
}

// ICU's shared NFD instance, or nullptr when ICU cannot build it. Fetched once under a static's guard, so
// every thread is ordered after the one that had ICU build it.
const icu::Normalizer2* nfdNormalizer()
{
    static const icu::Normalizer2* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
        return U_SUCCESS(status) ? nfd : nullptr;
    }();
    return instance;
}

// The length, in UTF-16 units of `name`, of the first stretch of `name` that is canonically equivalent to
// `comp`; 0 when there is none. Matches start and end on character boundaries, as a decomposed name
// must not be cut inside a character.
std::int32_t canonicalMatchLength(const std::string& name, const std::string& comp)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = nfdNormalizer();
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !nfd || !characters)
        return 0;
    const icu::UnicodeString wanted = nfd->normalize(icu::UnicodeString::fromUTF8(comp), status);
    // Kept in its stored form, because the result counts units of `name`. A precomposed "é" counts
    // as one unit although its normalized form has two.
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
    if (U_FAILURE(status) || wanted.isEmpty())
        return 0;
    characters->setText(text);
    std::vector<std::int32_t> bounds;
    for (auto at = characters->first(); at != icu::BreakIterator::DONE; at = characters->next())
        bounds.push_back(at);
    // For "Plans12.localized" and "Plans" the stretches from the first boundary grow from "P" to
    // "Plans", which matches and gives 5.
    for (std::size_t from = 0; from < bounds.size(); ++from)
        for (std::size_t to = from + 1; to < bounds.size(); ++to) {
            UErrorCode partStatus = U_ZERO_ERROR;
            const auto part = nfd->normalize(text.tempSubStringBetween(bounds[from], bounds[to]), partStatus);
            // Growing a stretch that is already too long will not bring it back to the wanted
            // text, so the search moves to the next start.
            if (U_FAILURE(partStatus) || part.length() > wanted.length())
                break;
            if (part == wanted)
                return bounds[to] - bounds[from];
        }
    return 0;
}

// `name` without its first `units` UTF-16 units.
std::string dropLeadingUnits(const std::string& name, std::int32_t units)
{
    std::string rest;
    // The text goes through UTF-16 because `units` counts UTF-16 units, not bytes of the UTF-8
    // name. A count of 0 keeps the whole name.
    icu::UnicodeString::fromUTF8(name).tempSubString(units).toUTF8String(rest);
    return rest;
}

std::string removingAll(std::string text, std::string_view part)
{
    // The search starts over after each erase, so a copy formed by joining the two sides is
    // removed too. `part` must not be empty, or the loop would not end.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part))
        text.erase(at, part.size());
    return text;
}

// Treats a precomposed and a decomposed spelling of a name as equal. Without the normalizer the
// bytes are compared, and a failed normalization counts as different.
bool sameAfterNFD(const std::string& a, const std::string& b)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = nfdNormalizer();
    if (!nfd)
        return a == b;
    const auto left = nfd->normalize(icu::UnicodeString::fromUTF8(a), status);
    const auto right = nfd->normalize(icu::UnicodeString::fromUTF8(b), status);
    return U_SUCCESS(status) && left == right;
}

// What the walk does after a pair.
enum class Walk { Next, Stop };

// The new name of a share's root folder: the stored folder's name carries the share id after the share name
// ("Plans12.localized"); the new name keeps that suffix. Answers Stop when the walk must end.
Walk handleSharedRootRename(const YVDriveMqttMessage& wrapper, const std::string& key, const std::string& path,
                            const CompleteHandler& complete)
{
    const auto& message = wrapper.mqttNotifyMessage;
    const auto& resourceName = detailField(message, &YVMqttMessageDetail::resourceName);
    const auto database = YVSyncDataBaseMgr::shareManager().getDBMgr();
    // The walked pair came from this list, so the target is present here.
    const auto& targets = *message.target();
    const auto row =
        database && !targets.empty() ? database->getFileInformationDBWithResourcekey(targets.front()) : std::nullopt;
    // Without a stored row there is no folder name to take the suffix from, so one empty result
    // ends the walk.
    if (!row) {
        complete(nullptr);
        return Walk::Stop;
    }
    std::optional<YVLocalSyncInfo> setting;
    // The setting is optional: it only supplies the topic whose path is updated near the end, and
    // the rename job is made without it too.
    if (const auto rows = database->getConfigInfosLikeServerPath(row->relativePath()); rows && !rows->empty())
        setting = rows->front();

    // For a share, "/Plans/" becomes "/Shared folder.localized/Plans" and `comp` is "Plans". With
    // the stored name "Plans12.localized" the suffix is "12.localized", and taking
    // YVLocalizedSuffix out of that leaves the share id.
    auto oldPath = YVServerNotifyAdapter::getSpecialHeaderWith(path, wrapper.type);
    const auto comp = splitComponents(oldPath).empty() ? std::string() : std::string(splitComponents(oldPath).back());
    const auto suffix = dropLeadingUnits(row->fileName(), canonicalMatchLength(row->fileName(), comp));
    const auto shareId = removingAll(suffix, YVLocalizedSuffix);
    // The message may give the bare share name while the folder carries the suffix. Appending it
    // turns the path into "/Shared folder.localized/Plans12.localized"; a component that already
    // equals the stored name stays.
    if (!sameAfterNFD(comp, row->fileName()))
        oldPath.append(suffix);
    const auto newName = resourceName ? std::optional<std::string>(*resourceName + suffix) : std::nullopt;
    // handlePair has tested the resource name alone; this covers the name with the suffix
    // attached.
    if (newName && isUnsafeName(*newName)) {
        logDroppedPair(key, "unusable new name", message);
        return Walk::Next;
    }
    const auto destPath =
        newName ? YVServerNotifyAdapter::getSpecialHeaderWith("/" + *newName, wrapper.type) : std::string();
    // Both ends must lie strictly below the root folder, as otherwise the rename would act on the
    // root folder itself.
    if (!isBelowRootFolder(oldPath, wrapper.type) || (newName && !isBelowRootFolder(destPath, wrapper.type))) {
        logDroppedPair(key, "path leaves its root folder", message);
        return Walk::Next;
    }

    // This comes after the checks, so a dropped pair leaves the share name and the topic path
    // unchanged.
    if (resourceName)
        YVCommonData::sharedInstance().updateShareRootName(*resourceName, shareId);
    // A missing resource name gives an empty result for this pair, but the walk goes on, unlike
    // the missing row above.
    if (!newName) {
        YVLogError(YVLogCategoryMqttMessage, "handle sharedroot rename failed: {}", messageTrace(message));
        complete(nullptr);
        return Walk::Next;
    }
    auto job = YVServerNotifyAdapter::makeJobWithReskey(key, oldPath, wrapper.type, path.ends_with('/'), message);
    // The job keeps the old path as its serverPath and carries the new one in destPath.
    job->eventType = YVChangeEvent::ServerRename;
    job->destPath = destPath;
    // Done before the job is delivered, so the completion already finds the new path in the record
    // if the map holds this topic.
    if (setting && !setting->topic.empty())
        YVMqttTopicCommit::updateTopicPath(job->destPath, setting->topic);
    complete(job);
    return Walk::Next;
}

// A job of one pair whose source action names no move, rename or share change. Answers Stop when the walk
// must end.
Walk handlePlainPair(const YVDriveMqttMessage& wrapper, std::int64_t sourceAction, std::shared_ptr<YVJobInfo> job,
                     const CompleteHandler& complete)
{
    const auto action = wrapper.mqttNotifyMessage.messageAction();
    // Tested before the message action, so changeAuth wins over a ResourceSync message. For
    // Personal the job keeps the ServerFolderUpdate event it was made with.
    if (sourceAction == YVMqttSourceActionChangeAuth) {
        if (wrapper.type != YVSyncTarget::Personal)
            job->eventType = YVChangeEvent::ServerPermissionUpdate;
    } else if (action == YVMqttMessageActionResourceSync) {
        job->eventType = YVChangeEvent::ServerResourceUpdate;
    } else if (action == YVMqttMessageActionGroupUpdate) {
        // The login session makes the group folder's job from the empty result.
        complete(nullptr);
        // Stopping here gives one empty result for the walk instead of one for each remaining key;
        // the prepared job is discarded.
        return Walk::Stop;
    }
    // Actions not handled above, file locks among them, pass through as ServerFolderUpdate.
    complete(std::move(job));
    return Walk::Next;
}

// One pair of the path road.
Walk handlePair(const YVDriveMqttMessage& wrapper, std::int64_t sourceAction, const std::string& key,
                const std::string& path, const CompleteHandler& complete)
{
    const auto& message = wrapper.mqttNotifyMessage;
    // Refused first, before the root rename branch can touch the database or the share name.
    if (isUnsafePath(path)) {
        logDroppedPair(key, "unusable target path", message);
        return Walk::Next;
    }
    if (sourceAction == YVMqttSourceActionSharedRootRename) {
        const auto& name = detailField(message, &YVMqttMessageDetail::resourceName);
        if (name && isUnsafeName(*name)) {
            logDroppedPair(key, "unusable resource name", message);
            return Walk::Next;
        }
        // The raw path is passed on without childRootName, because its last component is itself
        // taken as the share's root name.
        return handleSharedRootRename(wrapper, key, path, complete);
    }
    const auto jobPath = YVServerNotifyAdapter::getSpecialHeaderWith(fullPathOf(wrapper, path), wrapper.type);
    // The root folder itself is allowed here: "/" for Personal gives "/My Drive.localized" and
    // becomes an update of that folder. Move and rename ask for more below.
    if (!staysInRootFolder(jobPath, wrapper.type)) {
        logDroppedPair(key, "path leaves its root folder", message);
        return Walk::Next;
    }
    // A trailing "/" is the only folder mark in the message path: "/a/b/" is a folder, "/a/b" a
    // file.
    const bool isFolder = path.ends_with('/');

    // The first usable pair gives the one job of this message. Pairs dropped above do not count,
    // so the walk reaches the next one.
    if (sourceAction == YVMqttSourceActionSharedFolder) {
        auto job = YVServerNotifyAdapter::makeJobWithReskey(key, jobPath, wrapper.type, isFolder, message);
        job->eventType = YVChangeEvent::ServerResourceUpdate;
        complete(std::move(job));
        return Walk::Stop;
    }
    if (sourceAction == YVMqttSourceActionMove || sourceAction == YVMqttSourceActionRename) {
        const auto& source = detailField(message, &YVMqttMessageDetail::targetSrc);
        const auto sourcePath = source ? *source : std::string();
        const auto sourceJobPath =
            YVServerNotifyAdapter::getSpecialHeaderWith(fullPathOf(wrapper, sourcePath), wrapper.type);
        // A source or destination that is the root folder itself would move the root folder.
        if (isUnsafePath(sourcePath) || !isBelowRootFolder(sourceJobPath, wrapper.type) ||
            !isBelowRootFolder(jobPath, wrapper.type)) {
            logDroppedPair(key, "unusable source or destination path", message);
            return Walk::Next;
        }
        // The job starts at the source path, with the message's path as its destination. Whether
        // it is a folder is still read from the destination's trailing "/".
        auto job = YVServerNotifyAdapter::makeJobWithReskey(key, sourceJobPath, wrapper.type, isFolder, message);
        job->destPath = jobPath;
        job->eventType =
            sourceAction == YVMqttSourceActionMove ? YVChangeEvent::ServerMove : YVChangeEvent::ServerRename;
        complete(std::move(job));
        return Walk::Next;
    }
    return handlePlainPair(wrapper, sourceAction,
                           YVServerNotifyAdapter::makeJobWithReskey(key, jobPath, wrapper.type, isFolder, message),
                           complete);
}

// A value of another type counts as absent, since get<std::string>() on a number or null would
// throw.
std::optional<std::string> textField(const json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

} // namespace

void YVServerNotifyAdapter::getMqttMessageJob(const YVDriveMqttMessage& message, const CompleteHandler& completeHander)
{
    if (!completeHander)
        return;
    // Equal counts choose the path road even when both are zero. It then delivers nothing, unless
    // the message removes a share folder.
    if (checkNumberOfResourcekeysAndPaths(message.mqttNotifyMessage))
        handleMqttMessageByPath(message, completeHander);
    else
        handleMqttMessageByResourcekey(message, completeHander);
}

bool YVServerNotifyAdapter::checkNumberOfResourcekeysAndPaths(const YVMqttMessage& message)
{
    if (!message.target())
        return false;
    // An empty target without a targetPath counts as paired (0 == 0), whereas an absent target
    // does not.
    const std::size_t paths = message.targetPath() ? message.targetPath()->size() : 0;
    return message.target()->size() == paths;
}

void YVServerNotifyAdapter::handleMqttMessageByPath(const YVDriveMqttMessage& message,
                                                    const CompleteHandler& completeHander)
{
    if (!completeHander)
        return;
    const auto& mqtt = message.mqttNotifyMessage;
    const auto sourceAction = getSourceAction(detailField(mqtt, &YVMqttMessageDetail::actionName));
    // Handled ahead of the walk, because the share name in the detail is enough: one result is
    // delivered whatever the number of keys. A source action that does not fit is logged, but the
    // result is still delivered.
    if (mqtt.messageAction() == YVMqttMessageActionRemoveShareFolder) {
        if (sourceAction != YVMqttSourceActionCancelShared)
            YVLogError(YVLogCategoryMqttMessage, "wrong mqtt type: {}", messageTrace(mqtt));
        completeHander(jobForCanceShared(mqtt));
        return;
    }
    // The conditional yields a temporary copy, and binding it to the reference keeps it alive
    // until the function ends.
    const auto& keys = mqtt.target() ? *mqtt.target() : std::vector<std::string>{};
    const auto& paths = mqtt.targetPath() ? *mqtt.targetPath() : std::vector<std::string>{};
    // Both bounds are tested because this method can be called without the count check; three keys
    // and two paths then give two pairs.
    for (std::size_t i = 0; i < keys.size() && i < paths.size(); ++i)
        if (handlePair(message, sourceAction, keys[i], paths[i], completeHander) == Walk::Stop)
            return;
}

void YVServerNotifyAdapter::handleMqttMessageByResourcekey(const YVDriveMqttMessage& message,
                                                           const CompleteHandler& completeHander)
{
    if (!completeHander)
        return;
    const auto& mqtt = message.mqttNotifyMessage;
    const auto action = mqtt.messageAction();
    // The share is gone for the user, so the job is built from the message without a fetch.
    if (action == YVMqttMessageActionRemoveShareFolder) {
        const auto& detail = mqtt.detail();
        if (getSourceAction(detail ? detail->actionName() : std::nullopt) != YVMqttSourceActionCancelShared)
            YVLogError(YVLogCategoryMqttMessage, "getMqttMessageJob error: {}",
                       detail ? YVDictionaryAdditions::jsonString(detail->dictionary()) : std::string("(null)"));
        completeHander(jobForCanceShared(mqtt));
        return;
    }
    // These group updates deliver nothing on this road, not even the empty result that the path
    // road gives for a GroupUpdate.
    if (action == YVMqttMessageActionGroupUpdate || action == YVMqttMessageActionPublicGroupUpdate)
        return;
    if (!mqtt.target())
        return;
    // Each key starts its own request, so jobs may arrive in another order than the keys.
    for (const auto& key : *mqtt.target())
        getMqttMessageJobByResourcekey(key, completeHander);
}

// The handler is taken by value and moved into the success callback, because the caller's own may
// be gone when the answer arrives.
void YVServerNotifyAdapter::getMqttMessageJobByResourcekey(const std::string& resourceKey,
                                                           CompleteHandler completeHander)
{
    const auto location = YVResourceConfig::resourceLocationForResourceKey(resourceKey, std::string_view());
    YVNetwork::asyncGetFileInfoWithResourceKey(
        resourceKey, location,
        [complete = std::move(completeHander)](const json& dictionary) {
            if (!complete)
                return;
            auto job = dataToMqttJob(&dictionary);
            // dataToMqttJob leaves the server's path as it came, so the root folder is added here.
            // Another caller of dataToMqttJob has to do the same before using the path.
            if (job)
                job->serverPath = getSpecialHeaderWith(job->serverPath, job->syncType);
            // An answer that gives no job still leads to one call, with an empty result.
            complete(std::move(job));
        },
        [](const YVNetworkError& error) {
            YVLogError(YVLogCategoryApiResult, "get file info failed: {}", error.description());
        });
}

std::shared_ptr<YVJobInfo> YVServerNotifyAdapter::makeJobWithReskey(const std::string& reskey, const std::string& path,
                                                                    YVSyncTarget type, bool isfolder,
                                                                    const YVMqttMessage& mqttMsg)
{
    auto job = std::make_shared<YVJobInfo>();
    job->addLog(messageTrace(mqttMsg));
    job->serverPath = path;
    job->resourceKey = reskey;
    job->isFolder = isfolder;
    job->syncType = type;
    // The default event. Callers that need another one overwrite it before delivering the job, and
    // moves and renames also fill in destPath.
    job->eventType = YVChangeEvent::ServerFolderUpdate;
    return job;
}

std::shared_ptr<YVJobInfo> YVServerNotifyAdapter::jobForCanceShared(const YVMqttMessage& message)
{
    const auto& name = detailField(message, &YVMqttMessageDetail::resourceName);
    if (!name)
        return nullptr;
    const auto path = getSpecialHeaderWith(*name, YVSyncTarget::Share);
    // The name test is needed beside the path test: "a/b" would lie below the shared root folder,
    // yet it is not the name of one share.
    if (isUnsafeName(*name) || !isBelowRootFolder(path, YVSyncTarget::Share)) {
        logDroppedPair(message.target() && !message.target()->empty() ? message.target()->front() : "",
                       "unusable share name", message);
        return nullptr;
    }
    auto job = std::make_shared<YVJobInfo>();
    job->addLog(messageTrace(message));
    job->serverPath = path;
    // The key is optional, so a message without targets still gives a delete job, identified by
    // its path.
    if (message.target() && !message.target()->empty())
        job->resourceKey = message.target()->front();
    // A usable name holds no "/", so there is no folder mark to read and the share is taken as a
    // folder.
    job->isFolder = true;
    job->syncType = YVSyncTarget::Share;
    job->eventType = YVChangeEvent::ServerDelete;
    return job;
}

std::shared_ptr<YVJobInfo> YVServerNotifyAdapter::dataToMqttJob(const json* fileInfo)
{
    if (!fileInfo || !fileInfo->is_object())
        return nullptr;
    auto job = std::make_shared<YVJobInfo>();
    // A missing or non-text type compares unequal, so the item is taken as a file.
    job->isFolder = textField(*fileInfo, "resourceType") == kFolderResourceType;
    job->serverPath = textField(*fileInfo, "resourcePath").value_or("");
    job->resourceKey = textField(*fileInfo, "resourceKey").value_or("");
    // The drive's file information names the parent "parentKey"; older answers "parentResourceKey".
    job->parentResouceKey =
        textField(*fileInfo, "parentResourceKey").value_or(textField(*fileInfo, "parentKey").value_or(""));
    job->eventType = YVChangeEvent::ServerFolderUpdate;
    // The root kind decides which folder the path goes below, so an item of unknown kind is
    // refused instead of being placed at a guess.
    const auto target = getSyncTargetByFileProperty(*fileInfo);
    if (target == YVSyncTarget::Unknown) {
        YVLogError(YVLogCategoryMqttMessage, "dataToMqttJob error: {}", YVDictionaryAdditions::jsonString(*fileInfo));
        return nullptr;
    }
    // The path is the server's and goes below a root folder as it is.
    if (isUnsafePath(job->serverPath)) {
        YVLogError(YVLogCategoryMqttMessage, "dataToMqttJob error, unusable path: {}",
                   YVDictionaryAdditions::jsonString(*fileInfo));
        return nullptr;
    }
    job->syncType = target;
    return job;
}

YVSyncTarget YVServerNotifyAdapter::getSyncTargetByFileProperty(const json& fileInfo)
{
    if (!fileInfo.is_object())
        return YVSyncTarget::Unknown;
    // An absent folderType equals none of the texts below and ends as Unknown.
    const auto folderType = textField(fileInfo, "folderType");
    if (folderType == "shared")
        return YVSyncTarget::Share;
    if (folderType == "my")
        return YVSyncTarget::Personal;
    if (folderType != "group")
        return YVSyncTarget::Unknown;
    // Only "group" needs this second look: "D" gives Group and "O" gives Public. Without a
    // memberShare object the kind stays Unknown, and dataToMqttJob then drops the item.
    const auto share = fileInfo.find("memberShare");
    const auto groupType =
        share != fileInfo.end() && share->is_object() ? textField(*share, "groupFolderType") : std::nullopt;
    if (groupType == "D")
        return YVSyncTarget::Group;
    if (groupType == "O")
        return YVSyncTarget::Public;
    return YVSyncTarget::Unknown;
}

std::string YVServerNotifyAdapter::getSpecialHeaderWith(std::string_view path, YVSyncTarget andNotiType)
{
    const auto root = rootFolderName(andNotiType);
    // Even without a root folder the path is tidied, so "a//b/" gives "a/b".
    if (!root)
        return joinPath(path, {});
    // The root folder is added without testing whether it is already there. Apply this once to a
    // path, as a second call would give "/My Drive.localized/My Drive.localized/a".
    return joinPath("/" + std::string(*root), path);
}

YVMqttSourceAction YVServerNotifyAdapter::getSourceAction(const std::optional<std::string>& actionName)
{
    if (!actionName)
        return YVMqttSourceActionNone;
    for (const auto& [name, code] : kSourceActions)
        if (*actionName == name)
            return code;
    return YVMqttSourceActionNone;
}

std::int32_t YVServerNotifyAdapter::getTooltipsAction(std::int32_t sourceAction)
{
    // The range test relies on the enumerator values from FileLock to ChangeAuth having no action
    // between them that should answer 0.
    return sourceAction >= YVMqttSourceActionFileLock && sourceAction <= YVMqttSourceActionChangeAuth ? sourceAction
                                                                                                      : 0;
}

bool YVServerNotifyAdapter::isReadOnlyBy(const std::string& resourceKey, const std::string& path)
{
    YVNetworkError error;
    const auto info =
        YVNetwork::getFileInfoWithResourceKey(resourceKey, YVResourceConfig::resourceLocationForPath(path), &error);
    if (!info)
        return false;
    // Held in a local so that the iterator from find stays valid while it is used.
    const auto dictionary = info->dictionary();
    const auto share = dictionary.find("memberShare");
    // An item without a memberShare object or with another ownership gives false. As a failed
    // fetch does too, false does not prove that the item can be written.
    return share != dictionary.end() && share->is_object() && textField(*share, "ownership") == "R";
}
