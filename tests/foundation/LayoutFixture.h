#pragma once

#include "app/foundation/YVPreferences.h"
#include "tests/foundation/TestHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace yvtest {

// A fresh HOME with a logged-in user whose per-user folder exists, and a sync root "S" with its four
// root folders.
class LayoutFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        logIn("1001");
        root = (home.root() / "S").string();
        YVPreferences::setUrlFormatRootDirectory(root);
        for (const char* folder :
             {"My Drive.localized", "Shared folder.localized", "Group Folder.localized", "Shared Drive.localized"})
            std::filesystem::create_directories(std::filesystem::path(root) / folder);
    }

    // Makes `userId` the logged-in user, with an existing per-user folder.
    std::filesystem::path logIn(const std::string& userId)
    {
        YVPreferences::setUserIDNum(userId);
        const std::filesystem::path folder = YVPreferences::newPersonalLogDirectory();
        std::filesystem::create_directories(folder);
        return folder;
    }

    std::filesystem::path personalFolder() const { return YVPreferences::newPersonalLogDirectory(); }
    std::string path(const std::string& relative) const { return root + "/" + relative; }

    TestHome home;
    std::string root;
};

} // namespace yvtest
