// Local locations handed to the opener: absolute paths only, never anything with control characters.
#include "platform/process/UrlOpener.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(UrlOpener, OpensAbsoluteLocationsOnly)
{
    std::vector<std::string> opened;
    platform::UrlOpener::setOpener([&opened](const std::string& target) {
        opened.push_back(target);
        return true;
    });
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/home/kim/Kalto Pemra Drive", true},
        {"/home/kim/–ünïcode folder", true},
        {"", false},
        {"relative/folder", false},
        {"-n /etc", false},
        {"/home/kim/a\nb", false},
        {std::string("/home/kim/a\0b", 12), false},
    };
    std::vector<std::string> expected;
    for (const auto& [path, accepted] : cases) {
        EXPECT_EQ(platform::UrlOpener::openLocation(path), accepted) << path;
        if (accepted)
            expected.push_back(path);
    }
    EXPECT_EQ(opened, expected);
    platform::UrlOpener::setOpener(nullptr);
}

} // namespace
