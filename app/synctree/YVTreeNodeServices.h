#pragma once

// The calls the tree's nodes make into floors above them: the failed-item rows of the sync database,
// the read-only mark of a folder, and the Finder badge sink (the same sink the database's badge call
// reaches). The application installs the real ones at start; until then each call does nothing and
// logs once.

#include <cstdint>
#include <string>

class YVTreeNodeServices
{
public:
    virtual ~YVTreeNodeServices() = default;

    // Clears the failed item of one item (by file number, else resource key, else relative path).
    virtual void removeFailItem(std::int64_t fileNumber, const std::string& resourceKey,
                                const std::string& relativePath) = 0;
    // YES when the item at the path carries the read-only mark.
    virtual bool isSetReadOnlyAttrForPath(const std::string& path) = 0;
    // Sends the badge of one path: 32 added when locked, else 128 when a link, else as given. The Finder
    // bridge is not built yet: this default does nothing and logs once.
    virtual void sendMessageToUpdateFinderIcon(const std::string& path, std::uint16_t syncStatus, bool isLocked,
                                               bool isLink);

    // The installed services, else ones that do nothing (and log once per operation).
    static YVTreeNodeServices& shared();
    // Installs services; nullptr restores the default. The caller keeps them alive.
    static void setShared(YVTreeNodeServices* services);
};
