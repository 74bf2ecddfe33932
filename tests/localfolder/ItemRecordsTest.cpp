/*
 * Checks the records that local items carry in extended attributes: placeholder markers, folder
 * flags, permissions, share data and the open-with entry. The tests write a record through its
 * helper, then read it back through the matching reader or as raw bytes, and also feed malformed
 * values and symbolic links. Some work depends on state beyond the item: flags are removed on a
 * queue, so the tests poll for the result, and the sync engine's stop switch and the open-with
 * bytes are shared by the whole process. For that reason the stop switch is put back as soon as it
 * has been used.
 */
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/localfolder/YVAgentGlobalInfo.h"
#include "app/localfolder/YVFileExtraTool.h"
#include "app/localfolder/YVFileTypeManager.h"
#include "app/localfolder/YVOpenWithAttribute.h"
#include "app/localfolder/YVOpenWithBridge.h"
#include "app/localfolder/YVReadonlyObj.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "app/synctree/YVMergeExtension.h"
#include "app/synctree/YVMergeRootFolder.h"
#include "tests/localfolder/LocalFolderTestSupport.h"

#include "platform/files/PropertyList.h"

#include <nlohmann/json.hpp>

#include <functional>

#include <sys/xattr.h>

namespace {

using namespace localtest;

TEST(ItemRecordsTest, PlaceholderMarkerMalwareMarkAndResourceKey)
{
    yvtest::TempDir dir;
    const fs::path file = dir / "f.bin";
    yvtest::writeFile(file, "");
    EXPECT_TRUE(YVFileTypeManager::setFile(file.string(), 0));
    EXPECT_EQ(rawAttribute(file, SystemExtensionSupports::placeholderKey), std::string(4, '\0'));
    // The four zero bytes mark a placeholder without a key, so the reader reports no key rather
    // than a string of zeros.
    EXPECT_EQ(YVSharePropertyHelper::getResourcekeyByPath(file.string()), std::nullopt);
    EXPECT_TRUE(YVSharePropertyHelper::saveResourcekey("rk-1", file.string()));
    EXPECT_EQ(YVSharePropertyHelper::getResourcekeyByPath(file.string()), "rk-1");
    // Storing a key must not end the placeholder state; only setFile with type 1 does so below.
    EXPECT_TRUE(YVFileTypeManager::isSparseFileOf(file.string()));
    // An empty key is refused.
    EXPECT_FALSE(YVSharePropertyHelper::saveResourcekey("", file.string()));
    EXPECT_TRUE(YVFileTypeManager::setFile(file.string(), 1));
    EXPECT_FALSE(YVFileTypeManager::isSparseFileOf(file.string()));

    // A folder is never marked as a placeholder.
    EXPECT_FALSE(YVFileTypeManager::setFile(dir.path().string(), 0));
    EXPECT_FALSE(hasAttribute(dir.path(), SystemExtensionSupports::placeholderKey));

    YVFileTypeManager::setFileMalware(file.string());
    EXPECT_EQ(rawAttribute(file, SystemExtensionSupports::YV_XATTR_Malware_Key), std::string("\x01\0\0\0", 4));
}

TEST(ItemRecordsTest, FolderFlagsAreRemovedOnTheQueue)
{
    yvtest::TempDir dir;
    const std::string folder = dir.path().string();
    EXPECT_TRUE(YVFileExtraTool::addSparsefileFlagKeyForFolder(folder));
    EXPECT_TRUE(YVFileExtraTool::getSparsefileFlagForFolder(folder));
    YVFileExtraTool::removeSparsefileFlagForFolder(folder);
    // The removal is not finished when the call returns, so the flag is polled. Waiting here also
    // keeps this removal from overlapping with the second flag's steps.
    EXPECT_TRUE(yvtest::waitFor([&] { return !YVFileExtraTool::getSparsefileFlagForFolder(folder); }));
    EXPECT_TRUE(YVFileExtraTool::addPlacefolderRootfolderFlag(folder));
    YVFileExtraTool::removePlacefolderRootfolderFlag(folder);
    EXPECT_TRUE(yvtest::waitFor([&] { return !YVFileExtraTool::getPlacefolderRootfolderFlag(folder); }));
}

TEST(ItemRecordsTest, PermissionRecords)
{
    yvtest::TempDir dir;
    const std::string file = (dir / "f").string();
    yvtest::writeFile(file, "");
    struct Case
    {
        bool readOnly;
        bool lockedByOther;
        bool recordAfter;
        bool lockedAfter;
    };
    // All cases run on the same file, so each call must replace what the previous one left. The
    // last case asks for no read-only state but a lock: the record written by the second case
    // disappears, and the lock disappears with it, because the lock is stored inside that record.
    const Case cases[] = {{true, false, true, false}, {true, true, true, true}, {false, true, false, false}};
    for (const Case& c : cases) {
        EXPECT_TRUE(YVFileExtraTool::pendingExtraPermissionFlag(file, c.readOnly, c.lockedByOther));
        EXPECT_EQ(YVFileExtraTool::getReadonlyPermissionInfo(file), c.recordAfter);
        EXPECT_EQ(YVFileExtraTool::isLockedByOther(file), c.lockedAfter);
    }
    // Without the third argument the lock is stored as false, not left out, as the comparison with
    // the whole JSON object shows.
    YVFileExtraTool::pendingExtraPermissionFlag(file, true);
    const nlohmann::json stored =
        nlohmann::json::parse(rawAttribute(file, SystemExtensionSupports::YV_XATTR_PROPERTY_FILE_PERMISSION_KEY));
    EXPECT_EQ(stored, (nlohmann::json{{"_readonly", "R"}, {"_isLockedByOther", false}}));
    EXPECT_TRUE(YVFileExtraTool::removeExtraPermissionFlag(file));
    // The second removal finds nothing to remove and reports false.
    EXPECT_FALSE(YVFileExtraTool::removeExtraPermissionFlag(file));
}

// Values of another shape, whoever wrote them, read as absent.
TEST(ItemRecordsTest, GarbageAndOversizedValuesReadAsAbsent)
{
    yvtest::TempDir dir;
    const fs::path file = dir / "f";
    yvtest::writeFile(file, "");
    // In order: text that is no JSON, a member of the wrong type, a valid record with one unknown
    // member, and a long run of unclosed braces. The third shows that extra members make the whole
    // record unreadable instead of being skipped.
    const std::string values[] = {
        "garbage",
        R"({"_readonly": 1})",
        R"({"_readonly": "R", "_extra": true})",
        std::string(3800, '{'),
    };
    // Each reader is paired with the attribute it parses, so every bad value is tried against all
    // three record types.
    const std::pair<const char*, std::function<bool()>> readers[] = {
        {SystemExtensionSupports::YV_XATTR_PROPERTY_FILE_PERMISSION_KEY,
         [&] { return YVFileExtraTool::getPermissionRecord(file.string()).has_value(); }},
        {YVSharePropertyHelper::kSharePropertyKey,
         [&] { return YVSharePropertyHelper::getShareProperty(file.string()).has_value(); }},
        {YVSharePropertyHelper::kGroupExtensionKey,
         [&] { return YVSharePropertyHelper::getGroupExtension(file.string()).has_value(); }},
    };
    for (const std::string& value : values) {
        for (const auto& [key, read] : readers) {
            // The write is asserted because a failed write would leave no attribute, and the
            // reader would then return nothing for the wrong reason.
            ASSERT_TRUE(platform::xattr::set(file.string(), key, value));
            EXPECT_FALSE(read()) << key << ": " << value.substr(0, 20);
            platform::xattr::remove(file.string(), key);
        }
    }
}

TEST(ItemRecordsTest, ShareRecordsOfANodeBesideItsItem)
{
    yvtest::TempDir dir;
    auto root = std::make_shared<YVMergeRootFolder>();
    root->setLocalPath(dir.path().string());
    auto folder = std::make_shared<YVMergeFolder>();
    folder->setName("G");
    root->addSubItem(folder);
    fs::create_directory(dir / "G");
    // The owner id is a string here; the numeric form is tried further down.
    const nlohmann::json member = {{"isRoot", true}, {"ownerId", "42"}, {"ownership", "W"}};
    auto property =
        std::make_shared<const YVFileSharedProperty>(YVFileSharedProperty::sharePropertyMemberShare(&member, nullptr));
    auto extension = std::make_shared<YVMergeExtension>();
    extension->setGroupId(std::string("g-1"));
    folder->setSharePropery(property);
    folder->setExtension(extension);

    // Only a node that exists locally writes its records.
    YVSharePropertyHelper::saveTreeNodeExtensionInfoToLocal(*folder);
    EXPECT_FALSE(YVSharePropertyHelper::getShareProperty((dir / "G").string()));
    // The first save ran without this flag and left no record, although the folder was already on
    // disk. The node's own state decides, not the presence of the directory.
    folder->setExistPos(YVExistPosition::Local, true);
    YVSharePropertyHelper::saveTreeNodeExtensionInfoToLocal(*folder);
    // The comparison is by value, so the record must survive the way to JSON and back unchanged.
    EXPECT_EQ(YVSharePropertyHelper::getShareProperty((dir / "G").string()), *property);
    EXPECT_EQ(YVSharePropertyHelper::getGroupExtension((dir / "G").string()), *extension);
    EXPECT_TRUE(YVSharePropertyHelper::isSharedRootFolder(&*property->memberShare(), "42"));
    EXPECT_FALSE(YVSharePropertyHelper::isSharedRootFolder(&*property->memberShare(), "43"));
    EXPECT_TRUE(YVSharePropertyHelper::isSharedRootFolder2(member, "42"));
    // A numeric 42 does not match the user id "42": the types must agree, and a mismatch gives
    // false instead of an exception.
    EXPECT_FALSE(YVSharePropertyHelper::isSharedRootFolder2({{"isRoot", true}, {"ownerId", 42}}, "42"));

    // Absent records are removed.
    folder->setSharePropery(nullptr);
    folder->setExtension(nullptr);
    // With both pointers null, the same call that wrote the records now deletes them, so saving
    // makes the item match the node in either direction.
    YVSharePropertyHelper::saveTreeNodeExtensionInfoToLocal(*folder);
    EXPECT_FALSE(YVSharePropertyHelper::getShareProperty((dir / "G").string()));
    EXPECT_FALSE(YVSharePropertyHelper::getGroupExtension((dir / "G").string()));
}

TEST(ItemRecordsTest, MovedInTreesGetTheFolderFlagWithoutLeavingThem)
{
    yvtest::TempDir dir;
    const fs::path tree = dir / "moved";
    const fs::path outside = dir / "outside";
    fs::create_directories(tree / "a" / "b");
    fs::create_directories(outside / "c");
    // The link sits inside the tree but leads out of it, so a walk that followed it would flag
    // both outside and outside/c.
    fs::create_directory_symlink(outside, tree / "link");
    EXPECT_TRUE(YVSharePropertyHelper::recursiveAddSubSparsefileFlagKeyForPath(tree.string()));
    for (const fs::path& path : {tree, tree / "a", tree / "a" / "b"})
        EXPECT_TRUE(YVFileExtraTool::getSparsefileFlagForFolder((path.string() + "/"))) << path;
    EXPECT_FALSE(YVFileExtraTool::getSparsefileFlagForFolder(outside.string()));
    EXPECT_FALSE(YVFileExtraTool::getSparsefileFlagForFolder((outside / "c").string()));

    const fs::path later = dir / "later";
    fs::create_directories(later / "x");
    // With the engine stopped, the walk flags the top folder, breaks off before reaching x and
    // returns false. A false result therefore does not mean that nothing was written.
    YVCoreSyncController::sharedInstance().setSyncEngineStoped(true);
    EXPECT_FALSE(YVSharePropertyHelper::recursiveAddSubSparsefileFlagKeyForPath(later.string()));
    // The controller is a singleton, so the switch is reset before the remaining checks; otherwise
    // later tests in this process would run with a stopped engine.
    YVCoreSyncController::sharedInstance().setSyncEngineStoped(false);
    EXPECT_TRUE(YVFileExtraTool::getSparsefileFlagForFolder(later.string()));
    EXPECT_FALSE(YVFileExtraTool::getSparsefileFlagForFolder((later / "x").string()));
}

TEST(ItemRecordsTest, OpenWithBytesStayTheSameForTheProcess)
{
    yvtest::TempDir dir;
    // The first call creates the data folder and points XDG_DATA_HOME at it. It has to come before
    // the bridge is used, because the path checked below lies in that folder.
    dataHome();
    const fs::path file = dir / "p";
    yvtest::writeFile(file, "");
    ASSERT_TRUE(YVOpenWithBridge::shared().pendingOpenWithAttribute(file.string()));
    const std::string first = rawAttribute(file, YVOpenWithAttribute::kAttributeName);
    nlohmann::json list;
    ASSERT_TRUE(platform::plist::parse(first, list));
    EXPECT_EQ(list["bundleidentifier"], "com.pemramobile.FileLaunchHelper-KaltoPemra");
    EXPECT_EQ(list["version"], 0);
    EXPECT_EQ(list["path"], (dataHome() / "KaltoPemraDrive" / YVAgentGlobalInfo::openWithName).string());
    // The list on disk is overwritten, yet the next call still stores the first bytes. The
    // attribute value is therefore not read from the file again once it has been set up.
    yvtest::writeFile(YVOpenWithAttribute::plistPath(), "changed");
    ASSERT_TRUE(YVOpenWithBridge::shared().pendingOpenWithAttribute(file.string()));
    EXPECT_EQ(rawAttribute(file, YVOpenWithAttribute::kAttributeName), first);
    EXPECT_TRUE(YVOpenWithBridge::shared().removeOpenWithAttribute(file.string()));
    EXPECT_FALSE(YVOpenWithBridge::shared().pendingOpenWithAttribute(""));
}

// Nothing reached through a symbolic link changes.
TEST(ItemRecordsTest, LinksAreNeverFollowed)
{
    yvtest::TempDir dir;
    const fs::path outside = dir / "outside";
    yvtest::writeFile(outside, "x");
    const fs::path link = dir / "link";
    fs::create_symlink(outside, link);
    const std::string path = link.string();
    EXPECT_FALSE(YVFileTypeManager::setFile(path, 0));
    YVFileTypeManager::setFileMalware(path);
    YVFileTypeManager::setPath(path, true);
    EXPECT_FALSE(YVFileExtraTool::pendingExtraPermissionFlag(path, true));
    EXPECT_FALSE(YVSharePropertyHelper::saveResourcekey("rk", path));
    EXPECT_FALSE(YVOpenWithBridge::shared().pendingOpenWithAttribute(path));
    // With no buffer and size 0, listxattr returns the space needed for the attribute names, so 0
    // means the target has none. This is the only check on the two calls above whose result is not
    // tested.
    EXPECT_EQ(::listxattr(outside.c_str(), nullptr, 0), 0);
    const fs::path outsideFolder = dir / "outside-folder";
    fs::create_directory(outsideFolder);
    fs::create_directory_symlink(outsideFolder, dir / "folder-link");
    // The trailing slash needs its own case: the system resolves "folder-link/" to the target
    // directory even in calls that do not follow a final link.
    for (const std::string& folderLink : {(dir / "folder-link").string(), (dir / "folder-link").string() + "/"})
        EXPECT_FALSE(YVFileExtraTool::addSparsefileFlagKeyForFolder(folderLink)) << folderLink;
    EXPECT_EQ(::listxattr(outsideFolder.c_str(), nullptr, 0), 0);
}

} // namespace
