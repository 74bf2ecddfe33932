// Showing an item in the file manager without the file-manager service: its folder opens through the
// desktop's opener; paths that are not absolute or do not exist open nothing.
#include "platform/filemanager/ItemReveal.h"
#include "platform/process/UrlOpener.h"
#include "tests/foundation/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

TEST(ItemReveal, WithoutTheServiceTheItemsFolderOpens)
{
    yvtest::TestHome home; // no session bus
    std::vector<std::string> opened;
    platform::UrlOpener::setOpener([&opened](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    const auto folder = home.home() / "Yorvi" / "My Drive.localized";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "a b.txt") << "x";

    EXPECT_TRUE(platform::filemanager::showItem((folder / "a b.txt").string()));
    EXPECT_TRUE(platform::filemanager::showItem(folder.string()));
    EXPECT_FALSE(platform::filemanager::showItem("Yorvi/My Drive.localized"));
    EXPECT_FALSE(platform::filemanager::showItem((home.home() / "gone" / "x.txt").string()));
    EXPECT_FALSE(platform::filemanager::showItem(""));
    EXPECT_EQ(opened, (std::vector<std::string>{folder.string(), folder.string()}));
    platform::UrlOpener::setOpener({});
}
