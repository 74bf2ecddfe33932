/*
 * Drives rename, create, open and delete operations from separate probe processes against a
 * running guard daemon, and checks which are refused and which go through but are logged. The
 * fixture builds a tree of root folders, marked files and an outside folder, gives it to the
 * application's user, has the root folders protected, and then reports the sync root to the daemon
 * over its socket. One test judges by the error name a probe prints, the other by lines in the
 * daemon's log. Later steps of the logging test need files where earlier steps left them.
 */
#include "GuardTestSupport.h"

#include <sys/stat.h>

using namespace yvtest;
using namespace std::chrono_literals;

namespace {

// A folder is searched for placeholders only when it carries this flag. Proj and Proj/sub both
// have it, so p1 inside sub counts when Proj is moved out of the root.
constexpr const char* kFlagAttribute = "user.yorvi_folder_sparsefile_flag_pemra";
constexpr const char* kMalwareAttribute = "user.calvero.drive.malware.kaltopemra";

// The sync root as the application lays it out, with its root folders made read-only by the
// application's own helper, and a folder outside the root on the same filesystem.
class GuardRulesFixture : public GuardFixture
{
protected:
    void SetUp() override
    {
        GuardFixture::SetUp();
        // A skip or a failed ASSERT in the base set-up returns only from that function, not from
        // this one. Without this check the code below would go on with a mount_ that may be null
        // or not mounted.
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* folder : {"Shared folder.localized/ShareA", "Group Folder.localized", "Shared Drive.localized",
                                   "My Drive.localized/Proj/sub", "My Drive.localized/RO"})
            std::filesystem::create_directories(syncRoot_ / folder);
        std::filesystem::create_directories(outside());
        for (const char* folder : {"My Drive.localized/Proj", "My Drive.localized/Proj/sub"})
            ::setxattr((syncRoot_ / folder).c_str(), kFlagAttribute, "1", 1, 0);
        makeFile("My Drive.localized/Proj/sub/p1", "1", true);
        makeFile("My Drive.localized/Proj/real.txt", "", false);
        makeFile("My Drive.localized/ph", "1", true);
        makeFile("My Drive.localized/ph2", "1", true);
        makeFile("My Drive.localized/plain", "", false);
        makeFile("My Drive.localized/movable", "", false);
        makeFile("My Drive.localized/bad", "", false);
        ::setxattr((syncRoot_ / "My Drive.localized/bad").c_str(), kMalwareAttribute, "1", 1, 0);
        // The walk covers the outside folder as well as the sync root, because a rename needs
        // write permission on both the source and the target folder. It runs before the protect
        // step, which acts as this user: only a file's owner or root may change its mode.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(mount_->path()))
            EXPECT_EQ(::lchown(entry.path().c_str(), kAppUid, kAppUid), 0) << entry.path();
        // Without a write bit even the owner gets EACCES when creating or moving something into
        // this folder.
        std::filesystem::permissions(syncRoot_ / "My Drive.localized/RO", std::filesystem::perms(0555));
        ASSERT_EQ(probe(allowedApp_, {"protect", syncRoot_.string()}, kAppUid), "ok");
        ASSERT_EQ(sendSyncInfo(allowedApp_, loginMessage(syncRoot_.string())), "sent");
        // "sent" above says only that the message went out. The log line shows that the daemon has
        // taken on the root, so no test starts before that.
        ASSERT_TRUE(waitFor([&] { return logHas("did set rootPath: (" + syncRoot_.string() + ")"); })) << logText();
    }

    std::filesystem::path outside() const { return mount_->path() / "outside"; }
    std::string at(const std::string& relative) const { return (syncRoot_ / relative).string(); }
};

// One run of a probe and the first line it must print. In the first test `row` is just a label for
// failure messages; in the second it is the exact text looked for in the log.
struct RuleCase
{
    std::string row;
    std::vector<std::string> arguments;
    const char* expected;
};

// Each enforced row, tried by a program that is not the application, as the user who owns the sync root.
TEST_F(GuardRulesFixture, EnforcedRowsFailForOtherPrograms)
{
    const std::string out = outside().string();
    // The error names tell two mechanisms apart: a folder without write permission gives EACCES,
    // while an open that is denied through a fanotify permission event gives EPERM.
    const std::vector<RuleCase> cases = {
        {"rename 9/14: a root container", {"rename", at("Shared folder.localized"), at("Moved")}, "EACCES"},
        {"rename 14: a share folder out", {"rename", at("Shared folder.localized/ShareA"), out + "/ShareA"}, "EACCES"},
        {"rename 14: a share folder renamed",
         {"rename", at("Shared folder.localized/ShareA"), at("Shared folder.localized/B")},
         "EACCES"},
        {"rename 9: a placeholder into the root", {"rename", at("My Drive.localized/ph"), at("ph")}, "EACCES"},
        {"rename 9: a placeholder into a container",
         {"rename", at("My Drive.localized/ph"), at("Group Folder.localized/ph")},
         "EACCES"},
        {"rename 15/19: a folder into the root", {"rename", at("My Drive.localized/Proj"), at("Proj")}, "EACCES"},
        {"rename 4: into a read-only folder",
         {"rename", at("My Drive.localized/movable"), at("My Drive.localized/RO/movable")},
         "EACCES"},
        {"create 1: in a read-only folder", {"mkdir", at("My Drive.localized/RO/new")}, "EACCES"},
        {"create: in the sync root", {"mkdir", at("new")}, "EACCES"},
        {"rename 13: the sync root itself", {"rename", syncRoot_.string(), out + "/root"}, "EACCES"},
        {"clone 2-5: copying a placeholder opens it", {"open", at("My Drive.localized/ph")}, "EPERM"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.row);
        // otherProbe_ is the same binary as allowedProbe_, so the path it runs from is what makes
        // it a stranger to the guard.
        EXPECT_EQ(probe(otherProbe_, test.arguments, kAppUid), test.expected);
    }
    // The application itself still makes and removes share folders there; every root folder stays 0555.
    EXPECT_EQ(probe(allowedApp_, {"share-folder", at("Shared folder.localized"), "New share"}, kAppUid), "ok");
    EXPECT_EQ(probe(allowedApp_, {"share-folder", at("Group Folder.localized"), "Team"}, kAppUid), "ok");
    // The empty name stands for the sync root itself: at("") is its path with a trailing slash.
    for (const char* folder : {"", "Shared folder.localized", "Group Folder.localized", "Shared Drive.localized"}) {
        struct stat info
        {
        };
        ASSERT_EQ(::stat(at(folder).c_str(), &info), 0);
        // The mask drops the file type bits: a folder's mode of 040555 becomes 0555.
        EXPECT_EQ(info.st_mode & 07777, 0555u) << folder;
    }
}

// Each reported row happens, and leaves its line with the acting program; the application's own
// operations leave none.
TEST_F(GuardRulesFixture, ReportedRowsLeaveTheirLineAfterTheFact)
{
    const std::string out = outside().string();
    const std::string by = ", progress id: " + otherProbe_.string() + " (after the fact)";
    const std::vector<RuleCase> cases = {
        {"move folder out deny: \nfrom: " + at("My Drive.localized/Proj") + "\nto: " + out + by,
         {"rename", at("My Drive.localized/Proj"), out + "/Proj"},
         "ok"},
        {"move sparse file outside denied:\nfrom:" + at("My Drive.localized/ph2") + "\nto:" + out + by,
         {"rename", at("My Drive.localized/ph2"), out + "/ph2"},
         "ok"},
        {"move malware file outside denied:\nfrom:" + at("My Drive.localized/bad") + "\nto:" + out + by,
         {"rename", at("My Drive.localized/bad"), out + "/bad"},
         "ok"},
        {"delete path: " + at("My Drive.localized/plain") + by, {"unlink", at("My Drive.localized/plain")}, "ok"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.row);
        EXPECT_EQ(probe(otherProbe_, test.arguments, kAppUid), test.expected);
        // The daemon logs on its own schedule after the operation has succeeded, so the line may
        // not be there yet when the probe ends.
        EXPECT_TRUE(waitFor([&] { return logHas(test.row); }, 2s)) << logText();
    }
    // The same kind of move by the application: no line.
    EXPECT_EQ(probe(allowedProbe_, {"rename", out + "/ph2", at("My Drive.localized/ph2")}, kAppUid), "ok");
    // This move needs the call above, which brought ph2 back from the outside folder where the
    // loop had left it.
    EXPECT_EQ(probe(allowedProbe_, {"rename", at("My Drive.localized/ph2"), out + "/again"}, kAppUid), "ok");
    // A line written after the application's move would come before this one.
    EXPECT_EQ(probe(otherProbe_, {"unlink", at("My Drive.localized/movable")}, kAppUid), "ok");
    ASSERT_TRUE(waitFor([&] { return logHas("delete path: " + at("My Drive.localized/movable")); }, 2s));
    EXPECT_FALSE(logHas(out + "/again")) << logText();
    // Renamed within the root, a placeholder folder is no report; nor is a dot file's deletion.
    EXPECT_FALSE(logHas("delete path: " + out));
}

} // namespace
