// The module in a file manager's place while the headless program syncs: emblems follow the pass, and the
// context menu's keep-online frees a file.
#include "tests/e2e/E2EFixture.h"
#include "tests/e2e/ProgramProcess.h"
#include "tests/finder-extension/NautilusTestHost.h"
#include "tests/logging/reader/SlogReader.h"
#include "tests/platform/channel/ChannelTestSupport.h"

#include <nautilus-extension.h>

namespace {

using namespace e2etest;

class FinderModuleE2E : public E2E
{
protected:
    FinderModuleE2E() : E2E(false) { ::setenv("XDG_DATA_DIRS", YV_EMBLEM_DATA_DIR, 1); }
    ~FinderModuleE2E() override
    {
        for (NautilusFileInfo* item : items_)
            g_object_unref(item);
    }

    NautilusFileInfo* item(const fs::path& path, bool directory = false)
    {
        items_.push_back(yvtest::newTestFileInfo(path.string(), directory));
        return items_.back();
    }
    // The emblems of a path as the file manager would show them now.
    std::vector<std::string> emblemsOf(yvtest::NautilusModuleHost& host, const fs::path& path, bool directory = false)
    {
        NautilusFileInfo* file = item(path, directory);
        host.updateFileInfo(file);
        return yvtest::testFileInfoEmblems(file);
    }
    bool showsWithin(yvtest::NautilusModuleHost& host, const fs::path& path, const std::vector<std::string>& emblems,
                     bool directory = false)
    {
        return yvtest::NautilusModuleHost::iterateUntil([&] { return emblemsOf(host, path, directory) == emblems; },
                                                        30000);
    }

    // The program's log lines that name `text`, read back from its day files as the log-collection side
    // reads them: what a failing run shows of the program.
    std::string logLinesNaming(const std::string& text) const
    {
        const fs::path folder =
            home_.home() / ".local/share/Zunder/PemraDrive_Log.localized" / session_.userIdNo / "drive-logs";
        std::string lines;
        std::error_code failure;
        for (fs::directory_iterator it(folder, failure), end; !failure && it != end; it.increment(failure))
            for (const auto& record : yvtest::readSlogFile(it->path(), yvtest::logCollectorPrivateKey()).records)
                if (record.line.find(text) != std::string::npos)
                    lines += record.line;
        return lines;
    }

    std::vector<NautilusFileInfo*> items_;
};

} // namespace

TEST_F(FinderModuleE2E, EmblemsFollowTheSyncAndKeepOnlineFreesAFile)
{
    control().makeFile(control().personalRootKey(), "kept.txt", "kept on disk");
    yvtest::ChannelTestEnvironment channel;
    yvtest::NautilusModuleHost host(YV_NAUTILUS_MODULE_PATH);
    ASSERT_TRUE(host.loaded());
    ProgramProcess program(arguments());
    ASSERT_TRUE(program.waitForOutput("syncing", kE2EWait)) << program.output;

    const fs::path welcome = myDrive() / "Welcome.txt";
    const fs::path kept = myDrive() / "kept.txt";
    ASSERT_TRUE(yvtest::waitFor([&] { return fs::exists(welcome) && holdsNoData(welcome); }, kE2EWait));
    EXPECT_TRUE(showsWithin(host, welcome, {"yorvi-cloud"})) << ::testing::PrintToString(emblemsOf(host, welcome));

    // Keep on this device, from the file's menu.
    GList* menu = nullptr;
    ASSERT_TRUE(yvtest::waitFor(
        [&] {
            menu = host.fileItems({item(kept)});
            return menu != nullptr;
        },
        kE2EWait));
    const auto view = yvtest::viewOf(menu);
    ASSERT_GE(view.size(), 2u);
    EXPECT_EQ(view[0].name, "YorviSync::keeplocal");
    EXPECT_EQ(view[1].name, "YorviSync::keeponline");
    ASSERT_TRUE(yvtest::activateItem(menu, "YorviSync::keeplocal"));
    yvtest::NautilusModuleHost::freeItems(menu);
    ASSERT_TRUE(yvtest::waitFor([&] { return fs::exists(kept) && !holdsNoData(kept); }, kE2EWait));
    EXPECT_TRUE(yvtest::NautilusModuleHost::iterateUntil(
        [&] {
            const auto emblems = emblemsOf(host, kept);
            return emblems == std::vector<std::string>{"yorvi-storaged"};
        },
        30000))
        << ::testing::PrintToString(emblemsOf(host, kept));
    // The folder above shows the state lifted from its items.
    EXPECT_FALSE(emblemsOf(host, myDrive(), true).empty());

    // Lock, from the brand submenu: the file shows locked.
    ASSERT_TRUE(yvtest::waitFor(
        [&] {
            menu = host.fileItems({item(kept)});
            return menu != nullptr;
        },
        kE2EWait));
    ASSERT_TRUE(yvtest::activateItem(menu, "YorviSync::action3"))
        << ::testing::PrintToString(yvtest::viewOf(menu).size());
    yvtest::NautilusModuleHost::freeItems(menu);
    EXPECT_TRUE(yvtest::waitFor([&] { return !control().requestsTo("/service/file/lock").empty(); }, kE2EWait));
    EXPECT_TRUE(showsWithin(host, kept, {"yorvi-storaged_and_locked"}))
        << ::testing::PrintToString(emblemsOf(host, kept));

    // Free up space: the file becomes a placeholder again and its emblem turns cloud (still locked).
    ASSERT_TRUE(yvtest::waitFor(
        [&] {
            menu = host.fileItems({item(kept)});
            return menu != nullptr;
        },
        kE2EWait));
    ASSERT_TRUE(yvtest::activateItem(menu, "YorviSync::keeponline"));
    yvtest::NautilusModuleHost::freeItems(menu);
    EXPECT_TRUE(yvtest::waitFor([&] { return holdsNoData(kept); }, kE2EWait));
    EXPECT_TRUE(showsWithin(host, kept, {"yorvi-cloud_and_locked"})) << ::testing::PrintToString(emblemsOf(host, kept));

    program.signal(SIGTERM);
    EXPECT_EQ(program.waitExit(std::chrono::seconds(10)), 0) << program.output;
    if (HasFailure())
        ADD_FAILURE() << "program output:\n"
                      << program.output << "\nits log of kept.txt:\n"
                      << logLinesNaming("kept.txt");
}
