// Builds 100,000 file nodes in 1,000 folders "dNNNN" of 100 files "fNNNNNN.bin" under
// "My Drive.localized" through the node operations: each node with a 32-character resource key and the
// server's resource number (as every listed item has), sizes and dates on three sides and a file number.
// The floor, filled in the same run, is an unordered_map of the same relative paths to {size, mtime,
// inode}. Prints the resident-memory growth per entry of both and their ratio, the build time and
// getTreeNodeWithPath lookups per second over all paths; then the same with 60-character names. Never
// fails.

#include "app/synctree/YVBuildTreeNodeDelegate.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVMergeRootFolder.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "platform/dispatch/SharedWorkEnd.h"

#include <fmt/format.h>
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Folders run from 0 to 999 and files from 0 to 99,999, so four and six padded digits always hold
// the numbers and the names of one run have equal length.
constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;
constexpr const char* kRootPath = "/bench/sync-root";

// Stands in for the sync engine: a cached tree and a running engine are reported as constants, and
// the root path is the one the tree is handed over with.
struct Finished : YVBuildTreeNodeDelegate
{
    void buildTreeCompleted(const std::shared_ptr<YVMergeRootFolder>&) override {}
    void buildTreeFailed(std::int64_t, const std::optional<std::string>&, const std::optional<YVError>&) override {}
    std::string buildTreeWithRootPath() override { return kRootPath; }
    bool isFinishCacheTreeForSync() override { return true; }
    bool isSyncEngineRunning() override { return true; }
};

// Three 64-bit numbers, 24 bytes; the rest of the floor's cost per entry is the path string and
// the map's own node and buckets.
struct Entry
{
    std::int64_t size;
    std::int64_t mtime;
    std::int64_t inode;
};

// Current resident set, not the peak, so two readings give the growth between them. std::stol
// skips the blanks after the colon and stops before the unit; 0 when the field is not found.
long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

// Fills with 'x' between name and suffix: for length 60, "f000123" (7) gets 49 of them before
// ".bin" (4). A name already long enough is never cut, and the test keeps the unsigned subtraction
// from wrapping.
std::string padded(std::string name, std::size_t length, const std::string& suffix)
{
    if (name.size() + suffix.size() < length)
        name.append(length - name.size() - suffix.size(), 'x');
    return name + suffix;
}

std::string folderName(int folder, std::size_t length)
{
    return length ? padded(fmt::format("d{:04}", folder), length, "") : fmt::format("d{:04}", folder);
}

std::string fileName(int file, std::size_t length)
{
    return length ? padded(fmt::format("f{:06}", file), length, ".bin") : fmt::format("f{:06}.bin", file);
}

// A `nameLength` of 0 means the short names. The paths are built before the first memory reading,
// so their strings count for neither the tree nor the map, and trimming the heap makes new growth
// show instead of vanishing into freed pages.
void run(std::size_t nameLength)
{
    const auto date = YVMergeFile::Date(std::chrono::seconds(1'700'000'000));
    std::vector<std::string> paths;
    paths.reserve(kFolders * kFilesPerFolder);
    for (int folder = 0; folder < kFolders; ++folder)
        for (int file = 0; file < kFilesPerFolder; ++file)
            paths.push_back(fmt::format("/My Drive.localized/{}/{}", folderName(folder, nameLength),
                                        fileName(folder * kFilesPerFolder + file, nameLength)));
    ::malloc_trim(0);

    const long beforeTree = residentKiB();
    const auto start = std::chrono::steady_clock::now();
    auto root = std::make_shared<YVMergeRootFolder>();
    root->setLocalPath(std::string(kRootPath));
    root->setServerPath(std::string("/"));
    auto personal = std::make_shared<YVMergeFolder>();
    personal->setName("My Drive.localized");
    personal->setResourceKey("root");
    root->addSubItem(personal);
    for (int folder = 0; folder < kFolders; ++folder) {
        auto sub = std::make_shared<YVMergeFolder>();
        sub->setFolderInfo(folderName(folder, nameLength), 1);
        sub->setResourceKey(fmt::format("{:032x}", folder));
        sub->setResourceNo(8'000'000 + folder);
        personal->addSubItem(sub);
        for (int index = 0; index < kFilesPerFolder; ++index) {
            // Unique over the whole tree: folder 12, index 34 gives 1234, hence "f001234.bin",
            // size 2234 and resource number 9,001,234.
            const int number = folder * kFilesPerFolder + index;
            auto file = YVMergeFile::make();
            const std::string name = fileName(number, nameLength);
            // Three separate bits, one call each, with the same size and date, so the sides agree.
            for (const std::int64_t side : {1, 2, 4})
                file->setFileInfo(name, 1000 + number, date + std::chrono::milliseconds(number), side);
            // The offset keeps file keys apart from the folder keys, which use 0 to 999.
            file->setResourceKey(fmt::format("{:032x}", 1'000'000 + number));
            file->setFileNO(5'000'000 + number);
            file->setResourceNo(9'000'000 + number);
            sub->addSubItem(file);
        }
    }
    // Taken before the next memory reading, so reading /proc is not part of the build time;
    // formatting the names and keys is.
    const std::chrono::duration<double> buildTime = std::chrono::steady_clock::now() - start;
    const long afterTree = residentKiB();

    // Filled while the tree is still alive: no memory of the tree is freed for the map to reuse,
    // and the growth from here is the map's own. Its keys are copies of the paths.
    std::unordered_map<std::string, Entry> floor;
    for (int index = 0; index < static_cast<int>(paths.size()); ++index)
        floor.emplace(paths[index], Entry{1000 + index, 1'700'000'000 + index, 5'000'000 + index});
    const long afterFloor = residentKiB();

    auto& manager = YVTreeNodeManger::shareManager();
    const auto delegate = std::make_shared<Finished>();
    manager.setDelegate(delegate);
    manager.setTree(root, kRootPath);
    // The absolute paths are joined before the clock starts, so the loop below times lookups
    // without string building.
    std::vector<std::string> localPaths;
    localPaths.reserve(paths.size());
    for (const auto& path : paths)
        localPaths.push_back(kRootPath + path);
    std::size_t found = 0;
    const auto lookupStart = std::chrono::steady_clock::now();
    for (const auto& path : localPaths)
        found += YVTreeNodeManger::getTreeNodeWithPath(path) ? 1 : 0;
    const std::chrono::duration<double> lookupTime = std::chrono::steady_clock::now() - lookupStart;

    const double entries = static_cast<double>(paths.size());
    // Growth in KiB turned into bytes per file: 20,000 KiB over 100,000 files is 204.8 bytes. The
    // 1,000 folder nodes are in the growth but not in the divisor.
    const double treeBytes = (afterTree - beforeTree) * 1024.0 / entries;
    const double floorBytes = (afterFloor - afterTree) * 1024.0 / entries;
    fmt::print("names {}: tree {:.0f} B/node, plain map {:.0f} B/entry, ratio {:.2f}; build {:.3f} s; "
               "lookups {:.0f}/s ({} of {} found)\n",
               nameLength ? fmt::format("of {} characters", nameLength) : std::string("short"), treeBytes, floorBytes,
               floorBytes > 0 ? treeBytes / floorBytes : 0.0, buildTime.count(), entries / lookupTime.count(), found,
               paths.size());
    // The manager is shared by the whole process, so this run's tree and delegate are taken out
    // before the next run measures its own.
    manager.setTree(nullptr, std::string());
    manager.setDelegate(nullptr);
}

} // namespace

int main()
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    run(0);
    ::malloc_trim(0);
    // With 60-character names a relative path grows from 37 to 141 characters, which the map
    // stores whole for each file.
    run(60);
    return 0;
}
