#pragma once

// The services the tree, the database and the executor call up into, for tests that run them over a
// real sync root: badges, open-with calls and launch-helper messages are recorded as short lines in the
// order they came; failed items, read-only marks and extension info go to the real database and disk,
// and open-with attributes are set and removed for real. Installs itself for its life.

#include "app/database/YVDBMgr.h"
#include "app/database/YVDatabaseServices.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/localfolder/YVFileTypeManager.h"
#include "app/localfolder/YVOpenWithBridge.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/synctree/YVTreeNodeServices.h"
#include "tests/support/CallLog.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yvtest {

class RecordingTreeServices final : public YVTreeNodeServices,
                                    public YVDatabaseServices,
                                    public YVOpenWithBridge,
                                    public CallLog
{
public:
    RecordingTreeServices()
    {
        YVTreeNodeServices::setShared(this);
        YVDatabaseServices::setShared(this);
        YVOpenWithBridge::setShared(this);
    }
    ~RecordingTreeServices() override
    {
        YVTreeNodeServices::setShared(nullptr);
        YVDatabaseServices::setShared(nullptr);
        YVOpenWithBridge::setShared(nullptr);
    }
    RecordingTreeServices(const RecordingTreeServices&) = delete;
    RecordingTreeServices& operator=(const RecordingTreeServices&) = delete;

    void removeFailItem(std::int64_t fileNumber, const std::string& key, const std::string& path) override
    {
        if (const auto database = YVSyncDataBaseMgr::shareManager().getDBMgr())
            database->removeFailItemWithFileNumber(fileNumber, key, path);
    }
    bool isSetReadOnlyAttrForPath(const std::string& path) override
    {
        return YVFileTypeManager::isSetReadOnlyAttrForPath(path);
    }
    void saveTreeNodeExtensionInfoToLocal(const YVMergeBase& node) override
    {
        YVSharePropertyHelper::saveTreeNodeExtensionInfoToLocal(node);
    }
    // "badge <shown> <path>", shown as the file manager's sink shows it: 32 added for a lock, else 128 for a link.
    void sendMessageToUpdateFinderIcon(const std::string& path, std::uint16_t status, bool locked, bool link) override
    {
        add("badge " + std::to_string(status + (locked ? 32 : link ? 128 : 0)) + " " + path);
    }
    bool pendingOpenWithAttribute(const std::string& path) override
    {
        add("openwith set " + path);
        return YVOpenWithBridge::pendingOpenWithAttribute(path);
    }
    bool removeOpenWithAttribute(const std::string& path) override
    {
        add("openwith removed " + path);
        return YVOpenWithBridge::removeOpenWithAttribute(path);
    }
    void fileDownLoadSuccess(const std::string& path) override { add("local " + path); }

    // The badges of one path in order, "64,64".
    std::string badgesOf(const std::string& path) const { return joinedFor("badge ", path); }
    std::size_t badgeCount() const { return callsStarting("badge ").size(); }
    // The path's open-with calls in order, "set,removed".
    std::string openWithOf(const std::string& path) const { return joinedFor("openwith ", path); }

private:
    // The middle words of the "<prefix><word> <path>" lines of one path, joined with commas.
    std::string joinedFor(const std::string& prefix, const std::string& path) const
    {
        std::string text;
        for (const auto& call : callsStarting(prefix)) {
            const std::string_view rest = std::string_view(call).substr(prefix.size());
            const auto space = rest.find(' ');
            if (space == std::string_view::npos || rest.substr(space + 1) != path)
                continue;
            text += (text.empty() ? "" : ",") + std::string(rest.substr(0, space));
        }
        return text;
    }
};

} // namespace yvtest
