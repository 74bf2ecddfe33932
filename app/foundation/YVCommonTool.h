#pragma once

// Class operations without state on the sync-root layout: root kinds and relative paths, the rules
// that say which items the sync engine leaves alone, the fail code of a file error, and a few common
// tools (byte-count and date texts, relaunch, standard error to a file). All may run on any thread.

#include "app/foundation/YVError.h"
#include "app/foundation/YVWindowGeometry.h"
#include "app/synctree/enums/YVSyncTarget.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class YVMergeBase;

class YVCommonTool
{
public:
    using Date = std::chrono::system_clock::time_point;

    // --- Root folders and relative paths ---

    // The root kind of a path under the sync root; Unknown for an empty path or sync root, the sync
    // root itself and anything outside the four root folders. A root folder's own path lies inside it.
    static YVSyncTarget judgeTypeFolder(std::string_view path, std::string_view syncRootPath);
    // "/" + the root folder's name; "/" for any other kind.
    static std::string getRootSelectPath(YVSyncTarget kind);
    // YES when the path is a direct child of the root folder of kind Share, Group or Public.
    static bool isUnderRootFolderFirstLayer(std::string_view path, std::string_view syncRootPath, YVSyncTarget type);
    // YES when the path lies exactly one component below the prefix.
    static bool isFirstLayerUnderPath(std::string_view path, std::string_view prefixPath);

    // The path with the sync root (or the shared, group or public root folder) of the preferences cut
    // off its front when it starts with it (a plain prefix test), else the path unchanged.
    static std::string syncTruePathWithLocalPath(std::string_view path);
    static std::string syncSharedTruePathWithLocalPath(std::string_view path);
    static std::string syncGroupTruePathWithLocalPath(std::string_view path);
    static std::string syncPublicTruePathWithLocalPath(std::string_view path);

    // --- Tests on the merged tree ---
    // Defined with the tree's nodes (app/synctree/YVCommonToolTree.cpp, yv_synctree), a floor above this one.

    // YES when a folder above the path is a shared root folder of the user.
    static bool parentRootFolderIsShareWithPath(std::string_view localPath);
    // YES when the node or any ancestor carries a local permission setting.
    static bool selfOrparentRootFolderIsSetPermission(const std::shared_ptr<YVMergeBase>& node);
    // The user role of the nearest node (the node itself first) whose extension carries one.
    static std::optional<std::string> userRoleForPublicFolderNode(const std::shared_ptr<YVMergeBase>& node);

    // --- Item rules ---

    // "Icon\r", "Yorvi.localized", ".DS_Store" and every name starting with ".".
    static bool isIgnoreSyncFile(std::string_view name);
    // YES when a component of the path's parent starts with "."; the last component is not looked at.
    static bool isHiddenFile(std::string_view path);
    // Temporary names: "/" + eight upper-case hex digits, an ".sb-<letters or digits>" ending, a "~$" start.
    static bool regexSpecialRule(std::string_view name);
    // YES for a name holding any of < > : " / | ? * or a backslash.
    static bool hasSpecialLetters(std::string_view name);
    // YES when the lower-cased path ends with "." + an extension that the administrator blocks.
    static bool isFileForbidByServer(std::string_view path);
    // The extensions the administrator blocks, as the sync controller keeps them: it installs its source
    // when it is given the server call. No source, or no list: nothing is blocked.
    using BlockedExtensionsSource = std::shared_ptr<const std::vector<std::string>> (*)();
    static void setBlockedExtensionsSource(BlockedExtensionsSource source);
    // The entries of a folder listing that only carry bookkeeping: ".localized", ".DS_Store", "Icon\r".
    static bool isBookkeepingEntry(std::string_view name);

    // --- Fail codes and folder clean-up ---

    // The sync fail code of a file error (0 for none). Errors carry errno values in the POSIX domain.
    static std::int64_t getFailCodeByError(const std::optional<YVError>& error, std::string_view destPath);
    // YES when the folder holds nothing but bookkeeping entries; NO when it cannot be listed.
    static bool isEmptyFolder(std::string_view path);
    // Moves the folder to the Trash when it holds nothing but bookkeeping entries; otherwise, or when
    // the move fails, leaves it (the failure is logged by the move).
    static void deleteParentFolderWhenChildNone(std::string_view path);

    // --- Name-map files and display-name strings files ---

    // Paths of "GroupConfig.txt" and "ShareConfig.txt" in the per-user folder, each created empty when
    // missing; empty while no user is known.
    static std::string groupConfig();
    static std::string shareConfig();
    // Replace the file with the map as pretty-printed JSON (atomically); NO for anything but a JSON
    // object of valid text or when the file cannot be written.
    static bool writeGroupConfigTofile(const nlohmann::json& map);
    static bool writeShareConfigTofile(const nlohmann::json& map);
    // Write ".localized/en.strings" into a direct child of the group, public or shared root folder, so
    // that a file manager shows the display name of the name maps instead of the local folder name.
    static bool createGroupLocalConfigFile(std::string_view folderPath);
    static bool createPublicLocalConfigFile(std::string_view folderPath);
    static bool createShareLocalConfigFile(std::string_view folderPath);
    // The writers behind them, with the group map and with the share map.
    static bool createLocalSpecailConfigFile(std::string_view folderPath, std::string_view rootPath);
    static bool createLocalSpecailShareConfigFile(std::string_view folderPath, std::string_view rootPath);

    // --- Common tools ---

    // The user agents that identify the client: "KaltoPemraDrive-Pemra/" (drive service) or
    // "PemraMobile_Drive_KaltoPemra/" (admin and login services) + the suffix
    // "<app version> (OSX <system version>; <model>)". "OSX" is the platform token the services read.
    static std::string userAgent();
    static std::string adminUserAgent();
    static std::string userAgentSuffix();
    // "%.2fKB" .. "%.2fTB" in steps of 1024; a negative count gives "0.00KB".
    static std::string sizeToString(std::int64_t byteCount);
    // "yyyy.MM.dd HH:mm:ss" in the default locale and time zone; nothing for text that does not parse.
    static std::optional<Date> stringToDate(std::string_view text);
    // The same format; a missing date gives the empty text.
    static std::string dateToString(const std::optional<Date>& date);
    // The last-synced date of a file record: "yyyy.MM.dd HH:mm:ss +0000", whole seconds in UTC, so that a
    // change of time zone or of daylight-saving time between two runs leaves every recorded date as it was.
    static std::string rowDateToString(const std::optional<Date>& date);
    // Reads that form, and the local-time form of stringToDate() that earlier records hold.
    static std::optional<Date> rowStringToDate(std::string_view text);
    // The text is in the UTC form of rowDateToString().
    static bool isUtcRowDate(std::string_view text);
    // The six fields of a text that begins with "yyyy.MM.dd HH:mm:ss" laid out exactly so (digits in place, the
    // separators between); nothing otherwise. Their ranges are not checked.
    struct RowDateFields
    {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    };
    static std::optional<RowDateFields> rowDateFields(std::string_view text);
    // The value when it is non-empty text, else the empty text.
    static std::string getValidString(const nlohmann::json& value);
    // The desktop has no settings panes for the other platform's security and full-disk-access
    // approvals: the first opens the guard's setup page of the installed documentation (logged when it
    // is not installed), the second only logs that there is nothing to open.
    static void openSecurityPrivacySetting();
    static void openFullDiskAccessSetting();
    // Reopens standard error in append mode on "yorvi-sync/yorvi-sync.log" in the user's Documents
    // folder (the home folder when there is none); a failure leaves standard error where it was.
    static void redirectLogToDocumentFolder();
    // Ends this process and starts the application again once it has ended. Returns only when the
    // new process could not be prepared (logged).
    static void relaunchApplication();

    // Where a window of `size` goes beside the window `fromWindowFrame` on the visible screen area
    // `visible` (empty without a screen): right of it when there is room, else left of it (never past the
    // visible left edge) when the left has more room, else at the mouse's x. Vertically: position 1 centres
    // it on the frame, 2 aligns bottoms, any other aligns tops; a window that would reach the visible top
    // goes to the visible bottom instead.
    static YVPoint convertSize(YVSize size, const YVRect& fromWindowFrame, int relativeToPosition,
                               const YVRect& visible, double mouseX);
};
