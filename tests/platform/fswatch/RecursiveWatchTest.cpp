/*
 * Runs a real RecursiveWatch over temporary folders and compares the records of its batches with
 * exact expected lines, then asks OwnChanges directly which changes count as this process's own. A
 * test prepares the tree, calls start(), changes the tree and calls collect(), which polls the
 * descriptor, reads events and takes batches on the test thread. What is done before start() is
 * the starting state and must give no records, so that order matters. The test with the lowered
 * watch limit runs its watch in a forked child and reports through the exit status.
 * OwnChanges::shared() is state common to the process, so what a test sets there lasts beyond it.
 */
#include "platform/fswatch/RecursiveWatch.h"
#include "platform/fswatch/OwnChanges.h"
#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace platform::fswatch;
using namespace std::chrono_literals;

// Pumps a watch on the test thread and keeps the records of every batch as "code:org>dest" lines,
// paths relative to the watched folder.
class WatchFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(root());
        fs::create_directories(outside());
    }

    fs::path root() const { return temp_.path() / "root"; }
    fs::path outside() const { return temp_.path() / "outside"; }

    void start(WatchOptions options = shortLatency())
    {
        // The new watch is opened before the assignment lets go of the one a previous case left in
        // watch_.
        watch_ = RecursiveWatch::open(root().string(), std::move(options));
        ASSERT_TRUE(watch_);
    }

    // At 250ms a batch comes due well inside the 700ms that collect() pumps by default. A latency
    // above that would make the expected records miss their collect() call.
    static WatchOptions shortLatency()
    {
        WatchOptions options;
        options.latency = 250ms;
        return options;
    }

    // The slash is part of the compared prefix, so a sibling whose name merely starts with "root"
    // is not taken for a child. With the root at /t/root, /t/root/a/n gives "a/n", the root itself
    // gives ".", and a path elsewhere stays absolute.
    std::string relative(const std::string& path) const
    {
        const std::string base = root().string();
        if (path == base)
            return ".";
        return path.rfind(base + "/", 0) == 0 ? path.substr(base.size() + 1) : path;
    }

    // Pumps for `quiet` after the last batch (at least `total`), returns the records seen.
    std::vector<std::string> collect(std::chrono::milliseconds total = 700ms)
    {
        std::vector<std::string> lines;
        // The end is fixed here and a batch does not push it back: collect(300ms) pumps for about
        // 300ms whatever arrives.
        const auto end = std::chrono::steady_clock::now() + total;
        while (std::chrono::steady_clock::now() < end) {
            pollfd pfd{watch_->fd(), POLLIN, 0};
            int timeout = watch_->timeoutMs();
            // A negative timeout would let poll() block for good and a long one would overrun the
            // end, so each wait is capped at 50ms.
            if (timeout < 0 || timeout > 50)
                timeout = 50;
            ::poll(&pfd, 1, timeout);
            // Reading and taking happen even when poll() timed out, because a batch becomes due by
            // time alone, with no new event to make the descriptor readable.
            watch_->readEvents();
            if (auto batch = watch_->takeBatch()) {
                // Once set by one batch the flag stays set, whatever later batches say.
                overflowed_ |= batch->overflowed;
                for (const auto& change : batch->changes) {
                    std::ostringstream line;
                    // The event goes out as its number. A folder renamed from a to c reads
                    // "4d:a>c", and a file record without an origin has no ">" part, as in "2:f".
                    line << change.event << (change.isFolder ? "d" : "") << ":";
                    if (!change.orgPath.empty())
                        line << relative(change.orgPath) << ">";
                    line << relative(change.destPath);
                    lines.push_back(line.str());
                }
            }
        }
        return lines;
    }

    // Members are destroyed in reverse order, so the watch is gone before the temporary folder
    // object is.
    yvtest::TempDir temp_{"yvfswatch"};
    std::unique_ptr<RecursiveWatch> watch_;
    bool overflowed_ = false;
};

// One row of the table: a null `before` is skipped, while `change` must be set. The records must
// equal `expected` in number and in order.
struct Case
{
    const char* name;
    std::function<void(const fs::path& root, const fs::path& outside)> before; // done before the watch starts
    std::function<void(const fs::path& root, const fs::path& outside)> change;
    std::vector<std::string> expected;
};

void write(const fs::path& file, const std::string& text)
{
    yvtest::writeFile(file, text);
}

TEST_F(WatchFixture, KernelEventsGiveOneRecordPerItemInOrder)
{
    // The numbers as these cases use them: 1 removed, 2 created, 4 renamed, 8 moved in, 16
    // modified, 32 moved away. When the root itself goes, the record is 128 with the root as both
    // origin and destination, after the records of its content.
    const std::vector<Case> cases = {
        {"written file", nullptr, [](auto& r, auto&) { write(r / "f", "x"); }, {"2:f"}},
        {"appended",
         [](auto& r, auto&) { write(r / "f", "x"); },
         [](auto& r, auto&) { std::ofstream(r / "f", std::ios::app) << "more"; },
         {"16:f"}},
        {"removed", [](auto& r, auto&) { write(r / "f", "x"); }, [](auto& r, auto&) { fs::remove(r / "f"); }, {"1:f"}},
        {"renamed",
         [](auto& r, auto&) { write(r / "f", "x"); },
         [](auto& r, auto&) { fs::rename(r / "f", r / "g"); },
         {"4:f>g"}},
        {"created and removed",
         nullptr,
         [](auto& r, auto&) {
             // Coming and going within one batch still leaves a removal record, with no creation
             // before it.
             write(r / "f", "x");
             fs::remove(r / "f");
         },
         {"1:f"}},
        {"renamed and written",
         [](auto& r, auto&) { write(r / "f", "x"); },
         [](auto& r, auto&) {
             // A rename does not swallow the write: the rename comes first, then the modification
             // under the new name.
             fs::rename(r / "f", r / "g");
             std::ofstream(r / "g", std::ios::app) << "more";
         },
         {"4:f>g", "16:g"}},
        {"written and renamed",
         [](auto& r, auto&) { write(r / "f", "x"); },
         [](auto& r, auto&) {
             // The write happened under the old name, yet it is reported after the rename as
             // "16:g". A reader who applies the records in order always finds g by then, so both
             // orders of the two steps give the same lines.
             std::ofstream(r / "f", std::ios::app) << "more";
             fs::rename(r / "f", r / "g");
         },
         {"4:f>g", "16:g"}},
        {"renamed and removed",
         [](auto& r, auto&) { write(r / "f", "x"); },
         [](auto& r, auto&) {
             // No rename is reported, since its target no longer exists. Both names are reported
             // removed instead, so whoever knows either of them drops it.
             fs::rename(r / "f", r / "g");
             fs::remove(r / "g");
         },
         {"1:f", "1:g"}},
        {"renamed onto a file and removed",
         [](auto& r, auto&) {
             write(r / ".tmp", "new");
             write(r / "f", "old");
         },
         [](auto& r, auto&) {
             // The rename replaced an existing f, so both the temporary name and f are gone at the
             // end and each gets its own removal.
             fs::rename(r / ".tmp", r / "f");
             fs::remove(r / "f");
         },
         {"1:.tmp", "1:f"}},
        {"moved in and removed",
         [](auto&, auto& o) { write(o / "in", "x"); },
         [](auto& r, auto& o) {
             fs::rename(o / "in", r / "in");
             fs::remove(r / "in");
         },
         {"1:in"}},
        {"moved in and away",
         [](auto& r, auto& o) {
             write(o / "in", "x");
             write(r / "away", "x");
         },
         [](auto& r, auto& o) {
             // Only one end of each move lies under the root, so there is no pair to report as a
             // rename: the arrival is 8 and the departure 32.
             fs::rename(o / "in", r / "in");
             fs::rename(r / "away", o / "away");
         },
         {"8:in", "32:away"}},
        {"metadata only",
         [](auto& r, auto&) { write(r / "f", "x"); },
         [](auto& r, auto&) {
             // Permissions, an extended attribute and the file times change here but no content
             // does, which is why no record is expected.
             fs::permissions(r / "f", fs::perms::owner_all);
             ::setxattr((r / "f").c_str(), "user.test", "1", 1, 0);
             ::utimensat(AT_FDCWD, (r / "f").c_str(), nullptr, 0);
         },
         {}},
        {"nested folders made at once",
         nullptr,
         [](auto& r, auto&) {
             // The inner folders and the file can exist before a watch on their parent does, so
             // their own creation events may be missed. Each level must still be reported exactly
             // once, parents ahead of their children.
             fs::create_directories(r / "a/n/m");
             write(r / "a/n/m/f", "x");
         },
         {"2d:a", "2d:a/n", "2d:a/n/m", "2:a/n/m/f"}},
        {"editor save",
         [](auto& r, auto&) { write(r / "f", "old"); },
         [](auto& r, auto&) {
             // The temporary file is new in this batch and f existed before. The result is one
             // rename onto f, with neither a creation of .f.swp nor a removal of the old f.
             write(r / ".f.swp", "new");
             fs::rename(r / ".f.swp", r / "f");
         },
         {"4:.f.swp>f"}},
        {"renamed link and finder file",
         [](auto& r, auto&) { fs::create_symlink("/tmp", r / "l"); },
         [](auto& r, auto&) {
             // Neither the renamed symbolic link nor the .DS_Store file may give a record.
             fs::rename(r / "l", r / "k");
             write(r / ".DS_Store", "x");
         },
         {}},
        {"root removed",
         [](auto& r, auto&) { write(r / "f", "x"); },
         [](auto& r, auto&) { fs::remove_all(r); },
         {"1:f", "128d:.>."}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The watch of the previous case is still open while its root is cleared. start() replaces
        // it only after the folders are made again, so none of this clean-up shows up in the next
        // case.
        fs::remove_all(root());
        fs::remove_all(outside());
        // The framework calls SetUp() once per test, not per case, so the folders just removed are
        // made again by hand.
        SetUp();
        if (test.before)
            test.before(root(), outside());
        start();
        test.change(root(), outside());
        EXPECT_EQ(collect(), test.expected);
    }
}

TEST_F(WatchFixture, WatchesFollowFoldersRenamedMovedInAndAway)
{
    fs::create_directories(root() / "a/b");
    fs::create_directories(outside() / "x/y");
    start();
    // The first rename stays inside the root and must keep the watches of a and b under new paths.
    // The second brings in a tree that had no watches, so x and x/y need new ones.
    fs::rename(root() / "a", root() / "c");
    fs::rename(outside() / "x", root() / "x");
    EXPECT_EQ(collect(), (std::vector<std::string>{"4d:a>c", "8d:x"}));
    // Written one level down on purpose: a stale path for b would show as "a/b/f", and a missing
    // watch on y would show nothing.
    write(root() / "c/b/f", "1");
    write(root() / "x/y/f", "1");
    EXPECT_EQ(collect(), (std::vector<std::string>{"2:c/b/f", "2:x/y/f"}));

    // Watched now are the root, c, c/b, x and x/y. Moving c out must give up two of them, its own
    // and that of c/b.
    const size_t watches = watch_->watchCount();
    fs::rename(root() / "c", outside() / "c");
    EXPECT_EQ(collect(), (std::vector<std::string>{"32d:c"}));
    EXPECT_EQ(watch_->watchCount(), watches - 2);
    // An inotify watch follows the folder itself, not its path, so one left on c/b would still
    // report this write outside the root.
    write(outside() / "c/b/g", "1");
    EXPECT_TRUE(collect().empty());
}

// A folder of files alone is not read for subfolders at the start; every folder still gets its watch, and one
// made later in such a folder is followed.
TEST_F(WatchFixture, EveryFolderIsWatchedWhereMostHoldFilesAlone)
{
    for (const char* file : {"leaf/a", "leaf/b", "mixed/a", "mixed/inner/a", "mixed/inner/deep/a"}) {
        fs::create_directories((root() / file).parent_path());
        write(root() / file, "1");
    }
    // A link to a folder must not be followed: it would count a sixth watch or report the files of
    // mixed a second time.
    fs::create_directory_symlink(root() / "mixed", root() / "link");
    start();
    EXPECT_EQ(watch_->watchCount(), 5u); // the root, leaf, mixed, mixed/inner, mixed/inner/deep
    write(root() / "mixed/inner/deep/b", "1");
    EXPECT_EQ(collect(), (std::vector<std::string>{"2:mixed/inner/deep/b"}));
    // Collecting between the two steps puts the folder's creation in a batch of its own, so the
    // later file record can only come from a watch on leaf/new.
    fs::create_directory(root() / "leaf/new");
    EXPECT_EQ(collect(), (std::vector<std::string>{"2d:leaf/new"}));
    write(root() / "leaf/new/f", "1");
    EXPECT_EQ(collect(), (std::vector<std::string>{"2:leaf/new/f"}));
}

TEST_F(WatchFixture, AFileHeldOpenIsReportedWhenClosedOrAfterTheWait)
{
    WatchOptions options = shortLatency();
    // The wait is longer than the 250ms latency, so a file still open for writing is held back
    // beyond the point where a batch would otherwise be due.
    options.writeWait = 800ms;
    start(options);
    const int fd = ::open((root() / "log").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "a", 1), 1);
    // After 300ms the latency has passed but the 800ms wait has not, and the descriptor is still
    // open.
    EXPECT_TRUE(collect(300ms).empty());
    ::close(fd);
    EXPECT_EQ(collect(), (std::vector<std::string>{"2:log"}));

    const int held = ::open((root() / "log").c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(::write(held, "b", 1), 1);
    // 1200ms outlasts the wait, so the change is reported although the file is still open. It is
    // 16 rather than 2 because log already existed.
    EXPECT_EQ(collect(1200ms), (std::vector<std::string>{"16:log"}));
    ::close(held);
    // Closing reports the file once more, since data may have been written after the record given
    // at the end of the wait.
    EXPECT_EQ(collect(), (std::vector<std::string>{"16:log"}));
}

TEST_F(WatchFixture, SkippedFolderGetsNoWatchNorRecords)
{
    WatchOptions options = shortLatency();
    options.skipFolder = [this](const std::string& path) { return path == (root() / ".download").string(); };
    start(options);
    // Made after start(), so the filter has to apply to folders that appear later too. Neither the
    // folder nor the file in it is reported.
    fs::create_directories(root() / ".download");
    write(root() / ".download/part", "x");
    EXPECT_TRUE(collect().empty());
}

TEST_F(WatchFixture, OneSecondLatencyKeepsABurstInOneBatch)
{
    start(WatchOptions{});
    // Taken before the first write, so the time measured for the batch cannot come out shorter
    // than the latency counted from the first event.
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i)
        write(root() / ("f" + std::to_string(i)), "x");
    size_t batches = 0;
    std::chrono::steady_clock::duration firstAt{};
    while (std::chrono::steady_clock::now() - begin < 1500ms) {
        pollfd pfd{watch_->fd(), POLLIN, 0};
        ::poll(&pfd, 1, 20);
        watch_->readEvents();
        if (auto batch = watch_->takeBatch()) {
            // The post-increment makes the condition true for the first batch only, so firstAt
            // keeps the time of that one.
            if (!batches++)
                firstAt = std::chrono::steady_clock::now() - begin;
            EXPECT_EQ(batch->changes.size(), 20u);
        }
    }
    EXPECT_EQ(batches, 1u);
    EXPECT_GE(firstAt, 1s);
}

// Writes `text` to a /proc file; false when refused.
bool writeProc(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The id maps of a user namespace must be written with a single write(), so a short count is a
    // failure and is not continued.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// With a watch limit of one only the root is watched: the folders below it are scanned, and give the records
// a watch would, moves between the root and them included.
TEST_F(WatchFixture, FoldersBeyondTheWatchLimitAreScanned)
{
    // The root takes the single watch allowed, which leaves u1 and u2 as the two unwatched folders
    // checked below.
    for (const char* folder : {"u1", "u2"})
        fs::create_directories(root() / folder);
    for (const char* file : {"u1/changed", "u1/gone", "u1/moving", "u2/back", "top"})
        write(root() / file, "x");
    // Assertions that fail in the child would never reach the parent, so the exit status carries
    // the outcome: 0 passed, 1 wrong records, 77 no namespace, 78 limit not lowered. _exit() skips
    // the destructors and buffered output copied from the parent.
    const pid_t child = ::fork();
    if (child == 0) {
        // A user namespace of the child alone, whose root (this user outside) lowers its own watch limit.
        const std::string uidMap = "0 " + std::to_string(::geteuid()) + " 1";
        // Both maps are built before unshare(), because afterwards the id calls give the overflow
        // id until a map is written. For user 1000 the first reads "0 1000 1": id 0 inside is 1000
        // outside, for a range of one.
        const std::string gidMap = "0 " + std::to_string(::getegid()) + " 1";
        if (::unshare(CLONE_NEWUSER) != 0)
            ::_exit(77);
        // Without privileges outside, the kernel accepts a gid_map only once setgroups is denied,
        // so this write comes first.
        writeProc("/proc/self/setgroups", "deny");
        if (!writeProc("/proc/self/uid_map", uidMap) || !writeProc("/proc/self/gid_map", gidMap) ||
            !writeProc("/proc/sys/user/max_inotify_watches", "1"))
            ::_exit(78);
        WatchOptions options = shortLatency();
        // collect(1200ms) below leaves time for several scans at this interval.
        options.scanInterval = 300ms;
        start(options);
        const std::vector<std::string> unwatched = watch_->takeUnwatchedFolders();
        std::ofstream(root() / "u1/changed", std::ios::app) << "more";
        fs::remove(root() / "u1/gone");
        write(root() / "u1/new", "x");
        // The three moves go from one scanned folder to another, from the watched root into a
        // scanned one, and back out. Each must come as one rename, not as a removal and a
        // creation.
        fs::rename(root() / "u1/moving", root() / "u2/moved");
        fs::rename(root() / "top", root() / "u1/top");
        fs::rename(root() / "u2/back", root() / "back");
        auto seen = collect(1200ms);
        // Scans and kernel events may deliver in any order, so the records are sorted. The
        // expected list is in byte order too: "16:" comes before "1:" because '6' sorts below ':'.
        std::sort(seen.begin(), seen.end());
        const std::vector<std::string> expected = {"16:u1/changed",        "1:u1/gone",     "2:u1/new", "4:top>u1/top",
                                                   "4:u1/moving>u2/moved", "4:u2/back>back"};
        if (unwatched.size() != 2 || seen != expected) {
            for (const auto& line : seen)
                std::fprintf(stderr, "seen %s\n", line.c_str());
            std::fprintf(stderr, "unwatched %zu\n", unwatched.size());
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no user namespace here";
    if (WEXITSTATUS(status) == 78)
        GTEST_SKIP() << "cannot lower max_inotify_watches in a user namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace

// The announcements of this process: many at once stay cheap to match, each path answers by its own
// announcements only, and a withdrawn or expired one no longer counts.
TEST_F(WatchFixture, OwnChangesAnswerByPathAmongManyAnnouncements)
{
    auto& own = OwnChanges::shared();
    const auto path = [&](int i) { return (root() / ("f" + std::to_string(i))).string(); };
    const auto created = [&](int i) { return Change{false, Created, {}, path(i)}; };
    std::vector<OwnChanges::Ticket> tickets;
    // Ticket i belongs to file i, and each announcement covers two paths, the temporary name and
    // the final one.
    for (int i = 0; i < 20000; ++i)
        tickets.push_back(own.announce(OwnChangeKind::Replace, {path(i) + ".tmp", path(i)}));
    yvtest::writeFile(path(1), "made");
    // Settled only after the file is written, so the content in place is what later matches are
    // compared with.
    own.settle(tickets[1], path(1));
    EXPECT_EQ(own.match(created(0)), OwnChanges::Match::Own); // still under way
    EXPECT_EQ(own.match(created(1)), OwnChanges::Match::Own); // settled, unchanged
    // The loop ends at 19999, so this is the first path nobody announced.
    EXPECT_EQ(own.match(created(20000)), OwnChanges::Match::None);
    // The settled file now differs from what was settled, and the answer turns from Own to
    // OwnThenChanged.
    yvtest::writeFile(path(1), "the user's edit");
    EXPECT_EQ(own.match(Change{false, Modified, {}, path(1)}), OwnChanges::Match::OwnThenChanged);
    EXPECT_EQ(own.match(Change{false, MovedAway, {}, path(2) + ".tmp"}), OwnChanges::Match::Own);
    // The settled item moved away (to the Trash) at once is the user's move, its temporary name still ours.
    fs::remove(path(1));
    EXPECT_EQ(own.match(Change{false, MovedAway, {}, path(1)}), OwnChanges::Match::None);
    EXPECT_EQ(own.match(Change{false, MovedAway, {}, path(1) + ".tmp"}), OwnChanges::Match::Own);

    // A second announcement of a path keeps it this process's own when the first is withdrawn.
    const auto again = own.announce(OwnChangeKind::Replace, {path(3)});
    own.withdraw(tickets[3]);
    EXPECT_EQ(own.match(created(3)), OwnChanges::Match::Own);
    own.withdraw(again);
    EXPECT_EQ(own.match(created(3)), OwnChanges::Match::None);
    // Ticket 3 was withdrawn above already, so this loop also withdraws one ticket twice.
    for (const auto ticket : tickets)
        own.withdraw(ticket);
    EXPECT_EQ(own.match(created(0)), OwnChanges::Match::None);

    // A settled announcement expires after its lifetime.
    own.setLifetime(1ms);
    own.settle(own.announce(OwnChangeKind::Replace, {path(1)}), path(1));
    // The loop polls for up to 5s instead of sleeping, since the 1ms lifetime need not be over at
    // the first check.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (own.match(created(1)) != OwnChanges::Match::None && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(own.match(created(1)), OwnChanges::Match::None);
    // The object is shared, so without this later tests in the process would run with
    // announcements that expire after 1ms.
    own.setLifetime(10s);
}

// A file this process wrote and the user removed before the batch was due: the write is this process's own,
// the removal is not, and it must get through (the sync knows the file from its own write).
TEST_F(WatchFixture, AnOwnWriteRemovedWithinTheBatchIsReportedRemoved)
{
    start();
    const fs::path file = root() / "placed";
    // Announced before the write and settled before the removal, so the removal falls outside what
    // the announcement covers. The latency holds both steps in one batch.
    OwnChanges::Scope own(OwnChangeKind::Create, {file.string()});
    write(file, "from the service");
    own.settle(file.string());
    fs::remove(file);
    EXPECT_EQ(collect(), std::vector<std::string>{"1:placed"});
}
