// The toasts of push changes: whether a delivered job's message concerns a synced folder, and which toast
// requests it gives.
#include "app/session/records/YVLoginManager.h"

#include "app/database/YVDBMgr.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/YVToastManager.h"
#include "app/foundation/YVCommonData.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/logging/YVLog.h"
#include "app/session/YVDriveMqttMessage.h"
#include "app/session/YVServerNotifyAdapter.h"
#include "app/synctree/enums/YVSyncTarget.h"

#include <nlohmann/json.hpp>

#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace {

// The folder element of a sync-setting row's path for files chosen without their folder.
constexpr std::string_view kNotInFolderFilesElement = "/<not in folder's files>";
// Ends the part that getChildRootNodeDisplayName cuts from a root node's name, right after the
// topic.
constexpr const char* kLocalizedSuffix = ".localized";

// The detail's "actionName" as a source action; a missing or unknown name is none.
std::int64_t sourceActionOf(const YVMqttMessage& message)
{
    const auto& detail = message.detail();
    return YVServerNotifyAdapter::getSourceAction(detail ? detail->actionName() : std::nullopt);
}

// The local item counts as a folder unless the disk holds something else there.
bool isLocalFolder(const std::string& path)
{
    struct stat status
    {
    };
    // A missing item, such as one deleted or not yet downloaded, counts as a folder because lstat
    // fails. lstat doesn't follow links, so a symbolic link to a folder counts as a file.
    return ::lstat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode);
}

// Turns "/A/<not in folder's files>/b.txt" into "/A/b.txt", the form in which a message names the
// file. The search resumes at the cut, since the text before it holds no further match.
std::string withoutNotInFolderFiles(std::string path)
{
    for (auto found = path.find(kNotInFolderFilesElement); found != std::string::npos;
         found = path.find(kNotInFolderFilesElement, found))
        path.erase(found, kNotInFolderFilesElement.size());
    return path;
}

// The path lies in the row's folder ("/"-bounded) or is that folder's parent; both are decomposed.
bool concernsRow(const std::string& path, const std::string& rowPath)
{
    // For the row "/A/B", the paths "/A/B" and "/A/B/c" match here and "/A" matches as the parent
    // below. "/A/BC" shares the prefix but fails the "/" test, and "/A/C" matches neither.
    if (path.starts_with(rowPath) && (path.size() == rowPath.size() || path[rowPath.size()] == '/'))
        return true;
    return path == YVPathText::deletingLastPathComponent(rowPath);
}

// The last element of a target path entry, after one leading and one trailing "/" come off.
std::string entryName(std::string_view entry)
{
    // "/A/b/" gives "b". A lone "/" is already empty after the first cut, so callers must be ready
    // for an empty name.
    if (entry.starts_with('/'))
        entry.remove_prefix(1);
    if (entry.ends_with('/'))
        entry.remove_suffix(1);
    return YVPathText::lastPathComponent(entry);
}

void toast(const std::string& user, const std::string& name, std::int32_t kind)
{
    YVToastManager::sharedManager().toastTooltips(YVToolTipsDetail::tooltipsWithUser(user, name, kind));
}

} // namespace

// First compares the message's path with the configured sync rows; one match is enough, and the
// return keeps overlapping rows from giving the same toast twice. A message outside all rows is
// then judged by its sync target, where only sharing and permission changes still give a toast.
void YVLoginManager::tooltipsHandleWithDriveMessage(const YVDriveMqttMessage& message)
{
    const auto& pushMessage = message.mqttNotifyMessage;
    const std::string local =
        YVPathText::appendingPathComponent(YVPreferences::getLocationSyncRootPath(), message.serverPath);
    const bool isFolder = isLocalFolder(local);
    // The same accented letter can be stored as one code point or as a letter plus an accent. Both
    // sides are decomposed, because the comparison goes byte by byte.
    const std::string path = YVUnicodeText::decomposed(message.serverPath);
    std::vector<YVLocalSyncInfo> rows;
    // Without a database or a readable list there are no rows, and the target rules below decide
    // alone.
    if (const auto database = YVSyncDataBaseMgr::shareManager().getDBMgr())
        rows = database->getConfigInfoList().value_or(std::vector<YVLocalSyncInfo>{});
    for (const auto& row : rows) {
        // Only a file's path is compared with the marker element taken out; for a folder the row's
        // path stays as stored.
        const std::string rowPath = isFolder ? row.serverPath() : withoutNotInFolderFiles(row.serverPath());
        if (concernsRow(path, YVUnicodeText::decomposed(rowPath))) {
            tooltipsHandle(pushMessage);
            return;
        }
    }

    const auto action = pushMessage.messageAction();
    // Outside the synced rows a personal change stays silent, a share reports only the update or
    // removal of a shared folder, and any other target reports sharing, its end and changed
    // permissions.
    switch (getSyncTargetByMessage(pushMessage)) {
    case YVSyncTarget::Personal:
        return;
    case YVSyncTarget::Share:
        if (action == YVMqttMessageActionUpdateShareFolder || action == YVMqttMessageActionRemoveShareFolder)
            tooltipsHandle(pushMessage);
        return;
    default: {
        const auto& detail = pushMessage.detail();
        YV_LOG_CALL(YVLogLevel::Debug, false, YVLogCategoryMqttMessage, "detail info: {}",
                    detail ? detail->dictionary().dump() : std::string("(null)"));
        const auto source = sourceActionOf(pushMessage);
        if (detail && (source == YVMqttSourceActionSharedFolder || source == YVMqttSourceActionCancelShared ||
                       source == YVMqttSourceActionChangeAuth))
            tooltipsHandle(pushMessage);
        return;
    }
    }
}

// Makes the toasts for a message that passed the caller's test. Actions other than UpdateSync name
// the user and take their kind from the detail; UpdateSync gives folder-update toasts without a
// user, and only if that preference is on.
void YVLoginManager::tooltipsHandle(const YVMqttMessage& message)
{
    const auto target = getSyncTargetByMessage(message);
    const auto source = sourceActionOf(message);
    const auto& detail = message.detail();
    const auto& entries = message.targetPath();
    // The topic's own folder, for an entry that names no element of its own.
    const auto rootName = [&] { return getChildRootNodeDisplayName(message.topic().value_or(""), target); };

    if (message.messageAction() != YVMqttMessageActionUpdateSync) {
        if (!detail)
            return;
        auto kind = YVServerNotifyAdapter::getTooltipsAction(static_cast<std::int32_t>(source));
        // In a group, starting or ending a share is shown as a change of permission. This must
        // come after the general mapping, whose result it replaces.
        if (target == YVSyncTarget::Group &&
            (kind == YVToastManager::kSharedFolder || kind == YVToastManager::kCancelShared))
            kind = YVToastManager::kChangeAuth;
        // For the user's own files a resource sync is worth a toast only when it locks or unlocks
        // a file.
        if (target == YVSyncTarget::Personal && message.messageAction() == YVMqttMessageActionResourceSync &&
            source != YVMqttSourceActionFileLock && source != YVMqttSourceActionFileUnLock)
            return;
        const auto user = detail->userName().value_or("");
        // A resource name in the detail gives exactly one toast. Without it there is one toast for
        // each target path that yields a name.
        if (detail->resourceName() && !detail->resourceName()->empty()) {
            toast(user, *detail->resourceName(), kind);
            return;
        }
        for (const auto& entry : entries.value_or(YVMqttMessage::StringList{})) {
            // A share's own topic names its folder "/": the toast names the folder, never "".
            auto name = entryName(entry);
            if (name.empty())
                name = rootName().value_or("");
            if (!name.empty())
                toast(user, name, kind);
        }
        return;
    }

    if (target == YVSyncTarget::Personal || !YVPreferences::isUpdateSyncNotificationEnable())
        return;
    if (source == YVMqttSourceActionMove) {
        // A move is named after its destination, and without one there is no toast. The root's
        // last component is "/" itself, which is replaced by the name of the topic's folder.
        auto name = detail && detail->targetDst() ? YVPathText::lastPathComponent(*detail->targetDst()) : std::string();
        if (name == "/")
            name = rootName().value_or("");
        if (!name.empty())
            toast("", name, YVToastManager::kFolderUpdate);
        return;
    }
    for (const auto& entry : entries.value_or(YVMqttMessage::StringList{})) {
        // The whole entry is compared first, since entryName would turn "/" into empty text and
        // the folder's own name would be lost.
        const auto name = entry == "/" ? rootName().value_or("") : entryName(entry);
        if (!name.empty())
            toast("", name, YVToastManager::kFolderUpdate);
    }
}

// Gives a root folder the name to show. A share uses its display name if there is a non-empty one,
// else the node name; other targets lose the technical tail of the node name. No node name gives
// no result.
std::optional<std::string> YVLoginManager::getChildRootNodeDisplayName(const std::string& topic,
                                                                       YVSyncTarget andType) const
{
    auto name = getChildRootNodeName(topic, andType);
    if (!name)
        return std::nullopt;
    if (andType == YVSyncTarget::Share) {
        const auto display = YVCommonData::sharedInstance().getShareNameWithShareNameAndID(*name);
        return display && !display->empty() ? display : name;
    }
    // For topic "abc" the name "Teamabc.localized" becomes "Team". With an empty topic the suffix
    // alone would match and be cut, so that case is skipped. A name that starts with the topic and
    // suffix ends up empty.
    if (!topic.empty()) {
        const auto cut = name->find(topic + kLocalizedSuffix);
        if (cut != std::string::npos)
            name->erase(cut);
    }
    return name;
}
