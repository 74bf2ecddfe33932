// The installed desktop entries pass desktop-file-validate and name what the desktop needs.
#include "tests/support/TempDir.h"

#include "platform/process/ProcessRunner.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Runs desktop-file-validate over both entries in the source tree, then searches the application
// entry for the lines that start the program and register its link scheme. Without the validator
// the whole test is skipped.
TEST(DesktopFiles, ApplicationAndAutostartEntriesValidate)
{
    const std::filesystem::path folder = std::filesystem::path(YV_SOURCE_DIR) / "app/shell/desktop";
    for (const char* name : {"yorvi-sync.desktop", "yorvi-sync-autostart.desktop"}) {
        const auto file = folder / name;
        const auto result = platform::runProcess({"desktop-file-validate", file.string()}, {});
        if (result.end == platform::ProcessResult::End::NotStarted)
            GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
        EXPECT_TRUE(result.succeeded()) << name << ": " << result.output;
    }
    const auto application = yvtest::readFile(folder / "yorvi-sync.desktop");
    // The newlines on both sides make this match a whole line, so an extra argument would fail it.
    EXPECT_NE(application.find("\nExec=yorvi-sync %u\n"), std::string::npos);
    EXPECT_NE(application.find("\nMimeType=x-scheme-handler/yorvi;\n"), std::string::npos);
}

} // namespace
