/*
 * Turns an open that the guard holds into a queued download or an immediate refusal, and answers
 * the guard when that file's download ends. A request moves from the caller's thread to the main
 * queue, passes the checks in refusalOf and is noted in waiting_ under its decomposed local path.
 * finished() later takes that entry out, answers with the guard's own form of the path and, after
 * a failure, tells the user. Reasons travel as short keys and become sentences in noticeText.
 * install() puts the instance in place before it registers the callbacks that look it up.
 */
#include "app/finder/YVGuardOpenRequests.h"

#include "app/database/YVSyncFailCode.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/engine/seam/YVUserNotificationManager.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVDevice.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/localfolder/YVESConnector.h"
#include "app/localfolder/YVFileTypeManager.h"
#include "app/logging/YVLog.h"
#include "app/serverapi/YVDownloadedFile.h"
#include "app/synctree/YVSyncJob.h"
#include "platform/core/MainQueue.h"
#include "platform/core/NoDestructor.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <string_view>

namespace {

constexpr std::string_view kNamePlaceholder = "%@";

// Each key needs a row in kNoticeTexts. The array size there is written out, so a new row also
// needs a larger size, while a removed row would leave an entry with an empty key.
constexpr const char* kLoggedOut = "guard_open_logged_out";
constexpr const char* kNotReady = "guard_open_not_ready";
constexpr const char* kPaused = "guard_open_paused";
constexpr const char* kForbidden = "guard_open_forbidden";
constexpr const char* kOutside = "guard_open_outside";
constexpr const char* kNoSpace = "guard_open_no_space";
constexpr const char* kRemoved = "guard_open_removed";
constexpr const char* kOffline = "guard_open_offline";
constexpr const char* kFailed = "guard_open_failed";
constexpr const char* kTimedOut = "guard_open_timed_out";
constexpr const char* kStillOnline = "guard_open_still_online";
constexpr const char* kRefused = "guard_open_refused";

// Both views point at string literals, so the table owns nothing and can be constexpr.
struct NoticeRow
{
    std::string_view key;
    std::string_view text;
};

// Each says why the file did not open and what to do; "%@" is the file's name.
constexpr std::array<NoticeRow, 12> kNoticeTexts{{
    {kLoggedOut, "\u201c%@\u201d is online-only and you are signed out. Sign in, then open it again."},
    {kNotReady, "\u201c%@\u201d is online-only and sync is still getting ready. Open it again in a moment."},
    {kPaused, "\u201c%@\u201d is online-only and sync is paused. Resume sync, then open it again."},
    {kForbidden, "\u201c%@\u201d cannot be downloaded: the drive does not allow its name."},
    {kOutside, "\u201c%@\u201d is no longer in your sync folder, so it cannot be downloaded."},
    {kNoSpace, "\u201c%@\u201d could not be downloaded: there is not enough space on this computer. Free some "
               "space, then open it again."},
    {kRemoved, "\u201c%@\u201d could not be downloaded: it is no longer on the drive."},
    {kOffline, "\u201c%@\u201d could not be downloaded: the drive cannot be reached. Check the connection, then "
               "open it again."},
    {kFailed, "\u201c%@\u201d could not be downloaded. Open it again later; the failed items list shows what went "
              "wrong."},
    {kTimedOut, "\u201c%@\u201d did not finish downloading in time. Open it again once it is on this computer."},
    {kStillOnline, "\u201c%@\u201d came down while it was being opened. Open it again."},
    {kRefused, "\u201c%@\u201d could not be opened: its content is only on the drive. Keep it on this computer, "
               "then open it again."},
}};

// The reason of a failed download, by its fail code.
const char* reasonOfFailCode(std::int64_t failCode)
{
    // Codes without a case of their own get the general text, so an unfamiliar code still gives
    // the user a readable notice.
    switch (failCode) {
    case kYVSyncFailCodeLocalNoSpace:
        return kNoSpace;
    case kYVSyncFailCodeFileNotExist:
        return kRemoved;
    case kYVSyncFailCodeNetworkIssue:
    case 30: // the drive's connection error
        return kOffline;
    default:
        return kFailed;
    }
}

// The reason of a refusal the guard made on its own ("timeout", "still-online" or any other).
const char* reasonOfGuardCode(const std::string& code)
{
    if (code == "timeout")
        return kTimedOut;
    if (code == "still-online")
        return kStillOnline;
    return kRefused;
}

// "/a/b.txt" gives "b.txt" and a path without a slash gives itself. "/a/" gives an empty name,
// which refusalOf treats as forbidden.
std::string fileNameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/data/Sync//" becomes "/data/Sync", while "/" stays because the loop stops at one character.
// localPathOf needs this form, since it expects the separator right after the root.
std::string withoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The path resolved, as the kernel names files (the guard's paths are); the path itself when it cannot be.
std::string resolved(const std::string& path)
{
    // With a buffer of the caller's, realpath needs room for PATH_MAX bytes and allocates nothing
    // that would have to be freed.
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

// Atomic because callbacks on several threads read it. It is null until install() stores the
// instance, and nothing here clears it again.
std::atomic<YVGuardOpenRequests*> installedRequests{nullptr};

} // namespace

YVGuardOpenRequests::YVGuardOpenRequests(Settings settings)
    : settings_(std::move(settings)), alive_(std::make_shared<YVGuardOpenRequests*>(this))
{
    // The parameter has been moved from, so only settings_ may be read below. isReadyForSync and
    // createDownLoadTaskByOpenWith get no default here; without the first, refusalOf answers
    // kNotReady.
    auto& controller = YVCoreSyncController::sharedInstance();
    if (!settings_.loginStatus)
        settings_.loginStatus = [&controller] { return controller.loginStatus(); };
    if (!settings_.isSyncEnginePaused)
        settings_.isSyncEnginePaused = [&controller] { return controller.isSyncEnginePaused(); };
    // Reads the preferences at every call, so a changed sync root applies to the next request.
    if (!settings_.syncRootPath)
        settings_.syncRootPath = [] { return YVPreferences::getLocationSyncRootPath(); };
    if (!settings_.answerGuard)
        settings_.answerGuard = [](const std::string& path, bool local, const std::string& reason) {
            YVESConnector::shareInstance().fetchFinished(path, local, reason);
        };
    if (!settings_.notify)
        settings_.notify = [](const std::string& title, const std::string& text) {
            YVUserNotificationManager::defaultCenter().deliverMessageWithTitle(title, text, false);
        };
    if (!settings_.now)
        settings_.now = [] { return std::chrono::steady_clock::now(); };
}

YVGuardOpenRequests::~YVGuardOpenRequests()
{
    // Blocks still waiting on the main queue hold a weak pointer to this and do nothing once it is
    // gone. A block that has locked it holds only the pointer, not the object, so destruction must
    // not overlap with such a block.
    alive_.reset();
}

std::chrono::steady_clock::time_point YVGuardOpenRequests::now() const
{
    return settings_.now();
}

// The guard's path may run through the resolved root while the preferences name a link to it. With
// root "/home/Sync" linked to "/data/Sync", the path "/data/Sync/a.txt" matches the second form
// and comes back as "/home/Sync/a.txt".
std::optional<std::string> YVGuardOpenRequests::localPathOf(const std::string& guardPath) const
{
    const std::string root = withoutTrailingSlash(settings_.syncRootPath());
    if (root.empty())
        return std::nullopt;
    for (const std::string& form : {root, resolved(root)}) {
        // The slash check keeps "/data/Sync2/a" from matching "/data/Sync". The size check leaves
        // out the root itself, with or without a slash at its end.
        if (guardPath.size() > form.size() + 1 && guardPath.starts_with(form) && guardPath[form.size()] == '/')
            return root + guardPath.substr(form.size());
    }
    return std::nullopt;
}

void YVGuardOpenRequests::fetchForOpen(const std::string& guardPath, const std::string& program)
{
    std::weak_ptr<YVGuardOpenRequests*> alive = alive_;
    platform::MainQueue::shared().post([alive, guardPath, program] {
        const auto requests = alive.lock();
        if (!requests)
            return;
        const auto local = (*requests)->localPathOf(guardPath);
        // A path outside the root is passed on as an empty string, which refusalOf reports as
        // kOutside. No value in the result means a download was queued, and finished() gives the
        // answer later.
        const auto refusal = (*requests)->answerRequest(guardPath, local.value_or(std::string()));
        if (!refusal)
            return;
        // Empty is not a refusal: the content is already there, so the guard can let the open go
        // on without a download or a notice.
        if (refusal->empty()) {
            (*requests)->settings_.answerGuard(guardPath, true, {});
            return;
        }
        // The guard is answered before the user is told, so the held open ends even when tellUser
        // suppresses the notice.
        YVLogWarn(YVLogCategorySyncControl, "open of {} by {} not served: {}", guardPath, program, *refusal);
        (*requests)->settings_.answerGuard(guardPath, false, noticeText(*refusal, fileNameOf(guardPath)));
        (*requests)->tellUser(local.value_or(guardPath), *refusal);
    });
}

// The first check that fails gives the reason, so the order matters: someone who is signed out
// while sync is paused is told to sign in.
std::optional<std::string> YVGuardOpenRequests::refusalOf(const std::string& localPath) const
{
    if (localPath.empty())
        return kOutside;
    if (settings_.loginStatus() != YVCoreSyncController::kLoginStatusLoggedIn)
        return kLoggedOut;
    if (!settings_.isReadyForSync || !settings_.isReadyForSync())
        return kNotReady;
    if (settings_.isSyncEnginePaused())
        return kPaused;
    const std::string name = fileNameOf(localPath);
    if (name.empty() || YVCommonTool::isFileForbidByServer(name))
        return kForbidden;
    return std::nullopt;
}

std::optional<std::string> YVGuardOpenRequests::answerRequest(const std::string& guardPath,
                                                              const std::string& localPath)
{
    if (auto refusal = refusalOf(localPath))
        return refusal;
    // Brought down meanwhile: the guard finds the content in the file it holds.
    if (!YVFileTypeManager::isSparseFileOf(localPath))
        return std::string();
    // The same name can be spelled with a composed or a decomposed accent. Decomposing it here and
    // in finished() and isWaitedOn() makes both spellings find one entry.
    const std::string key = YVUnicodeText::decomposed(localPath);
    {
        // The entry goes in before the download is queued, so even a download that ends at once
        // finds it. The lock ends before that call, because finished() takes the same mutex, which
        // is not recursive.
        std::lock_guard lock(mutex_);
        const auto moment = now();
        // Old entries are swept only when a new request arrives. With the default of 10 minutes,
        // an entry aged 11 minutes goes and one aged exactly 10 stays.
        std::erase_if(waiting_, [&](const auto& entry) { return moment - entry.second.since > settings_.forgetAfter; });
        // There is one entry per file: a repeated request replaces the guard path and restarts the
        // age.
        waiting_[key] = Waiting{guardPath, moment};
    }
    YVLogInfo(YVLogCategorySyncControl, "downloading {} for a program that opens it", localPath);
    if (settings_.createDownLoadTaskByOpenWith)
        settings_.createDownLoadTaskByOpenWith(key);
    return std::nullopt;
}

// Nothing is sent to the guard, which has already decided. The entry in waiting_ also stays, so a
// download still running is reported when it ends. A path outside the root is shown under the
// guard's own name for it.
void YVGuardOpenRequests::openRefused(const std::string& guardPath, const std::string&, const std::string& code)
{
    std::weak_ptr<YVGuardOpenRequests*> alive = alive_;
    platform::MainQueue::shared().post([alive, guardPath, code] {
        if (const auto requests = alive.lock())
            (*requests)->tellUser((*requests)->localPathOf(guardPath).value_or(guardPath), reasonOfGuardCode(code));
    });
}

void YVGuardOpenRequests::fileDownLoadSuccess(const std::string& localPath)
{
    finished(localPath, true, {});
}

void YVGuardOpenRequests::fileDownLoadFailed(const std::string& localPath, std::int64_t failCode)
{
    finished(localPath, false, reasonOfFailCode(failCode));
}

void YVGuardOpenRequests::fileTaskEnded(const std::string& localPath, std::int64_t job)
{
    // Other jobs say nothing about whether the content came down, so they leave the waiting entry
    // alone.
    if (job != static_cast<std::int64_t>(YVSyncJob::Download) && job != static_cast<std::int64_t>(YVSyncJob::Store))
        return;
    // The file on disk decides, not the task's result. If an earlier report has already taken the
    // entry out, finished() returns without a second answer.
    const bool local = !YVFileTypeManager::isSparseFileOf(localPath);
    finished(localPath, local, local ? std::string() : kFailed);
}

void YVGuardOpenRequests::finished(const std::string& localPath, bool local, const std::string& reasonKey)
{
    std::string guardPath;
    {
        std::lock_guard lock(mutex_);
        // Finding and erasing under one lock means that an entry is answered once, even when
        // several reports arrive for the same file. Files nobody waits for end here.
        const auto found = waiting_.find(YVUnicodeText::decomposed(localPath));
        if (found == waiting_.end())
            return;
        guardPath = found->second.guardPath;
        waiting_.erase(found);
    }
    // Runs after the lock is released, since tellUser locks the same mutex and the callback may
    // call back into this class.
    settings_.answerGuard(guardPath, local, local ? std::string() : noticeText(reasonKey, fileNameOf(localPath)));
    if (!local)
        tellUser(localPath, reasonKey);
}

bool YVGuardOpenRequests::isWaitedOn(const std::string& localPath) const
{
    std::lock_guard lock(mutex_);
    return waiting_.count(YVUnicodeText::decomposed(localPath)) != 0;
}

void YVGuardOpenRequests::tellUser(const std::string& localPath, const std::string& reasonKey)
{
    const std::string key = YVUnicodeText::decomposed(localPath);
    {
        std::lock_guard lock(mutex_);
        const auto moment = now();
        // A file's first notice adds its time and goes out. With the default of 60 seconds, a
        // second one at 59 seconds is dropped and one at 60 goes out. The limit is per file, so a
        // different reason within that time is dropped too.
        const auto [last, added] = lastNotice_.try_emplace(key, moment);
        if (!added) {
            if (moment - last->second < settings_.noticeEvery)
                return;
            // Only a notice that goes out moves the time. A file that keeps failing is therefore
            // still reported once per period, not silenced for good.
            last->second = moment;
        }
        // Entries past the period no longer hold anything back, so dropping them changes no
        // decision and keeps the map from growing with every file ever reported.
        if (lastNotice_.size() > 1024)
            std::erase_if(lastNotice_,
                          [&](const auto& entry) { return moment - entry.second >= settings_.noticeEvery; });
    }
    settings_.notify(YVDevice::sharedDevice().productName(), noticeText(reasonKey, fileNameOf(localPath)));
}

std::string YVGuardOpenRequests::noticeText(const std::string& reasonKey, const std::string& fileName)
{
    for (const NoticeRow& row : kNoticeTexts) {
        if (row.key != reasonKey)
            continue;
        std::string text(row.text);
        // The search runs once on the table's text, so a file name that itself contains "%@" is
        // inserted unchanged.
        if (const auto at = text.find(kNamePlaceholder); at != std::string::npos)
            text.replace(at, kNamePlaceholder.size(), fileName);
        return text;
    }
    return reasonKey;
}

YVGuardOpenRequests& YVGuardOpenRequests::install(Settings settings)
{
    // Built on the first call only: the settings of a later call are ignored and the same instance
    // is returned.
    static platform::NoDestructor<YVGuardOpenRequests> requests(std::move(settings));
    installedRequests.store(&*requests);
    YVESConnector::setOpenServices({[](const std::string& path, const std::string& program) {
                                        if (auto* installed = installedRequests.load())
                                            installed->fetchForOpen(path, program);
                                    },
                                    [](const std::string& path, const std::string& program, const std::string& code) {
                                        if (auto* installed = installedRequests.load())
                                            installed->openRefused(path, program, code);
                                    }});
    YVDownloadedFile::setFilledInPlace([](const std::string& localPath) {
        auto* installed = installedRequests.load();
        return installed && installed->isWaitedOn(localPath);
    });
    return *requests;
}

YVGuardOpenRequests* YVGuardOpenRequests::installed()
{
    return installedRequests.load();
}
