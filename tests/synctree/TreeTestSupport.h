/*
 * Supplies the tree tests with named nodes and with test versions of the two interfaces the tree
 * code calls: a delegate whose build state a test can switch, and a service object that records
 * the calls it receives.
 */
#pragma once

#include "app/synctree/YVBuildTreeNodeDelegate.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVMergeRootFolder.h"
#include "app/synctree/YVTreeNodeServices.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace treetest {

// The node gets a name and no parent; it joins a tree when the caller passes it to addSubItem.
template <typename Node = YVMergeFile> std::shared_ptr<Node> node(const std::string& name)
{
    auto made = std::make_shared<Node>();
    made->setName(name);
    return made;
}

inline std::shared_ptr<YVMergeFolder> folder(const std::string& name)
{
    return node<YVMergeFolder>(name);
}

// A delegate whose tree is built (or not) as the test says.
struct TreeDelegate : YVBuildTreeNodeDelegate
{
    void buildTreeCompleted(const std::shared_ptr<YVMergeRootFolder>&) override {}
    void buildTreeFailed(std::int64_t, const std::optional<std::string>&, const std::optional<YVError>&) override {}
    std::string buildTreeWithRootPath() override { return {}; }
    bool isFinishCacheTreeForSync() override { return finished.load(); }
    bool isSyncEngineRunning() override { return true; }
    // Atomic because a test may switch it while other threads query the manager.
    std::atomic<bool> finished{true};
};

// Records what the nodes ask of the floors above; installed for the life of the object.
class RecordingServices : public YVTreeNodeServices
{
public:
    struct Badge
    {
        std::string path;
        std::uint16_t status;
        bool locked;
        bool link;
        bool operator==(const Badge&) const = default;
    };
    RecordingServices() { YVTreeNodeServices::setShared(this); }
    // This clears the shared services instead of restoring an earlier object, so two recorders
    // must not overlap: when one ends, the other is no longer installed.
    ~RecordingServices() override { YVTreeNodeServices::setShared(nullptr); }

    void removeFailItem(std::int64_t fileNumber, const std::string& key, const std::string& path) override
    {
        std::lock_guard lock(mutex);
        removed.emplace_back(fileNumber, key, path);
    }
    bool isSetReadOnlyAttrForPath(const std::string& path) override
    {
        std::lock_guard lock(mutex);
        return path == readOnlyPath;
    }
    void sendMessageToUpdateFinderIcon(const std::string& path, std::uint16_t status, bool locked, bool link) override
    {
        std::lock_guard lock(mutex);
        badges.push_back({path, status, locked, link});
    }

    // Guards the recording calls only. Tests read the lists directly, so they must wait until no
    // more calls can arrive.
    std::mutex mutex;
    std::vector<std::tuple<std::int64_t, std::string, std::string>> removed;
    std::vector<Badge> badges;
    std::string readOnlyPath;
};

} // namespace treetest
