/*
 * Creates the folders of the sync root together with what a file manager shows for them:
 * translated names, icons and marks. createDirectoryAndIcon() is the main path: it checks that the
 * folder belongs to the root, makes missing ancestors first, creates the folder, and lets
 * attachLocalizedSource() choose the extras by the folder's depth below the root. Strings files
 * and SVG images come from constant tables here and are written to disk when first needed; files
 * already there are kept. Root folders are write-protected last, since the extras are written into
 * them.
 */
#include "app/finder/YVFileOperation.h"

#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVFileManager.h"
#include "app/foundation/YVPathFacts.h"
#include "app/foundation/YVPathText.h"
#include "app/foundation/YVPublicMethod.h"
#include "app/foundation/YVRootFolderWriteAccess.h"
#include "app/foundation/YVSyncRootLayout.h"
#include "app/localfolder/YVFileExtraTool.h"
#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "app/logging/YVLog.h"
#include "platform/filemanager/FolderIcon.h"
#include "platform/files/AtomicFile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

namespace {

// Views of string literals, so an entry owns nothing and stays valid for the whole run.
struct Resource
{
    std::string_view name;
    std::string_view content;
};

// The translated names of the sync root and its four root folders, one strings file per interface
// language, as the application ships them.
constexpr std::array<Resource, 5> kFolderNameResources = {{
    {"en.strings", "\"Kalto Pemra Drive\" = \"Kalto Pemra Drive\";\n"
                   "\"My Drive\" = \"My Drive\";\n"
                   "\"Shared folder\" = \"Shared folder\";\n"
                   "\"Group Folder\" = \"Group Folder\";\n"
                   "\"Shared Drive\" = \"Shared Drive\";\n"},
    {"zh_cn.strings", "\"Kalto Pemra Drive\" = \"Kalto Pemra Drive\";\n"
                      "\"My Drive\" = \"我的云盘\";\n"
                      "\"Shared folder\" = \"共享文件夹\";\n"
                      "\"Group Folder\" = \"群组文件夹\";\n"
                      "\"Shared Drive\" = \"共享云盘\";\n"},
    {"zh_tw.strings", "\"Kalto Pemra Drive\" = \"Kalto Pemra Drive\";\n"
                      "\"My Drive\" = \"我的雲端硬碟\";\n"
                      "\"Shared folder\" = \"共用資料夾\";\n"
                      "\"Group Folder\" = \"群組資料夾\";\n"
                      "\"Shared Drive\" = \"共用雲端硬碟\";\n"},
    {"ko.strings", "\"Kalto Pemra Drive\" = \"Kalto Pemra Drive\";\n"
                   "\"My Drive\" = \"내 드라이브\";\n"
                   "\"Shared folder\" = \"공유 폴더\";\n"
                   "\"Group Folder\" = \"그룹 폴더\";\n"
                   "\"Shared Drive\" = \"공유 드라이브\";\n"},
    {"ja.strings", "\"Kalto Pemra Drive\" = \"Kalto Pemra Drive\";\n"
                   "\"My Drive\" = \"マイドライブ\";\n"
                   "\"Shared folder\" = \"共有フォルダ\";\n"
                   "\"Group Folder\" = \"グループフォルダ\";\n"
                   "\"Shared Drive\" = \"共有ドライブ\";\n"},
}};

// Images shown as custom icons, by name. Linux file managers do not read the macOS icon format, so each is
// kept as SVG under its name ("mac_shared.svg") in the application's resource folder. A folder image is the
// common folder outline in its colour with a white sign on it; the malware mark is a document.
struct Image
{
    // The lookup key without a suffix, and also the stem of the SVG file's name on disk.
    std::string_view name;
    std::string_view fill;
    // Ready SVG elements in the 64 by 64 coordinates of the outline; empty for a plain folder.
    std::string_view sign;
    bool document = false;
};

// SVG path data drawn for the 64 by 64 view box that imageText() writes; the signs are placed to
// match it.
constexpr std::string_view kFolderOutline =
    "M4 14a4 4 0 0 1 4-4h16l6 6h26a4 4 0 0 1 4 4v32a4 4 0 0 1-4 4H8a4 4 0 0 1-4-4z";
constexpr std::string_view kDocumentOutline = "M14 4h26l12 12v40a4 4 0 0 1-4 4H14a4 4 0 0 1-4-4V8a4 4 0 0 1 4-4z";

// Changing an entry does not change an image already written, because imagePath() returns an
// existing file as it is. The pupil in "mac_read" repeats that entry's fill colour, so the two
// have to change together.
constexpr std::array<Image, 10> kImages = {{
    {"mac_shared", "#4a90d9",
     "<circle cx=\"26\" cy=\"32\" r=\"6\" fill=\"#fff\"/><circle cx=\"40\" cy=\"30\" r=\"5\" fill=\"#fff\"/>\n"
     "<path d=\"M16 50c0-7 4.5-11 10-11s10 4 10 11zM34 50c0-4-1-7-3-9 2-1.5 5.5-2 9-2 5 0 8 3.5 8 11z\" "
     "fill=\"#fff\"/>\n"},
    {"groupRootFolder", "#3b7dd8",
     "<circle cx=\"22\" cy=\"32\" r=\"5\" fill=\"#fff\"/><circle cx=\"32\" cy=\"29\" r=\"5\" fill=\"#fff\"/>"
     "<circle cx=\"42\" cy=\"32\" r=\"5\" fill=\"#fff\"/>\n"
     "<path d=\"M14 50c0-6 3.5-10 8-10s8 4 8 10zM24 47c0-6 3.5-10 8-10s8 4 8 10zM34 50c0-6 3.5-10 8-10s8 4 8 10z\" "
     "fill=\"#fff\"/>\n"},
    {"groupSubFolder", "#6fa8e8", ""},
    {"mac_sharing", "#4a90d9",
     "<path d=\"M20 46c2-10 9-15 20-15v-7l11 11-11 11v-7c-8 0-14 2-20 7z\" fill=\"#fff\"/>\n"},
    {"mac_outside", "#7b61c9",
     "<circle cx=\"32\" cy=\"36\" r=\"12\" fill=\"none\" stroke=\"#fff\" stroke-width=\"3\"/>"
     "<path d=\"M20 36h24M32 24c-6 6-6 18 0 24M32 24c6 6 6 18 0 24\" fill=\"none\" stroke=\"#fff\" "
     "stroke-width=\"2.5\"/>\n"},
    {"mac_read", "#8a96a3",
     "<path d=\"M14 36c5-8 11-12 18-12s13 4 18 12c-5 8-11 12-18 12s-13-4-18-12z\" fill=\"#fff\"/>"
     "<circle cx=\"32\" cy=\"36\" r=\"6\" fill=\"#8a96a3\"/>\n"},
    {"mac_edit", "#3fa45b", "<path d=\"M20 48l3-10 17-17 7 7-17 17zM23 38l7 7\" fill=\"#fff\"/>\n"},
    {"mac_permission", "#d98b2b",
     "<circle cx=\"24\" cy=\"36\" r=\"7\" fill=\"none\" stroke=\"#fff\" stroke-width=\"4\"/>"
     "<path d=\"M30 34h18v4h-4v6h-4v-6h-10z\" fill=\"#fff\"/>\n"},
    {"mac_public", "#2a9d8f",
     "<path d=\"M16 30l16-8 16 8zM18 32h4v14h-4zM26 32h4v14h-4zM34 32h4v14h-4zM42 32h4v14h-4zM16 48h32v3H16z\" "
     "fill=\"#fff\"/>\n"},
    {"virus", "#d64541", "<path d=\"M29 22h6l-1 20h-4zM29 46h6v6h-6z\" fill=\"#fff\"/>\n", true},
}};

// Joins the parts without XML escaping, which suits the constants of the table but not arbitrary
// text. The sign comes after the outline because SVG paints in document order, later elements on
// top.
std::string imageText(const Image& image)
{
    std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">\n";
    text.append("<path d=\"").append(image.document ? kDocumentOutline : kFolderOutline);
    text.append("\" fill=\"").append(image.fill).append("\"/>\n");
    text.append(image.sign).append("</svg>\n");
    return text;
}

// "mac_read.icns" and "mac_read" name the same image.
std::string_view imageStem(std::string_view imageName)
{
    // Compared with case, so "mac_read.ICNS" keeps its suffix and finds no image.
    constexpr std::string_view kMacIconSuffix = ".icns";
    if (imageName.ends_with(kMacIconSuffix))
        imageName.remove_suffix(kMacIconSuffix.size());
    return imageName;
}

// "zh_cn.strings" is installed as "zh_CN.strings": the region after "_" in upper case.
std::string installedName(std::string_view resourceName)
{
    std::string name(resourceName);
    const size_t underscore = name.find('_');
    const size_t dot = name.rfind('.');
    // Names without a region, such as "en.strings", are returned unchanged; so is a name whose
    // last dot comes before the underscore.
    if (underscore == std::string::npos || dot == std::string::npos || dot < underscore)
        return name;
    // For "zh_cn.strings" the underscore is at 2 and the dot at 5, so positions 3 and 4 change.
    // The cast to unsigned char is needed because toupper() is undefined for negative values.
    for (size_t i = underscore + 1; i < dot; ++i)
        name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    return name;
}

std::string_view withoutTrailingSlashes(std::string_view path)
{
    // A lone "/" is kept, so the file system root does not turn into an empty path. The result is
    // a view into the caller's text and must not outlive it.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

// A folder the sync controller asks for comes from server names: it must be the sync root or lie
// below it, without "." or ".." steps that would lead elsewhere.
bool isInsideSyncRoot(std::string_view folderPath, std::string_view rootPath)
{
    // A comparison of text alone: symbolic links are not resolved, and upper and lower case
    // differ.
    const std::string_view root = withoutTrailingSlashes(rootPath);
    const std::string_view folder = withoutTrailingSlashes(folderPath);
    if (folder == root)
        return true;
    // The character after the prefix must be a slash, or "/data/sync2" would count as inside
    // "/data/sync". The root "/" is exempt because it already ends with the separator.
    if (!folder.starts_with(root) || (root != "/" && folder.substr(root.size(), 1) != "/"))
        return false;
    for (const auto& component : YVPathText::pathComponents(folder.substr(root.size())))
        if (component == "." || component == "..")
            return false;
    return true;
}

// The parent as the chain walk sees it: the path cut at its last "/".
std::string parentOf(std::string_view path)
{
    // "/a/b" gives "/a", while "/a" and a name without a slash give the empty text, which ends the
    // walk. A trailing slash counts as a cut: "/a/b/" gives "/a/b".
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

bool exists(const std::string& path)
{
    // The error_code overload does not throw; a path that cannot be examined reads as missing.
    // Links are followed, so a link whose target is gone is missing too.
    std::error_code error;
    return std::filesystem::exists(path, error);
}

} // namespace

bool YVFileOperation::createDirectory(std::string_view path)
{
    if (path.empty())
        return false;
    return YVPathFacts::createFolder(std::string(path), nullptr);
}

std::string_view YVFileOperation::englishFolderNames()
{
    // Relies on the English entry staying first in the table.
    return kFolderNameResources.front().content;
}

void YVFileOperation::copyFolderLocalized(std::string_view folderPath)
{
    const std::string localized = YVPathText::appendingPathComponent(folderPath, YVLocalizedFolderName);
    // A folder left by an earlier call is reused, so a repeated call just adds the strings files
    // that are not there.
    if (!YVPathFacts::isDirectory(localized) && !createDirectory(localized)) {
        YVLogError(YVLogCategoryBuildTree, "cannot create folder {}", localized);
        return;
    }
    for (const auto& resource : kFolderNameResources) {
        const std::string target = YVPathText::appendingPathComponent(localized, installedName(resource.name));
        // An existing file is not compared with the table: new translations reach a folder only
        // after removeFolderLocalized() or where the file is absent.
        if (exists(target))
            continue;
        const auto status = platform::writeFileAtomically(target, resource.content);
        // A failed write is logged and the loop goes on, so one bad file does not cost the other
        // languages.
        if (!status)
            YVLogError(YVLogCategoryBuildTree, "cannot write {}: {}", target, status.message);
    }
}

bool YVFileOperation::isShareFolder(std::string_view path)
{
    // Tests the end of the text, not the last path component, so a longer name with the same
    // ending matches as well. attachLocalizedSource() asks this after it has checked the folder's
    // depth.
    return path.ends_with(YVSharedFolderName);
}

void YVFileOperation::setFolderImage(std::string_view imageName, std::string_view FolderPath)
{
    const std::string folder(FolderPath);
    // Looked up before write access is lifted, so the folder is writable for the icon change alone
    // and not while the image file is being written.
    const std::optional<std::string> image = imagePath(imageName);
    // Without the image the folder shows the file manager's own icon.
    // A read-only folder takes no icon: a root folder's write bit is lifted for it.
    const auto result = YVRootFolderWriteAccess::withWriteAccessOfItem(folder, [&] {
        return image ? platform::filemanager::setFolderIcon(folder, *image) : platform::filemanager::removeFolderIcon(folder);
    });
    // Three outcomes: not applied is a warning with the reason, applied with a reason means
    // partial support, and applied without one is not logged.
    if (!result.applied)
        YVLogWarn(YVLogCategoryBuildTree, "folder icon {} not set on {}: {}", imageName, FolderPath, result.reason);
    else if (!result.reason.empty())
        YVLogInfo(YVLogCategoryBuildTree, "folder icon {} set on {} for some file managers only: {}", imageName,
                  FolderPath, result.reason);
}

// Gives the path of the image on disk, writing it from the table at first use. Nothing is returned
// for an unknown name or a failed write, and setFolderImage() then removes the folder's icon.
std::optional<std::string> YVFileOperation::imagePath(std::string_view imageName)
{
    const std::string_view stem = imageStem(imageName);
    const auto image =
        std::find_if(kImages.begin(), kImages.end(), [&](const Image& candidate) { return candidate.name == stem; });
    if (image == kImages.end()) {
        YVLogError(YVLogCategoryBuildTree, "no image {}", imageName);
        return std::nullopt;
    }
    // Built from the stem, so "mac_read.icns" and "mac_read" share one file.
    const std::string path = YVFileManager::libPath(std::string(SystemExtensionSupports::DriveBundleID) +
                                                    "/Resources/" + std::string(stem) + ".svg");
    std::error_code error;
    if (std::filesystem::exists(path, error))
        return path;
    // The error is not checked here: if the folder could not be made, the write below fails and is
    // logged.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    if (const auto status = platform::writeFileAtomically(path, imageText(*image)); !status) {
        YVLogError(YVLogCategoryBuildTree, "cannot write {}: {}", path, status.message);
        return std::nullopt;
    }
    return path;
}

void YVFileOperation::removeFolderLocalized(std::string_view folderPath)
{
    // Removes the folder with everything in it, including files that copyFolderLocalized() did not
    // write. A missing folder is no error, and other errors go unreported.
    std::error_code ignored;
    std::filesystem::remove_all(YVPathText::appendingPathComponent(folderPath, YVLocalizedFolderName), ignored);
}

bool YVFileOperation::isPersonalFolder(std::string_view path)
{
    return path.ends_with(YVMyDriveFolderName);
}

bool YVFileOperation::isGroupFolder(std::string_view path)
{
    return path.ends_with(YVGroupFolderName);
}

bool YVFileOperation::isPublicFolder(std::string_view path)
{
    return path.ends_with(YVPublicFolderName);
}

// Units are steps of 1024, and bytes are printed whole: 1023 gives "1023B" and 1536 gives
// "1.50KB".
std::string YVFileOperation::formatFileSize(std::uint64_t size)
{
    constexpr std::uint64_t kKilo = 1024;
    constexpr std::uint64_t kMega = kKilo * 1024;
    constexpr std::uint64_t kGiga = kMega * 1024;
    const auto scaled = [size](std::uint64_t unit, const char* suffix) {
        return fmt::format("{:.2f}{}", static_cast<double>(size) / static_cast<double>(unit), suffix);
    };
    // The unit is chosen before rounding, so 1048575, one byte short of a megabyte, prints as
    // "1024.00KB". GB is the largest unit: 1024 of them print as "1024.00GB".
    if (size < kKilo)
        return fmt::format("{}B", size);
    if (size < kMega)
        return scaled(kKilo, "KB");
    if (size < kGiga)
        return scaled(kMega, "MB");
    return scaled(kGiga, "GB");
}

// Returns true when the folder exists at the end, whether made now or found. It calls itself for
// the parent, and the recursion ends because the path gets shorter until it meets an existing
// folder or leaves the root.
bool YVFileOperation::createDirectoryAndIcon(std::string_view folderPath, std::string_view rootPath)
{
    // An empty root has to be refused here: it is a prefix of every path, so the containment check
    // below would accept absolute paths anywhere.
    if (folderPath.empty() || rootPath.empty())
        return false;
    if (!isInsideSyncRoot(folderPath, rootPath)) {
        YVLogError(YVLogCategoryBuildTree, "folder {} is not inside the sync root {}", folderPath, rootPath);
        return false;
    }
    // Missing ancestors inside the sync root are made with their own bookkeeping; those above it come
    // with the creation of the folder itself.
    const std::string parent = parentOf(folderPath);
    // With only "/r" present, a call for "/r/x/a/b" makes "/r/x", then "/r/x/a", then "b". A
    // failed ancestor does not stop the call; creating the folder itself then decides the result.
    if (!parent.empty() && !exists(parent) && isInsideSyncRoot(parent, rootPath) &&
        createDirectoryAndIcon(parent, rootPath))
        YVFileExtraTool::addSparsefileFlagKeyForFolder(parent);

    const std::string folder(folderPath);
    // A folder that already exists gets no strings, icon or marks from this call, and its
    // protection is left as it is.
    if (exists(folder))
        return true;
    if (!createDirectory(folder)) {
        YVLogError(YVLogCategoryBuildTree, "cannot create folder {}", folder);
        return false;
    }
    // Has to come before the protection below, because the strings files go inside the new folder.
    attachLocalizedSource(folder, rootPath);
    YVFileExtraTool::addSparsefileFlagKeyForFolder(folder);
    // A root container is read-only once its resources and marks are written.
    if (YVRootFolderWriteAccess::isRootFolder(folder, std::string(rootPath)))
        YVRootFolderWriteAccess::protectRootFolders(std::string(rootPath));
    return true;
}

// Sorts by depth: the root and its direct children get strings files and a mark, the next level
// may get a config file, and deeper folders get nothing.
void YVFileOperation::attachLocalizedSource(std::string_view folderPath, std::string_view rootpath)
{
    const std::string folder(folderPath);
    if (isMyDriveSpecialRootfolder(folderPath, rootpath)) {
        copyFolderLocalized(folder);
        YVFileExtraTool::addPlacefolderRootfolderFlag(folder);
        // Among these folders the shared one is the one given a custom icon here; the others keep
        // what the file manager shows.
        if (isShareFolder(folder))
            setFolderImage(YVSharedFolderIconName, folder);
        return;
    }
    // Turns away deeper folders and those under the personal folder, so the writers see
    // second-level folders of the other root folders.
    if (!isMyDriveSpecialSubRootfolder(folderPath, rootpath))
        return;
    // Each writer handles only the children of its own root folder: at most one of them writes.
    for (const auto writer : {&YVCommonTool::createGroupLocalConfigFile, &YVCommonTool::createPublicLocalConfigFile,
                              &YVCommonTool::createShareLocalConfigFile})
        if (writer(folder))
            YVFileExtraTool::addPlacefolderRootfolderFlag(folder);
}

// True for the root itself and for paths one component deeper. Apart from the equality test it
// compares depth alone, so the caller must already know that the path is inside the root, as
// createDirectoryAndIcon() does.
bool YVFileOperation::isMyDriveSpecialRootfolder(std::string_view path, std::string_view rootpath)
{
    if (YVPublicMethod::compareIsEqualWithSource(path, rootpath))
        return true;
    // For the root "/r", "/r/x" has one component more and matches, while "/r/x/y" has two more
    // and does not.
    return YVPathText::pathComponents(path).size() == YVPathText::pathComponents(rootpath).size() + 1;
}

bool YVFileOperation::isMyDriveSpecialSubRootfolder(std::string_view path, std::string_view rootpath)
{
    // Exactly two levels below the root: "/r/x/y" for the root "/r". As above, depth alone does
    // not prove that the path is inside the root.
    if (YVPathText::pathComponents(path).size() != YVPathText::pathComponents(rootpath).size() + 2)
        return false;
    // Folders at this depth under the personal folder are ordinary user folders to this code and
    // get no config file.
    return !path.starts_with(YVPathText::appendingPathComponent(rootpath, YVMyDriveFolderName));
}
