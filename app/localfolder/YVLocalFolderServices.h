#pragma once

#include "app/database/YVDatabaseServices.h"
#include "app/synctree/YVTreeNodeServices.h"

// The services the tree's nodes and the sync database reach up for, as the local sync folder provides
// them: failed items cleared in the user's database, the read-only mark read from disk, and a node's
// share records written beside its local item. The badge goes to the one badge sink of the tree
// services. install() puts them in place for the life of the process.
class YVLocalFolderServices : public YVTreeNodeServices, public YVDatabaseServices
{
public:
    static void install();
    static void uninstall();

    void removeFailItem(std::int64_t fileNumber, const std::string& resourceKey,
                        const std::string& relativePath) override;
    bool isSetReadOnlyAttrForPath(const std::string& path) override;
    void saveTreeNodeExtensionInfoToLocal(const YVMergeBase& node) override;
    void sendMessageToUpdateFinderIcon(const std::string& path, std::uint16_t syncStatus, bool isLocked,
                                       bool isLink) override;
};
