#pragma once

// The calls the tree builder makes into the sync engine and into its server loaders. The engine installs
// the real engine calls at start; until then each is a logged no-op that deletes nothing. The server
// loaders run the tree builder's own (a test may put a recorder in their place).

#include <memory>
#include <string>

class YVMergeFolder;

class YVTreeBuildServices
{
public:
    virtual ~YVTreeBuildServices() = default;

    // Posts the user notification that a shared folder was unshared.
    virtual void deliverNotificationForCancelSharedFolder(const std::string& folderName);
    // Deletes the local copy of an unshared folder.
    virtual void handleCancelSharedFolderPath(const std::string& localPath);
    // The complete server listing of the personal or shared root folder; NO after a reported failure.
    virtual bool loadServerListForNode(const std::shared_ptr<YVMergeFolder>& node);
    // The folder list of the group or shared-drive root folder; NO after a reported failure.
    virtual bool loadServerGroupListForNode(const std::shared_ptr<YVMergeFolder>& node);

    static YVTreeBuildServices& shared();
    // Installs services; nullptr restores the default. The caller keeps them alive.
    static void setShared(YVTreeBuildServices* services);
};
