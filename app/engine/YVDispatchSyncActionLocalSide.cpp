/*
 * Compares what is on the disk with what a node recorded, so that a task can tell whether a local
 * item may be replaced or reached. Paths are looked at with lstat or opened without following a
 * final link, so a link is seen as itself and not as its target. The answers hold only for the
 * moment of the look.
 */
#include "app/engine/YVDispatchSyncActionLocalSide.h"

#include "app/localfolder/YVPlaceholderBuilder.h"
#include "platform/files/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>

namespace yvdispatch {
namespace {

std::optional<struct stat> lstatAt(const std::string& path)
{
    struct stat info
    {
    };
    if (path.empty() || ::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return info;
}

platform::UniqueFd openForLook(const std::string& path)
{
    // O_NONBLOCK keeps the open from hanging on a named pipe with no writer.
    return platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

} // namespace

bool standsAsDecided(const YVMergeFile& node, const std::string& path)
{
    const auto info = lstatAt(path);
    // Nothing there: nothing of the user's can be replaced (what appears meanwhile is checked at the rename).
    if (!info)
        return true;
    if (!node.isExist(YVExistPosition::Local))
        return false;
    if (isEmptyPlaceholder(path))
        return true;
    if (static_cast<std::int64_t>(info->st_size) != node.getSize(YVExistPosition::Local))
        return false;
    // Catches a file swapped for another of equal size; a number of zero or less means unknown and
    // skips the test.
    if (node.fileNO() > 0 && static_cast<std::int64_t>(info->st_ino) != node.fileNO())
        return false;
    const auto decided = node.getDate(YVExistPosition::Local);
    return !decided || std::chrono::duration_cast<std::chrono::seconds>(decided->time_since_epoch()).count() ==
                           static_cast<std::int64_t>(info->st_mtim.tv_sec);
}

bool isEmptyPlaceholder(const std::string& path, std::int64_t fileNumber)
{
    const auto fd = openForLook(path);
    if (!fd || !YVPlaceholderBuilder::isPlaceholderWithoutData(fd.get()))
        return false;
    struct stat info
    {
    };
    return fileNumber <= 0 || (::fstat(fd.get(), &info) == 0 && static_cast<std::int64_t>(info.st_ino) == fileNumber);
}

bool passesThroughLink(const std::string& root, const std::string& path)
{
    std::string base = root;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    // The slash test keeps "/r2/x" from counting as below "/r".
    if (base.empty() || path.size() <= base.size() || path.compare(0, base.size(), base) != 0 ||
        path[base.size()] != '/')
        return false;
    std::size_t end = base.size();
    while (end < path.size()) {
        const std::size_t next = path.find('/', end + 1);
        const std::string prefix = path.substr(0, next);
        end = next == std::string::npos ? path.size() : next;
        // For "/r" and "/r/a/b" the prefixes looked at are "/r/a" and "/r/a/b". A doubled slash as
        // in "/r//a" first gives "/r/", the root itself, which is skipped.
        if (prefix.size() <= base.size() + 1)
            continue;
        const auto info = lstatAt(prefix);
        if (!info)
            return false;
        if (S_ISLNK(info->st_mode))
            return true;
    }
    return false;
}

} // namespace yvdispatch
