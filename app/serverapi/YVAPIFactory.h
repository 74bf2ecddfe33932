#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace platform {
template <typename T> class NoDestructor;
}

// The paths of the older drive API. A path of location type 1 ("/service/...") or 2 ("/file/...") carries
// the user's resource location (the storage region of the user's data) once login has set it; type 0
// paths never change.
class YVAPIFactory
{
public:
    enum LocationType : int { LocationTypeNone = 0, LocationTypeService = 1, LocationTypeFile = 2 };

    static YVAPIFactory& factory();
    static void setupFactory(int64_t resourceLocation);
    void setResourceLocation(int64_t resourceLocation) { resourceLocation_ = resourceLocation; }
    int64_t resourceLocation() const { return resourceLocation_; }

    // The location rewrite of a path with this factory's location (the path unchanged for location 0 or type 0).
    std::string generateAPI(const std::string& path, int locationType) const;
    // "/service/x" -> "/service/rl/<n>/x"; "/file/x" -> "/rl/<n>/file/x".
    std::string seviceTypeAPI(const std::string& path) const;
    std::string fileTypeAPI(const std::string& path) const;

    // Every "/rl/<digits>/" segment of the URL becomes "/rl/<location>/" (unchanged for location 0).
    static std::string requestUrlWithResourceLocation(int64_t resourceLocation, const std::string& originUrl);
    // Every "/rl/<n>/" segment of the text replaced by `replacement` (letter case ignored).
    static std::string replaceLocationSegments(const std::string& text, const std::string& replacement);

    static std::string getCMSInfoPath();
    static std::string getCheckUploadPath();
    static std::string getServerTimePath();
    static std::string postShareFolderListPath();
    static std::string postSharingFolderListPath();
    static std::string getGroupInfoPath();
    static std::string getServiceDomainConfigPath();
    static std::string getServiceSharedInfoPath();
    static std::string postSharelinkCreate();
    static std::string propfindCommandPath();
    static std::string mkcolCommandPath();
    static std::string putCommandPath();
    static std::string getCommandPath();
    static std::string lockCommandPath();
    static std::string unlockCommandPath();
    static std::string deleteCommandPath();
    static std::string moveCommandPath();
    static std::string refreshCookiePath();
    static std::string postGetFolderSize();
    static std::string postGetFilesSize();
    static std::string getLegacyInfo();
    static std::string postRemoveShare();
    static std::string postCancelShare();
    static std::string getSharelink();
    static std::string deleteSharelink();
    static std::string parallelCheckUpload();
    static std::string parallelMultiUpload();
    static std::string parallelRelease();
    static std::string syncFileCopy();
    static std::string syncFolderListPath();
    static std::string syncNewFilesListPath();
    static std::string syncNewUpdateListPath();
    static std::string getResourceList();
    static std::string deletePermission();
    static std::string companyFolderList();
    static std::string getLockInfo();

    // Path of the document viewer page of the drive web site for a resource key.
    static std::string documentViewerWithResourceKey(const std::string& resourceKey);
    // The push broker of a deploy environment, and its port (443 for every environment).
    static std::string mqttServerHost(const std::string& environment);
    static int mqttServerPort(const std::string& environment);

private:
    friend class platform::NoDestructor<YVAPIFactory>;
    YVAPIFactory() = default;
    std::atomic<int64_t> resourceLocation_{0};
};
