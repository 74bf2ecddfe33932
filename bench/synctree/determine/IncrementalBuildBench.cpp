// A no-change re-sync of a synced sync root against the local drive service: 10,000 files of 4 KiB in 100
// folders of "My Drive.localized", plus the synced state's share and team folder, the real encrypted
// database. Medians of 10, side by side in one run: the incremental build, the full build, each alone and
// each followed by the decision pass (the engine a recording stand-in), and a one-thread
// openat/readdir/fstatat walk of the same tree (the floor). Prints milliseconds and ratios, then the
// requests of one incremental pass by path and resource key, and whether the goal holds: at most 0.2 s
// for the incremental build plus the decision pass,
// and no listing beyond the change lists, the root-file listing of My Drive and the root lists. Never fails.

#include "bench/synctree/FolderWalk.h"
#include "platform/dispatch/SharedWorkEnd.h"
#include "tests/synctree/build/SyncedState.h"

#include "app/synctree/YVMergeRootFolder.h"
#include "app/synctree/determine/YVTreeNodeDetermine.h"
#include "tests/support/RecordingDetermineDelegate.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace syncedstate;

constexpr int kRuns = 10;
constexpr double kGoalMs = 200.0;

// The decision pass over the tree the last build made, with a fresh recording engine.
void decide(const std::string& rootPath)
{
    auto engine = std::make_shared<yvtest::RecordingDetermineDelegate>(rootPath);
    auto& decider = YVTreeNodeDetermine::shareManager();
    decider.setDelegate(engine);
    if (const auto root = SyncedState::tree().getRootNode())
        decider.startDetermineNode(root);
    decider.setDelegate(nullptr);
}

double medianMs(const std::function<void()>& run)
{
    std::vector<double> times;
    for (int index = 0; index < kRuns; ++index) {
        const auto start = std::chrono::steady_clock::now();
        run();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return (times[kRuns / 2 - 1] + times[kRuns / 2]) / 2;
}

} // namespace

int main()
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    SyncedState state;
    state.setUp();
    Layout layout;
    layout.folders = 100;
    layout.filesPerFolder = 100;
    layout.fileBytes = 4096;
    const auto madeAt = std::chrono::steady_clock::now();
    state.make(layout);
    fmt::print("synced state: {} items made in {:.0f} ms\n", state.items().size(),
               std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - madeAt).count());

    auto& engine = *state.engine();
    const auto incremental = [&] { YVTreeNodeManger::buildCacheTree(); };
    const auto full = [&] {
        state.facade()->setLastSyncTime(std::nullopt, true);
        YVTreeNodeManger::buildCacheTree();
        state.markSynced();
    };
    const auto decided = [&](const std::function<void()>& build) {
        return [&, build] {
            build();
            decide(state.root().string());
        };
    };
    std::size_t walked = 0;
    const double walkMs = medianMs([&] { walked = benchwalk::walk(AT_FDCWD, state.root().c_str()); });
    const double incrementalMs = medianMs(incremental);
    const double fullMs = medianMs(full);
    const double incrementalPassMs = medianMs(decided(incremental));
    const double fullPassMs = medianMs(decided(full));

    fmt::print("no-change re-sync, {} items on disk, medians of {} runs\n", walked, kRuns);
    fmt::print("  {:<40} {:>9.1f} ms\n", "readdir + fstatat walk (floor)", walkMs);
    fmt::print("  {:<40} {:>9.1f} ms  {:>6.2f}x floor  {:>5.2f}x full\n", "incremental build", incrementalMs,
               incrementalMs / walkMs, incrementalMs / fullMs);
    fmt::print("  {:<40} {:>9.1f} ms  {:>6.2f}x floor\n", "full build", fullMs, fullMs / walkMs);
    fmt::print("  {:<40} {:>9.1f} ms  {:>6.2f}x floor  {:>5.2f}x full\n", "incremental build + decision pass",
               incrementalPassMs, incrementalPassMs / walkMs, incrementalPassMs / fullPassMs);
    fmt::print("  {:<40} {:>9.1f} ms  {:>6.2f}x floor\n", "full build + decision pass", fullPassMs,
               fullPassMs / walkMs);
    if (!engine.failures.empty())
        fmt::print("  build failures reported: {}\n", engine.failures.size());

    // The requests of one incremental pass, and what its local half spent.
    state.control().clearRequests();
    incremental();
    const auto times = SyncedState::tree().lastLocalLoadTimes();
    fmt::print("local half of that pass: rows {:.1f} ms ({} rows), scan {:.1f} ms, leftovers "
               "{:.1f} ms\n",
               times.rows, times.rowCount, times.scan, times.leftovers);
    std::map<std::string, int> asked;
    bool listedOnlyRoots = true;
    for (const auto& request : state.control().requests()) {
        const std::string key = request.param("resourceKey").value_or("-");
        ++asked[request.path + " " + key];
        if (request.path == kResourceListPath && key != "root")
            listedOnlyRoots = false;
        if (request.path == "/service/sync/folder/list" || request.path == "/service/sync/file/list")
            listedOnlyRoots = false;
    }
    fmt::print("requests of one incremental pass:\n");
    for (const auto& [what, count] : asked)
        fmt::print("  {:>3} x {}\n", count, what);
    fmt::print("goal: incremental build + decision pass at most {:.0f} ms: {}; no listing of an unchanged folder: "
               "{}\n",
               kGoalMs, incrementalPassMs <= kGoalMs ? "met" : "missed", listedOnlyRoots ? "met" : "missed");
    state.tearDown();
    return 0;
}
