/*
 * Builds the request paths of the drive API and puts the user's resource location into those that
 * are location-aware. A static getter hands its fixed text and a location type to a file-local
 * helper, which has the shared factory return the path as it is or rewritten. The location is one
 * atomic number in that factory, so it must be set before a getter runs; until then paths come out
 * without it. A separate static rewrite swaps the location inside finished URLs and leaves that
 * shared number alone.
 */
#include "app/serverapi/YVAPIFactory.h"

#include "app/serverapi/YVDeployHosts.h"
#include "platform/core/NoDestructor.h"

#include <regex>

namespace {

constexpr std::string_view kServicePrefix = "/service";
constexpr std::string_view kFilePrefix = "/file";

// The location is read when a getter runs, so a path kept from before a location change still
// carries the old one.
std::string path(const char* text, int type)
{
    return YVAPIFactory::factory().generateAPI(text, type);
}

} // namespace

YVAPIFactory& YVAPIFactory::factory()
{
    static platform::NoDestructor<YVAPIFactory> shared;
    return *shared;
}

void YVAPIFactory::setupFactory(int64_t resourceLocation)
{
    factory().setResourceLocation(resourceLocation);
}

std::string YVAPIFactory::generateAPI(const std::string& path, int locationType) const
{
    if (resourceLocation_ == 0 || locationType == LocationTypeNone)
        return path;
    if (locationType == LocationTypeService)
        return seviceTypeAPI(path);
    if (locationType == LocationTypeFile)
        return fileTypeAPI(path);
    return path;
}

// The rewrites count characters: every service path begins with "/service" and every file path with "/file".
std::string YVAPIFactory::seviceTypeAPI(const std::string& path) const
{
    // substr() throws when its start lies past the end, so a shorter text goes back as it is; the
    // prefix itself is not compared.
    if (path.size() < kServicePrefix.size())
        return path;
    // With location 7, "/service/file/lock" loses its first 8 characters and becomes
    // "/service/rl/7/file/lock".
    return "/service/rl/" + std::to_string(resourceLocation_.load()) + path.substr(kServicePrefix.size());
}

std::string YVAPIFactory::fileTypeAPI(const std::string& path) const
{
    if (path.size() < kFilePrefix.size())
        return path;
    // Here the location goes in front: with location 7, "/file/copy.api" becomes
    // "/rl/7/file/copy.api".
    return "/rl/" + std::to_string(resourceLocation_.load()) + "/file" + path.substr(kFilePrefix.size());
}

std::string YVAPIFactory::requestUrlWithResourceLocation(int64_t resourceLocation, const std::string& originUrl)
{
    if (resourceLocation == 0)
        return originUrl;
    // Swaps an existing segment but never inserts one: for location 5, "/rl/12/file/copy.api"
    // becomes "/rl/5/file/copy.api", while a URL without a segment comes back as it was.
    return replaceLocationSegments(originUrl, "/rl/" + std::to_string(resourceLocation) + "/");
}

std::string YVAPIFactory::replaceLocationSegments(const std::string& text, const std::string& replacement)
{
    // The match takes in both slashes, so the replacement has to bring its own. regex_replace
    // reads the replacement as a format text, in which "$" is special. The pattern is compiled on
    // the first call and then kept.
    static platform::NoDestructor<const std::regex> segment("/rl/[0-9]+/", std::regex::icase);
    return std::regex_replace(text, *segment, replacement);
}

std::string YVAPIFactory::getCMSInfoPath()
{
    return path("/service/user/get", LocationTypeNone);
}
std::string YVAPIFactory::getCheckUploadPath()
{
    return path("/file/checkupload.api", LocationTypeFile);
}
std::string YVAPIFactory::getServerTimePath()
{
    return path("/service/sync/getServerTime", LocationTypeService);
}
// Asks for "shared", while postSharingFolderListPath asks for "share"; the two paths differ by one
// letter.
std::string YVAPIFactory::postShareFolderListPath()
{
    return path("/service/shared/list", LocationTypeNone);
}
std::string YVAPIFactory::postSharingFolderListPath()
{
    return path("/service/share/list", LocationTypeNone);
}
std::string YVAPIFactory::getGroupInfoPath()
{
    return path("/service/group/get", LocationTypeService);
}
std::string YVAPIFactory::getServiceDomainConfigPath()
{
    return path("/service/config/domain/get", LocationTypeService);
}
std::string YVAPIFactory::getServiceSharedInfoPath()
{
    return path("/service/shared/get", LocationTypeService);
}
std::string YVAPIFactory::postSharelinkCreate()
{
    return path("/service/shareLink/owner/create", LocationTypeService);
}
// The type follows the start of the path, not the "/file/" inside it, so this one takes the
// service rewrite.
std::string YVAPIFactory::propfindCommandPath()
{
    return path("/service/file/get", LocationTypeService);
}
std::string YVAPIFactory::mkcolCommandPath()
{
    return path("/file/mkdir.api", LocationTypeFile);
}
std::string YVAPIFactory::putCommandPath()
{
    return path("/file/upload.api", LocationTypeFile);
}
std::string YVAPIFactory::getCommandPath()
{
    return path("/file/download.api", LocationTypeFile);
}
std::string YVAPIFactory::lockCommandPath()
{
    return path("/service/file/lock", LocationTypeService);
}
std::string YVAPIFactory::unlockCommandPath()
{
    return path("/service/file/unlock", LocationTypeService);
}
std::string YVAPIFactory::deleteCommandPath()
{
    return path("/file/delete.api", LocationTypeFile);
}
std::string YVAPIFactory::moveCommandPath()
{
    return path("/file/move.api", LocationTypeFile);
}
std::string YVAPIFactory::refreshCookiePath()
{
    // Has neither prefix, so it must keep type 0: the service rewrite would cut off "/api/tok"
    // and, with location 7, give "/service/rl/7en/expiretime/refresh".
    return path("/api/token/expiretime/refresh", LocationTypeNone);
}
std::string YVAPIFactory::postGetFolderSize()
{
    return path("/service/file/getFolderSize", LocationTypeService);
}
std::string YVAPIFactory::postGetFilesSize()
{
    return path("/service/file/getFileSize", LocationTypeService);
}
std::string YVAPIFactory::getLegacyInfo()
{
    return path("/service/addon/file/getLegacyInfo", LocationTypeService);
}
std::string YVAPIFactory::postRemoveShare()
{
    return path("/service/shared/leave", LocationTypeService);
}
std::string YVAPIFactory::postCancelShare()
{
    return path("/service/share/cancel", LocationTypeService);
}
std::string YVAPIFactory::getSharelink()
{
    return path("/service/shareLink/owner/get", LocationTypeService);
}
std::string YVAPIFactory::deleteSharelink()
{
    return path("/service/shareLink/owner/delete", LocationTypeService);
}
std::string YVAPIFactory::parallelCheckUpload()
{
    return path("/file/parallel-checkupload.api", LocationTypeFile);
}
std::string YVAPIFactory::parallelMultiUpload()
{
    return path("/file/parallel-upload.api", LocationTypeFile);
}
std::string YVAPIFactory::parallelRelease()
{
    return path("/file/parallel-release.api", LocationTypeFile);
}
std::string YVAPIFactory::syncFileCopy()
{
    return path("/file/copy.api", LocationTypeFile);
}
std::string YVAPIFactory::syncFolderListPath()
{
    return path("/service/sync/folder/list", LocationTypeService);
}
std::string YVAPIFactory::syncNewFilesListPath()
{
    return path("/service/sync/file/list", LocationTypeService);
}
std::string YVAPIFactory::syncNewUpdateListPath()
{
    // The location lands before the version: with location 7 this is
    // "/service/rl/7/v2/sync/updateList".
    return path("/service/v2/sync/updateList", LocationTypeService);
}
std::string YVAPIFactory::getResourceList()
{
    return path("/service/sync/resource/list", LocationTypeService);
}
std::string YVAPIFactory::deletePermission()
{
    // Begins with "/service" but has type 0, so it goes out without the location.
    return path("/service/v2/group/permission/delete", LocationTypeNone);
}
std::string YVAPIFactory::companyFolderList()
{
    return path("/service/addon/public-group/list", LocationTypeNone);
}
std::string YVAPIFactory::getLockInfo()
{
    return path("/service/file/getLockInfo", LocationTypeService);
}

std::string YVAPIFactory::documentViewerWithResourceKey(const std::string& resourceKey)
{
    // Bypasses the location rewrite, and the key is appended as given, with no escaping here.
    return "/forward?cmd=shortcut&page=documentViewer/" + resourceKey;
}

std::string YVAPIFactory::mqttServerHost(const std::string& environment)
{
    if (environment == "jp1-alpha" || environment == "kr1-alpha")
        return std::string(YVDeployHosts::kPushHostAlpha);
    if (environment == "jp1-stage")
        return std::string(YVDeployHosts::kPushHostRegionalStage);
    if (environment == "kr1-stage")
        return std::string(YVDeployHosts::kPushHostStage);
    // An unknown or empty environment name, or one in another letter case, ends up at production.
    return std::string(YVDeployHosts::kPushHostProduction);
}

int YVAPIFactory::mqttServerPort(const std::string&)
{
    return 443;
}
