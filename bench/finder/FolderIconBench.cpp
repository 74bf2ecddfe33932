// Times the icon decision and write for 2,000 plain folders of a temp sync root (each has no custom icon, so
// each is a removal that finds nothing to remove) and for 200 shared roots (each a write), next to a stat of
// each folder, and prints the cost per folder and its ratio to the stat. Runs with whatever session bus the
// environment names (none: KDE's ".directory" file only). Never fails.

#include "app/finder/YVFolderIconManager.h"
#include "app/synctree/YVMergeFolder.h"
#include "app/synctree/YVMergeRootFolder.h"
#include "platform/dispatch/SharedWorkEnd.h"
#include "platform/filemanager/FolderIcon.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double microsPer(Clock::duration elapsed, std::size_t count)
{
    return std::chrono::duration<double, std::micro>(elapsed).count() / static_cast<double>(count);
}

} // namespace

int main()
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    const fs::path base = fs::temp_directory_path() / fmt::format("yv-icon-bench-{}", ::getpid());
    const fs::path rootPath = base / "Kalto Pemra Drive";
    auto root = std::make_shared<YVMergeRootFolder>();
    root->setLocalPath(rootPath.string());
    root->setServerPath(std::string("/"));
    auto personal = std::make_shared<YVMergeFolder>();
    personal->setName("My Drive.localized");
    personal->setIsDir(true);
    personal->setSyncType(YVSyncTarget::Personal);
    root->addSubItem(personal);

    constexpr std::size_t kPlain = 2000;
    constexpr std::size_t kShared = 200;
    std::vector<std::shared_ptr<YVMergeBase>> plain;
    std::vector<std::shared_ptr<YVMergeBase>> shared;
    for (std::size_t index = 0; index < kPlain + kShared; ++index) {
        auto folder = std::make_shared<YVMergeFolder>();
        folder->setName(fmt::format("folder-{}", index));
        folder->setIsDir(true);
        folder->setSyncType(YVSyncTarget::Personal);
        folder->setExistPos(YVExistPosition::Local, true);
        folder->setIsMySharedRootFolder(index >= kPlain);
        personal->addSubItem(folder);
        fs::create_directories(*folder->getFullPath(YVExistPosition::Local));
        (index < kPlain ? plain : shared).push_back(folder);
    }

    // The first call starts the metadata daemon (when there is a bus): not part of the figure.
    YVFolderIconManager::setIconWithNode(plain.front());

    auto start = Clock::now();
    for (const auto& folder : plain) {
        struct stat info
        {
        };
        ::stat(folder->getFullPath(YVExistPosition::Local)->c_str(), &info);
    }
    const double statMicros = microsPer(Clock::now() - start, kPlain);

    start = Clock::now();
    for (const auto& folder : plain)
        platform::filemanager::customIconMetadata(*folder->getFullPath(YVExistPosition::Local));
    const double readMicros = microsPer(Clock::now() - start, kPlain);

    start = Clock::now();
    for (const auto& folder : plain)
        YVFolderIconManager::setIconWithNode(folder);
    const double plainMicros = microsPer(Clock::now() - start, kPlain);

    start = Clock::now();
    for (const auto& folder : shared)
        YVFolderIconManager::setIconWithNode(folder);
    const double sharedMicros = microsPer(Clock::now() - start, kShared);

    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    fmt::print("session bus: {}\n", bus ? bus : "(none)");
    fmt::print("stat of a folder:            {:8.1f} us\n", statMicros);
    fmt::print("read of the icon metadata:   {:8.1f} us  ratio to stat {:.1f}\n", readMicros, readMicros / statMicros);
    fmt::print("plain folder (no icon):      {:8.1f} us  ratio to stat {:.1f}\n", plainMicros,
               plainMicros / statMicros);
    fmt::print("shared root (icon written):  {:8.1f} us  ratio to stat {:.1f}\n", sharedMicros,
               sharedMicros / statMicros);
    std::error_code ignored;
    fs::remove_all(base, ignored);
    return 0;
}
