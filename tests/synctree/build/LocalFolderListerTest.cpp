// The scan's folder listings read ahead on worker threads equal the listings read in place, whatever
// order they are taken in, and folders dropped or never taken cost nothing but their reads.

#include "app/synctree/YVLocalFolderLister.h"
#include "tests/foundation/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
