#include "platform/filemanager/FolderIcon.h"
#include "platform/process/ProcessRunner.h"
#include "tests/foundation/TestHome.h"
#include "tests/support/PrivateBus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using namespace platform::filemanager;

class FolderIconTest : public ::testing::Test
{
protected:
    FolderIconTest() : folder((home.home() / "Drive/Shared folder.localized").string())
    {
        fs::create_directories(folder);
        yvtest::writeFile(icon, "<svg/>");
    }

    std::string directoryFile() const { return folder + "/.directory"; }

    yvtest::TestHome home;
    std::string folder;
    std::string icon = (home.root() / "icons/shared icon.svg").string();
    std::string iconUri = "file://" + (home.root() / "icons/shared%20icon.svg").string();
};

// GNOME Files reads the icon from the GVfs metadata daemon: another GIO client sees what was set.
TEST_F(FolderIconTest, BothFileManagersSeeTheIconUntilItIsRemoved)
{
    // The bus starts after HOME moved, so the metadata daemon keeps its store in the test's home.
    yvtest::PrivateBus bus;
    if (bus.address().empty())
        GTEST_SKIP() << bus.failure();
    home.setText("DBUS_SESSION_BUS_ADDRESS", bus.address());

    const FolderIconResult set = setFolderIcon(folder, icon);
    EXPECT_TRUE(set.applied);
    EXPECT_EQ(set.reason, "");
    EXPECT_EQ(customIconMetadata(folder), iconUri);
    const platform::ProcessResult info = platform::runProcess({"gio", "info", "-a", "metadata::custom-icon", folder});
    ASSERT_TRUE(info.succeeded()) << info.describe();
    EXPECT_NE(info.output.find("metadata::custom-icon: " + iconUri), std::string::npos) << info.output;
    EXPECT_EQ(yvtest::readFile(directoryFile()), "[Desktop Entry]\nIcon=" + icon + "\n");

    const FolderIconResult removed = removeFolderIcon(folder);
    EXPECT_TRUE(removed.applied);
    EXPECT_EQ(removed.reason, "");
    EXPECT_EQ(customIconMetadata(folder), std::nullopt);
    EXPECT_FALSE(fs::exists(directoryFile())) << "a file holding only the icon goes with it";
    EXPECT_TRUE(removeFolderIcon(folder).applied) << "removing twice is no error";
}

TEST_F(FolderIconTest, TheUsersOwnDirectoryFileKeepsItsOtherEntries)
{
    const std::string own = "# the user's view settings\n[Dolphin]\nViewMode=1\n";
    const std::string other = (home.root() / "icons/other.svg").string();
    EXPECT_TRUE(directoryFileIsCurrent(folder, std::nullopt)) << "no file: nothing to remove";
    EXPECT_FALSE(directoryFileIsCurrent(folder, icon));
    yvtest::writeFile(directoryFile(), own);
    EXPECT_TRUE(directoryFileIsCurrent(folder, std::nullopt));
    EXPECT_FALSE(directoryFileIsCurrent(folder, icon));

    // Without a session bus only KDE's file takes the icon, and the answer says what was missed.
    const FolderIconResult set = setFolderIcon(folder, icon);
    EXPECT_TRUE(set.applied);
    EXPECT_NE(set.reason.find("metadata::custom-icon"), std::string::npos) << set.reason;
    const std::string withIcon = yvtest::readFile(directoryFile());
    EXPECT_NE(withIcon.find("[Dolphin]\nViewMode=1\n"), std::string::npos) << withIcon;
    EXPECT_NE(withIcon.find("[Desktop Entry]\nIcon=" + icon + "\n"), std::string::npos) << withIcon;
    // Setting the icon it has leaves the file as it is: not replaced by a new one.
    struct stat before
    {
    };
    ASSERT_EQ(::stat(directoryFile().c_str(), &before), 0);
    EXPECT_TRUE(setFolderIcon(folder, icon).applied);
    struct stat after
    {
    };
    ASSERT_EQ(::stat(directoryFile().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(yvtest::readFile(directoryFile()), withIcon);
    EXPECT_TRUE(directoryFileIsCurrent(folder, icon));
    EXPECT_FALSE(directoryFileIsCurrent(folder, other));
    EXPECT_FALSE(directoryFileIsCurrent(folder, std::nullopt));

    EXPECT_TRUE(removeFolderIcon(folder).applied);
    const std::string without = yvtest::readFile(directoryFile());
    EXPECT_NE(without.find("# the user's view settings\n"), std::string::npos) << without;
    EXPECT_NE(without.find("[Dolphin]\nViewMode=1\n"), std::string::npos) << without;
    EXPECT_EQ(without.find("Desktop Entry"), std::string::npos) << without;
    EXPECT_TRUE(directoryFileIsCurrent(folder, std::nullopt));
    // Removing again leaves the user's file as it is: not replaced by a new one.
    ASSERT_EQ(::stat(directoryFile().c_str(), &before), 0);
    EXPECT_TRUE(removeFolderIcon(folder).applied);
    ASSERT_EQ(::stat(directoryFile().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    // A file that is not a key file is not ours to rewrite.
    const std::string garbage = "not a key file\n\x01\n";
    yvtest::writeFile(directoryFile(), garbage);
    const FolderIconResult refused = setFolderIcon(folder, icon);
    EXPECT_FALSE(refused.applied);
    EXPECT_NE(refused.reason.find(".directory"), std::string::npos) << refused.reason;
    EXPECT_EQ(yvtest::readFile(directoryFile()), garbage);
    EXPECT_FALSE(directoryFileIsCurrent(folder, icon));
    EXPECT_FALSE(directoryFileIsCurrent(folder, std::nullopt));
    yvtest::writeFile(folder + "/file.txt", "x");
    EXPECT_TRUE(directoryFileIsCurrent(folder + "/file.txt", icon)) << "a file has no .directory file";
}

} // namespace
