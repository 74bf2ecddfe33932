// The scan's folder listings read ahead on worker threads equal the listings read in place, whatever
// order they are taken in, and folders dropped or never taken cost nothing but their reads.

#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "app/synctree/build/YVLocalFolderLister.h"
#include "app/synctree/build/YVLocalScanMemo.h"
#include "platform/files/ExtendedAttributes.h"
#include "tests/foundation/TestHome.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each entry as "name kind", in listing order.
std::vector<std::string> listerLines(const YVLocalListing& listing)
{
    std::vector<std::string> lines;
    for (const auto& entry : listing.entries)
        lines.push_back(entry.name + (S_ISDIR(entry.property.st_mode) ? " dir" : " file") +
                        (entry.passedOver ? " passed" : ""));
    return lines;
}

} // namespace

TEST(LocalFolderLister, ListingsReadAheadEqualListingsReadInPlace)
{
    yvtest::TestHome home;
    std::vector<std::string> folders;
    for (int index = 0; index < 12; ++index) {
        const auto folder = home.root() / ("d" + std::to_string(index));
        fs::create_directories(folder / "sub");
        for (const char* name : {"a.txt", ".hidden", "b.bin"})
            std::ofstream(folder / name) << name;
        folders.push_back(folder.string());
    }
    const std::string missing = (home.root() / "missing").string();
    std::vector<std::vector<std::string>> expected;
    for (const auto& folder : folders)
        expected.push_back(listerLines(YVLocalFolderLister::list(folder)));
    EXPECT_EQ(YVLocalFolderLister::list(missing).error, ENOENT);

    {
        YVLocalFolderLister lister(3);
        auto queued = folders;
        queued.push_back(missing);
        lister.prefetch(queued);
        // Taken out of order, one twice (the second read is in place), and the missing one.
        for (const std::size_t index : {5u, 0u, 11u, 5u, 3u}) {
            SCOPED_TRACE(index);
            const auto listing = lister.take(folders[index]);
            EXPECT_EQ(listing.error, 0);
            EXPECT_EQ(listerLines(listing), expected[index]);
        }
        EXPECT_EQ(lister.take(missing).error, ENOENT);
        lister.forget({folders[1], folders[2]});
        EXPECT_EQ(listerLines(lister.take(folders[1])), expected[1]);
        // The rest is never taken: the lister ends with it queued or ready.
    }
    YVLocalFolderLister idle(2);
}

// The names of an entry's stored records are listed once: the placeholder marker and the permission
// record are known from that, and a share record is read only where one is stored.
TEST(LocalFolderLister, AnEntrysRecordNamesAreListedOnce)
{
    yvtest::TestHome home;
    const auto folder = home.root() / "f";
    fs::create_directories(folder / "shared");
    for (const char* name : {"plain.txt", "placeholder.txt", "readonly.txt"})
        std::ofstream(folder / name) << name;
    const auto at = [&](const char* name) { return (folder / name).string(); };
    ASSERT_TRUE(platform::xattr::set(at("placeholder.txt"), SystemExtensionSupports::placeholderKey, "1"));
    ASSERT_TRUE(
        platform::xattr::set(at("readonly.txt"), SystemExtensionSupports::YV_XATTR_PROPERTY_FILE_PERMISSION_KEY, "R"));
    const nlohmann::json member = {{"ownerId", "owner1"}, {"shareNo", 7}, {"isRoot", true}};
    const auto property = YVFileSharedProperty::initWithMemberShare(&member, nullptr);
    ASSERT_TRUE(YVSharePropertyHelper::saveSharePropertyToPath(at("shared"), &property));

    std::map<std::string, std::string> seen;
    for (const auto& entry : YVLocalFolderLister::list(folder.string()).entries)
        seen[entry.name] = std::string(entry.marksKnown ? "known" : "unknown") +
                           (entry.placeholderMark ? " placeholder" : "") +
                           (entry.permissionRecord ? " permission" : "") + (entry.shareProperty ? " share" : "");
    EXPECT_EQ(seen, (std::map<std::string, std::string>{{"placeholder.txt", "known placeholder"},
                                                        {"plain.txt", "known"},
                                                        {"readonly.txt", "known permission"},
                                                        {"shared", "known share"}}));

    platform::xattr::AttributeNames names;
    ASSERT_TRUE(platform::xattr::names(at("placeholder.txt"), names));
    EXPECT_TRUE(names.contains(SystemExtensionSupports::placeholderKey));
    // Only whole names of the user namespace count.
    EXPECT_FALSE(names.contains("attributes.extern"));
    EXPECT_FALSE(names.contains(std::string("user.") + SystemExtensionSupports::placeholderKey));
    EXPECT_EQ(platform::xattr::names(at("missing"), names).error, ENOENT);
    EXPECT_FALSE(names.contains(SystemExtensionSupports::placeholderKey));

    // Relative to the open folder the same names come, a link's own rather than its target's.
    fs::create_symlink(folder / "placeholder.txt", folder / "link");
    const int open = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(open, 0);
    const struct
    {
        const char* name;
        int error;
        bool placeholder;
        bool permission;
    } cases[] = {{"placeholder.txt", 0, true, false},
                 {"readonly.txt", 0, false, true},
                 {"plain.txt", 0, false, false},
                 {"link", 0, false, false},
                 {"missing", ENOENT, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::xattr::names(open, c.name, at(c.name), names).error, c.error);
        EXPECT_EQ(names.contains(SystemExtensionSupports::placeholderKey), c.placeholder);
        EXPECT_EQ(names.contains(SystemExtensionSupports::YV_XATTR_PROPERTY_FILE_PERMISSION_KEY), c.permission);
    }
    ::close(open);
}

namespace {

std::int64_t nowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// What a scan keeps of a listing for the next one, as the tree manager keeps it.
std::vector<YVLocalScanMemo::Record> memoOf(const YVLocalListing& listing)
{
    std::vector<YVLocalScanMemo::Record> records;
    for (const auto& entry : listing.entries)
        if (entry.memoable)
            records.push_back({static_cast<std::uint64_t>(entry.property.st_dev),
                               static_cast<std::uint64_t>(entry.property.st_ino),
                               YVLocalScanMemo::changeTimeOf(entry.property), entry.recordFlags});
    return records;
}

// Each entry as "name marks", the marks as the scan knows them.
std::map<std::string, std::string> marksOf(const YVLocalListing& listing)
{
    std::map<std::string, std::string> seen;
    for (const auto& entry : listing.entries)
        seen[entry.name] = std::string(entry.marksKnown ? "known" : "unknown") +
                           (entry.placeholderMark ? " placeholder" : "") + (entry.shareProperty ? " share" : "") +
                           (entry.memoable ? " kept" : "");
    return seen;
}

} // namespace

// The last scan's memo: an item whose inode and change time are the ones kept takes its marks from the memo
// (its record names are not listed) and only the values it names are read; an item changed since has its
// records read as without a memo. To tell the two apart the memo written here says what is not on disk.
TEST(LocalFolderLister, AnItemTheMemoKnowsUnchangedTakesItsMarksFromIt)
{
    yvtest::TestHome home;
    const auto folder = home.root() / "f";
    fs::create_directories(folder / "shared");
    std::ofstream(folder / "plain.txt") << "plain";
    std::ofstream(folder / "other.txt") << "other";
    const nlohmann::json member = {{"ownerId", "owner1"}, {"shareNo", 7}, {"isRoot", true}};
    const auto property = YVFileSharedProperty::initWithMemberShare(&member, nullptr);
    ASSERT_TRUE(YVSharePropertyHelper::saveSharePropertyToPath((folder / "shared").string(), &property));
    const std::string memoFile = (home.root() / "scan.memo").string();

    // A scan that began well after the items' last change keeps them all.
    const std::int64_t later = nowNanoseconds() + 60'000'000'000;
    const auto first = YVLocalFolderLister::list(folder.string(), {nullptr, later});
    EXPECT_EQ(marksOf(first), (std::map<std::string, std::string>{{"other.txt", "known kept"},
                                                                  {"plain.txt", "known kept"},
                                                                  {"shared", "known share kept"}}));
    // The memo says plain.txt carries the placeholder mark and the folder no share record.
    auto records = memoOf(first);
    ASSERT_EQ(records.size(), 3u);
    for (auto& record : records) {
        struct stat info
        {
        };
        ASSERT_EQ(::stat((folder / "plain.txt").c_str(), &info), 0);
        if (record.inode == info.st_ino)
            record.flags = YVLocalScanMemo::PlaceholderMark;
        else
            record.flags = 0;
    }
    ASSERT_TRUE(YVLocalScanMemo().save(memoFile, records));
    const auto memo = YVLocalScanMemo::load(memoFile);
    ASSERT_EQ(memo.size(), 3u);
    EXPECT_EQ(marksOf(YVLocalFolderLister::list(folder.string(), {&memo, later})),
              (std::map<std::string, std::string>{{"other.txt", "known kept"},
                                                  {"plain.txt", "known placeholder kept"},
                                                  {"shared", "known kept"}}));

    // Changed since (any attribute change moves the change time): read again, whatever the memo says.
    ::usleep(20'000);
    ASSERT_TRUE(platform::xattr::set((folder / "plain.txt").string(), "other.note", "x"));
    ASSERT_EQ(::chmod((folder / "shared").c_str(), 0750), 0);
    // Changed right before a scan: not kept, since a change in the same clock tick would not move it.
    EXPECT_EQ(marksOf(YVLocalFolderLister::list(folder.string(), {&memo, nowNanoseconds()})),
              (std::map<std::string, std::string>{{"other.txt", "known"},
                                                  {"plain.txt", "known"},
                                                  {"shared", "known share"}}));
    // The same records again are not written again.
    const auto written = fs::last_write_time(memoFile);
    ::usleep(20'000);
    EXPECT_TRUE(memo.save(memoFile, records));
    EXPECT_EQ(fs::last_write_time(memoFile), written);
}

// A memo file that is missing, cut short, damaged or out of order is no memo: every item is read.
TEST(LocalFolderLister, ADamagedMemoIsNoMemo)
{
    yvtest::TestHome home;
    const std::string file = (home.root() / "scan.memo").string();
    EXPECT_EQ(YVLocalScanMemo::load(file).size(), 0u);
    const std::vector<YVLocalScanMemo::Record> records{{1, 5, 100, 1}, {1, 9, 200, 0}, {2, 3, 300, 4}};
    ASSERT_TRUE(YVLocalScanMemo().save(file, records));
    ASSERT_EQ(YVLocalScanMemo::load(file).size(), 3u);
    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const auto loadOf = [&](const std::string& text) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        return YVLocalScanMemo::load(file).size();
    };
    std::string flipped = bytes;
    flipped[30] = static_cast<char>(flipped[30] ^ 1);
    const struct
    {
        const char* what;
        std::string text;
    } cases[] = {{"empty", ""},
                 {"cut short", bytes.substr(0, bytes.size() - 1)},
                 {"a byte flipped", flipped},
                 {"another file's head", "SQLite format 3" + bytes.substr(15)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(loadOf(c.text), 0u);
    }
    EXPECT_EQ(loadOf(bytes), 3u);
    struct stat info
    {
    };
    info.st_dev = 1;
    info.st_ino = 9;
    info.st_ctim.tv_nsec = 200;
    std::uint32_t flags = 7;
    const auto memo = YVLocalScanMemo::load(file);
    EXPECT_TRUE(memo.lookup(info, flags));
    EXPECT_EQ(flags, 0u);
    info.st_ctim.tv_nsec = 201;
    EXPECT_FALSE(memo.lookup(info, flags));
    info.st_ino = 10;
    info.st_ctim.tv_nsec = 200;
    EXPECT_FALSE(memo.lookup(info, flags));
}

// A scan's records are written only when they differ from the loaded memo, whatever their order; an inode
// seen twice (a hard link in two folders) counts once. Every kept item is found again by its inode.
TEST(LocalFolderLister, AMemoIsWrittenOnlyWhenItsRecordsChanged)
{
    using Record = YVLocalScanMemo::Record;
    yvtest::TestHome home;
    const std::string file = (home.root() / "scan.memo").string();
    std::vector<Record> records;
    for (std::uint64_t item = 0; item < 1000; ++item)
        records.push_back({1 + item % 2, 1000 + item * 7, static_cast<std::int64_t>(item), item % 3 == 0 ? 1u : 0u});
    ASSERT_TRUE(YVLocalScanMemo().save(file, records));
    const auto memo = YVLocalScanMemo::load(file);
    ASSERT_EQ(memo.size(), records.size());
    for (const Record& record : records) {
        struct stat info
        {
        };
        info.st_dev = record.device;
        info.st_ino = record.inode;
        info.st_ctim.tv_nsec = record.changeTime;
        std::uint32_t flags = 9;
        ASSERT_TRUE(memo.lookup(info, flags));
        EXPECT_EQ(flags, record.flags);
    }

    std::vector<Record> reordered(records.rbegin(), records.rend());
    reordered.push_back(records[5]);
    const struct
    {
        const char* what;
        std::function<void(std::vector<Record>&)> change;
        bool written;
    } cases[] = {
        {"the same records in another order, one twice", [](std::vector<Record>&) {}, false},
        {"one item fewer", [](std::vector<Record>& scan) { scan.erase(scan.begin()); }, true},
        {"one item's marks changed", [](std::vector<Record>& scan) { scan[3].flags ^= 2; }, true},
        {"one item more", [](std::vector<Record>& scan) { scan.push_back({1, 3, 0, 0}); }, true},
        {"one item's change time moved", [](std::vector<Record>& scan) { ++scan[7].changeTime; }, true},
    };
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::last_write_time(file, past);
        auto scan = reordered;
        c.change(scan);
        ASSERT_TRUE(memo.save(file, scan));
        EXPECT_EQ(fs::last_write_time(file) != past, c.written);
    }
}
