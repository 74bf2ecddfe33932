#pragma once

#include "app/synctree/YVExistPosition.h"
#include "app/synctree/YVFolderLink.h"
#include "app/synctree/YVNodeText.h"
#include "app/synctree/enums/YVSyncTarget.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class YVFileSharedProperty;
class YVMergeExtension;
class YVMergeFolder;

// One node of the merged tree: where the item exists, what is known of it, the job decided for it and
// the outcome of its last sync. A folder holds its children strongly; parent, destination parent and
// origin node are weak.
//
// Several threads read and write nodes (the engine thread, task threads, Finder requests). No field
// tears: numbers and flags are atomics; texts and records are replaced whole under one of a pool of
// striped locks (YVNodeLocks), so a node owns no lock. Fields that few nodes ever set live in a side
// record made on first use.
class YVMergeBase
{
public:
    YVMergeBase();
    virtual ~YVMergeBase();
    YVMergeBase(const YVMergeBase&) = delete;
    YVMergeBase& operator=(const YVMergeBase&) = delete;

    virtual bool isDir() const { return flag(kIsDir); }
    void setIsDir(bool value) { setFlag(kIsDir, value); }
    virtual bool isRoot() const { return flag(kIsRoot); }
    void setIsRoot(bool value) { setFlag(kIsRoot, value); }

    // The folder that holds the node; null when none or when it is gone. A parent that is no folder is
    // not kept.
    std::shared_ptr<YVMergeFolder> parent() const;
    void setParent(const std::shared_ptr<YVMergeBase>& parent);
    std::shared_ptr<YVMergeFolder> destParent() const;
    void setDestParent(const std::shared_ptr<YVMergeBase>& destParent);
    std::shared_ptr<YVMergeBase> orgNode() const;
    void setOrgNode(const std::shared_ptr<YVMergeBase>& orgNode);
    // The copy made from this node (the reverse of the copy's orgNode), held weakly: a deletion of this
    // item waits for the copy's outcome.
    std::shared_ptr<YVMergeBase> copyNode() const;
    void setCopyNode(const std::shared_ptr<YVMergeBase>& copyNode);

    // The current name (one path component) as given; empty when none.
    virtual std::string name() const;
    virtual void setName(const std::string& name);
    // The name before a pending rename or move, stored decomposed (NFD); nothing when none.
    virtual std::optional<std::string> orgName() const;
    void setOrgName(const std::optional<std::string>& orgName);
    virtual std::string resourceKey() const;
    virtual void setResourceKey(const std::string& resourceKey);
    // Counts the key changes of nodes that a folder holds or has held: a folder's index of its
    // children by key is current while this count is the one it was built at.
    static std::uint64_t heldKeyChanges();
    // The server's resource number; 0 when not known.
    virtual std::int64_t resourceNo() const;
    virtual void setResourceNo(std::int64_t resourceNo);
    // The local file number (inode); 0 when not known.
    virtual std::int64_t fileNO() const { return fileNO_.load(std::memory_order_relaxed); }
    virtual void setFileNO(std::int64_t value) { fileNO_.store(value, std::memory_order_relaxed); }

    // YES when any bit of the position is set.
    bool isExist(std::int64_t position) const;
    bool isExist(YVExistPosition position) const { return isExist(static_cast<std::int64_t>(position)); }
    // Sets or clears bit 1, 2 or 4; any other position changes nothing.
    virtual void setExistPos(std::int64_t position, bool add);
    void setExistPos(YVExistPosition position, bool add) { setExistPos(static_cast<std::int64_t>(position), add); }
    std::int32_t existState() const { return existState_.load(std::memory_order_relaxed); }

    // YVSyncState; 0 until the first decision.
    virtual std::int64_t fileSyncState() const { return fileSyncState_.load(std::memory_order_relaxed); }
    void setFileSyncState(std::int32_t value)
    {
        fileSyncState_.store(static_cast<std::int8_t>(value), std::memory_order_relaxed);
    }
    // YVSyncJob.
    std::int64_t syncJob() const { return syncJob_.load(std::memory_order_relaxed); }
    void setSyncJob(std::int64_t value) { syncJob_.store(static_cast<std::int8_t>(value), std::memory_order_relaxed); }
    // State 1 (Success) first clears the node's failed item; then both values are stored.
    void setSyncInfo(std::int64_t job, std::int32_t state);
    // YVStoreState.
    std::int64_t storeState() const { return storeState_.load(std::memory_order_relaxed); }
    void setStoreState(std::int64_t value)
    {
        storeState_.store(static_cast<std::int16_t>(value), std::memory_order_relaxed);
    }
    // The store state the database row takes.
    virtual std::int64_t getNodeShouldBeState() const { return storeState(); }
    virtual YVSyncTarget syncType() const
    {
        return static_cast<YVSyncTarget>(syncType_.load(std::memory_order_relaxed));
    }
    void setSyncType(YVSyncTarget value)
    {
        syncType_.store(static_cast<std::int8_t>(value), std::memory_order_relaxed);
    }
    // 1 normal, 2 and 3 high.
    std::uint64_t priority() const { return priority_.load(std::memory_order_relaxed); }
    void setPriority(std::uint64_t value)
    {
        priority_.store(static_cast<std::uint8_t>(value), std::memory_order_relaxed);
    }
    virtual std::int64_t uploadCount() const { return loadNarrow(uploadCount_, Wide::UploadCount); }
    void setUploadCount(std::int64_t value)
    {
        storeNarrow(uploadCount_, Wide::UploadCount, static_cast<std::int32_t>(value));
    }

    bool isAddIntoQueue() const { return flag(kIsAddIntoQueue); }
    void setIsAddIntoQueue(bool value) { setFlag(kIsAddIntoQueue, value); }
    bool isHandleGroupRemovePermissionNoti() const { return flag(kIsHandleGroupRemovePermissionNoti); }
    void setIsHandleGroupRemovePermissionNoti(bool value) { setFlag(kIsHandleGroupRemovePermissionNoti, value); }
    // The node's own read-only flag.
    bool readOnly() const { return flag(kReadOnly); }
    void setReadOnly(bool value) { setFlag(kReadOnly, value); }
    // The server refused the folder's listing (no access).
    bool authPermission() const { return flag(kAuthPermission); }
    void setAuthPermission(bool value) { setFlag(kAuthPermission, value); }
    bool isIgnoreDeleteEvent() const { return flag(kIsIgnoreDeleteEvent); }
    void setIsIgnoreDeleteEvent(bool value) { setFlag(kIsIgnoreDeleteEvent, value); }
    // What stands on one side is not known (its attributes or its folder could not be read): the node
    // and its subtree are kept as they are and nothing is decided for them.
    bool isSideUnknown() const { return flag(kIsSideUnknown); }
    void setIsSideUnknown(bool value) { setFlag(kIsSideUnknown, value); }
    // Whether the local scan found the placeholder mark and the permission record on the item, kept
    // until its next decision so that the decision need not read them again by path. Nothing when not
    // known: the scan could not list them, or they were used up.
    void setScannedMarks(bool placeholderMark, bool permissionRecord);
    void forgetScannedMarks() { setFlag(kScannedMarks, false); }
    std::optional<bool> scannedPlaceholderMark() const { return scannedMark(kScannedPlaceholderMark); }
    std::optional<bool> scannedPermissionRecord() const { return scannedMark(kScannedPermissionRecord); }

    // The share property; null when the item is not shared. Replaced whole.
    std::shared_ptr<const YVFileSharedProperty> sharePropery() const;
    void setSharePropery(std::shared_ptr<const YVFileSharedProperty> value);
    // The group and share attributes; null when none. Replaced whole.
    std::shared_ptr<const YVMergeExtension> extension() const;
    void setExtension(std::shared_ptr<const YVMergeExtension> value);

    // Answers cached by the share-link menu; nothing means not yet asked.
    std::optional<std::int64_t> isOfficeLinkAvailable() const;
    void setIsOfficeLinkAvailable(std::optional<std::int64_t> value);
    std::optional<std::int64_t> isShowShareLinkMenu() const;
    void setIsShowShareLinkMenu(std::optional<std::int64_t> value);
    std::optional<std::int64_t> specialSwitchForGroupFolder() const;
    void setSpecialSwitchForGroupFolder(std::optional<std::int64_t> value);
    std::optional<std::int64_t> useOfficeLink() const;
    void setUseOfficeLink(std::optional<std::int64_t> value);

    // The path on the local (1) or server (2) side: the root's path and the names below it, an ancestor
    // with a pending local rename by its earlier name. Nothing for a node not connected to the root; the
    // root itself gives "" for any other position or an unset path.
    virtual std::optional<std::string> getFullPath(YVExistPosition position) const;
    std::optional<std::string> getFullPath(std::int64_t position) const;
    // The local path of getFullPath, given `folderPath`, the local path of `folder` (getFullPath): a pass over
    // a folder's children makes the folder's path once instead of walking every child's ancestors. The walk
    // is taken when `folder` is not the node's parent or stands on disk under an earlier name.
    std::optional<std::string> localPathIn(const YVMergeFolder& folder, std::string_view folderPath) const;
    // "/" and the current names from below the root ("/My Drive.localized/Docs/a.txt"); "/" for the root.
    virtual std::string getRelativePath() const;
    // The badge of the store state: Online 4, Cache 2, Local 1, else 0.
    virtual std::uint16_t getFinderIconState() const;
    // YES when the share property has a link share.
    bool isLink() const;
    // Read-only under a read-only share root, a flagged ancestor or a parent with the read-only mark.
    bool isReadOnly() const;

    // The root-folder tests; only folders answer YES.
    virtual bool isPersonalRoot() const { return false; }
    virtual bool isSharedRoot() const { return false; }
    virtual bool isGroupRoot() const { return false; }
    virtual bool isPublicRoot() const { return false; }

protected:
    enum Flag : std::uint16_t {
        kIsDir = 1 << 0,
        kIsRoot = 1 << 1,
        kIsAddIntoQueue = 1 << 2,
        kIsHandleGroupRemovePermissionNoti = 1 << 3,
        kReadOnly = 1 << 4,
        kAuthPermission = 1 << 5,
        kIsIgnoreDeleteEvent = 1 << 6,
        kIsLocked = 1 << 7,
        kIsRestirctedFile = 1 << 8,
        kIsMySharedRootFolder = 1 << 9,
        kExistSharedFolder = 1 << 10,
        kIsSideUnknown = 1 << 11,
        kHeldByFolder = 1 << 12, // a folder has stored the node: its key changes are counted
        kScannedMarks = 1 << 13, // the two below are known
        kScannedPlaceholderMark = 1 << 14,
        kScannedPermissionRecord = 1 << 15,
    };
    bool flag(Flag which) const { return (flags_.load(std::memory_order_relaxed) & which) != 0; }
    void setFlag(Flag which, bool value);
    std::optional<bool> scannedMark(Flag which) const;

    // Numbers kept in a narrow field where they fit and in the side record where not: the narrow field's
    // highest value says "in the side record", so every value reads back exactly.
    enum class Wide : std::uint8_t { UploadCount, LocalSize, ServerSize, SyncedSize, ServerRevision, SyncedRevision };
    template <typename Narrow> std::int64_t loadNarrow(const std::atomic<Narrow>& field, Wide slot) const;
    template <typename Narrow> void storeNarrow(std::atomic<Narrow>& field, Wide slot, std::int64_t value);

    // A file's lock record, kept in the side record since few files are locked.
    std::shared_ptr<const void> lockRecord() const;
    void setLockRecord(std::shared_ptr<const void> value);

    // The root's own local or server path; only the root node has one.
    virtual std::optional<std::string> rootPathFor(std::int64_t position) const;

private:
    friend class YVMergeFolder; // marks the nodes it stores

    // The block of the name and key, shared with the folder that files the node under that name.
    YVNodeText texts() const;

    struct Extra;
    // The side record, made on first use; call with the node's stripe lock held.
    Extra& extraLocked();
    template <typename T> T readExtra(T Extra::*field) const;

    // A file node takes 104 bytes (a 120-byte block of the pool with its shared-pointer block): the fields
    // below end 4 bytes short of a multiple of 8, which a file's first narrow fields fill.
    YVFolderLink parent_; // shared by the folder's children
    YVNodeText texts_;    // the name and the resource key in one block; none when both are empty
    std::unique_ptr<Extra> extra_;
    // The enumerations and counters are kept in the narrowest type that holds every value they take.
    std::atomic<std::int64_t> fileNO_{0};
    // Every item the server lists has a number: it lives here rather than in the side record.
    std::atomic<std::int64_t> resourceNo_{0};
    std::atomic<std::uint16_t> flags_{0};
    std::atomic<std::int16_t> storeState_{1};
    std::atomic<std::uint8_t> priority_{1}; // 1 to 3
    // Holds the one record of an unshared item (YVFileSharedProperty::unshared) rather than one in the side
    // record; guarded by the node's stripe lock with the side record.
    bool unshared_ = false;
    std::atomic<std::int8_t> syncType_{static_cast<std::int8_t>(YVSyncTarget::Unknown)}; // YVSyncTarget: 0 to 4
    std::atomic<std::uint8_t> uploadCount_{0}; // 0 to 254 here, any other count in the side record
    std::atomic<std::int8_t> existState_{0};
    std::atomic<std::int8_t> fileSyncState_{0};
    std::atomic<std::int8_t> syncJob_{0}; // YVSyncJob: 0 to 31

protected:
    std::atomic<std::int8_t> virusType_{0}; // a file's malware verdict, kept here where it packs
};

// parent() answers a folder: callers that walk up get the folder class with the node class.
#include "app/synctree/YVMergeFolder.h"
