#pragma once

// The calls the sync database makes into parts of the application that are built elsewhere: the share
// attributes of a local item and the Finder badge. The application installs the real ones; until then
// nothing is called. Tests install a double that records the calls.

#include <cstdint>
#include <string>

class YVMergeBase;

class YVDatabaseServices
{
public:
    virtual ~YVDatabaseServices() = default;

    // Writes the node's share attributes beside its local item.
    virtual void saveTreeNodeExtensionInfoToLocal(const YVMergeBase& node) = 0;
    // Sets the Finder badge of a local path.
    virtual void sendMessageToUpdateFinderIcon(const std::string& path, uint16_t syncStatus, bool isLocked,
                                               bool isLink) = 0;

    // The installed services, else ones that call nothing.
    static YVDatabaseServices& shared();
    // Installs services; nullptr restores the default. The caller keeps them alive.
    static void setShared(YVDatabaseServices* services);
};
