#include "app/foundation/YVCommonTool.h"

#include "app/engine/YVCoreSyncController.h"
#include "app/foundation/YVDateFormatter.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVRelaunch.h"
#include "app/foundation/YVSyncRootLayout.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/logging/YVLog.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVTreeNodeManger.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/regex.h>

#include <array>
#include <cerrno>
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

const Regex& lockFilePattern()
{
    static const Regex regex(u"^\\/[0-9A-F]{8}$");
    return regex;
}

const Regex& sandboxTempPattern()
{
    static const Regex regex(u"\\.sb\\-[0-9A-Za-z]+$");
    return regex;
}

const Regex& forbiddenCharacterPattern()
{
    static const Regex regex(u"[<>:\"/|?*]");
    return regex;
}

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

bool YVCommonTool::parentRootFolderIsShareWithPath(std::string_view localPath)
{
    std::string path(localPath);
    if (YVPathText::pathComponents(path).size() < 2)
        return false;
    while (true) {
        const std::string parentPath = YVPathText::deletingLastPathComponent(path);
        const auto folder = std::dynamic_pointer_cast<YVMergeFolder>(YVTreeNodeManger::getTreeNodeWithPath(parentPath));
        if (!folder)
            return false;
        if (folder->isMySharedRootFolder())
            return true;
        if (YVPathText::pathComponents(parentPath).size() < 2)
            return false;
        path = parentPath;
    }
}

bool YVCommonTool::selfOrparentRootFolderIsSetPermission(const std::shared_ptr<YVMergeBase>& node)
{
    for (auto current = node; current; current = current->parent()) {
        const auto extension = current->extension();
        if (extension && extension->localIsSetPermission)
            return true;
    }
    return false;
}

std::optional<std::string> YVCommonTool::userRoleForPublicFolderNode(const std::shared_ptr<YVMergeBase>& node)
{
    for (auto current = node; current; current = current->parent()) {
        const auto extension = current->extension();
        if (extension && extension->pemraUserRole)
            return extension->pemraUserRole;
    }
    return std::nullopt;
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
    return lockFilePattern().finds(name) || sandboxTempPattern().finds(name) || name.starts_with(kOfficeTempPrefix);
}

bool YVCommonTool::hasSpecialLetters(std::string_view name)
{
    return name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
           forbiddenCharacterPattern().finds(name);
}

bool YVCommonTool::isFileForbidByServer(std::string_view path)
{
    const auto blocked = YVCoreSyncController::sharedInstance().adminFilterList();
    if (!blocked || blocked->empty())
        return false;
    const std::string lowered = YVUnicodeText::lowercased(path);
    for (const auto& extension : *blocked)
        // The list's entries are used as given: an upper-case entry blocks nothing.
        if (lowered.ends_with("." + extension))
            return true;
    return false;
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
    return YVDateFormatter(kDateFormat, YVDateFormatter::kSystemLocale, YVDateFormatter::TimeZone::defaultZone())
        .dateFromString(text);
}

std::string YVCommonTool::dateToString(const std::optional<Date>& date)
{
    if (!date)
        return "";
    // Written for the user: in the user's locale.
    return YVDateFormatter(kDateFormat, icu::Locale::getDefault().getName(), YVDateFormatter::TimeZone::defaultZone())
        .stringFromDate(*date);
}

std::string YVCommonTool::getValidString(const nlohmann::json& value)
{
    return value.is_string() ? value.get<std::string>() : std::string();
}

void YVCommonTool::relaunchApplication()
{
    YVRelaunch::relaunch(YVRelaunch::currentExecutablePath());
}
