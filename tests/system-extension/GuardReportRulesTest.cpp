#include "system-extension/YVFileOperationReports.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using Kind = YVFileOperationReports::Kind;

constexpr const char* kPlaceholderMark = "user.attributes.extern.filetype.for.filesystem.yorvi.pemra";
constexpr const char* kFolderFlag = "user.yorvi_folder_sparsefile_flag_pemra";
constexpr const char* kReadOnlyMark = "user.calvero.drive.read.only.kaltopemra";
constexpr const char* kMalwareMark = "user.calvero.drive.malware.kaltopemra";

// The rules read the item where it lies after the operation: each case puts it there first.
class GuardReportRulesTest : public ::testing::Test
{
protected:
    std::string path(const std::string& relative) const { return (dir_ / relative).string(); }
    std::string file(const std::string& relative, const char* mark = nullptr)
    {
        yvtest::writeFile(dir_ / relative, "x");
        if (mark)
            ::setxattr(path(relative).c_str(), mark, "1", 1, 0);
        return path(relative);
    }
    std::string folder(const std::string& relative, bool flagged = true)
    {
        fs::create_directories(dir_ / relative);
        if (flagged)
            ::setxattr(path(relative).c_str(), kFolderFlag, "1", 1, 0);
        return path(relative);
    }
    std::optional<std::string> line(Kind kind, const std::string& from, const std::string& to = {},
                                    bool loggedOut = false) const
    {
        const std::vector<std::string> store{path("Drive")};
        return YVFileOperationReports::reportLine({kind, from, to, "/usr/bin/mv"},
                                                  loggedOut ? std::vector<std::string>{} : store, store);
    }

    yvtest::TempDir dir_{"yvreports"};
};

TEST_F(GuardReportRulesTest, RowsAndTheirLines)
{
    const std::string by = ", progress id: /usr/bin/mv (after the fact)";
    const std::string drive = path("Drive");
    folder("Drive/Shared folder.localized");
    folder("out", false);

    // Deletions under the store, but not of dot files, "Icon\r", or under a folder that merely starts alike.
    EXPECT_EQ(line(Kind::remove, drive + "/My/f"), "delete path: " + drive + "/My/f" + by);
    EXPECT_EQ(line(Kind::remove, drive + "/My/.f"), std::nullopt);
    EXPECT_EQ(line(Kind::remove, drive + "/My/Icon\r"), std::nullopt);
    EXPECT_EQ(line(Kind::remove, path("Drive2/f")), std::nullopt);

    // A placeholder into the real Trash is the cleaner's; into "notes.Trash" it has left the root.
    const std::string inTrash = file("home/.local/share/Trash/files/p", kPlaceholderMark);
    EXPECT_EQ(line(Kind::rename, drive + "/My/p", inTrash), std::nullopt);
    const std::string inNotes = file("out/notes.Trash/p", kPlaceholderMark);
    EXPECT_EQ(line(Kind::rename, drive + "/My/p", inNotes),
              "move sparse file outside denied:\nfrom:" + drive + "/My/p\nto:" + path("out/notes.Trash") + by);
    // Within the root it may go anywhere but into a root folder.
    const std::string moved = file("Drive/My/B/p", kPlaceholderMark);
    EXPECT_EQ(line(Kind::rename, drive + "/My/A/p", moved), std::nullopt);
    const std::string intoContainer = file("Drive/Shared folder.localized/p", kPlaceholderMark);
    EXPECT_EQ(line(Kind::rename, drive + "/My/p", intoContainer),
              "move sparse file to root folder denied:\nfrom: " + drive + "/My/p\nto: " + drive +
                  "/Shared folder.localized" + by);
    // Logged out: renamed in its folder it is fine, moved elsewhere not.
    const std::string renamed = file("Drive/My/q2", kPlaceholderMark);
    EXPECT_EQ(line(Kind::rename, drive + "/My/q", renamed, true), std::nullopt);
    EXPECT_EQ(line(Kind::rename, drive + "/Other/q", renamed, true),
              "deny rename file:\nfrom:" + drive + "/Other/q\nto: " + drive + "/My" + by);

    // A placeholder folder out of the root; without placeholders it is no matter.
    folder("out/Proj");
    file("out/Proj/p", kPlaceholderMark);
    EXPECT_EQ(line(Kind::rename, drive + "/My/Proj", path("out/Proj")),
              "move folder out deny: \nfrom: " + drive + "/My/Proj\nto: " + path("out") + by);
    folder("out/Empty");
    file("out/Empty/real.txt");
    EXPECT_EQ(line(Kind::rename, drive + "/My/Empty", path("out/Empty")), std::nullopt);
    // A flagged sub-folder's placeholder counts; one in a folder without the flag does not.
    folder("out/Deep/sub");
    folder("out/Deep");
    file("out/Deep/sub/p", kPlaceholderMark);
    EXPECT_TRUE(line(Kind::rename, drive + "/My/Deep", path("out/Deep")).has_value());
    folder("out/Plain");
    folder("out/Plain/sub", false);
    file("out/Plain/sub/p", kPlaceholderMark);
    EXPECT_EQ(line(Kind::rename, drive + "/My/Plain", path("out/Plain")), std::nullopt);
    // To the Trash: a content line.
    folder("home/.local/share/Trash/files/Proj");
    EXPECT_EQ(line(Kind::rename, drive + "/My/Proj", path("home/.local/share/Trash/files/Proj")),
              "trash folder: " + drive + "/My/Proj" + by);

    // The sync root itself, and a folder directly in a root container.
    folder("Moved", false);
    EXPECT_EQ(line(Kind::rename, drive, path("Moved")), "move root folder denied" + by);
    folder("Drive/Shared folder.localized/S2");
    EXPECT_EQ(line(Kind::rename, drive + "/Shared folder.localized/S", drive + "/Shared folder.localized/S2"),
              "move sub-root folder denied:\nfrom:" + drive + "/Shared folder.localized/S\nto:" + drive +
                  "/Shared folder.localized" + by);

    // Read-only and malware items.
    const std::string readOnly = file("out/ro.txt", kReadOnlyMark);
    EXPECT_EQ(line(Kind::rename, drive + "/My/ro.txt", readOnly),
              "move read only file denied: " + drive + "/My/ro.txt\ndest: " + path("out") + by);
    const std::string malwareTrashed = file("home/.local/share/Trash/files/bad", kMalwareMark);
    EXPECT_EQ(line(Kind::rename, drive + "/My/bad", malwareTrashed), std::nullopt);
    const std::string malwareOut = file("out/bad", kMalwareMark);
    EXPECT_EQ(line(Kind::rename, drive + "/My/bad", malwareOut),
              "move malware file outside denied:\nfrom:" + drive + "/My/bad\nto:" + path("out") + by);

    // Created in a read-only folder (by root, since the folder is 0555).
    folder("Drive/My/RO", false);
    ::setxattr(path("Drive/My/RO").c_str(), kReadOnlyMark, "1", 1, 0);
    EXPECT_EQ(line(Kind::create, drive + "/My/RO/new"), "create at path denied: " + drive + "/My/RO/new" + by);
    EXPECT_EQ(line(Kind::create, drive + "/My/new"), std::nullopt);
    // Operations that touch no store path are nobody's business.
    EXPECT_EQ(line(Kind::rename, path("out/a"), malwareOut), std::nullopt);
}

TEST(GuardReportPathsTest, InsideAndTrashFolders)
{
    EXPECT_TRUE(YVFileOperationReports::isInside("/x/Drive", "/x/Drive"));
    EXPECT_TRUE(YVFileOperationReports::isInside("/x/Drive/a", "/x/Drive"));
    EXPECT_FALSE(YVFileOperationReports::isInside("/x/Drive2", "/x/Drive"));
    EXPECT_FALSE(YVFileOperationReports::isInside("/x/Driv", "/x/Drive"));
    const std::pair<const char*, bool> trashes[] = {
        {"/home/u/.local/share/Trash/files", true},
        {"/mnt/.Trash-1000/files", true},
        {"/mnt/.Trash/1000/files", true},
        {"/home/u/notes.Trash", false},
        {"/home/u/notes.Trash/files", false},
        {"/mnt/.Trash-x/files", false},
        {"/mnt/.Trash/1000", false},
        {"/home/u/.local/share/Trash", false},
    };
    for (const auto& [folder, expected] : trashes)
        EXPECT_EQ(YVFileOperationReports::isTrashFolder(folder), expected) << folder;
}

} // namespace
