/*
 * Turns a server change record into a sync job and renders a job's trace as text. The act number
 * and the root kind select a rule, which fixes the event and the paths the job carries; the
 * factory then copies the identifying fields and logs moves, renames and deletes. A change without
 * a rule yields a null pointer, so callers must test the result before using it.
 */
#include "app/engine/seam/YVJobInfo.h"

#include "app/engine/seam/YVServerUpdateInfo.h"
#include "app/logging/YVLog.h"

namespace {

constexpr const char* kJobStart = "🎃job start🎃";
constexpr const char* kJobEnd = "🎃job end🎃";

enum class PathFrom { None, Src, Dest };

// serverPath picks the record's field that becomes the job's path; withDestPath also carries dest,
// which only moves and renames do.
struct ServerActRule
{
    PathFrom serverPath;
    bool withDestPath;
    YVChangeEvent event;
};

// What a server change becomes; nothing when it makes no job. Permission changes of acts 8, 9 and 16
// depend on the root kind: a lost share is a delete, a group change refreshes the parent folder.
std::optional<ServerActRule> ruleForServerAct(std::int32_t act, YVSyncTarget kind)
{
    const bool group = kind == YVSyncTarget::Group;
    switch (act) {
    case 0:
    case 1:
        // A new item exists only at its destination, so dest is the job's own path here, not a
        // second one.
        return ServerActRule{PathFrom::Dest, false, YVChangeEvent::ServerAdd};
    case 2:
        return ServerActRule{PathFrom::Dest, false, YVChangeEvent::ServerRestore};
    case 3:
        return ServerActRule{PathFrom::Src, true, YVChangeEvent::ServerMove};
    case 4:
        return ServerActRule{PathFrom::Src, true, YVChangeEvent::ServerRename};
    case 5:
        return ServerActRule{PathFrom::Src, false, YVChangeEvent::ServerDelete};
    case 6:
        return ServerActRule{PathFrom::Src, false, YVChangeEvent::ServerShare};
    case 7:
        return ServerActRule{PathFrom::Src, false, YVChangeEvent::ServerCancelShare};
    case 8:
        // The same act splits three ways: Share gives a delete, Group a parent refresh, and any
        // other kind no job.
        if (kind == YVSyncTarget::Share)
            return ServerActRule{PathFrom::Src, false, YVChangeEvent::ServerDelete};
        if (group)
            return ServerActRule{PathFrom::Src, false, YVChangeEvent::ServerRefreshParent};
        return std::nullopt;
    case 9:
        if (group)
            return ServerActRule{PathFrom::Src, false, YVChangeEvent::ServerRefreshParent};
        return std::nullopt;
    case 15:
        // Needs its own case: the default branch would turn act 15 into a job with an Unknown
        // event.
        return std::nullopt;
    case 16:
        // Unlike acts 8 and 9, a group gets a delete of src here.
        if (group)
            return ServerActRule{PathFrom::Src, false, YVChangeEvent::ServerDelete};
        return std::nullopt;
    case 17:
        return ServerActRule{PathFrom::Src, false, YVChangeEvent::ServerUpdateOwnershipRead};
    case 18:
        return ServerActRule{PathFrom::Src, false, YVChangeEvent::ServerUpdateOwnershipWrite};
    case 19:
        return ServerActRule{PathFrom::Src, false, YVChangeEvent::ServerFileLock};
    case 20:
        return ServerActRule{PathFrom::Src, false, YVChangeEvent::ServerFileUnlock};
    case 21:
        return ServerActRule{PathFrom::Src, false, YVChangeEvent::ServerCreateFileLink};
    case 22:
        return ServerActRule{PathFrom::Src, false, YVChangeEvent::ServerDeleteFileLink};
    default:
        // Acts 10 to 14 and unknown acts still make a job, one with no event and no path.
        return ServerActRule{PathFrom::None, false, YVChangeEvent::Unknown};
    }
}

void logServerAct(const YVServerUpdateInfo& info)
{
    const int folder = info.isFolder ? 1 : 0;
    // Moves and renames share one text, so a move also appears as Rename in the log; acts other
    // than 3, 4 and 5 log nothing.
    if (info.act == 3 || info.act == 4)
        YVLogInfo(YVLogCategoryDetermineMqtt,
                  "Noti -> kYVServerUpdateAct_Rename, file srcPath:{}, file destPath: {},  isFolder: {}", info.src,
                  info.dest, folder);
    else if (info.act == 5)
        YVLogInfo(YVLogCategoryDetermineMqtt,
                  "Noti -> kYVServerUpdateAct_Delete, file srcPath: {}, file destPath: {},  isFolder: {}", info.src,
                  info.dest, folder);
}

} // namespace

YVJobInfo::YVJobInfo()
{
    // Room for five lines before the first reallocation, not a limit.
    logArray.reserve(5);
}

void YVJobInfo::addLog(const std::optional<std::string>& line)
{
    if (line)
        logArray.push_back(*line);
}

std::string YVJobInfo::description() const
{
    std::string text = kJobStart;
    // Each line brings its own leading break, so an empty trace gives just the two markers on
    // adjacent lines, with no break at the end.
    for (const auto& line : logArray) {
        text.append("\n");
        text.append(line);
    }
    text.append("\n");
    text.append(kJobEnd);
    return text;
}

std::shared_ptr<YVJobInfo> YVJobInfo::jobInfoWithServerUpdate(const YVServerUpdateInfo* info)
{
    if (!info)
        return nullptr;
    const auto rule = ruleForServerAct(info->act, info->syncType);
    if (!rule)
        return nullptr;
    // localPath is never filled below, which is what marks the result as a server job.
    auto job = std::make_shared<YVJobInfo>();
    job->isFolder = info->isFolder;
    job->resourceKey = info->resourceKey;
    job->parentResouceKey = info->parentResourceKey;
    job->syncType = info->syncType;
    job->ownerid = info->ownerid;
    // With PathFrom::None neither branch runs and serverPath stays empty.
    if (rule->serverPath == PathFrom::Src)
        job->serverPath = info->src;
    else if (rule->serverPath == PathFrom::Dest)
        job->serverPath = info->dest;
    // For other acts destPath stays empty even when the record has a dest: a delete with both
    // paths carries only src.
    if (rule->withDestPath)
        job->destPath = info->dest;
    job->eventType = rule->event;
    logServerAct(*info);
    return job;
}
