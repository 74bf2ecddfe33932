#pragma once

#include <string>

// The open-with bridge of the file-manager integration, as the placeholder code reaches it. Its two
// operations set and remove the open-with attribute of a path; the integration may install its own
// bridge, the default does the attribute work itself.
class YVOpenWithBridge
{
public:
    virtual ~YVOpenWithBridge() = default;

    // NO for an empty path; otherwise sets the open-with attribute and answers that result.
    virtual bool pendingOpenWithAttribute(const std::string& path);
    // NO for an empty path; otherwise removes the open-with attribute and answers that result.
    virtual bool removeOpenWithAttribute(const std::string& path);
    // Removes the open-with attribute from every item below the folder (links are not followed); NO for
    // an empty path or a folder that cannot be read.
    virtual bool removeAllChildrenOpenWithAttribute(const std::string& path);

    static YVOpenWithBridge& shared();
    // Installs a bridge; nullptr restores the default. The caller keeps it alive.
    static void setShared(YVOpenWithBridge* bridge);
};
