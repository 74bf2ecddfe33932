#pragma once

#include "app/synctree/YVChildKeyIndex.h"
#include "app/synctree/YVChildTable.h"
#include "app/synctree/YVMergeBase.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class YVMergeFile;

// A folder node: its child folders and child files, each table keyed by the precomposed (NFC) form of the
// child's name, so lookups are insensitive to Unicode composition and sensitive to case. A file and a
// folder of one name stand side by side.
//
// Each table has its own mutex, held only while the table is read or changed. An enumeration walks a
// snapshot taken under the lock, so its block may look up in the same folder, change it or recurse;
// no lock is held while calling out.
class YVMergeFolder : public YVMergeBase, public std::enable_shared_from_this<YVMergeFolder>
{
public:
    template <typename Node>
    using Block = std::function<void(const std::string& key, const std::shared_ptr<Node>& node, bool& stop)>;

    YVMergeFolder();
    ~YVMergeFolder() override;

    // Makes this folder the node's parent, then stores the node under its name unless a child of that
    // name and kind exists (the existing child stays). A nameless node is not stored (logged).
    virtual void addSubItem(const std::shared_ptr<YVMergeBase>& node);
    // Removes the entry under the node's current name, whichever node it holds; nothing while the sync
    // engine is stopped. The node's parent stays as it is.
    virtual void removeSubItem(const std::shared_ptr<YVMergeBase>& node);
    // Moves the entry of the old name to the new name (replacing any entry there); nothing when either
    // name is empty or the old name has no entry. The node's own name is not changed.
    void updateSubNodeName(const std::string& oldName, const std::string& newName, bool isDir);
    // The same for one node: the entry moves only while the old name holds that very node, so an item
    // made under the old name since is left alone. YES when the entry moved.
    bool updateSubNodeName(const std::shared_ptr<YVMergeBase>& node, const std::string& oldName,
                           const std::string& newName);

    void enumerateSubFolders(const Block<YVMergeFolder>& block) const;
    void enumerateSubFiles(const Block<YVMergeFile>& block) const;
    std::shared_ptr<YVMergeFolder> getSubFolderByNameHash(std::string_view name) const;
    std::shared_ptr<YVMergeFile> getFileByNameHash(std::string_view name) const;
    std::shared_ptr<YVMergeFolder> getSubFolderByResourcekeyPredicate(const std::string& resourceKey) const;
    std::shared_ptr<YVMergeFile> getFileByResourcekeyPredicate(const std::string& resourceKey) const;
    std::size_t getSubFolderCount() const;
    std::size_t getSubFileCount() const;
    // The name of the child folder whose extension's group id is the given one.
    std::optional<std::string> findGroupNameByOwnerIdPredicate(const std::string& groupId) const;

    bool isPersonalRoot() const override;
    bool isSharedRoot() const override;
    bool isGroupRoot() const override;
    bool isPublicRoot() const override;
    // YES for the shared, group and shared-drive root folders.
    bool isNotMyFolder() const;

    // Sets the name, then the existence bit of position 1, 2 or 4.
    void setFolderInfo(const std::string& name, std::int64_t existPos);
    // The share property from "linkShare" and "memberShare" of a server item; for folders outside the
    // personal root also the group attributes (the role flows down from the parent).
    void setServerPropertyWithServerData(const nlohmann::json& serverData);
    // Resets the whole subtree below (not the folder itself): each child loses its resource key and its
    // server and last-synced existence, takes the job and state, and gets the badge. A stopped engine
    // ends each enumeration after the child in hand.
    void setNodeStates(std::int32_t state, std::int64_t job, std::uint16_t badge);

    bool isMySharedRootFolder() const { return flag(kIsMySharedRootFolder); }
    void setIsMySharedRootFolder(bool value) { setFlag(kIsMySharedRootFolder, value); }

    // The key a name is stored under: its precomposed form (bytes that are not UTF-8 stay as they are).
    static std::string nameKey(std::string_view name);

protected:
    template <typename Node> using Snapshot = std::vector<std::pair<std::string, std::shared_ptr<Node>>>;

    // Stores the node under `key` in the table of its kind, replacing any entry.
    void replaceChild(const std::string& key, const std::shared_ptr<YVMergeBase>& node);
    // Empties both tables; the nodes are released outside the locks.
    void clearChildren();
    bool hasRootParentAndName(std::string_view rootFolderName) const;

private:
    friend class YVMergeBase; // hands over a held node's new text block, takes the link for its parent

    // The one weak link to this folder (`self`) that its children share as their parent; made on first use.
    YVFolderLink linkForChildren(const std::shared_ptr<YVMergeFolder>& self);

    // Moves the entry of `from` to `to` (its key block the node's own when its name is `to`) and answers the
    // node it replaced there (none: null), for the caller to release after the lock; nothing when nothing
    // moved. `onlyNode`: only while `from` holds that node. Call with the table's lock held.
    template <typename Node>
    static std::optional<std::shared_ptr<Node>> moveEntry(YVChildTable<Node>& table, const std::string& from,
                                                          const std::string& to, const YVMergeBase* onlyNode);

    // The node's resource key changed from `before` to `after` (same name): an entry that shares `before`
    // as its key takes `after`.
    void shareNewTexts(const YVMergeBase& node, const YVNodeText& before, const YVNodeText& after);

    Snapshot<YVMergeFolder> folderSnapshot() const;
    Snapshot<YVMergeFile> fileSnapshot() const;

    // The children of one table by resource key, so that a large folder's listing does not walk every
    // child for each new item. It is dropped when an entry leaves and built again on the next lookup, and
    // also after entries moved to other slots or any held node's key changed.
    struct KeyIndex
    {
        YVChildKeyIndex entries;
        std::uint64_t builtAt = 0;
        std::uint64_t movesAt = 0;
        bool current = false;
    };

    mutable std::mutex mSubFoldersQueue;
    mutable std::mutex mSubFilesQueue;
    YVChildTable<YVMergeFolder> mSubMergeDict;
    YVChildTable<YVMergeFile> mFilesDict;
    // Made on the first lookup by key: most folders are never searched so.
    mutable std::unique_ptr<KeyIndex> mFoldersByKey; // guarded by mSubFoldersQueue
    mutable std::unique_ptr<KeyIndex> mFilesByKey;   // guarded by mSubFilesQueue
    YVFolderLink childLink_;                         // guarded by the folder's node lock
};
