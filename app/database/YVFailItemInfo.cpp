/*
 * Turns a sync fail code into the text shown for it, and keeps a failed item's paths in NFD.
 * getMsgFromCode() lets keyFromCode() choose a text key, by fixed cases first and then from the
 * kKeys table, and looks that key up in the localized strings. An absent key means no text at all,
 * which is different from the unknown-failure text given to codes that have no key of their own.
 */
#include "app/database/YVFailItemInfo.h"

#include "app/database/YVDBText.h"
#include "platform/core/LocalizedStrings.h"

#include <fmt/format.h>

#include <array>

namespace {

// Fallback both for codes out of range and for gaps in the table, such as 6 or 8.
constexpr const char* kUnknownKey = "sync fail unknown";
constexpr int64_t kSyncJobDownload = 2;
constexpr int64_t kSyncJobStore = 13;

// Text keys of the codes 1 to 116; nullptr where a code has no key of its own.
constexpr std::array<const char*, kYVSyncFailCodeLast + 1> kKeys = [] {
    // Value-initialised, so every index not assigned below stays nullptr. The extra element lets a
    // code be its own index, with slot 0 unused. As this runs at compile time, an index past the
    // last code does not build.
    std::array<const char*, kYVSyncFailCodeLast + 1> keys{};
    keys[1] = "sync fail unknown";
    keys[2] = "sync fail file not exist";
    keys[3] = "tray_syncerror_samefolder";
    keys[4] = "Duplicated File Exist";
    keys[5] = "Exist Protected File";
    keys[7] = "Can Not Upload Folder";
    keys[9] = "hybrid_syncerror_otheruse";
    keys[10] = "tray_syncerror_usingfolder";
    keys[11] = "tray_syncerror_uploadfile";
    keys[12] = "Not Exist Shared Folder";
    keys[13] = "Auth Fail";
    keys[14] = "Server Internal Error";
    keys[15] = "System Error";
    keys[16] = "sync fail not login";
    keys[17] = "sync fail max path length";
    keys[18] = "sync fail file name max length";
    keys[19] = "Upload Quota File Size Error (Description)";
    keys[20] = "Upload Quota Error (Description)";
    keys[21] = "tray_syncerror_parentfolder";
    keys[22] = "sync fail folder name max length";
    keys[23] = "tray_syncerror_changename";
    keys[24] = "sync fail skip";
    keys[25] = "sync fail read only";
    keys[26] = "sync fail no copyright to download";
    keys[27] = "sync fail no copyright to upload";
    keys[28] = "sync fail logout";
    keys[29] = "sync fail folder file not found";
    keys[30] = "sync fail yorvi connection error";
    keys[31] = "IDS_DOWNLOAD_VIRUS_FILE";
    keys[32] = "IDS_DOWNLOAD_VIRUS_FILE";
    keys[33] = "IDS_SYNC_CONFIRM_READONLY_FOLDER_WARN";
    keys[34] = "sync fail folder name max length";
    keys[35] = "tray_syncerror_spcharacter";
    keys[36] = "sync fail local no space";
    keys[37] = "server response not consensus";
    keys[38] = "file write to client error";
    keys[39] = "read file from server error";
    keys[43] = "conflict skip-file describe text";
    keys[44] = "error_sync_buildtree";
    keys[45] = "file name has prefix '.'";
    keys[46] = "sync fail locked file";
    keys[101] = "GENERAL_Noti_Network_issue";
    keys[103] = "hybrid_onlinefile_nameerror";
    keys[105] = "tray_syncerror_usingtrash";
    keys[106] = "error_move_permission_folder";
    keys[110] = "local_fullpath_over_max_length";
    keys[111] = "IDS_ERROR_CHECK_SYNC_CAUSE2";
    keys[112] = "sync_error_resourcenotexist";
    keys[113] = "IDS_MIGRATE_ERROR_MOVEFAILED";
    keys[114] = "error_external_limit";
    keys[115] = "IDS_ERROR_FILE_IN_UPLOAD";
    keys[116] = "error_sync_copy_fail";
    return keys;
}();

std::optional<std::string> keyFromCode(YVSyncFailCode code, int64_t syncJob)
{
    // Guards the table read below, which has no bounds check of its own: a code above the last one
    // would read past the end.
    if (code < 1 || code > kYVSyncFailCodeLast)
        return kUnknownKey;
    // Has to come before the table lookup, where a code without an entry would get the unknown
    // text instead of none.
    if (code == kYVSyncFailCodeNoText)
        return std::nullopt;
    // The only case that looks at the job: 2 or 13 gives the download key, any other job, such as
    // 1, the upload key.
    if (code == kYVSyncFailCodeFilter)
        return (syncJob == kSyncJobDownload || syncJob == kSyncJobStore) ? "download fitler file"
                                                                         : "upload fitler file";
    const char* key = kKeys[static_cast<size_t>(code)];
    return key ? key : kUnknownKey;
}

// The application's text of a key (YVFailItemText among its installed tables); a key missing from the tables
// shows as the key itself.
std::string localizedString(const std::string& key)
{
    return platform::LocalizedStrings::text(key);
}

} // namespace

void YVFailItemInfo::setLocalPath(std::string_view path)
{
    // The only place that writes localPath_, so localPath() and getKeyPath() both return the
    // normalised form.
    localPath_ = YVDBText::nfd(path);
}

void YVFailItemInfo::setServerPath(std::string_view path)
{
    serverPath_ = YVDBText::nfd(path);
}

std::string YVFailItemInfo::description() const
{
    return fmt::format("<YVFailItemInfo id: {}, localPath: {}, errCode: {}>", ID, localPath_, errCode);
}

std::optional<std::string> YVFailItemInfo::getMsgFromCode(YVSyncFailCode code, int64_t syncJob)
{
    auto key = keyFromCode(code, syncJob);
    if (!key)
        return std::nullopt;
    return localizedString(*key);
}
