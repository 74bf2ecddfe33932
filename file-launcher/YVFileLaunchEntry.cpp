/*
 * Turns launch arguments into clean absolute paths, offers them over a port to a helper that
 * already runs, and can replace the running process with a fresh image. The hand-over's result
 * tells the caller whether to become the helper itself. No state is kept between the calls.
 */
#include "file-launcher/YVFileLaunchEntry.h"

#include "app/finder/channel/FinderChannelNames.h"
#include "file-launcher/YVFileLaunchHelper.h"
#include "platform/channel/PortSender.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

constexpr auto kHandoverReplyTimeout = std::chrono::seconds(5);

// Marks every descriptor above the standard three close-on-exec; the libraries below the program open
// some without the flag.
void closeDescriptorsOnExec()
{
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr)
        return;
    // The listing's own descriptor shows up in the listing; it is skipped because closedir ends
    // it.
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Entries that are not whole numbers, such as "." and "..", are passed over.
        if (end == entry->d_name || *end != '\0' || fd <= STDERR_FILENO || fd == own)
            continue;
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0)
            ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(folder);
}

} // namespace

// Empty arguments are dropped and the order is kept. With the working folder "/home/u", "../a//b/"
// becomes "/home/a/b/" and then "/home/a/b"; a lone "/" keeps its slash.
std::vector<std::string> YVFileLaunchEntry::absolutePaths(const std::vector<std::string>& arguments,
                                                          const std::string& workingFolder)
{
    namespace fs = std::filesystem;
    std::vector<std::string> paths;
    for (const std::string& argument : arguments) {
        if (argument.empty())
            continue;
        fs::path path(argument);
        if (path.is_relative())
            path = fs::path(workingFolder) / path;
        path = path.lexically_normal();
        std::string text = path.string();
        if (text.size() > 1 && text.ends_with('/'))
            text.pop_back();
        paths.push_back(std::move(text));
    }
    return paths;
}

YVFileLaunchEntry::Handover YVFileLaunchEntry::handOver(const std::vector<std::string>& paths)
{
    // The lookup precedes the check for empty paths, so a launch without files still learns
    // whether a helper exists.
    auto helper = platform::PortSender::lookup(finder_channel::kOpenWithClientPortName);
    if (!helper)
        return helper.error().status == platform::ChannelStatus::NoPeer ? Handover::NoHelper : Handover::Failed;
    if (paths.empty())
        return Handover::Delivered;
    const platform::PortSender::Reply reply = helper.value()->send(
        nlohmann::json(paths).dump(), YVFileLaunchHelper::kOpenFilesHandover, kHandoverReplyTimeout);
    return reply.status == platform::ChannelStatus::Ok ? Handover::Delivered : Handover::Failed;
}

// Empty when the link cannot be read; the helper answers a relaunch with an empty path as failed.
std::string YVFileLaunchEntry::installedPath()
{
    std::error_code failure;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", failure);
    return failure ? std::string() : path.string();
}

void YVFileLaunchEntry::relaunchSelf(const std::string& executable)
{
    // The flag acts only when execv succeeds, so after a failed one this process still has its
    // descriptors.
    closeDescriptorsOnExec();
    std::string argument = executable;
    char* const arguments[] = {argument.data(), nullptr};
    ::execv(executable.c_str(), arguments);
}
