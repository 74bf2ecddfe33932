// Prints the latency that the guard's mark adds to open+close of an ordinary file. Needs root and
// fanotify; prints why and ends otherwise. The image is loop-mounted in a temporary folder and unmounted
// at the end.

#include "platform/dispatch/SharedWorkEnd.h"
#include "system-extension/SESystemLog.h"
#include "system-extension/YVAllowedExecutables.h"
#include "system-extension/YVESController.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kOpens = 20000;

// Runs a command looked up on PATH and waits for it to end. It is true only for a normal exit with
// code 0, so a command that is killed by a signal or cannot be executed (127) counts as failed.
bool run(const std::vector<std::string>& arguments)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        // execvp finds the end of the argument list by this null pointer.
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Open+close latencies in nanoseconds, measured in a child (the guard answers its own process at once).
std::vector<long long> measureInChild(const std::string& file)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    // The opens have to come from another process, or the marked run would time the guard's
    // shortcut for its own process.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        std::vector<long long> samples(kOpens);
        for (int i = 0; i < kOpens; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
            // The sample is stored after the clock is read and nothing is written to the pipe
            // until the loop ends, so the transfer stays out of the timings.
            samples[i] =
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
        }
        const auto* bytes = reinterpret_cast<const char*>(samples.data());
        std::size_t left = samples.size() * sizeof(long long);
        // A write may take only part of the buffer: 20,000 samples of 8 bytes are 160,000 bytes,
        // more than a pipe holds by default.
        while (left > 0) {
            const ssize_t written = ::write(pipeFds[1], bytes, left);
            if (written <= 0)
                break;
            bytes += written;
            left -= static_cast<std::size_t>(written);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::vector<long long> samples(kOpens);
    auto* bytes = reinterpret_cast<char*>(samples.data());
    std::size_t left = samples.size() * sizeof(long long);
    // The pipe is drained before waitpid. In the other order the child would block on a full pipe
    // and the parent would wait for it forever.
    while (left > 0) {
        const ssize_t got = ::read(pipeFds[0], bytes, left);
        if (got <= 0)
            break;
        bytes += got;
        left -= static_cast<std::size_t>(got);
    }
    ::close(pipeFds[0]);
    ::waitpid(pid, nullptr, 0);
    std::sort(samples.begin(), samples.end());
    return samples;
}

// Takes an ascending list and picks one element without interpolation, the index rounded down.
// With 20,000 samples p50 is index 9,999 and p99 is index 19,799.
long long percentile(const std::vector<long long>& sorted, double p)
{
    return sorted.empty() ? 0 : sorted[static_cast<std::size_t>(p * (sorted.size() - 1))];
}

} // namespace

int main()
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    // Missing rights end the run with code 0, as do a failed mount and missing fanotify.
    if (::geteuid() != 0) {
        fmt::print("bench_guard: needs root (fanotify permission events); nothing measured\n");
        return 0;
    }
    char folderTemplate[] = "/tmp/yvguardbench-XXXXXX";
    if (!::mkdtemp(folderTemplate))
        return 1;
    const std::filesystem::path folder = folderTemplate;
    const std::string image = (folder / "volume.img").string();
    const std::string mountPoint = (folder / "volume").string();
    std::filesystem::create_directories(mountPoint);
    SESystemLog::setLogFolder((folder / "log").string());
    // The chain stops at the first command that fails, and mount is the last one, so nothing is
    // mounted when the folder is removed below.
    if (!run({"truncate", "-s", "64M", image}) || !run({"mkfs.ext4", "-q", "-F", image}) ||
        !run({"mount", "-o", "loop", image, mountPoint})) {
        fmt::print("bench_guard: cannot loop-mount an ext4 image here; nothing measured\n");
        std::filesystem::remove_all(folder);
        return 0;
    }
    const std::string file = mountPoint + "/ordinary";
    ::close(::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));

    // The baseline is taken before the controller exists, on the same file that the marked run
    // opens later.
    const auto unmarked = measureInChild(file);
    YVESController controller(YVAllowedExecutables(std::vector<std::string>{}));
    int error = 0;
    if (controller.setupES(error)) {
        controller.setMonitorPath(::getuid(), {mountPoint});
        const auto marked = measureInChild(file);
        const char* mode = controller.preContentEvents() ? "open permission + pre-content" : "open permission";
        fmt::print("guard open+close of an ordinary file, {} opens, mode: {}\n", kOpens, mode);
        fmt::print("  unmarked: p50 {:.1f} us, p99 {:.1f} us\n", percentile(unmarked, 0.5) / 1000.0,
                   percentile(unmarked, 0.99) / 1000.0);
        fmt::print("  marked:   p50 {:.1f} us, p99 {:.1f} us\n", percentile(marked, 0.5) / 1000.0,
                   percentile(marked, 0.99) / 1000.0);
        // The difference of the two percentiles, not a percentile of per-open differences. Medians
        // of 2,000 ns and 5,000 ns print 3.0 us added and a ratio of 2.5x; the divisor is at least
        // 1 ns, so an empty baseline cannot divide by zero.
        fmt::print("  added:    p50 {:.1f} us, p99 {:.1f} us (ratio p50 {:.1f}x)\n",
                   (percentile(marked, 0.5) - percentile(unmarked, 0.5)) / 1000.0,
                   (percentile(marked, 0.99) - percentile(unmarked, 0.99)) / 1000.0,
                   static_cast<double>(percentile(marked, 0.5)) / std::max(1LL, percentile(unmarked, 0.5)));
        controller.stop();
    } else {
        fmt::print("bench_guard: fanotify is not available here; nothing measured\n");
    }
    // Unmounting comes first, since the folder to remove holds both the mount point and the image
    // behind it.
    run({"umount", mountPoint});
    std::filesystem::remove_all(folder);
    return 0;
}
