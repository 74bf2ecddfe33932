#pragma once

#include "app/synctree/YVExistPosition.h"
#include "app/synctree/YVMergeExtension.h"
#include "app/synctree/YVSyncTarget.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// One node of the merged tree. A node knows its parent weakly (the parent owns its children) and may
// carry an extension. Thread-safe: the links are guarded by one small mutex per node.
class YVMergeBase
{
public:
    YVMergeBase() = default;
    virtual ~YVMergeBase() = default;
    YVMergeBase(const YVMergeBase&) = delete;
    YVMergeBase& operator=(const YVMergeBase&) = delete;

    virtual bool isDir() const { return false; }

    // The parent node; null at the top or when the parent is gone.
    std::shared_ptr<YVMergeBase> parent() const;
    void setParent(const std::shared_ptr<YVMergeBase>& parent);

    // The node's extension, possibly null.
    std::shared_ptr<const YVMergeExtension> extension() const;
    void setExtension(std::shared_ptr<const YVMergeExtension> extension);

    // What the sync database reads of a node to write its file record or failed item. The tree's node
    // classes give these their values; the defaults describe a node that knows nothing yet.
    virtual std::string name() const { return {}; }
    virtual void setName(const std::string&) {}
    // The name before a pending rename; nothing when there is none.
    virtual std::optional<std::string> orgName() const { return std::nullopt; }
    // The local file number (inode).
    virtual std::int64_t fileNO() const { return 0; }
    virtual void setFileNO(std::int64_t) {}
    virtual std::string resourceKey() const { return {}; }
    virtual void setResourceKey(const std::string&) {}
    // The server's number of the item.
    virtual std::int64_t resourceNo() const { return 0; }
    virtual void setResourceNo(std::int64_t) {}
    // The path below the sync root ("My Drive.localized/A/b.txt").
    virtual std::string getRelativePath() const { return {}; }
    // The root-folder tests: the node is the root folder of its kind (or, for isRoot, of any kind).
    virtual bool isPersonalRoot() const { return false; }
    virtual bool isSharedRoot() const { return false; }
    virtual bool isGroupRoot() const { return false; }
    virtual bool isPublicRoot() const { return false; }
    virtual bool isRoot() const { return false; }
    // Where the item's content should be (YVStoreState: 1 Online, 2 Cache, 3 Local).
    virtual std::int64_t getNodeShouldBeState() const { return 0; }
    virtual YVSyncTarget syncType() const { return YVSyncTarget::Unknown; }
    virtual std::int64_t uploadCount() const { return 0; }
    // YVSyncState: 1 Success, 2 Fail, 3 Schedule, 4 Ignore.
    virtual std::int64_t fileSyncState() const { return 0; }
    // The root's local or server path followed by the names below it; nothing when no root lies above.
    virtual std::optional<std::string> getFullPath(YVExistPosition) const { return std::nullopt; }
    // The 16-bit badge status of the node's store state.
    virtual std::uint16_t getFinderIconState() const { return 0; }
    // Sets (add) or clears one existence bit: 1 local, 2 server, 4 last synced.
    virtual void setExistPos(std::int64_t /*existPos*/, bool /*add*/) {}

private:
    mutable std::mutex mutex_;
    std::weak_ptr<YVMergeBase> parent_;
    std::shared_ptr<const YVMergeExtension> extension_;
};
