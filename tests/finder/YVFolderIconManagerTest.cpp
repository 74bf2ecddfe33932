#include "app/finder/YVFolderIconManager.h"
#include "app/finder/YVFileOperation.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVRootFolderWriteAccess.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/filemanager/FolderIcon.h"
#include "platform/process/ProcessRunner.h"
#include "tests/foundation/TestHome.h"
#include "tests/support/PrivateBus.h"
#include "tests/synctree/TreeTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <utility>

namespace {

namespace fs = std::filesystem;

constexpr const char* kUserId = "u1001";

// A sync root whose nodes carry the facts the drive service lists for them (member share, group type, role).
class FolderIconTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        YVPreferences::setUserIDNum(kUserId);
        root_->setLocalPath(rootPath_.string());
        root_->setServerPath(std::string("/"));
        root_->setIsRoot(true);
        fs::create_directories(rootPath_);
    }

    // A folder below `parent` of the parent's kind (a root folder: of the kind given), made on disk when local.
    std::shared_ptr<YVMergeFolder> folder(const std::shared_ptr<YVMergeFolder>& parent, const std::string& name,
                                          const nlohmann::json& listed, bool local = true,
                                          std::optional<YVSyncTarget> kind = std::nullopt)
    {
        auto made = treetest::folder(name);
        made->setIsDir(true);
        made->setSyncType(kind.value_or(parent->syncType()));
        parent->addSubItem(made);
        made->setExistPos(YVExistPosition::Server, true);
        made->setServerPropertyWithServerData(listed);
        if (local) {
            made->setExistPos(YVExistPosition::Local, true);
            fs::create_directories(*made->getFullPath(YVExistPosition::Local));
        }
        return made;
    }

    // A share as the service lists it: the member share and, outside the personal drive, the group facts.
    static nlohmann::json share(const char* permissionId, const char* ownership, bool isRoot,
                                const char* role = nullptr, const char* groupFolderType = nullptr)
    {
        nlohmann::json listed = {
            {"memberShare", {{"shareNo", 7}, {"isRoot", isRoot}, {"ownership", ownership}, {"ownerId", "u2002"}}}};
        if (permissionId)
            listed["memberShare"]["permissionId"] = permissionId;
        if (role)
            listed["pemraUserRole"] = role;
        if (groupFolderType)
            listed["groupFolderType"] = groupFolderType;
        return listed;
    }

    // The icon the file manager shows for the path: the image's name, "" when it has no custom icon.
    static std::string shownIcon(const std::string& path)
    {
        const auto uri = platform::filemanager::customIconMetadata(path);
        if (!uri)
            return "";
        return fs::path(*uri).stem().string();
    }

    yvtest::TestHome home_;
    fs::path rootPath_ = home_.home() / "Kalto Pemra Drive";
    std::shared_ptr<YVMergeRootFolder> root_ = std::make_shared<YVMergeRootFolder>();
};

// Set in the test program this file's bus test runs itself in.
constexpr const char* kOwnProcessVariable = "YV_FOLDER_ICON_TEST_OWN_PROCESS";

// GIO keeps the session bus and the data folder it met first for the rest of its process, so a test that gives
// it a bus of its own runs in a new run of this program, where nothing touched GIO before. Nothing when called
// in that run; in the caller, how the run went.
std::optional<platform::ProcessResult> runInOwnProcess(const std::string& test, yvtest::TestHome& home)
{
    if (std::getenv(kOwnProcessVariable))
        return std::nullopt;
    home.setText(kOwnProcessVariable, "1");
    platform::ProcessOptions options;
    options.timeout = std::chrono::minutes(2);
    return platform::runProcess({"/proc/self/exe", "--gtest_filter=FolderIconTree." + test}, options);
}

// Every kind of folder gets its icon; another GIO client sees what was written; a folder that gets none loses
// the one it had, and one whose share was cancelled shows the plain folder icon again.
TEST_F(FolderIconTree, FoldersCarryTheIconOfTheirKindAndShare)
{
    if (const auto run = runInOwnProcess("FoldersCarryTheIconOfTheirKindAndShare", home_)) {
        if (run->succeeded() && run->output.find("[  SKIPPED ]") != std::string::npos)
            GTEST_SKIP() << run->output;
        EXPECT_TRUE(run->succeeded()) << run->describe() << "\n" << run->output;
        return;
    }
    // The metadata daemon keeps its store in the test's home: the bus starts after HOME moved.
    yvtest::PrivateBus bus;
    if (bus.address().empty())
        GTEST_SKIP() << bus.failure();
    home_.setText("DBUS_SESSION_BUS_ADDRESS", bus.address());

    const nlohmann::json none = nlohmann::json::object();
    auto personal = folder(root_, "My Drive.localized", none, true, YVSyncTarget::Personal);
    auto shared = folder(root_, "Shared folder.localized", none, true, YVSyncTarget::Share);
    auto group = folder(root_, "Group Folder.localized", none, false, YVSyncTarget::Group);
    auto drive = folder(root_, "Shared Drive.localized", none, true, YVSyncTarget::Public);
    // The group root has its icon before it exists locally; nothing shows it until it does.
    const std::string groupPath = *group->getFullPath(YVExistPosition::Local);
    EXPECT_EQ(YVFolderIconManager::iconNameOfFolder(*group), "groupRootFolder");
    YVFolderIconManager::setIconWithNode(group);
    EXPECT_FALSE(fs::exists(groupPath));
    EXPECT_EQ(shownIcon(groupPath), "");

    nlohmann::json mine = share("0", "W", true);
    mine["memberShare"]["ownerId"] = kUserId;
    auto sharedByMe = folder(personal, "Plans", mine);
    // As the server list's loader marks a personal folder the user shares.
    sharedByMe->setIsMySharedRootFolder(true);
    auto notShared = folder(personal, "Notes", none);
    // A custom icon left from before: the folder is not shared any more.
    ASSERT_TRUE(platform::filemanager::setFolderIcon(*notShared->getFullPath(YVExistPosition::Local),
                                                     *YVFileOperation::imagePath("mac_sharing"))
                    .applied);
    auto readOnlyShare = folder(shared, "Specs", share(nullptr, "R", true));
    auto deeper = folder(readOnlyShare, "Drafts", share(nullptr, "R", false));
    auto deepest = folder(deeper, "Old", share(nullptr, "R", false));
    auto external = folder(group, "Partners", share("3", "W", true, nullptr, "E"));
    auto groupZero = folder(group, "Ops", share("0", "R", true));
    auto groupManaged = folder(group, "Eng", share("12", "W", true, "M"));
    auto groupEditable = folder(group, "Design", share("12", "W", true));
    auto groupReadOnly = folder(group, "Legal", share("12", "R", false));
    auto groupNotLocal = folder(group, "Later", share("12", "R", true), false);
    auto boardRoot = folder(drive, "Board", share("5", "R", true, "S"));
    auto wiki = folder(drive, "Wiki", share("5", "W", true));
    auto archive = folder(drive, "Archive", share("5", "R", true));

    struct Row
    {
        std::shared_ptr<YVMergeFolder> node;
        std::optional<std::string> icon; // nothing: the folder does not exist locally
        std::string shown;               // what the file manager shows afterwards
        std::string typeName;
    };
    const std::vector<Row> rows = {
        {group, "groupRootFolder", "groupRootFolder", "GroupFolder"}, // on disk now, with its folders
        {drive, "mac_public", "mac_public", "PublicFolder"},
        {sharedByMe, "mac_sharing", "mac_sharing", "SharingFolder"},
        {notShared, "", "", "Folder"},
        {readOnlyShare, "mac_read", "mac_read", "ReadOnlyFolder"},
        {deeper, "", "", "Folder"},
        {deepest, "", "", "Folder"},
        {external, "mac_outside", "mac_outside", "ExternalFolder"},
        {groupZero, "", "", "Folder"},
        {groupManaged, "mac_permission", "mac_permission", "PermissionFolder"},
        {groupEditable, "mac_edit", "mac_edit", "EditableFolder"},
        {groupReadOnly, "mac_read", "mac_read", "ReadOnlyFolder"},
        {groupNotLocal, std::nullopt, "", "Folder"},
        {boardRoot, "mac_permission", "mac_permission", "PermissionFolder"},
        {wiki, "mac_edit", "mac_edit", "EditableFolder"},
        {archive, "mac_read", "mac_read", "ReadOnlyFolder"},
    };
    for (const Row& row : rows) {
        const std::string path = *row.node->getFullPath(YVExistPosition::Local);
        SCOPED_TRACE(path);
        EXPECT_EQ(YVFolderIconManager::iconNameOfFolder(*row.node), row.icon);
        EXPECT_EQ(YVFolderIconManager::getIconTypeWithNode(row.node), row.typeName);
        YVFolderIconManager::setIconWithNode(row.node);
        EXPECT_EQ(shownIcon(path), row.shown);
        if (row.shown.empty())
            continue;
        // Another GIO client reads the same.
        const auto info = platform::runProcess({"gio", "info", "-a", "metadata::custom-icon", path});
        ASSERT_TRUE(info.succeeded()) << info.describe();
        EXPECT_NE(info.output.find("/Resources/" + row.shown + ".svg"), std::string::npos) << info.output;
    }

    // The share of "Plans" was cancelled: back to the plain folder.
    YVFolderIconManager::setIconToDefaultWithNode(sharedByMe);
    EXPECT_EQ(shownIcon(*sharedByMe->getFullPath(YVExistPosition::Local)), "groupSubFolder");

    // Files: the malware mark on a flagged one only; no type name.
    auto flagged = treetest::node("invoice.pdf.exe");
    auto clean = treetest::node("invoice.pdf");
    for (const auto& file : {flagged, clean}) {
        file->setSyncType(YVSyncTarget::Personal);
        personal->addSubItem(file);
        file->setExistPos(YVExistPosition::Local, true);
        yvtest::writeFile(*file->getFullPath(YVExistPosition::Local), "bytes");
        EXPECT_EQ(YVFolderIconManager::getIconTypeWithNode(file), std::nullopt);
    }
    flagged->setVirusType(1);
    YVFolderIconManager::setFileIconWithNode(flagged);
    YVFolderIconManager::setFileIconWithNode(clean);
    YVFolderIconManager::setIconWithNode(flagged);
    EXPECT_EQ(shownIcon(*flagged->getFullPath(YVExistPosition::Local)), "virus");
    EXPECT_EQ(shownIcon(*clean->getFullPath(YVExistPosition::Local)), "");
    EXPECT_FALSE(fs::exists(*flagged->getFullPath(YVExistPosition::Local) + "/.directory"));
}

// A root folder is kept read-only: its write bit is lifted for a change of its ".directory" file, and left as it
// is (with the folder's change time, which the next scan compares) when the file names the icon already.
TEST_F(FolderIconTree, ARootFolderIsOnlyOpenedForAChangeOfItsIcon)
{
    YVPreferences::setUrlFormatRootDirectory(rootPath_.string());
    const fs::path group = rootPath_ / "Group Folder.localized";
    fs::create_directories(group);
    ASSERT_TRUE(YVRootFolderWriteAccess::protectRootFolders(rootPath_.string()));
    const auto changeTime = [&] {
        struct stat info
        {
        };
        EXPECT_EQ(::stat(group.c_str(), &info), 0);
        return std::pair(std::chrono::seconds(info.st_ctim.tv_sec) + std::chrono::nanoseconds(info.st_ctim.tv_nsec),
                         info.st_mode & 07777);
    };
    const auto image = YVFileOperation::imagePath("groupRootFolder");
    const auto other = YVFileOperation::imagePath("mac_edit");
    ASSERT_TRUE(image && other);

    EXPECT_TRUE(YVFolderIconManager::setIconWithImage(image, group.string()));
    EXPECT_EQ(yvtest::readFile(group / ".directory"), "[Desktop Entry]\nIcon=" + *image + "\n");
    const auto set = changeTime();
    EXPECT_EQ(set.second, YVRootFolderWriteAccess::kProtectedMode);
    // Past the file system's clock tick, so that a change would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(YVFolderIconManager::setIconWithImage(image, group.string()));
    EXPECT_EQ(changeTime(), set) << "the same icon again opens nothing";

    EXPECT_TRUE(YVFolderIconManager::setIconWithImage(other, group.string()));
    EXPECT_EQ(yvtest::readFile(group / ".directory"), "[Desktop Entry]\nIcon=" + *other + "\n");
    EXPECT_NE(changeTime().first, set.first);
    EXPECT_EQ(changeTime().second, YVRootFolderWriteAccess::kProtectedMode);
    EXPECT_TRUE(YVRootFolderWriteAccess::releaseRootFolders(rootPath_.string()));
}

// Writes from the icon queue itself run inline, others wait their turn; an unknown icon name removes the icon.
TEST_F(FolderIconTree, WritesGoThroughTheIconQueue)
{
    const std::string folderPath = (rootPath_ / "Docs").string();
    fs::create_directories(folderPath);
    auto& queue = YVFolderIconManager::sharedInstance().iconQueue();
    EXPECT_EQ(queue.label(), "yorvi.finder.icon.update");

    bool written = false;
    ASSERT_TRUE(queue.sync(
        [&] { written = YVFolderIconManager::setIconWithImage(YVFileOperation::imagePath("mac_edit"), folderPath); }));
    EXPECT_TRUE(written) << "a write from the queue runs inline instead of waiting for itself";
    EXPECT_EQ(yvtest::readFile(folderPath + "/.directory"),
              "[Desktop Entry]\nIcon=" + *YVFileOperation::imagePath("mac_edit") + "\n");

    EXPECT_EQ(YVFileOperation::imagePath("mac_unknown"), std::nullopt);
    YVFileOperation::setFolderImage("mac_unknown", folderPath);
    EXPECT_FALSE(fs::exists(folderPath + "/.directory"));
}

} // namespace
