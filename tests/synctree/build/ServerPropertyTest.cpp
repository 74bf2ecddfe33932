// How server records become node fields: dates, roles, permission records, read-only states, the key
// of a selected item's configuration row and the failed-items test.

#include "tests/synctree/build/TreeBuildFixture.h"

#include "app/database/YVFailItemInfo.h"
#include "app/localfolder/YVFileTypeManager.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "app/synctree/YVMergeExtension.h"
#include "app/synctree/YVServerValue.h"

#include <vector>

namespace buildtest {
namespace {

using ServerProperty = TreeBuild;

// Makes a folder node with just the fields the property functions read. Without a parent it stands
// alone, outside the tree; a resource number of 0 means that it has none. Every folder is called
// "F", so two of them below one parent would share a name.
std::shared_ptr<YVMergeFolder> propertyFolder(YVSyncTarget kind, std::int64_t resourceNo = 0,
                                              const std::shared_ptr<YVMergeFolder>& parent = nullptr)
{
    auto folder = std::make_shared<YVMergeFolder>();
    folder->setIsDir(true);
    folder->setName("F");
    folder->setSyncType(kind);
    folder->setResourceNo(resourceNo);
    if (parent)
        parent->addSubItem(folder);
    return folder;
}

// The three ways to have no date give different results: an explicit null and a missing record
// give no value, while a record without the field gives the epoch.
TEST_F(ServerProperty, ModifyDateOfARecord)
{
    using Clock = std::chrono::system_clock;
    // The server's dates are in milliseconds: 1000 is one second after the epoch.
    const nlohmann::json second = {{"updateDate", 1000}};
    const nlohmann::json null = {{"updateDate", nullptr}};
    const nlohmann::json absent = nlohmann::json::object();
    EXPECT_EQ(YVTreeNodeManger::getModifyDateFromAttributes(&second), Clock::time_point(std::chrono::seconds(1)));
    EXPECT_EQ(YVTreeNodeManger::getModifyDateFromAttributes(&null), std::nullopt);
    EXPECT_EQ(YVTreeNodeManger::getModifyDateFromAttributes(&absent), Clock::time_point());
    EXPECT_EQ(YVTreeNodeManger::getModifyDateFromAttributes(nullptr), std::nullopt);
}

// Reading of roles, share properties and ownership from single records, without a build or a
// service.
TEST_F(ServerProperty, RolesPermissionsAndNoAccess)
{
    // The role flows down when the record's is empty; a shared drive reads "userRole".
    auto team = propertyFolder(YVSyncTarget::Group);
    // The parent's role "M" is what the child must show after a record with an empty role.
    YVMergeExtension role;
    role.setPemraUserRole("M");
    team->setExtension(std::make_shared<const YVMergeExtension>(role));
    const auto child = propertyFolder(YVSyncTarget::Group, 0, team);
    YVTreeNodeManger::updateUserRole(child, {{"pemraUserRole", ""}});
    EXPECT_EQ(child->extension()->pemraUserRole(), "M");
    const auto drive = propertyFolder(YVSyncTarget::Public);
    // Both fields are present with different values, so the result "S" shows which one a shared
    // drive reads.
    YVTreeNodeManger::updateUserRole(drive, {{"userRole", "S"}, {"pemraUserRole", "M"}});
    EXPECT_EQ(drive->extension()->pemraUserRole(), "S");

    // A team-folder record of the older shape without ownership and permission loses its share property.
    const auto bare = propertyFolder(YVSyncTarget::Group);
    // Given a property beforehand, so that the null below shows it was removed and not just never
    // set.
    bare->setSharePropery(std::make_shared<const YVFileSharedProperty>());
    YVTreeNodeManger::setServerProperty(bare, {{"resourceKey", "k"}}, YVSyncTarget::Group);
    EXPECT_EQ(bare->sharePropery(), nullptr);

    // The permission folder is the node itself: its member share is a root, but only with a number.
    const nlohmann::json record = {{"memberShare", {{"permissionFolderNo", 7}, {"isRoot", false}, {"ownership", "W"}}}};
    // The record says "isRoot" is false, but its permission folder number is 7. For the node
    // numbered 7 this makes the share a root all the same; for the node with number 0 it does not.
    for (const std::int64_t number : {7, 0}) {
        const auto folder = propertyFolder(YVSyncTarget::Share, number);
        YVTreeNodeManger::setServerProperty(folder, record, YVSyncTarget::Share);
        ASSERT_TRUE(folder->sharePropery() && folder->sharePropery()->memberShare());
        EXPECT_EQ(folder->sharePropery()->memberShare()->isRoot(), number == 7) << number;
    }

    // Only ownership "N" marks an item for deletion. An explicit null is tested beside a missing
    // field because a JSON null is not a string, and it must read as no answer.
    struct Case
    {
        nlohmann::json dictionary;
        bool deleted;
    };
    for (const auto& c : {Case{{{"ownership", "N"}}, true}, Case{{{"ownership", "R"}}, false},
                          Case{nlohmann::json::object(), false}, Case{{{"ownership", nullptr}}, false}})
        EXPECT_EQ(YVTreeNodeManger::isNeedDeleteByPermission(c.dictionary), c.deleted) << c.dictionary.dump();
}

// Items with equal share facts point to one shared record and do not each hold a copy. The checks
// therefore come in pairs: equal value shows that the facts are right, equal pointer shows that
// the record is shared.
TEST_F(ServerProperty, ListedItemsWithTheSameShareFactsHoldOneRecord)
{
    // A folder of a share and its items as a listing gives them: the items carry the share's facts, the
    // folder is its root.
    const nlohmann::json share = {{"shareNo", 5}, {"ownership", "W"}, {"permissionId", "p"}, {"permissionFolderNo", 9}};
    // Builds an item from the common share facts, its own number and optional changes. update()
    // overwrites, so an extra {"ownership", "R"} replaces the "W" of the share.
    const auto listed = [&](std::int64_t resourceNo, nlohmann::json extra = nlohmann::json::object()) {
        nlohmann::json item = share;
        item["resourceNo"] = resourceNo;
        item.update(extra);
        return item;
    };
    // Makes the record straight from the item, without a node or a parent, as the value to compare
    // with.
    const auto expected = [](const nlohmann::json& item) {
        return YVFileSharedProperty::sharePropertyItem(item, YVServerValue::find(item, "linkShare"));
    };
    // Number 9 equals the permission folder number of the facts, so this folder is the root of the
    // share. The folder numbered 10 below it is not, and since their records differ in that, they
    // cannot be one object.
    const auto top = propertyFolder(YVSyncTarget::Share, 9);
    YVTreeNodeManger::setUnityServerProperty(top, listed(9), YVSyncTarget::Share);
    const auto folder = propertyFolder(YVSyncTarget::Share, 10, top);
    YVTreeNodeManger::setUnityServerProperty(folder, listed(10), YVSyncTarget::Share);
    ASSERT_TRUE(top->sharePropery() && folder->sharePropery());
    EXPECT_TRUE(top->sharePropery()->memberShare()->isRoot());
    EXPECT_NE(top->sharePropery(), folder->sharePropery());

    struct Case
    {
        const char* name;
        nlohmann::json item;
        bool folders; // holds its folder's record
    };
    // a.txt and b.txt differ from their folder only in the resource number, which is no share
    // fact, so they hold its record. The link share of the third and the ownership "R" of the
    // fourth each force a record of their own.
    const Case cases[] = {
        {"a.txt", listed(11), true},
        {"b.txt", listed(12), true},
        {"linked.txt", listed(13, {{"linkShare", {{"shareNo", 3}, {"linkType", "P"}}}}), false},
        {"other.txt", listed(14, {{"ownership", "R"}}), false},
    };
    std::vector<std::shared_ptr<YVMergeFile>> files;
    for (const auto& c : cases) {
        auto file = YVMergeFile::make();
        file->setName(c.name);
        file->setSyncType(YVSyncTarget::Share);
        folder->addSubItem(file);
        YVTreeNodeManger::setUnityServerProperty(file, c.item, YVSyncTarget::Share);
        ASSERT_TRUE(file->sharePropery()) << c.name;
        EXPECT_EQ(*file->sharePropery(), expected(c.item)) << c.name;
        EXPECT_EQ(file->sharePropery() == folder->sharePropery(), c.folders) << c.name;
        files.push_back(file);
    }
    // Listed again with the same facts, an item keeps the record it holds; with others it takes them.
    const auto linked = files[2]->sharePropery();
    // An item with facts of its own gets the same facts again: the pointer must not change, so a
    // repeated listing does not make a new record each time.
    YVTreeNodeManger::setUnityServerProperty(files[2], cases[2].item, YVSyncTarget::Share);
    EXPECT_EQ(files[2]->sharePropery(), linked);
    // a.txt held the folder's record until now. It must be given another one and not have the
    // shared one changed in place, which would alter the folder too; the last check shows that the
    // folder still has its old facts.
    YVTreeNodeManger::setUnityServerProperty(files[0], cases[3].item, YVSyncTarget::Share);
    EXPECT_EQ(*files[0]->sharePropery(), expected(cases[3].item));
    EXPECT_EQ(*folder->sharePropery(), expected(listed(10)));
}

// An item of the user's own drive that nobody shares, as a listing gives it, holds the one unshared record.
TEST_F(ServerProperty, OwnUnsharedItemsHoldTheUnsharedRecord)
{
    const auto folder = propertyFolder(YVSyncTarget::Personal, 10);
    auto file = YVMergeFile::make();
    file->setName("a.txt");
    file->setSyncType(YVSyncTarget::Personal);
    folder->addSubItem(file);
    // Share number 0 at both levels with ownership "W" is the plain case that needs no record of
    // its own.
    const nlohmann::json item = {{"resourceNo", 11},       {"shareNo", 0},
                                 {"ownership", "W"},       {"isShareRoot", false},
                                 {"resourceType", "file"}, {"memberShare", {{"shareNo", 0}, {"ownership", "W"}}}};
    YVTreeNodeManger::setUnityServerProperty(file, item, YVSyncTarget::Personal);
    // Compared by pointer: the file must hold the common unshared record itself, not an equal
    // copy.
    EXPECT_EQ(file->sharePropery(), YVFileSharedProperty::unshared());
    // Share number 0 alone is not enough for the common record. With ownership "R" the file needs
    // a member share that says it is read-only.
    YVTreeNodeManger::setUnityServerProperty(file, {{"resourceNo", 11}, {"shareNo", 0}, {"ownership", "R"}},
                                             YVSyncTarget::Personal);
    ASSERT_TRUE(file->sharePropery() && file->sharePropery()->memberShare());
    EXPECT_TRUE(file->sharePropery()->memberShare()->isReadOnly());
}

// Two marks are told apart: the flag on the node, which both folders get, and the attribute on the
// local directory, which only the folder directly below the shares root gets.
TEST_F(ServerProperty, ReadOnlyMarkOnlyOnAShareAtTheTopOfTheShares)
{
    // The directories must really exist, since the attribute is read back from their paths on
    // disk.
    mkdir(std::string("/") + kShared + "/Top@s1.localized/Deep");
    configure(YVSyncTarget::Share, std::string("/") + kShared + "/Top@s1.localized", true);
    YVTreeNodeManger::buildCacheTree();
    const auto shares = tree().sharedRoot();
    ASSERT_TRUE(shares);
    const auto top = shares->getSubFolderByNameHash("Top@s1.localized");
    ASSERT_TRUE(top);
    const auto deep = top->getSubFolderByNameHash("Deep");
    ASSERT_TRUE(deep);
    const nlohmann::json readOnly = {{"ownership", "R"}};
    // The last argument is the parent, and it makes the difference here: the same record is
    // applied once below the shares root and once a level deeper.
    tree().setUnityReadOnly(readOnly, top, shares);
    tree().setUnityReadOnly(readOnly, deep, top);

    EXPECT_TRUE(top->readOnly());
    EXPECT_TRUE(deep->readOnly());
    EXPECT_TRUE(YVFileTypeManager::isSetReadOnlyAttrForPath(*top->getFullPath(YVExistPosition::Local)));
    EXPECT_FALSE(YVFileTypeManager::isSetReadOnlyAttrForPath(*deep->getFullPath(YVExistPosition::Local)));
    // Ownership "W" has to take back both marks, or a folder that became writable would stay
    // locked on disk.
    tree().setUnityReadOnly({{"ownership", "W"}}, top, shares);
    EXPECT_FALSE(top->readOnly());
    EXPECT_FALSE(YVFileTypeManager::isSetReadOnlyAttrForPath(*top->getFullPath(YVExistPosition::Local)));
}

// The server still has the old name while the disk has the new one. The record must find the node
// by key, as no node is called "old.txt".
TEST_F(ServerProperty, LocallyRenamedFileIsMatchedByKeyInABulkList)
{
    // Three bytes, the same size as in the record below, so the content does not count as
    // different.
    write(std::string("/") + kMyDrive + "/S/new.txt", "abc");
    YVTreeNodeManger::buildCacheTree();
    const auto folder = tree().personalRoot()->getSubFolderByNameHash("S");
    ASSERT_TRUE(folder);
    const auto node = folder->getFileByNameHash("new.txt");
    ASSERT_TRUE(node);
    // Synced as "old.txt": the last-synced side equals the local one.
    node->setResourceKey("k1");
    // Size and date of the last sync are set to the local ones, so the file looks unchanged since
    // then apart from its name.
    node->setSize(node->getSize(YVExistPosition::Local), static_cast<std::int64_t>(YVExistPosition::DB));
    node->setDate(node->getDate(YVExistPosition::Local), static_cast<std::int64_t>(YVExistPosition::DB));
    const nlohmann::json record = {{"resourceKey", "k1"}, {"resourceName", "old.txt"}, {"resourceSize", 3},
                                   {"isUploaded", true},  {"updateDate", 1000},        {"parentResourceKey", "ks"}};
    tree().addCacheListIntoTree(folder, record, std::string("/") + kMyDrive + "/S");

    // Still one file: a match by name would have added a second node for "old.txt".
    EXPECT_EQ(folder->getSubFileCount(), 1u);
    // The node takes the server's name and keeps the local one in orgName().
    EXPECT_EQ(node->name(), "old.txt");
    EXPECT_EQ(node->orgName(), "new.txt");
    EXPECT_EQ(node->syncJob(), 6);
    EXPECT_TRUE(node->isExist(YVExistPosition::Server));
}

// Two rows may have the same server path. A new key goes to one of them only, as giving it to both
// would leave two rows with one key.
TEST_F(ServerProperty, OnlyTheFirstRowOfAServerPathTakesTheKey)
{
    const std::string path = std::string("/") + kMyDrive + "/Twice";
    configure(YVSyncTarget::Personal, path, true);
    // A second row of the same path, under a key of its own.
    YVLocalSyncInfo second;
    second.isDir = 1;
    second.setLocalPath(root.string() + path);
    second.setServerPath(path);
    second.resourceKey = "second";
    ASSERT_TRUE(facade->addConfigInfo(second));
    // The second row went straight into the database, so the tree is told that the list changed
    // before it looks the path up.
    tree().syncSettingListChanged();
    tree().checkAndUpdateSyncConfig("fresh", path, true);

    std::vector<std::string> keys;
    for (const auto& row : YVSyncDataBaseMgr::getSyncSettingList().value_or(std::vector<YVLocalSyncInfo>()))
        if (row.serverPath() == path)
            keys.push_back(row.resourceKey);
    std::sort(keys.begin(), keys.end());
    // The first row's key is replaced by "fresh", while the second row keeps its own.
    EXPECT_EQ(keys, (std::vector<std::string>{"fresh", "second"}));
}

// The question has a side effect: a yes uses up the reason for it, so the same folder gets a no on
// the next call. A caller must act on the first answer and cannot ask again to confirm it.
TEST_F(ServerProperty, FailedChildMakesTheFolderReloadOnce)
{
    YVFailItemInfo failed;
    failed.errCode = 2;
    // The failed file is tied to its folder by this key, which is the one given to the folder
    // below. The folder itself is not in the tree.
    failed.parentResourceKey = "kf";
    failed.setLocalPath(root.string() + "/" + kMyDrive + "/F/a.txt");
    ASSERT_TRUE(facade->addFailItem(failed));
    auto folder = propertyFolder(YVSyncTarget::Personal);
    folder->setResourceKey("kf");

    EXPECT_TRUE(tree().isNeedUpdateAllFailedNode(folder));
    EXPECT_FALSE(tree().isNeedUpdateAllFailedNode(folder));
}

} // namespace
} // namespace buildtest
