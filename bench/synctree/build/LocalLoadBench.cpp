// The local load against its floors, on 100,000 files of 4 KiB in 1,000 folders "dNNNN/fNNNNNN.bin"
// under "My Drive.localized" (made once in the temp folder and kept), warm cache. Prints the median
// milliseconds of several runs of: find with size, date and inode; a one-thread openat/readdir/fstatat
// walk; the local load with an empty database (first sync); the local load with 100,000 matching rows.
// Each with its ratio to find, and the peak resident memory per file; the two loads with their steps
// (rows read and cleaned, scan, leftover rows) from their median run. On a busy machine
// the wall times swing; the processor time of the median run (all threads and children, and the
// calling thread's own) is printed beside them. Never fails.

#include "app/database/YVDBManager.h"
#include "app/database/YVSyncDataBaseMgr.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/foundation/YVCommonTool.h"
#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUserDefaults.h"
#include "app/synctree/YVBuildTreeNodeDelegate.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "bench/synctree/FolderWalk.h"
#include "platform/dispatch/SharedWorkEnd.h"
#include "platform/time/Clock.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;
// Odd, so the median is one real run, index 5 / 2 = 2 after sorting, whose index can be used to
// find its steps.
constexpr int kRuns = 5;

// Gives the tree manager fixed answers in place of a sync engine; `rootPath` has to be filled in
// before the first load.
struct Engine : YVBuildTreeNodeDelegate
{
    void buildTreeCompleted(const std::shared_ptr<YVMergeRootFolder>&) override {}
    void buildTreeFailed(std::int64_t, const std::optional<std::string>&, const std::optional<YVError>&) override {}
    std::string buildTreeWithRootPath() override { return rootPath; }
    bool isFinishCacheTreeForSync() override { return true; }
    bool isSyncEngineRunning() override { return true; }
    std::string rootPath;
};

// `field` includes its colon, as it is matched as a prefix and cut off by its length. The value is
// in KiB, or 0 when no line matches.
long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    return 0;
}

// User plus system time of what `who` selects. RUSAGE_CHILDREN covers only children that have
// ended and been waited for.
double cpuMs(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    const auto ms = [](const timeval& time) { return time.tv_sec * 1000.0 + time.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Wall and processor milliseconds of one run: all threads with the children, and the calling thread.
struct Timing
{
    double wall = 0;
    double cpu = 0;
    double threadCpu = 0;
    // Orders by wall time alone; in the sorted pairs, equal wall times fall back to the run's
    // index.
    bool operator<(const Timing& other) const { return wall < other.wall; }
};

// The median run by wall time; `median` is told its index.
Timing medianMs(const std::function<void(int)>& run, int* median = nullptr)
{
    std::vector<std::pair<Timing, int>> times;
    for (int index = 0; index < kRuns; ++index) {
        // Read before the wall clock starts, as are the closing readings after it stops, so
        // getrusage is not in the wall time. The children's share is what makes the processor time
        // of find visible, since it runs in a process of its own.
        const double cpu = cpuMs(RUSAGE_SELF) + cpuMs(RUSAGE_CHILDREN);
        const double threadCpu = cpuMs(RUSAGE_THREAD);
        const auto start = std::chrono::steady_clock::now();
        run(index);
        Timing timing;
        timing.wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        timing.cpu = cpuMs(RUSAGE_SELF) + cpuMs(RUSAGE_CHILDREN) - cpu;
        timing.threadCpu = cpuMs(RUSAGE_THREAD) - threadCpu;
        times.emplace_back(timing, index);
    }
    // Wall times of 12, 9, 30, 10 and 11 ms sort to 9, 10, 11, 12, 30: the result is the run of 11
    // ms and `median` becomes 4. A single slow run, such as a first one on a cold cache, does not
    // move it.
    std::sort(times.begin(), times.end());
    if (median)
        *median = times[times.size() / 2].second;
    return times[times.size() / 2].first;
}

// The ratio is of wall times, so find's own line shows 1.00x. The processor time can exceed the
// wall time when several threads work at once.
void printLine(const char* what, const Timing& timing, const Timing& find)
{
    fmt::print("  {:<34}{:9.1f} ms  {:.2f}x  cpu {:7.1f} ms (this thread {:7.1f} ms)\n", what, timing.wall,
               timing.wall / find.wall, timing.cpu, timing.threadCpu);
}

void printSteps(const YVTreeNodeManger::LocalLoadTimes& times)
{
    fmt::print("      rows read and cleaned {:8.1f} ms ({} rows)\n", times.rows, times.rowCount);
    fmt::print("      scan                  {:8.1f} ms\n", times.scan);
    fmt::print("      leftover rows         {:8.1f} ms ({} rows)\n", times.leftovers, times.leftoverCount);
}

void makeTree(const fs::path& personal)
{
    // This file is created last, so its presence means the others were created before it. A tree
    // cut short lacks it and is written again from the start, existing files being truncated.
    if (fs::exists(personal / "d0999" / "f099999.bin"))
        return;
    const std::string content(4096, 'x');
    for (int folder = 0; folder < kFolders; ++folder) {
        const auto dir = personal / fmt::format("d{:04}", folder);
        fs::create_directories(dir);
        for (int file = 0; file < kFilesPerFolder; ++file)
            std::ofstream(dir / fmt::format("f{:06}.bin", folder * kFilesPerFolder + file)) << content;
    }
}

// Builds a row for each item below the personal folder, subfolders included but not the folder
// itself: 101,000 rows for the full tree, taken from the disk so that they match what the load
// finds.
std::vector<YVFileInformationDB> rowsOf(const fs::path& root)
{
    std::vector<YVFileInformationDB> rows;
    for (const auto& entry : fs::recursive_directory_iterator(root / "My Drive.localized")) {
        struct stat property
        {
        };
        ::lstat(entry.path().c_str(), &property);
        YVFileInformationDB row;
        // Relative to the sync root with a leading slash, such as "/My
        // Drive.localized/d0012/f001234.bin", whose parent path is "/My Drive.localized/d0012".
        const std::string relative = "/" + fs::relative(entry.path(), root).string();
        row.setRelativePath(relative);
        row.setParentPath(fs::path(relative).parent_path().string());
        row.setFileName(entry.path().filename().string());
        // The inode number, padded to 32 decimal digits, serves as a key that differs between the
        // items of one file system.
        row.resourceKey = fmt::format("{:032}", property.st_ino);
        row.systemFileNumber = static_cast<std::int64_t>(property.st_ino);
        row.isFolder = S_ISDIR(property.st_mode) ? 1 : 0;
        row.syncInfoType = 0;
        row.storeState = 2;
        // Folder rows keep the default size and time. A file's time is passed in whole seconds,
        // without the nanoseconds.
        if (!row.isFolder) {
            row.fileSize = property.st_size;
            row.fileTime = YVCommonTool::dateToString(
                std::chrono::system_clock::time_point(std::chrono::seconds(property.st_mtim.tv_sec)));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace

int main()
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    // The tree and the home lie side by side, so settings and database files never appear among
    // the walked items.
    const fs::path base = fs::temp_directory_path() / "yv-bench-localload";
    const fs::path root = base / "Sync";
    makeTree(root / "My Drive.localized");
    fs::create_directories(base / "home");
    ::setenv("HOME", (base / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (base / "home/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (base / "home/.local/share").c_str(), 1);
    // Clears what an earlier run left in this home, while the costly tree stays. It has to happen
    // before the settings and the database are first used below, or the first load could meet old
    // rows.
    fs::remove_all(base / "home/.local");
    fs::remove_all(base / "home/.config");

    YVUserDefaults::setObject("LastUsername", "bench");
    YVPreferences::setUserIDNum("4242");
    // Declared before the manager built with it, so it is destroyed after it.
    platform::ManualClock clock;
    YVSyncDataBaseMgr manager(clock);
    YVSyncDataBaseMgr::setShared(&manager);
    const auto facade = manager.setupDatabaseWithUser("bench", "4242");
    if (!facade) {
        fmt::print("cannot open the database\n");
        return 0;
    }
    YVLocalSyncInfo personal;
    personal.isDir = 1;
    personal.setLocalPath((root / "My Drive.localized").string());
    personal.setServerPath("/My Drive.localized");
    facade->addConfigInfo(personal);

    auto engine = std::make_shared<Engine>();
    // Set before any load, because the delegate hands this path to the tree manager on request.
    engine->rootPath = root.string();
    auto& tree = YVTreeNodeManger::shareManager();
    tree.setDelegate(engine);
    YVCoreSyncController::sharedInstance().setSyncEngineStoped(false);
    std::vector<YVTreeNodeManger::LocalLoadTimes> steps(kRuns);
    // Each run drops the previous tree and sets up anew, so no run profits from the one before.
    // Both calls are inside the timed part, and the steps are copied at once because the next load
    // has its own.
    const auto load = [&](int run) {
        tree.clean();
        tree.setup();
        tree.loadLocalAllSubItemsOld();
        steps[static_cast<std::size_t>(run)] = tree.lastLocalLoadTimes();
    };

    // The shell and the start of find are part of this time. The output is formatted but
    // discarded, so no terminal or disk slows it.
    const std::string find = "find '" + root.string() + "' -printf '%s %T@ %i\\n' > /dev/null";
    const Timing findMs = medianMs([&](int) {
        if (std::system(find.c_str()) != 0)
            std::fprintf(stderr, "find failed\n");
    });
    // Each run overwrites the count; the full tree gives 101,001: the personal folder, 1,000
    // folders and 100,000 files.
    std::size_t walked = 0;
    const Timing walkMs = medianMs([&](int) { walked = benchwalk::walk(AT_FDCWD, root.c_str()); });
    // The peak never falls, so this reading must come right before the loads: only what rises
    // above it is charged to them. Both peaks are compared with it, and the second can't be lower
    // than the first.
    const long before = statusKiB("VmHWM:");
    int median = 0;
    const Timing firstMs = medianMs(load, &median);
    // Copied now, since the second series writes over the same five entries.
    const auto firstSteps = steps[static_cast<std::size_t>(median)];
    const long firstPeak = statusKiB("VmHWM:");
    // Inserted between the two series and outside their timing: the first finds no rows, the
    // second finds one for each item below the personal folder.
    facade->insertFileInfomations(rowsOf(root));
    const Timing steadyMs = medianMs(load, &median);
    const auto steadySteps = steps[static_cast<std::size_t>(median)];
    const long steadyPeak = statusKiB("VmHWM:");
    const double files = kFolders * kFilesPerFolder;

    fmt::print("local load, {} items walked, medians of {} runs\n", walked, kRuns);
    printLine("find -printf size/date/inode", findMs, findMs);
    printLine("openat/readdir/fstatat walk", walkMs, findMs);
    printLine("local load, empty database", firstMs, findMs);
    fmt::print("      peak {:.0f} B/file\n", (firstPeak - before) * 1024.0 / files);
    printSteps(firstSteps);
    printLine("local load, 100,000 matching rows", steadyMs, findMs);
    fmt::print("      peak {:.0f} B/file\n", (steadyPeak - before) * 1024.0 / files);
    printSteps(steadySteps);
    // The tree goes while its delegate is still set, and the shared pointer is cleared before the
    // local `manager` it points to is destroyed at the return.
    tree.clean();
    tree.setDelegate(nullptr);
    YVSyncDataBaseMgr::setShared(nullptr);
    YVDBManager::shareManager().closeDB();
    return 0;
}
