// The headless program at scale, against the local drive service with its push broker, in a temporary HOME.
// Every figure of the program counts the processes it starts (the helper service, the file-launch helper):
// their CPU over the same stage and their peak memory beside its own.
//
// For each size N (--files, default "1000,10000"; 100000 is long), --rounds rounds (default 5), each on a fresh
// service and folder, the program and its floors taking turns, so that load on the machine falls on both
// alike; the size ends with the medians of its rounds:
// - First sync: N files of 4 KiB in folders of 1,000 stand in the local folder before the start, with
//   "/My Drive.localized" kept local and push on; timed until the service holds all of them, with the
//   program's CPU time and its helpers'. Floor, after the program's last run of the round: curl sending the
//   same files as the program sends them (3 at once, a check request before each upload). Goals: at least 0.8 x the
//   floor's files/s, the helpers' CPU at most 5 % of the program's.
// - Settled (first round): the program's resident memory (VmRSS) once it used less than 1 % of a core over 5 s,
//   and per file; beside it the anonymous part (RssAnon), the program's own heap and stacks without the mapped
//   pages of its code and libraries, and all of it by kind (code and read-only pages from files, what loading
//   wrote into the libraries, each malloc arena, thread stacks, the block pool).
// - Live: a tenth as many files (at least 100) written while it runs; the jobs push brought (the program's own
//   changes, goal 0) and the requests.
// - First run (first round): the tasks it ran, also per file written. The keep-local request, asked once the
//   first pass has decided, gives every item below the kept folder a Store task of its own; for a file whose
//   content is already here that task only records the kept-local state in its row and badges it.
// - The restart right after the first sync: until it settles, CPU (program and helpers), peak memory, tasks,
//   folder listings. Goals at 100,000: at most 3 s of CPU, at most 150 MiB, no full listing.
// - No-change restarts (--restarts per round, default 1), each followed by unison bringing a copy of the same
//   folder in step with it (its archive made and settled first, not counted): CPU (program and helpers), tasks,
//   the pages of its database files that changed, requests, TLS handshakes with the service (and how many
//   resumed).
//   Goals: program and helpers at most 1.0 x unison at 10,000, at most 2 s at 100,000, no task, no database
//   write.
// A size's first-sync time is also printed as a multiple of the first size's (goal at 100,000 against
// 10,000: at most 12 x). Never fails: figures are printed, a stage that does not finish says so.
// With YV_BENCH_PERF_DIR=<folder> each run of the program is recorded by perf into that folder, its output
// beside; YV_BENCH_PERF_CALLGRAPH=dwarf records the stacks through libraries built without frame pointers,
// YV_BENCH_PERF_FREQ=<Hz> samples more often than 499 times a second (short runs such as the restarts),
// YV_BENCH_PERF_ONLY=<run> records only the runs whose name starts so ("first", "restart1", "restart2", …).
// --floor-shapes adds, in the first round, the floor sent in other shapes (8 and 3 at once, with and without a
// check request before each upload).
// With YV_BENCH_SMAPS_DIR=<folder> the settled program's smaps of each run is kept in that folder.
// With YV_BENCH_HEAPTRACK_DIR=<folder> each run of the program is recorded by heaptrack into that folder.

#include "bench/support/CurlUploadFloor.h"
#include "bench/support/ProgramBench.h"
#include "platform/dispatch/SharedWorkEnd.h"
#include "platform/files/JsonText.h"
#include "platform/process/ProcessRunner.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/foundation/TestHome.h"
#include "tests/support/TempDir.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <sys/resource.h>

namespace {

using namespace programbench;

constexpr std::size_t kFileSize = 4096;
constexpr int kFilesPerFolder = 1000;
constexpr const char* kTopFolder = "Scale";
constexpr std::size_t kPageSize = 4096;

double secondsSince(std::chrono::steady_clock::time_point began)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

std::string optionText(int argc, char** argv, const std::string& name, std::string fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name)
            fallback = argv[i + 1];
    return fallback;
}

std::vector<int> sizesOption(int argc, char** argv)
{
    const std::string text = optionText(argc, argv, "--files", "1000,10000");
    std::vector<int> sizes;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        if (const int n = std::atoi(part.c_str()); n > 0)
            sizes.push_back(n);
    return sizes;
}

// The files of the run, in folders of kFilesPerFolder below `top`.
std::vector<fs::path> writeFiles(const fs::path& top, int count)
{
    std::vector<fs::path> files;
    std::string content(kFileSize, '\0');
    for (int i = 0; i < count; ++i) {
        const fs::path folder = top / fmt::format("f{:03}", i / kFilesPerFolder);
        if (i % kFilesPerFolder == 0)
            fs::create_directories(folder);
        for (std::size_t b = 0; b < content.size(); ++b)
            content[b] = static_cast<char>((b * 31 + static_cast<std::size_t>(i) * 7) % 251);
        files.push_back(folder / fmt::format("file{:06}.bin", i));
        std::ofstream out(files.back(), std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    return files;
}

std::size_t filesOnService(yvtest::DriveServiceControl& control, const std::string& rootKey, const std::string& prefix)
{
    std::size_t count = 0;
    for (const auto& item : retrying([&] { return control.tree(rootKey); }))
        if (item.value("resourceType", std::string()) != "folder" &&
            item.value("resourcePath", std::string()).starts_with(prefix))
            ++count;
    return count;
}

// The program gives memory back after two quiet seconds counted in turns of a second: up to four seconds after
// its CPU use fell. A shorter window would read its memory before that.
constexpr auto kSettleWindow = 5s;

// Settled: less than 1 % of a core over kSettleWindow. The CPU time at that point, or nothing when it never was.
std::optional<double> settledCpu(pid_t pid, std::chrono::minutes bound)
{
    std::optional<double> at;
    waitUntil(
        [&] {
            const auto before = cpuSeconds(pid);
            std::this_thread::sleep_for(kSettleWindow);
            at = cpuSeconds(pid);
            return before && at && *at - *before < 0.01 * std::chrono::duration<double>(kSettleWindow).count();
        },
        bound, 0ms);
    return at;
}

// A field of the program's status in KiB: "VmRSS:" all resident pages, "RssAnon:" its own memory without the
// pages of the program and libraries it maps (shared with every other process that maps them).
long long residentKiB(pid_t pid, const std::string& field = "VmRSS:")
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field))
            return std::stoll(line.substr(line.find(':') + 1));
    return 0;
}

// One mapping of smaps: its head line's fields and its Rss and Anonymous figures in KiB.
struct Mapping
{
    unsigned long long start = 0;
    unsigned long long end = 0;
    std::string perms;
    std::string name;
    long long rss = 0;
    long long anonymous = 0;
};

std::vector<Mapping> readSmaps(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::vector<Mapping> maps;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Rss:") && !maps.empty()) {
            maps.back().rss = std::stoll(line.substr(4));
            continue;
        }
        if (line.starts_with("Anonymous:") && !maps.empty()) {
            maps.back().anonymous = std::stoll(line.substr(10));
            continue;
        }
        const auto dash = line.find('-');
        if (dash == std::string::npos || dash == 0 || !std::isxdigit(static_cast<unsigned char>(line[0])) ||
            line.find(':') < dash)
            continue;
        Mapping mapping;
        std::istringstream fields(line);
        std::string range, offset, device, inode;
        fields >> range >> mapping.perms >> offset >> device >> inode;
        std::getline(fields >> std::ws, mapping.name);
        mapping.start = std::stoull(range.substr(0, dash), nullptr, 16);
        mapping.end = std::stoull(range.substr(dash + 1), nullptr, 16);
        maps.push_back(std::move(mapping));
    }
    return maps;
}

// Where the resident pages are: smaps summed by what backs each mapping (a file's name, "[heap]", "[stack]",
// "anonymous" for the rest: thread stacks and malloc's arenas), largest first, at most `top` of them, with the
// program's thread count.
std::string residentBreakdown(pid_t pid, std::size_t top)
{
    std::map<std::string, long long> byOwner;
    for (const Mapping& map : readSmaps(pid)) {
        const std::string owner = map.name.empty()            ? std::string("anonymous")
                                  : map.name.starts_with("[") ? map.name
                                                              : fs::path(map.name).filename().string();
        byOwner[owner] += map.rss;
    }
    std::vector<std::pair<long long, std::string>> sorted;
    for (const auto& [name, kib] : byOwner)
        sorted.emplace_back(kib, name);
    std::sort(sorted.rbegin(), sorted.rend());
    std::string text = fmt::format("threads {}", residentKiB(pid, "Threads:"));
    for (std::size_t i = 0; i < sorted.size() && i < top; ++i)
        text += fmt::format(", {} {:.1f} MiB", sorted[i].second, sorted[i].first / 1024.0);
    return text;
}

// The resident pages by kind, in the order the kinds are printed.
struct ResidentKinds
{
    long long fileText = 0;     // executable pages of the program and libraries (clean, from their files)
    long long fileReadOnly = 0; // their other read-only pages read from the file (headers, symbols, constants)
    long long libraryData = 0;  // what loading and running wrote in them: relocated tables, data, their bss
    long long mainHeap = 0;     // malloc's main arena ("[heap]")
    long long threadArenas = 0; // malloc's other arenas (mappings at 64 MiB boundaries)
    long long threadStacks = 0; // stacks of the threads (after a guard page)
    long long pool = 0;         // the block pool's 64 KiB runs (the tree's long-lived small blocks)
    long long otherAnonymous = 0;
    long long other = 0; // shared memory, stack of the main thread, the kernel's pages
};

ResidentKinds residentKinds(pid_t pid)
{
    constexpr unsigned long long kArenaAlignment = 64ull << 20;
    constexpr unsigned long long kPoolRun = 64 * 1024;
    const auto maps = readSmaps(pid);
    ResidentKinds kinds;
    for (std::size_t i = 0; i < maps.size(); ++i) {
        const Mapping& map = maps[i];
        const Mapping* before = i > 0 ? &maps[i - 1] : nullptr;
        const bool writable = map.perms.size() > 1 && map.perms[1] == 'w';
        if (!map.name.empty() && map.name.front() == '/' && !map.name.starts_with("/dev/") &&
            !map.name.ends_with("-shm")) {
            kinds.libraryData += map.anonymous;
            const long long clean = map.rss - map.anonymous;
            if (map.perms.find('x') != std::string::npos)
                kinds.fileText += clean;
            else if (writable)
                kinds.libraryData += clean;
            else
                kinds.fileReadOnly += clean;
        } else if (map.name == "[heap]") {
            kinds.mainHeap += map.rss;
        } else if (!map.name.empty() || !writable) {
            kinds.other += map.rss;
        } else if (before && before->end == map.start && !before->name.empty() && before->name.front() == '/') {
            kinds.libraryData += map.rss; // a library's bss, right after its data
        } else if (map.start % kArenaAlignment == 0) {
            kinds.threadArenas += map.rss;
        } else if (before && before->end == map.start && before->perms == "---p" && before->name.empty()) {
            kinds.threadStacks += map.rss;
        } else if (map.start % kPoolRun == 0 && (map.end - map.start) % kPoolRun == 0) {
            kinds.pool += map.rss;
        } else {
            kinds.otherAnonymous += map.rss;
        }
    }
    return kinds;
}

// The resident memory by kind, in MiB: what of it is the program's own (anonymous) and what is read from files.
std::string residentByKind(pid_t pid)
{
    const ResidentKinds k = residentKinds(pid);
    const auto mib = [](long long kib) { return kib / 1024.0; };
    return fmt::format("code {:.1f}, read-only file pages {:.1f}, libraries' written data {:.1f}, main heap {:.1f}, "
                       "thread arenas {:.1f}, thread stacks {:.1f}, block pool {:.1f}, other anonymous {:.1f}, "
                       "other {:.1f} MiB",
                       mib(k.fileText), mib(k.fileReadOnly), mib(k.libraryData), mib(k.mainHeap), mib(k.threadArenas),
                       mib(k.threadStacks), mib(k.pool), mib(k.otherAnonymous), mib(k.other));
}

// The pages of the program's database files, by file, as hashes: what a restart changed shows as
// differing pages.
using PageHashes = std::map<std::string, std::vector<std::size_t>>;

PageHashes databasePages(const fs::path& home)
{
    PageHashes pages;
    std::error_code failure;
    for (auto it = fs::recursive_directory_iterator(home, failure);
         !failure && it != fs::recursive_directory_iterator(); it.increment(failure)) {
        const auto name = it->path().filename().string();
        if (!it->is_regular_file() ||
            (!name.ends_with(".db") && !name.ends_with(".db-wal") && !name.ends_with(".sqlite")))
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        auto& hashes = pages[fs::relative(it->path(), home).string()];
        std::string page(kPageSize, '\0');
        while (in.read(page.data(), static_cast<std::streamsize>(page.size())) || in.gcount() > 0) {
            page.resize(static_cast<std::size_t>(in.gcount()));
            hashes.push_back(std::hash<std::string>{}(page));
            page.resize(kPageSize);
        }
    }
    return pages;
}

std::size_t changedPages(const PageHashes& before, const PageHashes& after, std::string& files)
{
    std::size_t changed = 0;
    for (const auto& [name, hashes] : after) {
        const auto found = before.find(name);
        std::size_t here = 0;
        for (std::size_t i = 0; i < hashes.size(); ++i)
            if (found == before.end() || i >= found->second.size() || found->second[i] != hashes[i])
                ++here;
        if (here > 0)
            files += fmt::format("{}{} ({} pages)", files.empty() ? "" : ", ", name, here);
        changed += here;
    }
    return changed;
}

// The files written while the program runs: a tenth as many as before its start, at least 100.
int liveFileCount(int files)
{
    return std::max(100, files / 10);
}

// The number in the program's "tasks run: N" line, or -1.
long long tasksRunIn(const fs::path& output)
{
    std::ifstream in(output);
    long long tasks = -1;
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("tasks run: "))
            tasks = std::atoll(line.c_str() + 11);
    return tasks;
}

// "count path" of requests counted by path, most frequent first, at most `top` of them.
std::string requestSummary(const std::map<std::string, int>& byPath, std::size_t top)
{
    std::vector<std::pair<int, std::string>> counted;
    for (const auto& [path, count] : byPath)
        counted.emplace_back(count, path);
    std::sort(counted.rbegin(), counted.rend());
    std::string text;
    for (std::size_t i = 0; i < counted.size() && i < top; ++i)
        text += fmt::format("{}{} {}", text.empty() ? "" : ", ", counted[i].first, counted[i].second);
    return text;
}

std::string requestSummary(const std::vector<yvtest::LoggedRequest>& requests, std::size_t top)
{
    std::map<std::string, int> byPath;
    for (const auto& request : requests)
        ++byPath[request.path];
    return requestSummary(byPath, top);
}

// The requests of a run counted as they are read, a part at a time: at 100,000 files the whole log in one
// answer is hundreds of megabytes of JSON, more than the control client waits for.
struct RequestTally
{
    std::int64_t seq = 0;
    std::size_t count = 0;
    // Uploads of content ("/storage/u/…").
    std::size_t uploads = 0;
    std::map<std::string, int> byPath;

    void add(const std::vector<yvtest::LoggedRequest>& requests)
    {
        for (const auto& request : requests) {
            if (request.seq <= seq)
                continue;
            seq = request.seq;
            ++count;
            uploads += request.path.starts_with("/storage/u/") ? 1 : 0;
            ++byPath[request.path];
        }
    }
    // Reads and counts what the service logged since the last request counted.
    void catchUp(yvtest::DriveServiceControl& control)
    {
        add(retrying([&] { return control.requests(seq); }));
    }
};

// The lines of the program's output that start with `prefix`.
std::size_t linesStartingWith(const fs::path& output, const std::string& prefix)
{
    std::ifstream in(output);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);)
        count += line.starts_with(prefix) ? 1 : 0;
    return count;
}

// YV_BENCH_PERF_DIR=<folder>: each run of the program is profiled (perf record) into that folder.
// YV_BENCH_HEAPTRACK_DIR=<folder>: each run's allocations are recorded by heaptrack instead; what it still
// held when it ended is near what it held settled (it ends without freeing).
// YV_BENCH_CALLGRIND_DIR=<folder>: the no-change restarts run under callgrind instead, into that folder; its
// instruction counts repeat on a busy machine, where CPU times do not.
// YV_BENCH_STRACE_DIR=<folder>: the no-change restarts run under strace -c instead, counting system calls.
std::vector<std::string> profiler(const std::string& run, int files, bool noChange = false)
{
    if (const char* folder = std::getenv("YV_BENCH_STRACE_DIR"); folder && noChange)
        return {"strace", "-f", "-c", "-o", fmt::format("{}/{}-{}.strace", folder, run, files)};
    if (const char* folder = std::getenv("YV_BENCH_CALLGRIND_DIR"); folder && noChange)
        return {"valgrind", "--tool=callgrind", "--quiet",
                fmt::format("--callgrind-out-file={}/{}-{}.callgrind", folder, run, files)};
    if (const char* folder = std::getenv("YV_BENCH_HEAPTRACK_DIR"))
        return {"heaptrack", "-o", fmt::format("{}/{}-{}", folder, run, files)};
    const char* folder = std::getenv("YV_BENCH_PERF_DIR");
    const char* only = std::getenv("YV_BENCH_PERF_ONLY");
    if (!folder || (only && !run.starts_with(only)))
        return {};
    const char* callGraph = std::getenv("YV_BENCH_PERF_CALLGRAPH");
    const char* frequency = std::getenv("YV_BENCH_PERF_FREQ");
    const std::string output = fmt::format("{}/{}-{}.perf", folder, run, files);
    const std::string rate = frequency ? frequency : "499";
    return {"perf",         "record", "-F",   rate, "--call-graph", callGraph ? callGraph : "fp", "-q",
            "--no-buildid", "-o",     output, "--"};
}

// Beside the profiles, the program's output of that run.
void keepOutput(const fs::path& output, const std::string& run, int files)
{
    if (const char* folder = std::getenv("YV_BENCH_PERF_DIR")) {
        std::error_code failure;
        fs::copy_file(output, fs::path(folder) / fmt::format("{}-{}.out", run, files),
                      fs::copy_options::overwrite_existing, failure);
    }
}

// YV_BENCH_SMAPS_DIR=<folder>: the settled program's full map of resident pages (/proc/<pid>/smaps) is kept
// there, to see which mappings hold them.
void keepResidentMap(pid_t pid, const std::string& run, int files)
{
    // Read, not copied: the kernel's files show a size of 0.
    if (const char* folder = std::getenv("YV_BENCH_SMAPS_DIR")) {
        std::ifstream in(fmt::format("/proc/{}/smaps", pid));
        std::ofstream(fs::path(folder) / fmt::format("{}-{}.smaps", run, files)) << in.rdbuf();
    }
}

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// --floor-shapes: the floor again as the program sends, to see what bounds it: 3 transfers at once, and 3 and
// 8 with a check request before each upload; with each, the time a request took at that many at once.
void printFloorShapes(const yvtest::LocalDriveService& service, yvtest::DriveServiceControl& control,
                      const std::string& rootKey, const std::string& cookie, const std::vector<fs::path>& files,
                      const fs::path& work)
{
    const CurlFloorShape shapes[] = {{8, false}, {3, false}, {3, true}, {8, true}};
    for (const auto& shape : shapes) {
        const std::string name = fmt::format("Shape{}{}", shape.parallel, shape.checkFirst ? "c" : "");
        const std::string key = control.makeFolder(rootKey, name).at("resourceKey");
        const double seconds =
            curlFloor(service, cookie, key, files, work / (name + ".conf"), std::chrono::minutes(30), shape);
        if (seconds <= 0)
            continue;
        const double requests = double(files.size()) * (shape.checkFirst ? 2 : 1);
        fmt::print("floor shape: curl --parallel-max {}{}: {:.2f} s, {:.0f} files/s, {:.2f} ms a request\n",
                   shape.parallel, shape.checkFirst ? ", a check request before each upload" : "", seconds,
                   double(files.size()) / seconds, 1000 * seconds * shape.parallel / requests);
    }
}

// One round's figures: what the program did (with the processes it started), beside its floor of the same
// round. -1 where a stage did not finish.
struct RoundFigures
{
    double syncSeconds = -1;
    double syncCpu = -1;       // the program's own, over the first sync
    double syncHelperCpu = -1; // the processes it started, over the first sync
    double shapeSeconds = -1;  // curl sending the same files in the program's shape
    double restartCpu = -1;    // the restart right after the first sync, program and helpers
    double restartPeakMiB = -1;
    double restartListings = -1;
    double restartFullPages = -1;
    double restartTasks = -1;
    std::vector<double> noChangeCpu; // program and helpers
    std::vector<double> noChangeHelperCpu;
    std::vector<double> noChangeTasks;
    std::vector<double> noChangePages;
    std::vector<double> unisonCpu;
};

// A request of a listing: one folder's (an incremental build's, the root files' one included), or a page of the
// whole drive's (a full build's).
bool isFolderListing(const yvtest::LoggedRequest& request)
{
    return request.path == "/service/sync/resource/list";
}

bool isFullListingPage(const yvtest::LoggedRequest& request)
{
    return request.path == "/service/sync/file/list";
}

// The floor of the no-change restart: unison bringing a copy of the same folder in step with it while nothing
// changed. Its archive is made by a first run and settled by a second, neither counted: the first run after
// the archive is made still does about a third more work than every later one, which would flatter the
// program. Its CPU time, children included; nothing when unison is missing or failed.
class UnisonFloor
{
public:
    UnisonFloor(const fs::path& folder, const fs::path& work) : folder_(folder), mirror_(work / "unison-mirror")
    {
        fs::create_directories(work / "unison-archive");
        ::setenv("UNISON", (work / "unison-archive").c_str(), 1);
        platform::ProcessOptions options;
        options.timeout = std::chrono::minutes(30);
        const auto copied = platform::runProcess({"cp", "-a", folder_.string(), mirror_.string()}, options);
        ready_ = copied.succeeded() && run().has_value() && run().has_value();
        if (!ready_)
            fmt::print("unison floor: not available ({})\n", copied.succeeded() ? "unison failed" : copied.describe());
    }

    std::optional<double> run() const
    {
        rusage before{};
        ::getrusage(RUSAGE_CHILDREN, &before);
        platform::ProcessOptions options;
        options.timeout = std::chrono::minutes(30);
        const auto result = platform::runProcess({"unison", folder_.string(), mirror_.string(), "-batch", "-silent",
                                                  "-fastcheck", "true", "-times", "-perms", "0"},
                                                 options);
        rusage after{};
        ::getrusage(RUSAGE_CHILDREN, &after);
        if (!result.succeeded())
            return std::nullopt;
        const auto seconds = [](const timeval& value) { return value.tv_sec + value.tv_usec / 1e6; };
        return seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
    }
    bool ready() const { return ready_; }

private:
    fs::path folder_;
    fs::path mirror_;
    bool ready_ = false;
};

// The first sync of the round's files, the live files written while it runs and its settled memory (printed
// in full by the first round only).
bool firstSync(yvtest::DriveServiceControl& control, const std::vector<std::string>& arguments, const fs::path& work,
               const fs::path& myDrive, const std::string& rootKey, int files, bool detail, RoundFigures& round,
               RequestTally& firstRun)
{
    const auto bound = std::chrono::minutes(files >= 50000 ? 60 : 15);
    const auto began = std::chrono::steady_clock::now();
    const HelperTally helpers;
    Program program(arguments, work / "first.out", profiler("first", files));
    if (!program.started()) {
        fmt::print("the program did not start\n");
        return false;
    }
    const std::string prefix = std::string("/") + kTopFolder + "/";
    // The full listing holds the service's store while it writes every item (about a second at
    // 100,000), so it is asked for only once the request log has shown as many uploads as files.
    const auto uploadsReceived = [&] {
        firstRun.catchUp(control);
        return firstRun.uploads;
    };
    // Timed when the request log shows every upload: the listing that confirms them holds the service for a
    // while (about two seconds at 10,000 beside the program's work) and is the benchmark's own, as curl's floor
    // is timed without one.
    double seconds = 0;
    double cpu = -1;
    double helperCpu = 0;
    const bool all = waitUntil(
        [&] {
            if (uploadsReceived() < std::size_t(files))
                return false;
            seconds = secondsSince(began);
            cpu = cpuSeconds(program.pid()).value_or(-1);
            helperCpu = helpers.cpuUsed();
            return filesOnService(control, rootKey, prefix) >= std::size_t(files);
        },
        bound, files >= 50000 ? 1000ms : 50ms);
    if (all) {
        round.syncSeconds = seconds;
        round.syncCpu = cpu;
        round.syncHelperCpu = helperCpu;
    }
    fmt::print("first sync: {} {} files in {:.2f} s, {:.0f} files/s, {:.2f} s of client CPU ({:.2f} ms per file), "
               "helpers {:.2f} s ({:.1f} % of the client's; goal <= 5 %)\n",
               all ? "all" : "NOT all of", files, seconds, files / seconds, cpu, 1000 * cpu / files, helperCpu,
               100 * helperCpu / cpu);
    std::fflush(stdout);
    const auto settled = settledCpu(program.pid(), bound);
    const long long rss = residentKiB(program.pid());
    const long long anonymous = residentKiB(program.pid(), "RssAnon:");
    const std::string breakdown = residentBreakdown(program.pid(), 10);
    const std::string byKind = residentByKind(program.pid());
    keepResidentMap(program.pid(), "first", files);
    // Live changes: files written while the program runs come back by push as the program's own.
    firstRun.catchUp(control);
    const auto liveSeq = firstRun.seq;
    const auto publishedBefore = retrying([&] { return control.get("/push/settings"); }).value("published", 0);
    const std::size_t pushBefore = linesStartingWith(work / "first.out", "push job:");
    const int live = liveFileCount(files);
    writeFiles(myDrive / "Live", live);
    const bool liveAll =
        waitUntil([&] { return filesOnService(control, rootKey, "/Live/") >= std::size_t(live); }, bound, 500ms);
    settledCpu(program.pid(), bound);
    const auto liveRequests = retrying([&] { return control.requests(liveSeq); });
    firstRun.add(liveRequests);
    if (!detail)
        return true;
    const auto published = retrying([&] { return control.get("/push/settings"); }).value("published", 0);
    fmt::print("live: {} {} files written while running; push messages published: {}, jobs from push: {} (goal "
               "0, the program's own); requests: {} ({})\n",
               liveAll ? "all" : "NOT all of", live, published - publishedBefore,
               linesStartingWith(work / "first.out", "push job:") - pushBefore, liveRequests.size(),
               requestSummary(liveRequests, 6));
    fmt::print("settled: {}; resident memory {:.1f} MiB ({:.2f} KB per file; goal <= 30 MB at 10,000, <= 0.4 KB "
               "per file), of it anonymous {:.1f} MiB ({:.2f} KB per file), peak {:.1f} MiB, helpers' peak {:.1f} "
               "MiB, CPU {:.2f} s in all\n",
               settled ? "yes" : "NOT", rss / 1024.0, rss * 1.024 / (files + live), anonymous / 1024.0,
               anonymous * 1.024 / (files + live), peakResidentKiB(program.pid()) / 1024.0,
               HelperTally::peakKiB() / 1024.0, settled.value_or(-1));
    fmt::print("resident by mapping: {}\n", breakdown);
    fmt::print("resident by kind: {}\n", byKind);
    std::fflush(stdout);
    return true;
}

// One restart over the synced folders, until it settles: the CPU of the program and of the processes it
// started, its peak memory with theirs, the tasks it ran, the database pages it changed and its requests.
struct RestartFigures
{
    bool ran = false;
    double cpu = -1;
    double helperCpu = -1;
    double peakMiB = -1;
    double tasks = -1;
    double pages = -1;
    double listings = -1;
    double fullListingPages = -1;
};

RestartFigures restartOnce(yvtest::DriveServiceControl& control, const std::vector<std::string>& arguments,
                           const fs::path& work, const fs::path& home, int files, const std::string& run,
                           const char* name, bool noChange, bool detail, RequestTally& tally)
{
    RestartFigures figures;
    const auto pagesBefore = databasePages(home);
    tally.catchUp(control);
    const auto seqBefore = tally.seq;
    const nlohmann::json handshakesBefore = retrying([&] { return control.get("/tls"); });
    const fs::path output = work / (run + ".out");
    {
        const HelperTally helpers;
        Program program(arguments, output, profiler(run, files, noChange));
        if (!program.started()) {
            fmt::print("the program did not start again\n");
            return figures;
        }
        const auto began = std::chrono::steady_clock::now();
        const auto settled = settledCpu(program.pid(), std::chrono::minutes(files >= 50000 ? 60 : 15));
        figures.helperCpu = helpers.cpuUsed();
        if (settled)
            figures.cpu = *settled + figures.helperCpu;
        const double peak = peakResidentKiB(program.pid()) / 1024.0;
        const double helperPeak = HelperTally::peakKiB() / 1024.0;
        figures.peakMiB = peak + helperPeak;
        // The last window, which showed it settled, is not part of the restart's work.
        fmt::print("{}: settled {} after {:.1f} s, {:.3f} s of CPU: client {:.3f} s, helpers {:.3f} s; resident "
                   "{:.1f} MiB, peak {:.1f} MiB (client {:.1f}, helpers {:.1f})\n",
                   name, settled ? "yes" : "NOT",
                   secondsSince(began) - std::chrono::duration<double>(kSettleWindow).count(), figures.cpu,
                   settled.value_or(-1), figures.helperCpu, residentKiB(program.pid()) / 1024.0, figures.peakMiB, peak,
                   helperPeak);
        if (detail) {
            fmt::print("{}: resident by mapping: {}\n", name, residentBreakdown(program.pid(), 6));
            fmt::print("{}: resident by kind: {}\n", name, residentByKind(program.pid()));
        }
        keepResidentMap(program.pid(), run, files);
    }
    keepOutput(output, run, files);
    const auto requests = retrying([&] { return control.requests(seqBefore); });
    std::string changedFiles;
    figures.pages = double(changedPages(pagesBefore, databasePages(home), changedFiles));
    figures.tasks = double(tasksRunIn(output));
    figures.listings = double(std::count_if(requests.begin(), requests.end(), isFolderListing));
    figures.fullListingPages = double(std::count_if(requests.begin(), requests.end(), isFullListingPage));
    figures.ran = figures.cpu >= 0;
    // The service's main port: the program's handshakes (the benchmark's own control connection is kept open).
    const nlohmann::json handshakesAfter = retrying([&] { return control.get("/tls"); });
    const auto handshakeCount = [&](const char* key) {
        return handshakesAfter.value(key, 0LL) - handshakesBefore.value(key, 0LL);
    };
    fmt::print("{}: tasks run: {} (goal 0); database pages changed: {}{}{}; folder listings: {}, pages of a full "
               "listing: {}; requests: {} ({}); TLS handshakes: {} ({} resumed)\n",
               name, figures.tasks, figures.pages, changedFiles.empty() ? "" : " in ", changedFiles, figures.listings,
               figures.fullListingPages, requests.size(), requestSummary(requests, detail ? 12 : 4),
               handshakeCount("handshakes"), handshakeCount("resumed"));
    std::fflush(stdout);
    return figures;
}

// One round of a size: a fresh service and folder; the first sync; the restart right after it; no-change
// restarts, each followed by unison over the same folder; then curl sending the same files in the program's
// shape (after the program's last run: what it sends is a change on the service).
RoundFigures runRound(int files, int round, int restarts, bool floorShapes)
{
    RoundFigures figures;
    const bool detail = round == 1;
    fmt::print("\n== {} files, round {} ==\n", files, round);
    yvtest::TestHome home;
    yvtest::TempDir work("yv-bench-scale");
    yvtest::LocalDriveServiceOptions serviceOptions{work.path() / "service"};
    serviceOptions.demoAccount = work.path() / "session.json";
    serviceOptions.broker = true;
    yvtest::LocalDriveService service(serviceOptions);
    auto& control = service.control();
    const std::string rootKey = control.personalRootKey();
    // The floors' folders are made before the first sync, so what curl sends into them after the program's
    // last run is no change the program ever meets.
    const std::string shapeKey = control.makeFolder(rootKey, "Shape").at("resourceKey");
    const std::string floorKey = control.makeFolder(rootKey, "Floor").at("resourceKey");

    const fs::path parent = work.path() / "Sync";
    const fs::path myDrive = parent / kRootName / kMyDrive;
    const auto files_ = writeFiles(myDrive / kTopFolder, files);
    const std::vector<std::string> arguments{"--session",
                                             serviceOptions.demoAccount.string(),
                                             "--sync-root-parent",
                                             parent.string(),
                                             "--connect-to",
                                             "127.0.0.1:" + std::to_string(service.port()),
                                             "--ca",
                                             service.caPath().string(),
                                             "--keep-local",
                                             std::string("/") + kMyDrive,
                                             "--mqtt",
                                             "localhost:" + std::to_string(service.brokerPort())};
    RequestTally firstRun;
    if (!firstSync(control, arguments, work.path(), myDrive, rootKey, files, detail, figures, firstRun))
        return figures;
    keepOutput(work.path() / "first.out", "first", files);
    firstRun.catchUp(control);
    if (detail) {
        const long long firstTasks = tasksRunIn(work.path() / "first.out");
        const int written = files + liveFileCount(files);
        fmt::print("first run: tasks run: {} ({:.2f} per file written: an upload each, and a keep-local Store task "
                   "each); jobs from push: {}; requests: {} ({})\n",
                   firstTasks, firstTasks < 0 ? -1.0 : double(firstTasks) / written,
                   linesStartingWith(work.path() / "first.out", "push job:"), firstRun.count,
                   requestSummary(firstRun.byPath, 6));
    }

    const RestartFigures first = restartOnce(control, arguments, work.path(), home.home(), files, "restart1",
                                             "restart after the first sync", false, detail, firstRun);
    figures.restartCpu = first.cpu;
    figures.restartPeakMiB = first.peakMiB;
    figures.restartListings = first.listings;
    figures.restartFullPages = first.fullListingPages;
    figures.restartTasks = first.tasks;

    // Neither restart has anything to do: the live files were kept local in the first run.
    const UnisonFloor unison(myDrive, work.path());
    for (int restart = 1; restart <= restarts; ++restart) {
        const RestartFigures again =
            restartOnce(control, arguments, work.path(), home.home(), files, fmt::format("restart{}", restart + 1),
                        "no-change restart", true, detail && restart == 1, firstRun);
        if (!again.ran)
            break;
        figures.noChangeCpu.push_back(again.cpu);
        figures.noChangeHelperCpu.push_back(again.helperCpu);
        figures.noChangeTasks.push_back(again.tasks);
        figures.noChangePages.push_back(again.pages);
        if (!unison.ready())
            continue;
        if (const auto cpu = unison.run()) {
            figures.unisonCpu.push_back(*cpu);
            fmt::print("unison, no change: {:.3f} s of CPU; program and helpers / unison = {:.2f} (goal <= 1.0)\n",
                       *cpu, again.cpu / *cpu);
        }
    }

    // The first sync's floor: curl sending the same files as the program sends them.
    const std::string cookie = sessionCookie(serviceOptions.demoAccount);
    figures.shapeSeconds = curlFloor(service, cookie, shapeKey, files_, work.path() / "shape.conf",
                                     std::chrono::minutes(30), CurlFloorShape{3, true});
    if (figures.shapeSeconds > 0 && figures.syncSeconds > 0)
        fmt::print(
            "floor: curl in the program's shape (3 at once, a check request before each upload) {:.2f} s, {:.0f} "
            "files/s; program / floor = {:.2f} (goal >= 0.8)\n",
            figures.shapeSeconds, files / figures.shapeSeconds, figures.shapeSeconds / figures.syncSeconds);
    if (detail) {
        // The floor the goal of earlier rounds was set against: curl at 8 at once.
        const double floorSeconds =
            curlFloor(service, cookie, floorKey, files_, work.path() / "curl.conf", std::chrono::minutes(30));
        if (floorSeconds > 0 && figures.syncSeconds > 0)
            fmt::print("floor: curl --parallel --parallel-max 8, {:.2f} s, {:.0f} files/s; program / floor = {:.2f}\n",
                       floorSeconds, files / floorSeconds, floorSeconds / figures.syncSeconds);
        if (floorShapes)
            printFloorShapes(service, control, rootKey, cookie, files_, work.path());
    }
    std::fflush(stdout);
    return figures;
}

// The medians of a size's rounds, each beside its floor or goal.
double printSizeSummary(int files, const std::vector<RoundFigures>& rounds)
{
    std::vector<double> sync, syncRatio, helperShare, restartCpu, restartPeak, restartListings, restartFull,
        restartTasks, noChange, noChangeHelper, noChangeTasks, noChangePages, unison, noChangeRatio;
    for (const auto& round : rounds) {
        if (round.syncSeconds > 0) {
            sync.push_back(round.syncSeconds);
            helperShare.push_back(100 * round.syncHelperCpu / round.syncCpu);
            if (round.shapeSeconds > 0)
                syncRatio.push_back(round.shapeSeconds / round.syncSeconds);
        }
        if (round.restartCpu >= 0) {
            restartCpu.push_back(round.restartCpu);
            restartPeak.push_back(round.restartPeakMiB);
            restartListings.push_back(round.restartListings);
            restartFull.push_back(round.restartFullPages);
            restartTasks.push_back(round.restartTasks);
        }
        for (std::size_t i = 0; i < round.noChangeCpu.size(); ++i) {
            noChange.push_back(round.noChangeCpu[i]);
            noChangeHelper.push_back(round.noChangeHelperCpu[i]);
            noChangeTasks.push_back(round.noChangeTasks[i]);
            noChangePages.push_back(round.noChangePages[i]);
            if (i < round.unisonCpu.size()) {
                unison.push_back(round.unisonCpu[i]);
                noChangeRatio.push_back(round.noChangeCpu[i] / round.unisonCpu[i]);
            }
        }
    }
    fmt::print("\n== {} files: medians of {} rounds, helpers counted ==\n", files, rounds.size());
    fmt::print("first sync: {:.2f} s; program / curl in its shape = {:.2f} over {} pairs (goal >= 0.8); helpers' CPU "
               "{:.1f} % of the client's (goal <= 5 %)\n",
               median(sync), median(syncRatio), syncRatio.size(), median(helperShare));
    fmt::print("restart after the first sync: {:.3f} s of CPU (goal <= 3 s at 100,000), peak {:.1f} MiB (goal <= "
               "150 MiB at 100,000), folder listings {:.0f}, pages of a full listing {:.0f} (goal: 0), tasks {:.0f}\n",
               median(restartCpu), median(restartPeak), median(restartListings), median(restartFull),
               median(restartTasks));
    fmt::print("no-change restart: {:.3f} s of CPU (helpers {:.3f} s; goal <= 2 s at 100,000), tasks {:.0f}, "
               "database pages changed {:.0f} (goals 0); unison {:.3f} s; program and helpers / unison = {:.2f} "
               "over {} pairs (goal <= 1.0 at 10,000)\n",
               median(noChange), median(noChangeHelper), median(noChangeTasks), median(noChangePages), median(unison),
               median(noChangeRatio), noChangeRatio.size());
    std::fflush(stdout);
    return median(sync);
}

} // namespace

int main(int argc, char** argv)
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    // The control client writes to connections the service may have closed while idle.
    ::signal(SIGPIPE, SIG_IGN);
    const int restarts = std::max(1, std::atoi(optionText(argc, argv, "--restarts", "1").c_str()));
    const int rounds = std::max(1, std::atoi(optionText(argc, argv, "--rounds", "5").c_str()));
    bool floorShapes = false;
    for (int i = 1; i < argc; ++i)
        floorShapes = floorShapes || std::string(argv[i]) == "--floor-shapes";
    std::vector<std::pair<int, double>> syncTimes;
    for (const int files : sizesOption(argc, argv)) {
        std::vector<RoundFigures> figures;
        for (int round = 1; round <= rounds; ++round)
            figures.push_back(runRound(files, round, restarts, floorShapes));
        syncTimes.emplace_back(files, printSizeSummary(files, figures));
    }
    if (syncTimes.size() > 1 && syncTimes.front().second > 0) {
        fmt::print("\n");
        for (std::size_t i = 1; i < syncTimes.size(); ++i)
            if (syncTimes[i].second > 0)
                fmt::print("first sync of {} files: {:.1f} x the time of {} files for {:.0f} x the files (goal at "
                           "10 x the files: <= 12 x)\n",
                           syncTimes[i].first, syncTimes[i].second / syncTimes.front().second, syncTimes.front().first,
                           double(syncTimes[i].first) / syncTimes.front().first);
    }
    return 0;
}
