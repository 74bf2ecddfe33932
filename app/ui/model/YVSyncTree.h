#pragma once

#include "app/ui/model/YVSyncTreeRecord.h"

#include <memory>
#include <string>
#include <vector>

// One tab of the selective-sync tree: its root record, the rules by which a click changes the check states
// below and above an item, the hand-over of a loaded level, the lookup of a record by its local path and
// the tab's remembered expansions. GUI thread only; a load or a recomputation works on a copy (clone()).
class YVSyncTree
{
public:
    YVSyncTree(YVSyncTarget target, std::unique_ptr<TreeRecord> root);

    // The root record of a tab over its first level: named for the tab, state by the root rule (an empty
    // My Drive is checked when `emptyMeansChecked`, that is when its first configured row is "/").
    static std::unique_ptr<TreeRecord> makeRoot(YVSyncTarget target, std::vector<std::unique_ptr<TreeRecord>> list,
                                                bool emptyMeansChecked = false);
    // The root record's name: the text of "yorvi" for My Drive, else "Shared folder.localized",
    // "Group Folder.localized", "Shared Drive.localized".
    static std::string rootRecordName(YVSyncTarget target);
    // The tab's folder in the sync root: "My Drive.localized", "Shared folder.localized", ...
    static std::string rootFolderName(YVSyncTarget target);

    YVSyncTarget target() const { return target_; }
    TreeRecord& root() { return *root_; }
    const TreeRecord& root() const { return *root_; }
    std::unique_ptr<YVSyncTree> clone() const;

    // ---- Check boxes ----
    // One click on the item's box: off turns on; on turns off; mixed turns on unless every child is
    // already checked (then off). The states below and above follow.
    void click(TreeRecord& item);
    // The item and everything loaded below it on (counts full) or off (counts 0).
    static void selectAllChildren(TreeRecord& item);
    static void unselectAllChildren(TreeRecord& item);
    // Climbs from the item's parent to the root after the item went from `oldState` to `newState`.
    static void checkAllParents(TreeRecord& item, YVCheckStatus newState, YVCheckStatus oldState);
    // YES when a child is checked or mixed.
    static bool hasCheckedOrMixedChild(const TreeRecord& item);

    // ---- Levels ----
    // The loaded level of the folder at `path` ("/" is the root): the parent's state wins over the
    // listing's (a parent at 0 forces 0, at 1 forces 1). Returns the folder, or nullptr when no record is
    // at the path any more (the list is dropped).
    TreeRecord* applyLevel(const std::string& path, std::vector<std::unique_ptr<TreeRecord>> list);
    // Every record of the list (and the files of a virtual record) takes the state.
    static void forceState(std::vector<std::unique_ptr<TreeRecord>>& list, YVCheckStatus state);

    // ---- Paths ----
    // The record's local path inside the sync root ("/My Drive.localized/a/b").
    std::string fullPathOfNode(const TreeRecord& record) const;
    // The record at a local path of this tab; nullptr for "/" and for no match.
    TreeRecord* findNodeByPath(const std::string& path);
    // The root for "/", else findNodeByPath.
    TreeRecord* currentNode(const std::string& path);
    // The name shown for a virtual record's parent folder.
    static std::string parentName(const TreeRecord& record);
    // Whether the view offers to open the record.
    bool isExpandable(const TreeRecord& record) const;

    // ---- Expansion memory ----
    void insertExpanded(TreeRecord* record);
    void removeExpanded(const TreeRecord* record);
    const std::vector<TreeRecord*>& expanded() const { return expanded_; }

private:
    YVSyncTarget target_;
    std::unique_ptr<TreeRecord> root_;
    std::vector<TreeRecord*> expanded_;
};
