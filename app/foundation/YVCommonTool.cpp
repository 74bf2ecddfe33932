#include "app/foundation/YVCommonTool.h"

#include "app/foundation/FileUtil.h"
#include "app/foundation/YVCommonData.h"
#include "app/foundation/YVDateFormatter.h"
#include "app/foundation/YVDevice.h"
#include "app/foundation/YVFileManager.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVRelaunch.h"
#include "app/foundation/YVStringAdditions.h"
#include "app/foundation/YVSyncRootLayout.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/logging/YVLog.h"
#include "platform/core/AsciiCase.h"
#include "platform/core/NoDestructor.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/XdgPaths.h"
#include "platform/process/UrlOpener.h"

#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/regex.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace {

// Sync fail codes that file errors map to.
constexpr std::int64_t kFailNone = 0;
constexpr std::int64_t kFailUnknown = 1;
constexpr std::int64_t kFailPathTooLong = 17;
constexpr std::int64_t kFailInvalidName = 23;
constexpr std::int64_t kFailNoPermission = 25;
constexpr std::int64_t kFailForbiddenCharacters = 35;
constexpr std::int64_t kFailDiskFull = 36;
constexpr std::int64_t kFailDotName = 45;
// Paths longer than this (in UTF-16 units) are too long for the file systems the drive syncs to.
constexpr std::size_t kLongestPath = 253;

constexpr std::string_view kIconName = "Icon\r";
constexpr std::string_view kDSStoreName = ".DS_Store";
constexpr std::string_view kAppFolderName = "Yorvi.localized";
constexpr std::string_view kOfficeTempPrefix = "~$";
constexpr std::string_view kDateFormat = "yyyy.MM.dd HH:mm:ss";
constexpr std::string_view kDriveUserAgentName = "KaltoPemraDrive-Pemra";
constexpr std::string_view kAdminUserAgentName = "PemraMobile_Drive_KaltoPemra";
constexpr std::string_view kUserAgentPlatform = "OSX";
constexpr std::string_view kStandardErrorFolderName = "yorvi-sync";
constexpr std::string_view kStandardErrorFileName = "yorvi-sync.log";
constexpr std::string_view kGroupConfigFileName = "GroupConfig.txt";
constexpr std::string_view kShareConfigFileName = "ShareConfig.txt";

struct RootFolder
{
    std::string_view name;
    YVSyncTarget kind;
};
// The order in which a path is tested against the root folders.
constexpr std::array<RootFolder, 4> kRootFolders = {{
    {YVSharedFolderName, YVSyncTarget::Share},
    {YVGroupFolderName, YVSyncTarget::Group},
    {YVPublicFolderName, YVSyncTarget::Public},
    {YVMyDriveFolderName, YVSyncTarget::Personal},
}};

std::optional<std::string_view> rootFolderName(YVSyncTarget kind)
{
    for (const auto& folder : kRootFolders)
        if (folder.kind == kind)
            return folder.name;
    return std::nullopt;
}

// A compiled ICU pattern, shared by all threads (each match makes its own matcher).
class Regex
{
public:
    explicit Regex(std::u16string_view pattern)
    {
        UErrorCode status = U_ZERO_ERROR;
        pattern_.reset(icu::RegexPattern::compile(
            icu::UnicodeString(pattern.data(), static_cast<int32_t>(pattern.size())), 0, status));
        if (U_FAILURE(status))
            pattern_.reset();
    }

    // YES when the pattern matches anywhere in the text.
    bool finds(std::string_view text) const
    {
        if (!pattern_)
            return false;
        UErrorCode status = U_ZERO_ERROR;
        const icu::UnicodeString input =
            icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
        std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
        return U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status);
    }

private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};

// The name patterns below are matched here for names without a line end, the common case: there the
// patterns' "$" is the name's end, and their classes are ASCII, which UTF-8 keeps as single bytes. A name
// with a line end (where ICU's "$" also matches before a last one) goes to the ICU patterns, so the
// regular-expression engine and its data stay unloaded while names are ordinary.
constexpr std::string_view kUnicodeLineEnds[] = {"\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"};

bool hasLineEnd(std::string_view name)
{
    if (name.find_first_of("\n\v\f\r") != std::string_view::npos)
        return true;
    for (const auto lineEnd : kUnicodeLineEnds)
        if (name.find(lineEnd) != std::string_view::npos)
            return true;
    return false;
}

bool isUpperHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool isAsciiAlphanumeric(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "^\/[0-9A-F]{8}$"
bool isLockFileName(std::string_view name)
{
    return name.size() == 9 && name.front() == '/' &&
           std::all_of(name.begin() + 1, name.end(), [](char c) { return isUpperHexDigit(c); });
}

// "\.sb\-[0-9A-Za-z]+$": the trailing run of letters and digits, right after ".sb-" (whose "-" ends the run).
bool endsAsSandboxTemp(std::string_view name)
{
    std::size_t start = name.size();
    while (start > 0 && isAsciiAlphanumeric(name[start - 1]))
        --start;
    return start < name.size() && name.substr(0, start).ends_with(".sb-");
}

const Regex& lockFilePattern()
{
    static platform::NoDestructor<Regex> regex(u"^\\/[0-9A-F]{8}$");
    return *regex;
}

const Regex& sandboxTempPattern()
{
    static platform::NoDestructor<Regex> regex(u"\\.sb\\-[0-9A-Za-z]+$");
    return *regex;
}

// The characters a name may not hold, "[<>:\"/|?*]" as a pattern.
constexpr std::string_view kForbiddenCharacters = "<>:\"/|?*";

// Errors that say nothing about the item's name: the disk or the permissions decide.
std::optional<std::int64_t> failCodeOfVolumeError(int code)
{
    switch (code) {
    case ENOSPC:
    case EDQUOT:
        return kFailDiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
        return kFailNoPermission;
    default:
        return std::nullopt;
    }
}

// What the destination's name says about a failed write.
std::optional<std::int64_t> failCodeOfDestinationName(std::string_view destPath)
{
    if (destPath.empty())
        return std::nullopt;
    const std::string name = YVPathText::lastPathComponent(destPath);
    if (YVCommonTool::hasSpecialLetters(name))
        return kFailForbiddenCharacters;
    if (name.starts_with('.'))
        return kFailDotName;
    if (YVUnicodeText::utf16Length(YVPathText::deletingLastPathComponent(destPath)) > kLongestPath)
        return kFailPathTooLong;
    return std::nullopt;
}

std::string withoutPrefix(std::string_view path, std::string_view prefix)
{
    if (!prefix.empty() && path.starts_with(prefix))
        path.remove_prefix(prefix.size());
    return std::string(path);
}

// A name-map file in the per-user folder, created empty when missing.
std::string configFilePath(std::string_view fileName)
{
    const std::string folder = YVPreferences::newPersonalLogDirectory();
    if (folder.empty())
        return "";
    std::string path = folder + "/" + std::string(fileName);
    FileUtil::ForceFile(path);
    return path;
}

bool writeConfigFile(const nlohmann::json& map, const std::string& path)
{
    if (!map.is_object())
        return false;
    if (path.empty()) {
        YVLogError(YVLogCategoryFileMigration, "no per-user folder: name map not written");
        return false;
    }
    std::string text;
    try {
        text = map.dump(2);
    } catch (const nlohmann::json::exception& error) {
        YVLogError(YVLogCategoryFileMigration, "name map is not JSON text: {}", error.what());
        return false;
    }
    const auto status = platform::writeFileAtomically(path, text);
    if (!status)
        YVLogError(YVLogCategoryFileMigration, "cannot write {}: {}", path, status.message);
    return status.ok();
}

// The strings-file syntax quotes with double quotes: a quote or backslash inside a name is escaped.
std::string quotedForStrings(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// The key of a folder's strings entry: its name with every ".localized" removed.
std::string stringsKeyOfFolderName(std::string_view name)
{
    std::string key(name);
    if (!YVUnicodeText::decomposed(key).ends_with(YVLocalizedSuffix))
        return key;
    for (size_t at = key.find(YVLocalizedSuffix); at != std::string::npos; at = key.find(YVLocalizedSuffix, at))
        key.erase(at, YVLocalizedSuffix.size());
    return key;
}

// Makes sure "<folder>/.localized" is a folder; logs in the writer's own words when it cannot be.
bool ensureLocalizedFolder(const std::string& folderPath, const std::string& localizedPath, bool share)
{
    std::error_code error;
    const auto status = std::filesystem::status(localizedPath, error);
    if (std::filesystem::exists(status)) {
        if (std::filesystem::is_directory(status))
            return true;
        if (share)
            YVLogError(YVLogCategoryFileMigration, "path {}", folderPath);
        else
            YVLogError(YVLogCategoryBuildTree, "file exist but should be folder: {}", folderPath);
        return false;
    }
    std::filesystem::create_directories(localizedPath, error);
    if (!error)
        return true;
    if (share) {
        YVLogError(YVLogCategoryFileMigration, "error info {}", error.message());
        YVLogError(YVLogCategoryFileMigration, "localizedFolder path {}", localizedPath);
    } else {
        YVLogError(YVLogCategoryBuildTree, "create config file failed!\npath: {}\nerror: {}", folderPath,
                   error.message());
    }
    return false;
}

// Writes the display-name strings file of a direct child of a root folder. Share folders are compared
// in decomposed form (their names come from the server in either form) and named by the share map;
// group folders and shared drives by the group map.
bool writeDisplayNameStringsFile(std::string_view folderPath, std::string_view rootPath, bool share)
{
    if (folderPath.empty() || rootPath.empty())
        return false;
    const std::string folder = share ? YVUnicodeText::decomposed(folderPath) : std::string(folderPath);
    const std::string root = share ? YVUnicodeText::decomposed(rootPath) : std::string(rootPath);
    if (!folder.starts_with(root))
        return false;
    const auto rest = YVPathText::pathComponents(std::string_view(folder).substr(root.size()));
    if (rest.size() != 2 || rest[0] != "/")
        return false;

    const std::string path(folderPath);
    const std::string name = YVPathText::lastPathComponent(path);
    const std::string localizedPath = YVPathText::appendingPathComponent(path, YVLocalizedFolderName);
    if (!ensureLocalizedFolder(path, localizedPath, share))
        return false;

    const std::string key = stringsKeyOfFolderName(name);
    const std::string stringsPath = YVPathText::appendingPathComponent(localizedPath, YVEnglishStringsFileName);
    auto& names = YVCommonData::sharedInstance();
    const auto displayName =
        share ? names.getShareNameWithShareNameAndID(name) : names.getGroupNameWithGroupNameAndId(name);
    // Without a display name the file is left as it is: an older file still names the folder.
    if (!displayName || displayName->empty()) {
        if (share)
            YVLogError(YVLogCategoryFileMigration, "path:{} fullName:{} shareNameAndNo:{}", stringsPath, name, key);
        return false;
    }
    const std::string entry = quotedForStrings(YVUnicodeText::decomposed(key)) + "=" +
                              quotedForStrings(YVUnicodeText::decomposed(*displayName)) + ";";
    const auto status = platform::writeFileAtomically(stringsPath, entry);
    if (!status)
        YVLogError(share ? YVLogCategoryFileMigration : YVLogCategoryBuildTree, "cannot write {}: {}", stringsPath,
                   status.message);
    return status.ok();
}

// Installed once by the sync controller, read by every item test.
std::atomic<YVCommonTool::BlockedExtensionsSource> gBlockedExtensionsSource{nullptr};

} // namespace

YVSyncTarget YVCommonTool::judgeTypeFolder(std::string_view path, std::string_view syncRootPath)
{
    // An empty sync root is what the preferences answer when none is set.
    if (path.empty() || syncRootPath.empty())
        return YVSyncTarget::Unknown;
    std::string folderPath(path);
    if (!folderPath.ends_with('/'))
        folderPath += '/';
    for (const auto& folder : kRootFolders) {
        const std::string rootPath = YVPathText::appendingPathComponent(syncRootPath, folder.name) + "/";
        if (folderPath.starts_with(rootPath))
            return folder.kind;
    }
    return YVSyncTarget::Unknown;
}

std::string YVCommonTool::getRootSelectPath(YVSyncTarget kind)
{
    const auto name = rootFolderName(kind);
    return name ? "/" + std::string(*name) : "/";
}

bool YVCommonTool::isUnderRootFolderFirstLayer(std::string_view path, std::string_view syncRootPath, YVSyncTarget type)
{
    if (type != YVSyncTarget::Share && type != YVSyncTarget::Group && type != YVSyncTarget::Public)
        return false;
    if (path.empty() || syncRootPath.empty())
        return false;
    // Plain joins: a sync root ending in "/" yields "//" and matches nothing.
    const std::string prefix = fmt::format("{}/{}/", syncRootPath, *rootFolderName(type));
    return isFirstLayerUnderPath(path, prefix);
}

bool YVCommonTool::isFirstLayerUnderPath(std::string_view path, std::string_view prefixPath)
{
    if (!path.starts_with(prefixPath))
        return false;
    std::string rest(path);
    if (!prefixPath.empty()) {
        // Every occurrence goes, not only the leading one.
        for (size_t at = rest.find(prefixPath); at != std::string::npos; at = rest.find(prefixPath, at))
            rest.erase(at, prefixPath.size());
    }
    return YVPathText::pathComponents(rest).size() == 1;
}

std::string YVCommonTool::syncTruePathWithLocalPath(std::string_view path)
{
    return withoutPrefix(path, YVPreferences::getLocationSyncRootPath());
}

std::string YVCommonTool::syncSharedTruePathWithLocalPath(std::string_view path)
{
    return withoutPrefix(path, YVPreferences::getShareFolderRootDirectory());
}

std::string YVCommonTool::syncGroupTruePathWithLocalPath(std::string_view path)
{
    return withoutPrefix(path, YVPreferences::getGroupFolderRootDirectory());
}

std::string YVCommonTool::syncPublicTruePathWithLocalPath(std::string_view path)
{
    return withoutPrefix(path, YVPreferences::getPublicFolderRootDirectory());
}

bool YVCommonTool::isIgnoreSyncFile(std::string_view name)
{
    return name == kIconName || name == kAppFolderName || name == kDSStoreName || name.starts_with('.');
}

bool YVCommonTool::isHiddenFile(std::string_view path)
{
    if (path.empty())
        return false;
    for (const auto& component : YVPathText::pathComponents(YVPathText::deletingLastPathComponent(path)))
        if (component.starts_with('.'))
            return true;
    return false;
}

bool YVCommonTool::regexSpecialRule(std::string_view name)
{
    if (name.empty())
        return false;
    if (name.starts_with(kOfficeTempPrefix))
        return true;
    if (!hasLineEnd(name))
        return isLockFileName(name) || endsAsSandboxTemp(name);
    return lockFilePattern().finds(name) || sandboxTempPattern().finds(name);
}

bool YVCommonTool::hasSpecialLetters(std::string_view name)
{
    if (name.find('\\') != std::string_view::npos)
        return true;
    // The forbidden characters are ASCII (with "/"), which UTF-8 keeps as single bytes.
    return name.find_first_of(kForbiddenCharacters) != std::string_view::npos;
}

bool YVCommonTool::isFileForbidByServer(std::string_view path)
{
    const BlockedExtensionsSource source = gBlockedExtensionsSource.load();
    if (!source)
        return false;
    const auto blocked = source();
    if (!blocked || blocked->empty())
        return false;
    // The list's entries are used as given: an upper-case entry blocks nothing. A plain ASCII name, most of
    // them, is lowered letter by letter as it is compared, without a lowered copy of it.
    const bool ascii = YVUnicodeText::isPlainAscii(path);
    const std::string lowered = ascii ? std::string() : YVUnicodeText::lowercased(path);
    const std::string_view name = ascii ? path : std::string_view(lowered);
    const auto lower = [ascii](char c) { return ascii ? platform::asciiLower(c) : c; };
    for (const auto& extension : *blocked) {
        if (name.size() <= extension.size() || name[name.size() - extension.size() - 1] != '.')
            continue;
        const std::string_view tail = name.substr(name.size() - extension.size());
        if (std::equal(tail.begin(), tail.end(), extension.begin(), [&](char c, char e) { return lower(c) == e; }))
            return true;
    }
    return false;
}

void YVCommonTool::setBlockedExtensionsSource(BlockedExtensionsSource source)
{
    gBlockedExtensionsSource.store(source);
}

bool YVCommonTool::isBookkeepingEntry(std::string_view name)
{
    return name == YVLocalizedFolderName || name == kDSStoreName || name == kIconName;
}

std::int64_t YVCommonTool::getFailCodeByError(const std::optional<YVError>& error, std::string_view destPath)
{
    if (!error)
        return kFailNone;
    if (error->domain != YVPOSIXErrorDomain)
        return kFailUnknown;
    const int code = static_cast<int>(error->code);
    if (const auto volumeCode = failCodeOfVolumeError(code))
        return *volumeCode;
    if (const auto nameCode = failCodeOfDestinationName(destPath))
        return *nameCode;
    if (code == ENAMETOOLONG)
        return kFailPathTooLong;
    // The file system refused the name itself.
    if (code == EINVAL || code == EILSEQ)
        return YVUnicodeText::utf16Length(destPath) > kLongestPath ? kFailPathTooLong : kFailInvalidName;
    return kFailUnknown;
}

bool YVCommonTool::isEmptyFolder(std::string_view path)
{
    std::error_code error;
    std::filesystem::directory_iterator it(std::filesystem::path(path), error);
    if (error) {
        YVLogWarn(YVLogCategorySyncAction, "cannot list folder {}: {}", path, error.message());
        return false;
    }
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (!isBookkeepingEntry(it->path().filename().string()))
            return false;
    }
    if (error) {
        YVLogWarn(YVLogCategorySyncAction, "cannot list folder {}: {}", path, error.message());
        return false;
    }
    return true;
}

void YVCommonTool::deleteParentFolderWhenChildNone(std::string_view path)
{
    if (path.empty() || !isEmptyFolder(path))
        return;
    YVFileManager::trashFileAtPath(std::string(path));
}

std::string YVCommonTool::groupConfig()
{
    return configFilePath(kGroupConfigFileName);
}

std::string YVCommonTool::shareConfig()
{
    return configFilePath(kShareConfigFileName);
}

bool YVCommonTool::writeGroupConfigTofile(const nlohmann::json& map)
{
    return map.is_object() && writeConfigFile(map, groupConfig());
}

bool YVCommonTool::writeShareConfigTofile(const nlohmann::json& map)
{
    return map.is_object() && writeConfigFile(map, shareConfig());
}

bool YVCommonTool::createGroupLocalConfigFile(std::string_view folderPath)
{
    return createLocalSpecailConfigFile(folderPath, YVPreferences::getGroupFolderRootDirectory());
}

bool YVCommonTool::createPublicLocalConfigFile(std::string_view folderPath)
{
    return createLocalSpecailConfigFile(folderPath, YVPreferences::getPublicFolderRootDirectory());
}

bool YVCommonTool::createShareLocalConfigFile(std::string_view folderPath)
{
    const std::string root = YVPreferences::getShareFolderRootDirectory();
    if (!YVStringAdditions::isEncodeStringHasPrefixEncodeString(folderPath, root))
        return false;
    return createLocalSpecailShareConfigFile(folderPath, root);
}

bool YVCommonTool::createLocalSpecailConfigFile(std::string_view folderPath, std::string_view rootPath)
{
    return writeDisplayNameStringsFile(folderPath, rootPath, false);
}

bool YVCommonTool::createLocalSpecailShareConfigFile(std::string_view folderPath, std::string_view rootPath)
{
    return writeDisplayNameStringsFile(folderPath, rootPath, true);
}

std::string YVCommonTool::userAgent()
{
    return fmt::format("{}/{}", kDriveUserAgentName, userAgentSuffix());
}

std::string YVCommonTool::adminUserAgent()
{
    return fmt::format("{}/{}", kAdminUserAgentName, userAgentSuffix());
}

std::string YVCommonTool::userAgentSuffix()
{
    auto& device = YVDevice::sharedDevice();
    return fmt::format("{} ({} {}; {})", device.appVersion(), kUserAgentPlatform, device.systemVersion(),
                       device.deviceModelName());
}

std::string YVCommonTool::sizeToString(std::int64_t byteCount)
{
    static constexpr std::array<std::string_view, 4> kUnits = {"KB", "MB", "GB", "TB"};
    if (byteCount < 0)
        return "0.00KB";
    // Single precision, as the figures shown everywhere else are computed.
    float value = static_cast<float>(byteCount) / 1024.0f;
    size_t unit = 0;
    while (value >= 1024.0f && unit + 1 < kUnits.size()) {
        value /= 1024.0f;
        ++unit;
    }
    return fmt::format("{:.2f}{}", value, kUnits[unit]);
}

std::optional<YVCommonTool::Date> YVCommonTool::stringToDate(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    return YVDateFormatter::cached(kDateFormat, YVDateFormatter::kSystemLocale,
                                   YVDateFormatter::TimeZone::defaultZone())
        .dateFromString(text);
}

namespace {

constexpr std::string_view kUtcRowSuffix = " +0000";
constexpr std::size_t kUtcRowDateLength = 19 + kUtcRowSuffix.size();

// The clock counts nanoseconds in 64 bits (about the years 1678 to 2261): a row date outside is no date, as
// for the date texts of the formatter.
std::optional<YVCommonTool::Date> clockDate(std::chrono::seconds since)
{
    using Duration = YVCommonTool::Date::duration;
    constexpr auto kFirst = std::chrono::ceil<std::chrono::seconds>(Duration::min());
    constexpr auto kLast = std::chrono::floor<std::chrono::seconds>(Duration::max());
    if (since < kFirst || since > kLast)
        return std::nullopt;
    return YVCommonTool::Date(std::chrono::duration_cast<Duration>(since));
}

// The date of a UTC row text in the one form rows are written in, read without the C library's
// scanning (a restart reads every row's date); nothing for any other shape or a field out of its
// range, which the general reading below takes as it always did.
std::optional<YVCommonTool::Date> writtenUtcRowDate(std::string_view text)
{
    const auto fields = YVCommonTool::rowDateFields(text);
    if (!fields)
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(fields->year),
                                           std::chrono::month(static_cast<unsigned>(fields->month)),
                                           std::chrono::day(static_cast<unsigned>(fields->day))};
    if (!date.ok() || fields->hour > 23 || fields->minute > 59 || fields->second > 59)
        return std::nullopt;
    const auto since = std::chrono::sys_days(date).time_since_epoch() + std::chrono::hours(fields->hour) +
                       std::chrono::minutes(fields->minute) + std::chrono::seconds(fields->second);
    return clockDate(since);
}

} // namespace

std::optional<YVCommonTool::RowDateFields> YVCommonTool::rowDateFields(std::string_view text)
{
    constexpr std::string_view kLayout = "dddd.dd.dd dd:dd:dd";
    if (text.size() < kLayout.size())
        return std::nullopt;
    for (std::size_t index = 0; index < kLayout.size(); ++index) {
        const bool digit = text[index] >= '0' && text[index] <= '9';
        if (kLayout[index] == 'd' ? !digit : text[index] != kLayout[index])
            return std::nullopt;
    }
    const auto number = [&](std::size_t at, std::size_t count) {
        int value = 0;
        for (std::size_t index = at; index < at + count; ++index)
            value = value * 10 + (text[index] - '0');
        return value;
    };
    return RowDateFields{number(0, 4), number(5, 2), number(8, 2), number(11, 2), number(14, 2), number(17, 2)};
}

std::string YVCommonTool::rowDateToString(const std::optional<Date>& date)
{
    if (!date)
        return "";
    const auto seconds = std::chrono::floor<std::chrono::seconds>(date->time_since_epoch()).count();
    const auto when = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if (gmtime_r(&when, &parts) == nullptr)
        return "";
    return fmt::format("{:04}.{:02}.{:02} {:02}:{:02}:{:02}{}", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                       parts.tm_hour, parts.tm_min, parts.tm_sec, kUtcRowSuffix);
}

bool YVCommonTool::isUtcRowDate(std::string_view text)
{
    return text.size() == kUtcRowDateLength && text.ends_with(kUtcRowSuffix);
}

std::optional<YVCommonTool::Date> YVCommonTool::rowStringToDate(std::string_view text)
{
    if (!isUtcRowDate(text))
        return stringToDate(text);
    if (const auto written = writtenUtcRowDate(text))
        return written;
    const std::string fields(text.substr(0, kUtcRowDateLength - kUtcRowSuffix.size()));
    std::tm parts{};
    char tail = 0;
    if (std::sscanf(fields.c_str(), "%4d.%2d.%2d %2d:%2d:%2d%c", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &tail) != 6)
        return std::nullopt;
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    const std::time_t when = timegm(&parts);
    return clockDate(std::chrono::seconds(when));
}

std::string YVCommonTool::dateToString(const std::optional<Date>& date)
{
    if (!date)
        return "";
    // Written for the user: in the user's locale.
    return YVDateFormatter::cached(kDateFormat, icu::Locale::getDefault().getName(),
                                   YVDateFormatter::TimeZone::defaultZone())
        .stringFromDate(*date);
}

std::string YVCommonTool::getValidString(const nlohmann::json& value)
{
    return value.is_string() ? value.get<std::string>() : std::string();
}

void YVCommonTool::openSecurityPrivacySetting()
{
    // The desktop has no approval pane: the guard's setup page of the installed documentation stands in.
    const std::string page = YV_GUARD_SETUP_PAGE;
    std::error_code error;
    if (std::filesystem::exists(page, error) && platform::UrlOpener::openLocation(page))
        return;
    YVLogInfo(YVLogCategorySystemStateChanged, "no guard setup page to open: {}", page);
}

void YVCommonTool::openFullDiskAccessSetting()
{
    YVLogInfo(YVLogCategorySystemStateChanged, "no full-disk-access settings pane to open on this desktop");
}

void YVCommonTool::redirectLogToDocumentFolder()
{
    std::string documents = platform::xdg::documentsDir();
    if (documents.empty() || !std::filesystem::is_directory(documents))
        documents = platform::xdg::homeDir();
    const std::filesystem::path folder = std::filesystem::path(documents) / kStandardErrorFolderName;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::string file = (folder / kStandardErrorFileName).string();
    // freopen closes standard error even when the new file cannot be opened: open it first.
    std::FILE* probe = std::fopen(file.c_str(), "a+");
    if (!probe) {
        YVLogError(YVLogCategoryLogin, "cannot send standard error to {}: {}", file, std::strerror(errno));
        return;
    }
    std::fclose(probe);
    if (!std::freopen(file.c_str(), "a+", stderr))
        YVLogError(YVLogCategoryLogin, "cannot send standard error to {}: {}", file, std::strerror(errno));
}

void YVCommonTool::relaunchApplication()
{
    YVRelaunch::relaunch(YVRelaunch::currentExecutablePath());
}

YVPoint YVCommonTool::convertSize(YVSize size, const YVRect& frame, int relativeToPosition, const YVRect& visible,
                                  double mouseX)
{
    constexpr double kGap = 10;
    YVPoint origin;
    const double roomRight = visible.right() - frame.right();
    const double roomLeft = frame.left() - visible.left();
    if (roomRight < roomLeft)
        origin.x = std::max(visible.left(), frame.left() - size.width - kGap);
    else if (frame.right() + size.width + kGap <= visible.right())
        origin.x = frame.right() + kGap;
    else
        origin.x = mouseX;

    double y0 = frame.top() - size.height;
    if (relativeToPosition == 2)
        y0 = frame.bottom();
    else if (relativeToPosition == 1)
        y0 = frame.bottom() + frame.height / 2 - size.height / 2;
    origin.y = (y0 + size.height >= visible.top() && visible.bottom() >= y0) ? visible.bottom() + kGap : y0;
    return origin;
}
