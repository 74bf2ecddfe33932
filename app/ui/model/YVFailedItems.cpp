/*
 * Reads failed sync items from the database into display rows and clears them again on request.
 * getFailItems() fetches the visible items through the manager's facade and derives time,
 * shortened path, text and help link; the results stay in mBackups_, which rows() hands out and
 * runSync() counts for its log line. clear() goes back to the database, not to these rows, so it
 * also covers items that became visible after the last read.
 */
#include "app/ui/model/YVFailedItems.h"

#include "app/database/YVDBMgr.h"
#include "app/database/YVFailItemInfo.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/foundation/YVDateFormatter.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVSyncRootLayout.h"
#include "app/logging/YVLog.h"
#include "app/ui/model/YVUIText.h"
#include "platform/core/NotificationCenter.h"

#include <chrono>

namespace {

constexpr const char* kSyncFailedNotificationName = "YVSyncFailedNotification";
constexpr const char* kFailedItemTimePattern = "yyyy.MM.dd HH:mm:ss";
constexpr const char* kNameTooLongPage = "/jp/drive/upload-download/files-and-folders-cannot-be-uploaded/";
constexpr const char* kDiskSpacePage =
    "/jp/drive/drive-explorer/free-space-required-for-drive-installation-and-operation/";
constexpr const char* kConnectionPage = "/jp/drive/drive-explorer/can-not-connect-to-kalto-pemra-drive/";

// Gregorian dates and Western digits whatever the user's locale.
std::string failureTime(double seconds)
{
    const auto date = YVDateFormatter::Date(
        std::chrono::duration_cast<YVDateFormatter::Date::duration>(std::chrono::duration<double>(seconds)));
    return YVDateFormatter::cached(kFailedItemTimePattern, YVDateFormatter::kUSLocale,
                                   YVDateFormatter::TimeZone::defaultZone())
        .stringFromDate(date);
}

// Nothing when no database facade is available; the caller then shows an empty list.
std::optional<std::vector<YVFailItemInfo>> visibleItems()
{
    const auto facade = YVSyncDataBaseMgr::shareManager().getDBMgr();
    if (!facade)
        return std::nullopt;
    return facade->getVisiableItems();
}

} // namespace

YVFailedItems::YVFailedItems() : YVFailedItems(Settings{}) {}

YVFailedItems::YVFailedItems(Settings settings) : settings_(std::move(settings)) {}

// Rows are appended, so a second call without clear() in between lists the same items twice and
// the count line counts both.
void YVFailedItems::getFailItems()
{
    const std::string root = YVPreferences::getLocationSyncRootPath();
    for (const auto& item : visibleItems().value_or(std::vector<YVFailItemInfo>{})) {
        Row row;
        row.time = item.lastTime;
        row.lastTime = failureTime(item.lastTime);
        row.localPath = item.getKeyPath();
        row.displayPath = displayPathOf(row.localPath, root);
        // The failure's key, in the windows' words where they have it.
        if (const auto key = YVFailItemInfo::getMsgFromCode(item.errCode, item.syncNo))
            row.errorCode = YVUIText::text(*key);
        // The link is looked up once there is an error text, so a row without a text has no link
        // either.
        if (row.errorCode) {
            row.link = getLinkFromCode(item.errCode, item.syncNo);
            if (row.link)
                row.viewDetail = YVUIText::text("view_detail");
        }
        mBackups_.push_back(std::move(row));
    }
    countLine_ = YVUIText::plural("tray_syncfail_info", static_cast<std::int64_t>(mBackups_.size()));
}

std::optional<std::string> YVFailedItems::getLinkFromCode(std::int64_t code, std::int32_t) const
{
    switch (code) {
    case 17:
    case 22:
    case 35:
    case 110:
        return settings_.helpSite + kNameTooLongPage;
    case 36:
        return settings_.helpSite + kDiskSpacePage;
    case 101:
        return settings_.helpSite + kConnectionPage;
    default:
        return std::nullopt;
    }
}

std::string YVFailedItems::folderOfRow(const Row& row)
{
    return YVPathText::deletingLastPathComponent(row.localPath);
}

std::string YVFailedItems::displayPathOf(const std::string& localPath, const std::string& root)
{
    // The added slash keeps a neighbour out: with the root "/a/Drive", the path "/a/Drive2/x" is
    // returned whole. So is the root itself.
    if (root.empty() || !localPath.starts_with(root + "/"))
        return localPath;
    std::string inside = localPath.substr(root.size() + 1);
    // The root folders are "My Drive.localized" and the like on disk; the file manager names them without it.
    const auto slash = inside.find('/');
    // "My Drive.localized/a.txt" gives an 18-byte first part; 10 bytes are erased from position 8,
    // leaving "My Drive/a.txt". Without a slash the whole string is the first part. The view
    // points into the string being changed, so it must not be used after the erase.
    const std::string_view first = std::string_view(inside).substr(0, slash);
    if (first.ends_with(YVLocalizedSuffix))
        inside.erase(first.size() - YVLocalizedSuffix.size(), YVLocalizedSuffix.size());
    return inside;
}

void YVFailedItems::runSync() const
{
    // Calling an empty std::function would throw.
    if (!settings_.runSync)
        return;
    YVLogInfo(YVLogCategoryUserAction, "failed items: sync started again for {} items", mBackups_.size());
    settings_.runSync();
}

bool YVFailedItems::clear()
{
    bool removed = false;
    if (const auto facade = YVSyncDataBaseMgr::shareManager().getDBMgr()) {
        for (auto item : facade->getVisiableItems().value_or(std::vector<YVFailItemInfo>{})) {
            // Marking comes before removeFailItems(), which deletes the rows that do not carry the
            // marker. A failed write is logged and the loop goes on with the next item.
            item.syncNo = 0;
            item.errCode = kYVSyncFailCodeRetryMarker;
            if (!facade->addFailItem(item))
                YVLogError(YVLogCategoryUserAction, "failed item not hidden: {}", item.description());
        }
        removed = YVSyncDataBaseMgr::shareManager().removeFailItems();
    }
    // Without a facade nothing was removed, so this takes the error branch and no notification
    // goes out.
    if (removed)
        platform::NotificationCenter::defaultCenter().postOnMain(kSyncFailedNotificationName);
    else
        YVLogError(YVLogCategoryUserAction, "failed items not cleared");
    mBackups_.clear();
    return removed;
}
