/*
 * Checks that marks stored in extended attributes are written with exact bytes and read back
 * strictly. Each test creates items in a temporary folder of its own, marks them through the YV
 * classes or directly through platform::xattr, and compares the readers' answers with the stored
 * value. The direct writes supply shapes such as an empty or quoted value, which must not count as
 * a flag. The mark removal test also depends on who runs it, since file permissions do not hold
 * root back.
 */
#include "app/localfolder/YVFileExtraTool.h"
#include "app/localfolder/YVFileTypeManager.h"
#include "app/localfolder/YVSparseFileManager.h"
#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "platform/files/ExtendedAttributes.h"
#include "tests/localfolder/LocalFolderTestSupport.h"
#include "tests/support/TempDir.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The status of the read is dropped and the value starts empty, so a missing attribute cannot be
// told from an empty one here.
std::string rawAttribute(const fs::path& path, const char* name)
{
    std::string value;
    platform::xattr::get(path.string(), name, value);
    return value;
}

TEST(ItemAttributesTest, FolderFlagsAreArchivedOnesWithOrWithoutTrailingSlash)
{
    yvtest::TempDir dir;
    const fs::path folder = dir / "Group Folder.localized";
    fs::create_directories(folder);
    EXPECT_TRUE(YVFileExtraTool::addSparsefileFlagKeyForFolder(folder.string()));
    EXPECT_EQ(rawAttribute(folder, SystemExtensionSupports::placeholderTargetKey), "1");
    // The folder already carries the flag from the first call, so this also shows that setting it
    // twice succeeds.
    EXPECT_TRUE(YVFileExtraTool::addSparsefileFlagKeyForFolder(folder.string() + "/"));

    EXPECT_FALSE(YVFileExtraTool::getPlacefolderRootfolderFlag(folder.string()));
    EXPECT_TRUE(YVFileExtraTool::addPlacefolderRootfolderFlag(folder.string()));
    EXPECT_TRUE(YVFileExtraTool::getPlacefolderRootfolderFlag(folder.string()));
    // Any other stored value is no flag.
    for (const std::string& other : {std::string("2"), std::string("\"1\""), std::string("garbage")}) {
        // The value "1" in quotes is three bytes long, so it must fail even though it would parse
        // as the JSON string 1.
        platform::xattr::set(folder.string(), SystemExtensionSupports::placeholderRootfolderFlagKey, other);
        EXPECT_FALSE(YVFileExtraTool::getPlacefolderRootfolderFlag(folder.string())) << other;
    }
    EXPECT_FALSE(YVFileExtraTool::addSparsefileFlagKeyForFolder((dir / "missing").string()));
}

TEST(ItemAttributesTest, ReadOnlyMarkIsTheFourByteOneAndRemovingAMissingMarkIsQuiet)
{
    yvtest::TempDir dir;
    const fs::path file = dir / "f.txt";
    yvtest::writeFile(file, "x");
    EXPECT_FALSE(YVFileTypeManager::isSetReadOnlyAttrForPath(file.string()));
    YVFileTypeManager::setPath(file.string(), true);
    // The explicit length 4 is needed: without it the string would end at the first zero byte and
    // hold one byte only.
    EXPECT_EQ(rawAttribute(file, SystemExtensionSupports::YV_XATTR_ReadOnly_Key), std::string("\x01\0\0\0", 4));
    EXPECT_TRUE(YVFileTypeManager::isSetReadOnlyAttrForPath(file.string()));
    YVFileTypeManager::setPath(file.string(), false);
    EXPECT_FALSE(YVFileTypeManager::isSetReadOnlyAttrForPath(file.string()));
    YVFileTypeManager::setPath(file.string(), false);
    // An empty value is no mark.
    platform::xattr::set(file.string(), SystemExtensionSupports::YV_XATTR_ReadOnly_Key, "");
    EXPECT_FALSE(YVFileTypeManager::isSetReadOnlyAttrForPath(file.string()));
}

TEST(ItemAttributesTest, RemovingTheMarkOfAnUnwritableFileRestoresItsMode)
{
    // Only an unprivileged owner is refused; root passes every permission check, so as root the file is given
    // to "nobody", who removes the mark.
    yvtest::TempDir dir;
    // This is mode 0711: another user can pass through the folder to the file but cannot list it.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    const fs::path file = dir / "ro.txt";
    yvtest::writeFile(file, "x");
    YVFileTypeManager::setPath(file.string(), true);
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        // Ownership matters because only the owner or root may change a mode, and removing the
        // mark has to lift the write protection for a moment.
        ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(file.c_str(), 0555), 0);

    // The result is an int because it becomes the exit status of the child process when run as
    // "nobody": 1 means the mark is still there.
    const auto removeMark = [&] {
        YVFileTypeManager::setPath(file.string(), false);
        return YVFileTypeManager::isSetReadOnlyAttrForPath(file.string()) ? 1 : 0;
    };
    const int status = asRoot ? localtest::runAsNobody(removeMark) : removeMark();
    if (status < 0)
        GTEST_SKIP() << "cannot switch to an unprivileged user here";
    EXPECT_EQ(status, 0);
    struct stat info
    {
    };
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0555u);
}

TEST(ItemAttributesTest, PlaceholderTestsReadTheMarker)
{
    yvtest::TempDir dir;
    struct Case
    {
        const char* name;
        std::optional<std::string> marker;
        bool placeholder;
    };
    const Case cases[] = {
        {"fresh", std::string("\0\0\0\0", 4), true},
        {"keyed", std::string("\"res-key-1\""), true},
        {"plain", std::nullopt, false},
        {"empty", std::string(), false},
    };
    for (const Case& c : cases) {
        const fs::path file = dir / c.name;
        yvtest::writeFile(file, "");
        // No marker at all and an empty marker are separate cases, and both must read as an
        // ordinary file, type 1.
        if (c.marker)
            platform::xattr::set(file.string(), SystemExtensionSupports::placeholderKey, *c.marker);
        EXPECT_EQ(YVSparseFileManager::isSparseFile(file.string()), c.placeholder) << c.name;
        EXPECT_EQ(YVFileTypeManager::getTypeOfFile(file.string()), c.placeholder ? 0 : 1) << c.name;
    }
}

} // namespace
