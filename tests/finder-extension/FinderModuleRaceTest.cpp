// For the thread checker: the file manager's main thread looks items up and runs the invalidation passes
// while statuses, root changes and clears arrive on the listener's thread.
#include "finder-extension/YVFinderSyncCore.h"
#include "finder-extension/YVFinderSyncModule.h"
#include "tests/finder-extension/NautilusTestHost.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

// Looks up 200 items and runs main-loop passes on the test thread while a second thread feeds
// 10000 statuses, root messages and clears into the same core. An atomic flag ends the lookup
// loop; the thread is then joined and the main loop drained before the invalidation counts are
// read.
TEST(FinderModuleRaceTest, LookupsAndPassesWhileTenThousandStatusesArrive)
{
    yvtest::TempDir runtime("yvrace");
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    YVFinderSyncModule module(false);
    YVFinderSyncCore& core = *module.core();
    const std::string root = "/race/root";
    core.receivedHostMessgae(root, 2);
    std::vector<NautilusFileInfo*> items;
    for (int index = 0; index < 200; ++index)
        items.push_back(yvtest::newTestFileInfo(root + "/f" + std::to_string(index)));

    std::atomic<bool> done{false};
    std::thread listener([&] {
        for (int index = 0; index < 10000; ++index) {
            const std::string path = root + "/f" + std::to_string(index % 200);
            // 200 is even, so a file's number has the parity of the message index: even files get
            // 2 and odd files 4, each time.
            core.receivedHostMessgae(
                nlohmann::json{{"YVFinderSyncPathKey", path}, {"YVFinderSyncStatusKey", 2 + (index % 2) * 2}}.dump(),
                0);
            // The clear takes the root away as well, so the next index names it again; otherwise
            // later lookups would fall outside the root.
            if (index % 2500 == 0)
                core.receivedHostMessgae(std::nullopt, 11);
            if (index % 2500 == 1)
                core.receivedHostMessgae(root, 2);
        }
        done = true;
    });
    int invalidations = 0;
    while (!done) {
        for (NautilusFileInfo* item : items) {
            module.updateFileInfo(item);
            yvtest::testFileInfoClearEmblems(item);
        }
        g_main_context_iteration(nullptr, FALSE);
    }
    listener.join();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    for (NautilusFileInfo* item : items) {
        invalidations += yvtest::testFileInfoInvalidations(item);
        g_object_unref(item);
    }
    EXPECT_GT(invalidations, 0);
    // Index 9999 is the last to write f199 and sends 4. The last clear comes at index 7500, so
    // nothing removes that status afterwards.
    EXPECT_EQ(core.lookupForDisplay(root + "/f199").status, 4);
}
