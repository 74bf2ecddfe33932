/*
 * Maps a failed server call to a sync fail code through two fixed tables. Numeric codes are looked
 * up in the first table; REST errors carry no such number here, so their "code" and "description"
 * entries are joined into one text and compared with the second. Both lookups end in
 * kYVSyncFailCodeUnknown when nothing matches, and the tables are constant, so calls share no
 * changing state.
 */
#include "app/serverapi/YVErrorCodeInfo.h"

#include "app/database/YVSyncFailCode.h"
#include "app/logging/YVLog.h"

#include <string_view>
#include <utility>

namespace {

// Several codes may share a fail code, as -1005 and 2000 both give 14. The scan stops at the first
// match, so a code must not be listed twice with different results.
constexpr std::pair<int64_t, int64_t> kResultCodeFailCodes[] =
    {
        {-1005, 14}, // the platform's network-connection-lost code
        {1001, 21},  {1003, 20},  {1007, 5},    {1008, 3},    {1009, 4},  {1014, 4},   {1015, 4},
        {1010, 22},  {1016, 23},  {1019, 7},    {1022, 19},   {1036, 14}, {1042, 17},  {1058, 9},
        {1059, 10},  {1063, 18},  {1068, 11},   {1076, 42},   {1078, 46}, {1089, 105}, {1202, 12},
        {1206, 13},  {1210, 106}, {1236, 106},  {1998, 40},   {2003, 40}, // "IDC migration"
        {2000, 14},  {2001, 116},                             // the first "Cookie Error"; 2002 stays unknown
        {2200, 114}, {10000, 15}, {11002, 100}, {12001, 100}, // part-upload errors: retried and not shown
};

constexpr std::pair<std::string_view, int64_t> kRestErrorFailCodes[] = {
    {"ACCESS_DENIED:Access is denied: no permission.", 111},
    {"ALREADY_LOCKED_FILE:File already locked.", 46},
    {"EXCEED_CAPACITY:Data capacity exceeds limit.", 20},
    {"FILE_INCOMPLETE:File is incomplete.", 115},
    {"FORBIDDEN:Access is denied: Uploading file is not allowed.", 114},
    {"INVALID_RESOURCE_NAME:Resource name is not allowed.", 23},
    {"LOCKED_FILE:Access is denied", 46},
    {"NOT_FOUND:File does not exist.", 2},
    {"NOT_FOUND:Folder does not exist.", 29},
    {"NOT_FOUND:Resource does not exist.", 29},
    {"OVER_FILE_NAME_LENGTH:File name length exceeds limit.", 18},
    {"OVER_FOLDER_NAME_LENGTH:Folder name length exceeds limit.", 22},
    {"OVER_MAX_FILE_SIZE:File size is too large.", 19},
    {"OVER_TOTAL_PATH_LENGTH:Total path length exceeds limit.", 17},
    {"PATH_CONFLICT:Recycle folder locked.", 105},
    {"RESOURCE_ALREADY_EXIST:Resource already exists.", 4},
    {"RESOURCE_HAS_VIRUS:Access is denied: malware detected.", 31},
    {"UNSUPPORTED_MEDIA_TYPE:Access is denied: blocked file extension.", 42},
};

// An exact match is tried over the whole table before any prefix, so a short key cannot hide a
// longer exact one. "LOCKED_FILE:Access is denied by X" fails the first pass and gives 46 in the
// second.
int64_t failCodeForRestError(const YVError& error)
{
    const std::string name = error.userInfoString("code");
    const std::string description = error.userInfoString("description");
    const std::string text = name + ":" + description;
    for (const auto& [key, failCode] : kRestErrorFailCodes)
        if (text == key)
            return failCode;
    // Some descriptions go on after the words of their key ("LOCKED_FILE:Access is denied ...").
    for (const auto& [key, failCode] : kRestErrorFailCodes)
        if (text.starts_with(key))
            return failCode;
    YVLogError(YVLogCategoryApiResult, "unknown error with code:{}, description:{}", name, description);
    return kYVSyncFailCodeUnknown;
}

} // namespace

int64_t YVErrorCodeInfo::returnSyncFailCodeBasedError(const YVError* error)
{
    if (!error)
        return kYVSyncFailCodeUnknown;
    for (const auto& [code, failCode] : kResultCodeFailCodes)
        if (error->code == code)
            return failCode;
    return kYVSyncFailCodeUnknown;
}

int64_t YVErrorCodeInfo::returnSyncFailCodeBasedError(const YVError* error, bool isRestApi)
{
    // A null error goes to the numeric overload, which returns the unknown code, so the
    // dereference below always has an object.
    if (!isRestApi || !error)
        return returnSyncFailCodeBasedError(error);
    return failCodeForRestError(*error);
}
