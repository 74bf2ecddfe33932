#pragma once

#include <cstdint>
#include <string>

// The open-with bridge of the file-manager integration, as the placeholder code reaches it. It sets and
// removes the open-with attribute of a path (or of everything below a folder) and tells the file-launch
// helper when a file it waits for is local. The integration may install its own bridge; the default
// does the attribute work itself and logs the helper message until the helper's channel exists.
class YVOpenWithBridge
{
public:
    virtual ~YVOpenWithBridge() = default;

    // NO for an empty path; otherwise sets the open-with attribute and answers that result.
    virtual bool pendingOpenWithAttribute(const std::string& path);
    // NO for an empty path; otherwise removes the open-with attribute and answers that result.
    virtual bool removeOpenWithAttribute(const std::string& path);
    // Removes the attribute from every item below the folder (symbolic links are not followed, the
    // folder itself keeps it). NO for an empty path, a folder that cannot be listed or a failed removal.
    virtual bool removeAllChildrenOpenWithAttribute(const std::string& folderPath);
    // The file at the path has its content now: the file-launch helper may open it.
    virtual void fileDownLoadSuccess(const std::string& path);
    // The download of the file at the path failed with the fail code: whoever waits to open it is told.
    virtual void fileDownLoadFailed(const std::string& path, std::int64_t failCode);
    // A task of the file that brings its content down (its job's number: a download or keep-local) has
    // ended, however it ended: whoever waits to open it learns whether its content is here.
    virtual void fileTaskEnded(const std::string&, std::int64_t) {}

    static YVOpenWithBridge& shared();
    // Installs a bridge; nullptr restores the default. The caller keeps it alive.
    static void setShared(YVOpenWithBridge* bridge);
};
