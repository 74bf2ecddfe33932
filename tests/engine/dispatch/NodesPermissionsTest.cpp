// Share properties passed down to moved folders, read-only clean-up after a refused rename, lock records
// fetched from the local drive service, and renames of root folders on disk.
#include "app/foundation/YVError.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserInfo.h"
#include "app/localfolder/YVFileExtraTool.h"
#include "app/serverapi/YVFileLockDetailInfo.h"
#include "app/serverapi/YVHTTPNetWorkMannager.h"
#include "app/serverapi/YVResourceConfig.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "app/session/records/YVLoginManager.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/http/HttpTransport.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/engine/dispatch/NodesFixture.h"

#include <nlohmann/json.hpp>

#include <cerrno>

using namespace nodestest;

namespace {

// Everything is derived from the arguments: "owner-7" gives the permission id "perm-owner-7", and
// a share root gets 7 comments and folder number 42 where another member gets 1 and 1.
YVFileMemberShare nodesMemberShare(bool isRoot, const char* ownership, const char* owner)
{
    YVFileMemberShare member;
    member.setIsRoot(isRoot);
    member.setCommentCount(isRoot ? 7 : 1);
    member.setOwnership(std::string(ownership));
    member.setOwnerId(std::string(owner));
    member.setPermissionId(std::string("perm-") + owner);
    member.setPermissionFolderNo(isRoot ? 42 : 1);
    return member;
}

// The node holds a pointer to a const object, so share properties are replaced as a whole and
// never edited in place.
void nodesShare(YVMergeBase& node, const YVFileMemberShare& member)
{
    YVFileSharedProperty share;
    share.setMemberShare(member);
    node.setSharePropery(std::make_shared<const YVFileSharedProperty>(share));
}

class NodesPermissionsTest : public NodesTest
{
};

TEST_F(NodesPermissionsTest, MovedFolderTakesItsNewParentsShareProperties)
{
    // The top of the share is read-only and belongs to owner-7. Moved and Sub below it start with
    // write rights, other owners and the root flag, so each of these has to change.
    auto shareRoot = addFolder(rootFolder(kSharedRoot), "Project", true);
    nodesShare(*shareRoot, nodesMemberShare(true, "R", "owner-7"));
    auto within = addFolder(shareRoot, "Moved", true);
    nodesShare(*within, nodesMemberShare(true, "W", "someone"));
    auto out = addFolder(myDrive(), "Out", true);
    nodesShare(*out, nodesMemberShare(false, "W", "someone"));
    auto sub = addFolder(within, "Sub", true);
    nodesShare(*sub, nodesMemberShare(true, "W", "other"));

    // The call returns the folder's local path. Under My Drive the property object stays on the
    // node, but its member share is taken out.
    EXPECT_EQ(action.setMemberShareProperties(out), pathOf(*myDrive()) + "/Out");
    ASSERT_TRUE(out->sharePropery());
    EXPECT_FALSE(out->sharePropery()->memberShare()) << "no member share under My Drive";

    // One call on the upper folder has to reach Sub as well, which is two levels below the folder
    // the values come from.
    action.recursiveSetFolderPermission(within);
    for (const auto& moved : {within, sub}) {
        const auto& member = moved->sharePropery()->memberShare();
        ASSERT_TRUE(member) << moved->name();
        // The root flag is the one value not copied: the source is a share root, but folders
        // inside it are not.
        EXPECT_FALSE(member->isRoot()) << moved->name();
        EXPECT_EQ(member->ownership(), "R") << moved->name();
        EXPECT_EQ(member->ownerId(), "owner-7") << moved->name();
        EXPECT_EQ(member->permissionId(), "perm-owner-7") << moved->name();
        EXPECT_EQ(member->permissionFolderNo(), 42) << moved->name();
        EXPECT_EQ(member->commentCount(), 7) << moved->name();
        // Ownership "R" has to show up as read-only on the node as well, though both folders began
        // with "W".
        EXPECT_TRUE(moved->isReadOnly()) << moved->name();
    }
    EXPECT_EQ(action.setMemberShareProperties(nullptr), "");
}

TEST_F(NodesPermissionsTest, RefusedReadOnlyRenameLeavesALocalItemWithoutServerIdentity)
{
    auto folder = addFolder(rootFolder(kSharedRoot), "Refused", true);
    nodesShare(*folder, nodesMemberShare(true, "R", "owner-7"));
    auto child = addFolder(folder, "Child", true);
    nodesShare(*child, nodesMemberShare(false, "R", "owner-7"));
    // Built by hand, because addServerFile makes a file that exists only on the server, and this
    // one has to start on all three sides.
    auto file = std::make_shared<YVMergeFile>();
    file->setName("f.txt");
    file->setResourceKey("key-f");
    file->setExistPos(YVExistPosition::Local, true);
    file->setExistPos(YVExistPosition::Server, true);
    file->setExistPos(YVExistPosition::DB, true);
    child->addSubItem(file);
    writeText(pathOf(*file), "f");
    // The share properties are also written to the folders on disk, so the clean-up has to remove
    // them there as well as from the nodes.
    for (const auto& node : std::vector<std::shared_ptr<YVMergeBase>>{folder, child})
        YVSharePropertyHelper::saveTreeNodeExtensionInfoToLocal(*node);
    // Proves that there is something stored to remove; without it, the opposite check after the
    // clean-up could pass for nothing. The trailing slash is part of the path used in both
    // lookups.
    ASSERT_TRUE(YVSharePropertyHelper::getShareProperty(pathOf(*child) + "/"));

    action.clearDataAfterRenameReadonlyItem(folder);

    // Only the top folder was passed in, so the loop also proves that the clean-up goes down to
    // the file two levels below. What is left looks like an item that has never been on the
    // server.
    for (const auto& node : std::vector<std::shared_ptr<YVMergeBase>>{folder, child, file}) {
        EXPECT_TRUE(node->isExist(YVExistPosition::Local)) << node->name();
        EXPECT_FALSE(node->isExist(YVExistPosition::Server)) << node->name();
        EXPECT_FALSE(node->isExist(YVExistPosition::DB)) << node->name();
        EXPECT_EQ(node->resourceKey(), "") << node->name();
        EXPECT_FALSE(node->sharePropery()) << node->name();
    }
    EXPECT_FALSE(YVSharePropertyHelper::getShareProperty(pathOf(*child) + "/"));
    EXPECT_EQ(readText(pathOf(*file)), "f");
}

TEST_F(NodesPermissionsTest, RootFolderRenamesKeepTheirFlagAndNeverReplaceATakenTarget)
{
    auto shareRoot = addFolder(rootFolder(kSharedRoot), "Plans", true);
    shareRoot->setSyncType(YVSyncTarget::Share);
    ASSERT_TRUE(YVFileExtraTool::addPlacefolderRootfolderFlag(pathOf(*shareRoot)));
    const std::string shares = pathOf(*rootFolder(kSharedRoot));
    // Taken is made only on disk and has no node, so the clash has to be noticed from the disk
    // itself.
    writeText(shares + "/Taken/theirs.txt", "theirs");
    writeText(pathOf(*shareRoot) + "/mine.txt", "mine");

    YVError error;
    // A taken target is refused with EEXIST before anything is changed: both folders keep their
    // files, and the flag stays on Plans alone.
    EXPECT_FALSE(action.handleLocalFolder(shareRoot, pathOf(*shareRoot), shares + "/Taken", &error));
    EXPECT_EQ(error.domain, YVPOSIXErrorDomain);
    EXPECT_EQ(error.code, EEXIST);
    EXPECT_EQ(readText(shares + "/Plans/mine.txt"), "mine");
    EXPECT_EQ(readText(shares + "/Taken/theirs.txt"), "theirs");
    EXPECT_TRUE(YVFileExtraTool::getPlacefolderRootfolderFlag(shares + "/Plans"));
    EXPECT_FALSE(fs::exists(shares + "/Taken/.localized")) << "nothing is written into the other folder";
    EXPECT_FALSE(YVFileExtraTool::getPlacefolderRootfolderFlag(shares + "/Taken"));

    // The refused attempt left the node as it was, so its path still leads to Plans. The error
    // pointer may be null.
    EXPECT_TRUE(action.handleLocalFolder(shareRoot, pathOf(*shareRoot), shares + "/Plans 2", nullptr));
    EXPECT_EQ(readText(shares + "/Plans 2/mine.txt"), "mine");
    EXPECT_TRUE(YVFileExtraTool::getPlacefolderRootfolderFlag(shares + "/Plans 2"));
    EXPECT_TRUE(fs::is_directory(shares + "/Plans 2/.localized"));
    EXPECT_FALSE(fs::exists(shares + "/Plans"));

    // Any other folder is only moved, never onto a taken name.
    auto plain = addFolder(myDrive(), "A", true);
    addFolder(myDrive(), "B", true);
    EXPECT_FALSE(action.handleLocalFolder(plain, pathOf(*plain), pathOf(*myDrive()) + "/B", nullptr));
    EXPECT_TRUE(fs::is_directory(pathOf(*myDrive()) + "/A"));
    EXPECT_TRUE(action.handleLocalFolder(plain, pathOf(*plain), pathOf(*myDrive()) + "/C", nullptr));
    EXPECT_TRUE(fs::is_directory(pathOf(*myDrive()) + "/C"));
    // The move adds no root folder flag to a folder that had none.
    EXPECT_FALSE(YVFileExtraTool::getPlacefolderRootfolderFlag(pathOf(*myDrive()) + "/C"));
}

// The lock record comes from the local drive service.
class NodesLockTest : public NodesTest
{
protected:
    // The service gets a folder inside data_, which is ready by then because it is declared first.
    // All this runs before SetUp, as gtest constructs the fixture before calling it.
    NodesLockTest() : service_(yvtest::LocalDriveServiceOptions{data_.path() / "service"})
    {
        platform::HttpTransport::shared().setSettings(service_.httpSettings());
        // Fixed values for the request headers, so that requests do not depend on the machine the
        // test runs on.
        YVHTTPNetWorkMannager::sharedManager().setHeaderSources({[] { return std::string("nodes-test"); },
                                                                 [] { return std::string("GUID-1"); },
                                                                 [] { return std::string("trans-1"); }});
        YVLoginManager::defaultManager().setCmsInfo({{"serverdomain", "files.kaltopemra.example"}});
        YVLoginCookieManager::setCookies({{"PEMRA_SES", "session-1"}});
        YVResourceConfig::clearConfig();
        YVUserInfo::singleUserInfo().setResourcelocation(0);
        YVUserInfo::singleUserInfo().setStorageType(std::nullopt);
    }
    // Runs after TearDown. The sign-in data lives in shared objects and would otherwise be seen by
    // later tests.
    ~NodesLockTest() override
    {
        YVLoginManager::defaultManager().clear();
        YVLoginCookieManager::clearCookies();
        service_.stop();
    }

    // A downloaded, locked file of the service with its node.
    std::shared_ptr<YVMergeFile> lockedFile(const std::string& name, const std::string& lockUser)
    {
        auto& control = service_.control();
        const std::string key = control.makeFile(control.personalRootKey(), name, "content").at("resourceKey");
        // The lock is set on the service for the given user. The node below only learns that it is
        // locked, not by whom, so the executor has to fetch that.
        control.post("/store/lock", {{"resourceKey", key}, {"userId", lockUser}});
        auto file = std::make_shared<YVMergeFile>();
        file->setName(name);
        file->setResourceKey(key);
        file->setIsLocked(true);
        file->setExistPos(YVExistPosition::Local, true);
        file->setExistPos(YVExistPosition::Server, true);
        myDrive()->addSubItem(file);
        writeText(pathOf(*file), "content");
        return file;
    }

    // The bool only carries the call. Touching the pool here creates it before the constructor
    // body uses the other shared objects, so that it is destroyed after them when the process
    // ends.
    const bool poolFirst_ = (platform::WorkerPool::shared(), true);
    yvtest::TempDir data_{"yv-nodes"};
    yvtest::LocalDriveService service_;
};

TEST_F(NodesLockTest, FileLockedByAnotherUserBecomesReadOnlyAndTheUsersOwnStaysWritable)
{
    struct Case
    {
        const char* name;
        const char* lockUser;
        bool fetched;
        bool readOnly;
    };
    // "1001" is the user signed in by SetUp and "2002" is somebody else; both locks are fetched,
    // but only the second takes away write access.
    const Case cases[] = {{"theirs.txt", "2002", true, true}, {"mine.txt", "1001", true, false}};
    for (const auto& c : cases) {
        auto file = lockedFile(c.name, c.lockUser);
        // This step has to come first: it stores the lock record on the node, and the read-only
        // step afterwards decides by the user id in it.
        action.updateLockDetailInfo(file);
        const auto record = file->fileLockInfo();
        ASSERT_TRUE(record) << c.name;
        EXPECT_TRUE(record->isLocked) << c.name;
        EXPECT_EQ(record->lockUserId, c.lockUser) << c.name;

        action.updateLockFileReadonlyProperty(file);
        const auto mode = statOf(pathOf(*file)).st_mode;
        // Read-only means that all three write bits are gone. Mode 0444 leaves 0 under the mask,
        // while 0644 leaves 0200 and counts as writable.
        EXPECT_EQ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0, c.readOnly) << c.name;
    }

    // An unlocked node asks nothing.
    auto plain = lockedFile("plain.txt", "2002");
    // The service still holds the lock of user 2002, so the node's own flag is the only thing that
    // keeps the executor from asking.
    plain->setIsLocked(false);
    // Forgets the requests made so far, so that the empty list below speaks only for the next two
    // calls.
    service_.control().clearRequests();
    action.updateLockDetailInfo(plain);
    action.updateLockFileReadonlyProperty(plain);
    EXPECT_FALSE(plain->fileLockInfo());
    EXPECT_TRUE(service_.control().requests().empty());
    EXPECT_NE(statOf(pathOf(*plain)).st_mode & S_IWUSR, 0u);
}

} // namespace
