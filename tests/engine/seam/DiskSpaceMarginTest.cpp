// The free space a download leaves: a twentieth of the file system, never more than 100 MiB.
#include "app/engine/seam/YVDiskSpaceMargin.h"

#include <gtest/gtest.h>

namespace {

TEST(DiskSpaceMargin, ScalesWithTheFileSystemUpToTheCap)
{
    constexpr std::int64_t MiB = 1024 * 1024;
    struct Case
    {
        std::int64_t fileSystem;
        std::int64_t margin;
    };
    const Case cases[] = {
        {0, 100 * MiB},           // unknown: the cap
        {-1, 100 * MiB},          // nonsense: the cap
        {100 * MiB, 5 * MiB},     // a small file system still takes downloads
        {1024 * MiB, 1024 * MiB / 20},
        {2000 * MiB, 100 * MiB},  // from 2000 MiB on, the cap
        {1024 * 1024 * MiB, 100 * MiB},
    };
    for (const auto& c : cases)
        EXPECT_EQ(YVDiskSpaceMargin::forSize(c.fileSystem), c.margin) << c.fileSystem;
    // The file system of this folder is a real one: its margin is within the bounds.
    const auto here = YVDiskSpaceMargin::forPath(".");
    EXPECT_GT(here, 0);
    EXPECT_LE(here, YVDiskSpaceMargin::kCap);
}

} // namespace
