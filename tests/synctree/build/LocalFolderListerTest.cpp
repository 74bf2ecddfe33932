// The scan's folder listings read ahead on worker threads equal the listings read in place, whatever
// order they are taken in, and folders dropped or never taken cost nothing but their reads.

#include "app/localfolder/SystemExtensionSupports.h"
#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "app/synctree/YVLocalFolderLister.h"
#include "platform/files/ExtendedAttributes.h"
#include "tests/foundation/TestHome.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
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
