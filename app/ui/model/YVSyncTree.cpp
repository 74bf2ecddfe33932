/*
 * Keeps one tab's tree of check boxes consistent. A click sets the item and its loaded subtree,
 * then climbs the parent links, adjusting checkedChildrenNum and checkstatus until an ancestor
 * stays as it was. Loaded levels come in through applyLevel, which finds the folder by its local
 * path and bends the new records to the folder's state before attaching them. fullPathOfNode turns
 * a record into a local path and findNodeByPath goes the other way; both treat the first component
 * below the tab's folder specially for shares and groups. The tree owns its records through root_,
 * while expanded_ holds plain pointers into it.
 */
#include "app/ui/model/YVSyncTree.h"

#include "app/foundation/YVCommonData.h"
#include "app/foundation/YVCommonDef.h"
#include "app/foundation/YVCommonTool.h"
#include "app/ui/model/YVSyncTreePaths.h"
#include "app/ui/model/YVUIText.h"

#include <algorithm>

namespace {

// Mixed records are not counted, so a parent can be Mixed with a checkedChildrenNum of 0.
std::int64_t countChecked(const std::vector<std::unique_ptr<TreeRecord>>& list)
{
    return std::count_if(list.begin(), list.end(),
                         [](const auto& record) { return record->checkstatus == YVCheckStatus::On; });
}

bool anyMixed(const std::vector<std::unique_ptr<TreeRecord>>& list)
{
    return std::any_of(list.begin(), list.end(),
                       [](const auto& record) { return record->checkstatus == YVCheckStatus::Mixed; });
}

// A child that was mixed went off: it never counted among the checked children, so the parent's count
// and state are taken from its children as they are now.
void recountFromChildren(TreeRecord& parent)
{
    // The child must already carry its new state here. With one child On, one Off and one just
    // gone from Mixed to Off, checked is 1 of 3 and the parent is Mixed; with none On and none
    // Mixed it goes Off. The test for checked > 0 keeps an empty folder from counting 0 of 0 as
    // On.
    const auto checked = countChecked(parent.children);
    parent.checkedChildrenNum = checked;
    if (checked > 0 && checked == static_cast<std::int64_t>(parent.children.size()))
        parent.checkstatus = YVCheckStatus::On;
    else if (checked > 0 || anyMixed(parent.children))
        parent.checkstatus = YVCheckStatus::Mixed;
    else
        parent.checkstatus = YVCheckStatus::Off;
}

// A checked child went off: the parent stays mixed while another child is checked or mixed.
void childTurnedOff(TreeRecord& parent)
{
    // With two or more counted, at least one checked sibling remains, so Mixed is certain without
    // looking at the children: 3 becomes 2.
    if (parent.checkedChildrenNum >= 2) {
        parent.checkedChildrenNum -= 1;
        parent.checkstatus = YVCheckStatus::Mixed;
        return;
    }
    // The count was 1 or 0, so it is set rather than decremented and can't go below zero. No
    // checked sibling is counted any more, but a mixed one still keeps the parent Mixed, hence the
    // look at the children.
    parent.checkedChildrenNum = 0;
    parent.checkstatus = YVSyncTree::hasCheckedOrMixedChild(parent) ? YVCheckStatus::Mixed : YVCheckStatus::Off;
}

void childTurnedOn(TreeRecord& parent)
{
    // childFolderCount is the ceiling of the count. With 3 folders and 1 checked, the next one
    // gives 2 and Mixed, and the one after that gives 3 and On.
    if (parent.checkedChildrenNum + 1 >= parent.childFolderCount) {
        parent.checkedChildrenNum = parent.childFolderCount;
        parent.checkstatus = YVCheckStatus::On;
    } else {
        parent.checkedChildrenNum += 1;
        parent.checkstatus = YVCheckStatus::Mixed;
    }
}

// The parent's reaction to one child's change; answers whether anything of the parent changed.
bool followChild(TreeRecord& parent, const TreeRecord& child, YVCheckStatus newState, YVCheckStatus oldState)
{
    // State and count are compared together because a parent can stay Mixed while its count drops
    // from 3 to 2, and that counts as a change for the climb.
    const auto before = std::make_pair(parent.checkstatus, parent.checkedChildrenNum);
    switch (newState) {
    case YVCheckStatus::Mixed:
        // A child going from On to Mixed leaves the count, so 4 of 4 becomes 3 and Mixed. A child
        // that was Off had never been counted, so nothing is subtracted for it.
        if (parent.checkedChildrenNum >= 1 && oldState == YVCheckStatus::On &&
            child.checkstatus == YVCheckStatus::Mixed && child.type != YVTreeRecordType::File)
            parent.checkedChildrenNum -= 1;
        parent.checkstatus = YVCheckStatus::Mixed;
        break;
    case YVCheckStatus::On:
        childTurnedOn(parent);
        break;
    case YVCheckStatus::Off:
        if (oldState == YVCheckStatus::On)
            childTurnedOff(parent);
        else if (oldState == YVCheckStatus::Mixed)
            recountFromChildren(parent);
        break;
    }
    return before != std::make_pair(parent.checkstatus, parent.checkedChildrenNum);
}

} // namespace

YVSyncTree::YVSyncTree(YVSyncTarget target, std::unique_ptr<TreeRecord> root) : target_(target), root_(std::move(root))
{
    // Guarantees that root_ is set, since root(), clone() and the lookups dereference it
    // unchecked.
    if (!root_)
        root_ = makeRoot(target, {});
}

std::unique_ptr<TreeRecord> YVSyncTree::makeRoot(YVSyncTarget target, std::vector<std::unique_ptr<TreeRecord>> list,
                                                 bool emptyMeansChecked)
{
    auto root = std::make_unique<TreeRecord>();
    root->remoteName = rootRecordName(target);
    root->type = YVTreeRecordType::Folder;
    // State and counts are taken before the list is moved into the root. Of 4 records, 4 On give
    // On and 3 On give Mixed; none On but one Mixed also gives Mixed. An empty list has nothing to
    // derive a state from, so the caller's flag decides.
    const auto checked = countChecked(list);
    const auto count = static_cast<std::int64_t>(list.size());
    if (checked > 0)
        root->checkstatus = checked == count ? YVCheckStatus::On : YVCheckStatus::Mixed;
    else if (list.empty())
        root->checkstatus = emptyMeansChecked ? YVCheckStatus::On : YVCheckStatus::Off;
    else
        root->checkstatus = anyMixed(list) ? YVCheckStatus::Mixed : YVCheckStatus::Off;
    root->childFolderCount = count;
    root->checkedChildrenNum = checked;
    root->setChildren(std::move(list));
    return root;
}

std::string YVSyncTree::rootRecordName(YVSyncTarget target)
{
    if (target == YVSyncTarget::Personal)
        return YVUIText::text("yorvi");
    return rootFolderName(target);
}

std::string YVSyncTree::rootFolderName(YVSyncTarget target)
{
    if (target == YVSyncTarget::Unknown)
        return {};
    // Drops the leading character of the select path; fullPathOfNode puts a slash in front again.
    return YVCommonTool::getRootSelectPath(target).substr(1);
}

std::unique_ptr<YVSyncTree> YVSyncTree::clone() const
{
    // The remembered expansions stay behind: they point at records of this tree, not at those of
    // the copy.
    return std::make_unique<YVSyncTree>(target_, root_->clone());
}

// ---- Check boxes ----

void YVSyncTree::click(TreeRecord& item)
{
    // Read before the subtree is changed, because checkAllParents needs the transition and not
    // just the new state.
    const auto old = item.checkstatus;
    auto next = YVCheckStatus::On;
    if (old == YVCheckStatus::On)
        next = YVCheckStatus::Off;
    else if (old == YVCheckStatus::Off && item.checkedChildrenNum != 0 &&
             item.checkedChildrenNum == item.childFolderCount)
        next = YVCheckStatus::Off; // an off box cycles to mixed, which ends where its children already are
    // The subtree is set before the climb, since the parent's rules read the checkstatus of the
    // item and its siblings as they are now.
    if (next == YVCheckStatus::On)
        selectAllChildren(item);
    else
        unselectAllChildren(item);
    checkAllParents(item, next, old);
}

void YVSyncTree::selectAllChildren(TreeRecord& item)
{
    item.checkstatus = YVCheckStatus::On;
    // Taken from childFolderCount and not from the children, so a folder whose level is not loaded
    // yet is full too. applyLevel brings the records into line when they arrive.
    item.checkedChildrenNum = item.childFolderCount;
    for (auto& child : item.children)
        selectAllChildren(*child);
}

void YVSyncTree::unselectAllChildren(TreeRecord& item)
{
    item.checkstatus = YVCheckStatus::Off;
    item.checkedChildrenNum = 0;
    for (auto& child : item.children)
        unselectAllChildren(*child);
}

void YVSyncTree::checkAllParents(TreeRecord& item, YVCheckStatus newState, YVCheckStatus oldState)
{
    const TreeRecord* child = &item;
    while (TreeRecord* parent = child->parent) {
        // Saved before followChild overwrites it, as the parent becomes the child of the next
        // step. If c is the only child of b and b the only child of a, turning c off takes b from
        // On to Off, and that same transition then turns a off.
        const auto parentOld = parent->checkstatus;
        // Nothing above changes once a parent stays as it was.
        if (!followChild(*parent, *child, newState, oldState))
            return;
        newState = parent->checkstatus;
        oldState = parentOld;
        child = parent;
    }
}

bool YVSyncTree::hasCheckedOrMixedChild(const TreeRecord& item)
{
    return std::any_of(item.children.begin(), item.children.end(),
                       [](const auto& child) { return child->checkstatus != YVCheckStatus::Off; });
}

// ---- Levels ----

TreeRecord* YVSyncTree::applyLevel(const std::string& path, std::vector<std::unique_ptr<TreeRecord>> list)
{
    TreeRecord* target = currentNode(path);
    if (!target)
        return nullptr;
    // Counted before the list is moved away. A folder that is On and receives 5 records with 3
    // checked gets all 5 forced On and a count of 5; one that is Off with 3 checked gets a count
    // of 0. A Mixed folder takes the listing as it is. The folder's own state is not changed here,
    // so nothing has to climb to its parents.
    const auto count = static_cast<std::int64_t>(list.size());
    auto checked = countChecked(list);
    if (target->checkstatus == YVCheckStatus::Off && checked > 0) {
        forceState(list, YVCheckStatus::Off);
        checked = 0;
    } else if (target->checkstatus == YVCheckStatus::On && checked != count) {
        forceState(list, YVCheckStatus::On);
        checked = count;
    }
    target->childFolderCount = count;
    target->setChildren(std::move(list));
    target->checkedChildrenNum = checked;
    return target;
}

void YVSyncTree::forceState(std::vector<std::unique_ptr<TreeRecord>>& list, YVCheckStatus state)
{
    for (auto& record : list) {
        record->checkstatus = state;
        if (record->type == YVTreeRecordType::Virtual)
            forceState(record->children, state);
    }
}

// ---- Paths ----

std::string YVSyncTree::fullPathOfNode(const TreeRecord& record) const
{
    using namespace yvsyncpaths;
    // The last component of resourcePath gives way to remoteName: "/a/b" with the name "c" becomes
    // "/a/c", placed below the tab's folder.
    const std::string base =
        appendingComponent(deletingLastComponent(record.resourcePath.value_or("")), record.remoteName);
    std::string path = appendingComponent("/" + rootFolderName(target_), base);
    // The virtual folder is a grouping in the tree, so its component is cut out of the path of a
    // file inside it. The virtual record itself, whose path ends in that name, keeps it.
    const std::string virtualName = kNotInFolderFilesName;
    if (path.find(virtualName) != std::string::npos && !endsWith(path, virtualName))
        path = removingAll(path, "/" + virtualName);
    if (path.empty() || path.front() != '/')
        path.insert(path.begin(), '/');
    auto parts = components(path); // "/", root folder, ...
    if (parts.size() < 3)
        return path;
    if (target_ == YVSyncTarget::Share && record.shareLocalName && !record.shareLocalName->empty()) {
        if (parts.size() == 3)
            parts[2] = *record.shareLocalName;
        else if (!record.shareKey.empty())
            parts[2] += "@" + record.shareKey + ".localized";
        return joinComponents(parts);
    }
    if ((target_ == YVSyncTarget::Group || target_ == YVSyncTarget::Public) && record.groupLocalName &&
        !record.groupLocalName->empty()) {
        parts[2] = *record.groupLocalName;
        return joinComponents(parts);
    }
    return path;
}

namespace {

enum class MatchKind { Name, ShareId, GroupId };

// Shares and groups are matched by the id looked up from the local name, since that name can
// differ from remoteName. The id is resolved once per level, without the leading "@" for shares. A
// missing or empty id matches nothing; otherwise it would hit records whose own id is empty.
TreeRecord* findInLevel(std::vector<std::unique_ptr<TreeRecord>>& list, const std::string& name, MatchKind kind)
{
    std::optional<std::string> id;
    if (kind == MatchKind::ShareId) {
        id = YVCommonData::sharedInstance().getShareIdWithShareNameAndID(name);
        if (id && !id->empty() && id->front() == '@')
            id->erase(0, 1);
    } else if (kind == MatchKind::GroupId) {
        id = YVCommonData::sharedInstance().getGroupIdWithGroupNameAndId(name);
    }
    for (auto& record : list) {
        const bool match =
            kind == MatchKind::Name
                ? YVCommonDef::comparePath(record->remoteName, name) == YVCommonDef::kSamePath
                : id && !id->empty() && *id == (kind == MatchKind::ShareId ? record->shareKey : record->groupId);
        if (match)
            return record.get();
    }
    return nullptr;
}

} // namespace

TreeRecord* YVSyncTree::findNodeByPath(const std::string& path)
{
    if (path == "/" || target_ == YVSyncTarget::Unknown)
        return nullptr;
    // Index 0 is the empty text before the first slash and index 1 the tab's folder. The latter
    // has no record of its own, and a miss leaves searchList on the first level, so in "/My
    // Drive.localized/a/b" index 2 finds a there and index 3 finds b among a's children. The
    // result is the match of the last component.
    const auto parts = yvsyncpaths::splitAtSlashes(path);
    auto* searchList = &root_->children;
    TreeRecord* answer = nullptr;
    for (size_t index = 1; index < parts.size(); ++index) {
        auto kind = MatchKind::Name;
        if (index == 2 && target_ == YVSyncTarget::Share)
            kind = MatchKind::ShareId;
        else if (index == 2 && target_ != YVSyncTarget::Personal)
            kind = MatchKind::GroupId;
        answer = findInLevel(*searchList, parts[index], kind);
        if (answer && answer->childrenLoaded)
            searchList = &answer->children;
    }
    return answer;
}

TreeRecord* YVSyncTree::currentNode(const std::string& path)
{
    return path == "/" ? root_.get() : findNodeByPath(path);
}

std::string YVSyncTree::parentName(const TreeRecord& record)
{
    const auto parentPath = yvsyncpaths::deletingLastComponent(record.resourcePath.value_or(""));
    if (parentPath == "/")
        return YVUIText::text("finder_personal_folder");
    return yvsyncpaths::lastComponent(parentPath);
}

bool YVSyncTree::isExpandable(const TreeRecord& record) const
{
    if (record.type == YVTreeRecordType::Virtual)
        return false;
    if (record.childFolderCount >= 1)
        return true;
    // Reached with a child count of 0. A missing resourcePath and an empty one are different cases
    // here, so the loader must keep them apart.
    switch (target_) {
    case YVSyncTarget::Group:
        if (!record.groupFolderName.empty() && !record.resourcePath)
            return true;
        return record.subFolderNoPermission;
    case YVSyncTarget::Public:
        if (record.resourcePath && record.resourcePath->empty())
            return true;
        return record.subFolderNoPermission;
    default: {
        if (!record.resourcePath)
            return false;
        auto path = *record.resourcePath;
        // Trailing slashes would add parts to the split. "/a/" is cut to "/a", which has two parts
        // and can be opened; "/a/b" has three and can't.
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return yvsyncpaths::splitAtSlashes(path).size() == 2;
    }
    }
}

// ---- Expansion memory ----

void YVSyncTree::insertExpanded(TreeRecord* record)
{
    // Null and already remembered records are ignored, so the list keeps the order of opening
    // without duplicates.
    if (record && std::find(expanded_.begin(), expanded_.end(), record) == expanded_.end())
        expanded_.push_back(record);
}

void YVSyncTree::removeExpanded(const TreeRecord* record)
{
    std::erase(expanded_, record);
}
