#include "platform/files/ExtendedAttributes.h"

#include "platform/files/JsonText.h"
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>

namespace platform::xattr {
namespace {

constexpr std::string_view kUserNamespace = "user.";
// Every value the system stores is small, and a privileged reader reads the same items: a read takes at
// most this many bytes, and a larger value is an error, never a partial one.
constexpr size_t kMaxValueSize = 4096;

std::string describe(const char* action, std::string_view name, const std::string& path)
{
    return std::string(action) + " attribute " + std::string(name) + " of " + path;
}

// listxattrat(2), Linux 6.13 and later, numbered alike on the architectures below.
#if (defined(__x86_64__) && !defined(__ILP32__)) || defined(__aarch64__)
constexpr long kListAtCall = 465;
#else
constexpr long kListAtCall = -1;
#endif

// Whether the running kernel answers the call: asked once, for "/" with a size of 0 (nothing is copied).
// Anything but an answer (no such call, a sandbox's refusal) keeps the path calls.
bool hasListAtCall()
{
    static const bool has = kListAtCall >= 0 &&
                            (::syscall(kListAtCall, AT_FDCWD, "/", AT_SYMLINK_NOFOLLOW, nullptr, 0) >= 0 || errno == ENOTSUP);
    return has;
}

// The names relative to an open folder when `entry` is given and the kernel can, else by the full path.
FileStatus listNames(int folder, const char* entry, const std::string& path, std::string& list)
{
    list.clear();
    // Most items carry a few short names: they are read onto the stack and copied once.
    char buffer[kMaxValueSize];
    const ssize_t got = entry && hasListAtCall()
                            ? ::syscall(kListAtCall, folder, entry, AT_SYMLINK_NOFOLLOW, buffer, sizeof buffer)
                            : ::llistxattr(path.c_str(), buffer, sizeof buffer);
    if (got >= 0) {
        list.assign(buffer, static_cast<std::size_t>(got));
        return FileStatus::success();
    }
    const int error = errno;
    if (error == ENOTSUP)
        return FileStatus::success();
    if (error == ERANGE)
        return FileStatus::failure(E2BIG, "list attributes of " + path + ": names larger than " +
                                              std::to_string(kMaxValueSize) + " bytes");
    return FileStatus::fromErrno(error, "list attributes of " + path);
}

} // namespace

std::string userAttributeName(std::string_view name)
{
    std::string full(kUserNamespace);
    full.append(name);
    return full;
}

FileStatus set(const std::string& path, std::string_view name, std::string_view value)
{
    const std::string fullName = userAttributeName(name);
    if (::lsetxattr(path.c_str(), fullName.c_str(), value.data(), value.size(), 0) == 0)
        return FileStatus::success();
    const int error = errno;
    // ext4 answers ENOSPC or E2BIG when the value does not fit beside the item's other attributes.
    if (error == E2BIG || error == ENOSPC || error == ERANGE)
        return FileStatus::failure(error, describe("set", name, path) + ": value of " + std::to_string(value.size()) +
                                              " bytes is too large for this file system");
    return FileStatus::fromErrno(error, describe("set", name, path));
}

FileStatus get(const std::string& path, std::string_view name, std::string& value)
{
    const std::string fullName = userAttributeName(name);
    value.resize(kMaxValueSize);
    const ssize_t got = ::lgetxattr(path.c_str(), fullName.c_str(), value.data(), value.size());
    if (got >= 0) {
        value.resize(static_cast<size_t>(got));
        return FileStatus::success();
    }
    const int error = errno;
    value.clear();
    if (error == ERANGE)
        return FileStatus::failure(E2BIG, describe("read", name, path) + ": value larger than " +
                                              std::to_string(kMaxValueSize) + " bytes");
    return FileStatus::fromErrno(error, describe("read", name, path));
}

FileStatus size(const std::string& path, std::string_view name, size_t& length)
{
    length = 0;
    const std::string fullName = userAttributeName(name);
    const ssize_t got = ::lgetxattr(path.c_str(), fullName.c_str(), nullptr, 0);
    if (got < 0)
        return FileStatus::fromErrno(errno, describe("read", name, path));
    length = static_cast<size_t>(got);
    return FileStatus::success();
}

bool AttributeNames::contains(std::string_view name) const
{
    std::string_view rest(list_);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        const std::string_view full = rest.substr(0, end);
        if (full.size() == kUserNamespace.size() + name.size() && full.starts_with(kUserNamespace) &&
            full.substr(kUserNamespace.size()) == name)
            return true;
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

FileStatus names(const std::string& path, AttributeNames& names)
{
    return listNames(-1, nullptr, path, names.list_);
}

FileStatus names(int folder, const std::string& name, const std::string& path, AttributeNames& names)
{
    return listNames(folder, name.c_str(), path, names.list_);
}

FileStatus remove(const std::string& path, std::string_view name)
{
    const std::string fullName = userAttributeName(name);
    if (::lremovexattr(path.c_str(), fullName.c_str()) == 0)
        return FileStatus::success();
    return FileStatus::fromErrno(errno, describe("remove", name, path));
}

FileStatus setArchived(const std::string& path, std::string_view name, const nlohmann::json& value)
{
    // Invalid UTF-8 in strings is replaced rather than thrown on: the value stays readable.
    return set(path, name, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

FileStatus getArchived(const std::string& path, std::string_view name, nlohmann::json& value)
{
    value = nullptr;
    std::string bytes;
    if (FileStatus status = get(path, name, bytes); !status)
        return status;
    std::string failure;
    value = parseJson(bytes, &failure);
    if (value.is_discarded()) {
        value = nullptr;
        return FileStatus::failure(EINVAL, describe("decode", name, path) + ": the value is not an archived record (" +
                                               failure + ")");
    }
    return FileStatus::success();
}

} // namespace platform::xattr
