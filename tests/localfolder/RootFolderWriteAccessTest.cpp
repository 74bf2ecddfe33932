/*
 * Checks that the sync root and its containers stay read-only for the user while the application
 * can still work in them. protectRootFolders sets them to 0555, withWriteAccess and
 * withWriteAccessFor lift that for one operation, and releaseRootFolders ends the protection with
 * 0755. Two tests work on paths alone and decide which folders count and which ones an operation
 * touches. Since root passes permission checks, the last test runs its steps through runAsOwner,
 * which gives up those privileges in a child process and sends each step's errno back.
 */
#include "app/foundation/YVRootFolderWriteAccess.h"

#include "LocalFolderTestSupport.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The sync root and its containers are 0555; the application's own operation there sees the write bit,
// and the folder is 0555 again after it, however the operation ended.
TEST(RootFolderWriteAccessTest, TheWriteBitIsLiftedForTheOperationOnlyOnEveryPath)
{
    yvtest::TempDir dir("yvrootaccess");
    const fs::path root = dir / "Drive";
    const fs::path shared = root / "Shared folder.localized";
    fs::create_directories(shared);
    fs::create_directories(root / "My Drive.localized");
    ASSERT_TRUE(YVRootFolderWriteAccess::protectRootFolders(root.string()));
    EXPECT_EQ(localtest::modeOf(root), 0555u);
    EXPECT_EQ(localtest::modeOf(shared), 0555u);
    EXPECT_NE(localtest::modeOf(root / "My Drive.localized"), 0555u) << "left alone";
    // Protected again at the next start, the folders keep their change time, which the scan compares.
    const auto changeTimes = [&] {
        // A chmod renews the change time even when the mode stays the same. Equal times therefore
        // show that the second call left folders alone that were already 0555.
        std::vector<std::pair<std::int64_t, std::int64_t>> times;
        for (const auto& folder : {root, shared}) {
            struct stat info
            {
            };
            EXPECT_EQ(::stat(folder.c_str(), &info), 0);
            times.emplace_back(info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
        }
        return times;
    };
    const auto protectedAt = changeTimes();
    // Past the file system's clock tick, so that a change would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(YVRootFolderWriteAccess::protectRootFolders(root.string()));
    EXPECT_EQ(changeTimes(), protectedAt);

    enum class End { success, failure, exception };
    // The folder has to be protected again after a normal return, a failed operation and an
    // exception, so all three endings go through the same checks.
    for (const End end : {End::success, End::failure, End::exception}) {
        SCOPED_TRACE(static_cast<int>(end));
        // Starts at 0, so the check for 0755 also shows that the operation was really run.
        mode_t during = 0;
        bool result = false;
        try {
            // When the operation throws, this assignment is not reached and result stays false,
            // which is why only the success round expects true.
            result = YVRootFolderWriteAccess::withWriteAccess(shared.string(), [&] {
                during = localtest::modeOf(shared);
                if (end == End::exception)
                    throw std::runtime_error("operation failed");
                // The parent x does not exist, so mkdir fails whatever the permissions are, even
                // when the test runs as root.
                if (end == End::failure)
                    return ::mkdir((shared / "x/y").c_str(), 0755) == 0;
                // Creates a folder and removes it again, so the round leaves nothing behind.
                return ::mkdir((shared / "Share 1").c_str(), 0755) == 0 && ::rmdir((shared / "Share 1").c_str()) == 0;
            });
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(during, 0755u);
        EXPECT_EQ(result, end == End::success);
        EXPECT_EQ(localtest::modeOf(shared), 0555u);
    }

    // Nested: the container made in the root, then a share folder in it; both end 0555.
    fs::remove(root / "Group Folder.localized");
    const fs::path group = root / "Group Folder.localized";
    YVRootFolderWriteAccess::withWriteAccess(root.string(), [&] {
        fs::create_directory(group);
        // Set to 0555 while the root is still lifted, so the inner call has a protected folder of
        // its own to open. Each call must restore just its own folder.
        fs::permissions(group, fs::perms(0555));
        YVRootFolderWriteAccess::withWriteAccess(group.string(), [&] { fs::create_directory(group / "Team"); });
    });
    EXPECT_TRUE(fs::is_directory(group / "Team"));
    EXPECT_EQ(localtest::modeOf(root), 0555u);
    EXPECT_EQ(localtest::modeOf(group), 0555u);

    // A link in place of the folder is not followed: its target keeps its mode.
    fs::create_directories(dir / "target");
    fs::permissions(dir / "target", fs::perms(0555));
    fs::create_directory_symlink(dir / "target", dir / "link");
    // The mode is read inside the operation: a target lifted through the link and then restored
    // would look untouched afterwards.
    YVRootFolderWriteAccess::withWriteAccess((dir / "link").string(),
                                             [&] { EXPECT_EQ(localtest::modeOf(dir / "target"), 0555u); });

    // Without root's privileges, entries cannot be deleted from a folder that is 0555, so the
    // write bit goes back on before cleanup.
    for (const auto& path : {root, shared, group})
        fs::permissions(path, fs::perms(0755));
}

TEST(RootFolderWriteAccessTest, RootFoldersAreTheRootAndItsThreeContainers)
{
    // Decided from the text of the paths, none of which has to exist. A trailing slash makes no
    // difference, a share inside a container is not a root folder itself, and /d/Drive2 shows that
    // a shared beginning of the name is not enough.
    const std::pair<const char*, bool> cases[] = {
        {"/d/Drive", true},
        {"/d/Drive/", true},
        {"/d/Drive/Shared folder.localized", true},
        {"/d/Drive/Group Folder.localized", true},
        {"/d/Drive/Shared Drive.localized", true},
        {"/d/Drive/My Drive.localized", false},
        {"/d/Drive/Shared folder.localized/Share", false},
        {"/d/Drive2/Shared folder.localized", false},
        {"/e/Shared folder.localized", false},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(YVRootFolderWriteAccess::isRootFolder(path, "/d/Drive"), expected) << path;
}

// What an operation changes is the folder that holds the item. Shared folder.localized/Share lies
// directly in a container, so that container is lifted; Share/inner lies in an ordinary folder, so
// nothing is. The root itself, given as a path, is lifted too.
TEST(RootFolderWriteAccessTest, AnOperationLiftsTheRootFoldersItChanges)
{
    using Folders = std::vector<std::string>;
    const struct
    {
        std::initializer_list<std::string> paths;
        // Compared as a vector, so order and repeats count: renaming A to B within one container
        // must name that container once.
        Folders lifted;
    } cases[] = {
        {{"/d/Drive/Shared folder.localized/Share"}, {"/d/Drive/Shared folder.localized"}},
        {{"/d/Drive/Shared folder.localized/Share/inner"}, {}},
        {{"/d/Drive/My Drive.localized"}, {"/d/Drive"}},
        {{"/d/Drive/My Drive.localized/file"}, {}},
        // A container moved out: the root holds it and it rewrites its "..".
        {{"/d/Drive/Group Folder.localized", "/home/u/Trash/files/Group Folder.localized"},
         {"/d/Drive", "/d/Drive/Group Folder.localized"}},
        // Back from the Trash: it becomes a root folder again.
        {{"/home/u/Trash/files/Group Folder.localized", "/d/Drive/Group Folder.localized"},
         {"/d/Drive", "/home/u/Trash/files/Group Folder.localized"}},
        {{"/d/Drive/Shared folder.localized/A", "/d/Drive/Shared folder.localized/B/"},
         {"/d/Drive/Shared folder.localized"}},
        {{"/d/Drive2/Shared folder.localized/Share"}, {}},
        {{"/d/Drive"}, {"/d/Drive"}},
    };
    for (const auto& each : cases)
        EXPECT_EQ(YVRootFolderWriteAccess::rootFoldersChangedBy(each.paths, "/d/Drive"), each.lifted)
            << *each.paths.begin();
    EXPECT_TRUE(YVRootFolderWriteAccess::rootFoldersChangedBy({"/d/Drive/x"}, "").empty()) << "no sync root";
}

// errno of one step, 0 when it succeeded.
int stepErrno(bool succeeded)
{
    // The call passed as argument has finished before this line runs, so errno still belongs to
    // it.
    return succeeded ? 0 : errno;
}

// Runs `steps` as the owner of the folders without root's privileges (root passes every permission check):
// in a child process as `uid` when this test runs as root, directly otherwise. The answer is one errno per
// step.
std::vector<int> runAsOwner(const fs::path& folder, const std::vector<std::function<int()>>& steps)
{
    // Without root's privileges the permission checks already apply, so the steps can run in this
    // process.
    if (::geteuid() != 0) {
        std::vector<int> answers;
        for (const auto& step : steps)
            answers.push_back(step());
        return answers;
    }
    constexpr uid_t kOwner = 65534;
    // The whole tree changes hands, because only the owner of a folder may change its mode, and
    // the application's steps have to do so in the child. lchown acts on a link itself and not on
    // its target.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        EXPECT_EQ(::lchown(entry.path().c_str(), kOwner, kOwner), 0);
    // The iterator does not yield the folder it starts from.
    EXPECT_EQ(::lchown(folder.c_str(), kOwner, kOwner), 0);
    // The child works on a copy of this process's memory, so its answers can reach the parent only
    // through the pipe.
    int channel[2];
    if (::pipe(channel) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // The group goes first: once the user id has been given up, the process may no longer
        // change its group. Exit codes 2 and 3 tell a failure here from a failed write.
        if (::setgid(kOwner) != 0 || ::setuid(kOwner) != 0)
            ::_exit(2);
        for (const auto& step : steps) {
            const int answer = step();
            if (::write(channel[1], &answer, sizeof answer) != sizeof answer)
                ::_exit(3);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::vector<int> answers;
    int answer = 0;
    // Reading ends when no writer is left, so the parent has to close its own write end first;
    // otherwise this loop would wait forever after the child exits.
    while (::read(channel[0], &answer, sizeof answer) == sizeof answer)
        answers.push_back(answer);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that stopped early is reported here, and the caller also sees too few answers.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return answers;
}

// The user's own programs cannot add, rename or remove a share folder or a container; the application's
// operations there still work, and the folders are read-only again after each.
TEST(RootFolderWriteAccessTest, TheUserCannotChangeTheRootFoldersTheApplicationCan)
{
    yvtest::TempDir dir("yvrootowner");
    const fs::path root = dir / "Drive";
    const fs::path shared = root / "Shared folder.localized";
    const fs::path group = root / "Group Folder.localized";
    fs::create_directories(shared / "Team share");
    fs::create_directories(group);
    fs::create_directories(dir / "elsewhere");
    ASSERT_TRUE(YVRootFolderWriteAccess::protectRootFolders(root.string()));
    const std::string rootPath = root.string();
    // Runs one operation as the application, naming the paths it changes. errno is taken inside
    // the operation, because restoring the folder modes afterwards could overwrite it.
    const auto app = [&](std::initializer_list<std::string> paths, const std::function<bool()>& operation) {
        return YVRootFolderWriteAccess::withWriteAccessFor(rootPath, paths, [&] { return stepErrno(operation()); });
    };
    const std::string share = (shared / "Team share").string();
    const std::string renamed = (shared / "Renamed share").string();
    const std::string added = (shared / "New share").string();
    const std::string movedGroup = (dir / "elsewhere" / "Group Folder.localized").string();

    // The order matters, since the steps share one tree. The user's attempts come first and must
    // change nothing, so the application still finds Team share and the container where they were.
    // New share is made and later removed again, and the container goes out and comes back. The
    // last step shows that the protection returned after all of this.
    const struct
    {
        const char* name;
        std::function<int()> step;
        int expected;
    } steps[] = {
        {"user makes a folder in the root", [&] { return stepErrno(::mkdir((root / "x").c_str(), 0755) == 0); },
         EACCES},
        {"user makes a share folder", [&] { return stepErrno(::mkdir(added.c_str(), 0755) == 0); }, EACCES},
        {"user renames a share folder", [&] { return stepErrno(::rename(share.c_str(), renamed.c_str()) == 0); },
         EACCES},
        {"user renames a container", [&] { return stepErrno(::rename(group.c_str(), (root / "Groups").c_str()) == 0); },
         EACCES},
        {"user moves a container out", [&] { return stepErrno(::rename(group.c_str(), movedGroup.c_str()) == 0); },
         EACCES},
        {"user removes a share folder", [&] { return stepErrno(::rmdir(share.c_str()) == 0); }, EACCES},
        {"app makes a share folder", [&] { return app({added}, [&] { return ::mkdir(added.c_str(), 0755) == 0; }); },
         0},
        {"app renames a share folder",
         [&] {
             return app({share, renamed}, [&] { return ::rename(share.c_str(), renamed.c_str()) == 0; });
         },
         0},
        {"app removes a share folder", [&] { return app({added}, [&] { return ::rmdir(added.c_str()) == 0; }); }, 0},
        {"app moves a container out",
         [&] {
             // Moving a folder to another parent needs write permission on the folder itself as
             // well as on both parents, so lifting the root alone would not be enough.
             return app({group.string(), movedGroup}, [&] { return ::rename(group.c_str(), movedGroup.c_str()) == 0; });
         },
         0},
        {"app moves it back",
         [&] {
             return app({movedGroup, group.string()}, [&] { return ::rename(movedGroup.c_str(), group.c_str()) == 0; });
         },
         0},
        {"user makes a folder in the root afterwards",
         [&] { return stepErrno(::mkdir((root / "y").c_str(), 0755) == 0); }, EACCES},
    };
    std::vector<std::function<int()>> run;
    for (const auto& each : steps)
        run.push_back(each.step);
    const auto answers = runAsOwner(dir.path(), run);
    // Has to stop the test on a mismatch, because the loop below uses the same index for answers
    // and steps; a failed pipe, for instance, gives an empty list.
    ASSERT_EQ(answers.size(), std::size(steps));
    for (std::size_t index = 0; index < answers.size(); ++index)
        EXPECT_EQ(answers[index], steps[index].expected) << steps[index].name;
    // The steps may have run in another process, but their effect on disk is visible here: the
    // renamed share is there and the container is back in the root.
    EXPECT_TRUE(fs::is_directory(shared / "Renamed share"));
    EXPECT_TRUE(fs::is_directory(group));
    for (const auto& folder : {root, shared, group})
        EXPECT_EQ(localtest::modeOf(folder), 0555u) << folder;

    // A sync root no longer in use can be emptied again.
    ASSERT_TRUE(YVRootFolderWriteAccess::releaseRootFolders(rootPath));
    for (const auto& folder : {root, shared, group})
        EXPECT_EQ(localtest::modeOf(folder), 0755u) << folder;
}

} // namespace
