// Builds 100,000 empty files in 1,000 folders under a temp sync root and prints:
// - the median of 5 runs of startWatchPaths (which returns once every watch is in place) next to a
//   readdir-only walk of the same tree in the same run, their ratio (goal <= 1.5), the watch count and the
//   resident-memory growth of one watch;
// - with the 1.0 s stream latency, the latency from a writer's close to the job sink's call for 100 isolated
//   changes 1.3 s apart (p50, p99; goals 1.05 s and 1.2 s), and for a burst of 10,000 new files from the last
//   write to the last call (goal 1.5 s).
// Pass "--setup" to run only the first part. Never fails.

#include "app/engine/seam/YVCoreSyncController.h"
#include "app/engine/seam/YVJobInfo.h"
#include "app/localfolder/YVWatchFileSystemMgr.h"
#include "platform/dispatch/SharedWorkEnd.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

long rssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// The watches of this process's inotify descriptors, read from /proc.
size_t watchCount()
{
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (fs::read_symlink(entry.path(), error).string() != "anon_inode:inotify")
            continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string line;
        while (std::getline(info, line))
            count += line.rfind("inotify wd:", 0) == 0 ? 1 : 0;
    }
    return count;
}

size_t walk(const std::string& folder)
{
    size_t entries = 0;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    std::vector<std::string> folders;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        ++entries;
        if (entry->d_type == DT_DIR)
            folders.push_back(folder + "/" + name);
    }
    ::closedir(dir);
    for (const auto& child : folders)
        entries += walk(child);
    return entries;
}

double seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void touch(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
}

void setUp(const std::string& root)
{
    YVWatchFileSystemMgr manager;
    std::vector<double> watchTimes, walkTimes;
    long rssGrowth = 0;
    size_t watches = 0;
    for (int run = 0; run < 5; ++run) {
        auto begin = Clock::now();
        walk(root);
        walkTimes.push_back(seconds(Clock::now() - begin));
        const long before = rssKiB();
        begin = Clock::now();
        manager.startWatchPaths({root});
        watchTimes.push_back(seconds(Clock::now() - begin));
        rssGrowth = rssKiB() - before;
        watches = watchCount();
        manager.stopWatch();
    }
    const double watch = median(watchTimes), plain = median(walkTimes);
    fmt::print("set-up: watches in place {:.3f} s, readdir walk {:.3f} s, ratio {:.2f} (goal <= 1.5)\n", watch, plain,
               watch / plain);
    fmt::print("set-up: {} watches, RSS growth {} KiB ({:.0f} bytes per watch)\n", watches, rssGrowth,
               watches ? rssGrowth * 1024.0 / static_cast<double>(watches) : 0.0);
}

void latency(const std::string& root)
{
    std::mutex mutex;
    std::vector<Clock::time_point> callTimes;
    YVCoreSyncController::sharedInstance().setJobSink([&](const std::shared_ptr<YVJobInfo>&) {
        std::lock_guard lock(mutex);
        callTimes.push_back(Clock::now());
    });
    YVWatchFileSystemMgr manager;
    manager.startWatchPaths({root});
    const fs::path folder = fs::path(root) / "My Drive.localized" / "latency";
    fs::create_directories(folder);
    std::this_thread::sleep_for(1500ms);
    {
        std::lock_guard lock(mutex);
        callTimes.clear();
    }

    std::vector<double> delays;
    for (int i = 0; i < 100; ++i) {
        const auto closed = [&] {
            touch(folder / ("f" + std::to_string(i)));
            return Clock::now();
        }();
        std::this_thread::sleep_for(1300ms);
        std::lock_guard lock(mutex);
        if (!callTimes.empty())
            delays.push_back(seconds(callTimes.front() - closed));
        callTimes.clear();
    }
    std::sort(delays.begin(), delays.end());
    if (!delays.empty())
        fmt::print("latency: {} isolated changes, p50 {:.3f} s (goal <= 1.05), p99 {:.3f} s (goal <= 1.2)\n",
                   delays.size(), delays[delays.size() / 2], delays[delays.size() * 99 / 100]);

    const fs::path burst = fs::path(root) / "My Drive.localized" / "burst";
    fs::create_directories(burst);
    std::this_thread::sleep_for(1500ms);
    {
        std::lock_guard lock(mutex);
        callTimes.clear();
    }
    for (int i = 0; i < 10000; ++i)
        touch(burst / ("b" + std::to_string(i)));
    const auto lastWrite = Clock::now();
    std::this_thread::sleep_for(5s);
    {
        std::lock_guard lock(mutex);
        if (!callTimes.empty())
            fmt::print("burst: 10,000 new files, {} calls, last write to last call {:.3f} s (goal <= 1.5)\n",
                       callTimes.size(), seconds(callTimes.back() - lastWrite));
    }
    manager.stopWatch();
    YVCoreSyncController::sharedInstance().setJobSink(nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    const bool setupOnly = argc > 1 && std::string(argv[1]) == "--setup";
    std::string pattern = (fs::temp_directory_path() / "yvwatchbench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        fmt::print("cannot make a temp folder\n");
        return 0;
    }
    const std::string root = pattern;
    for (int folder = 0; folder < 1000; ++folder) {
        const fs::path path = fs::path(root) / "My Drive.localized" / fmt::format("d{:04}", folder);
        fs::create_directories(path);
        for (int file = 0; file < 100; ++file)
            touch(path / fmt::format("f{:06}.bin", folder * 100 + file));
    }
    setUp(root);
    if (!setupOnly)
        latency(root);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
