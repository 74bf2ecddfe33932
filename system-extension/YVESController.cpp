#include "system-extension/YVESController.h"

#include "app/localfolder/SystemExtensionSupports.h"
#include "platform/files/ExtendedAttributes.h"
#include "system-extension/FanotifyEventReader.h"
#include "system-extension/SESystemLog.h"
#include "system-extension/YVOpenRule.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

// Debian 12's headers predate the pre-content events.
#ifndef FAN_PRE_ACCESS
#define FAN_PRE_ACCESS 0x00100000
#endif

namespace {

constexpr std::uint64_t kPermissionEvents = FAN_OPEN_PERM | FAN_PRE_ACCESS;

std::string errorText(int error)
{
    return std::strerror(error);
}

bool attributePresent(int fd, const char* name)
{
    const std::string attribute = platform::xattr::userAttributeName(name);
    return ::fgetxattr(fd, attribute.c_str(), nullptr, 0) > 0;
}

int initGroup(unsigned classFlag)
{
    return ::fanotify_init(classFlag | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_PIDFD, O_RDONLY | O_LARGEFILE);
}

// A kernel that knows FAN_PRE_ACCESS takes it in a removal and answers that there is no such mark; an
// older one refuses the mask itself. Nothing is marked by the probe.
bool kernelHasPreAccess(int group)
{
    if (::fanotify_mark(group, FAN_MARK_REMOVE | FAN_MARK_INODE, FAN_PRE_ACCESS, AT_FDCWD, "/") == 0)
        return true;
    return errno != EINVAL;
}

std::string canonicalPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

int pidfdOf(const fanotify_event_metadata* event)
{
    const auto* cursor = reinterpret_cast<const char*>(event) + event->metadata_len;
    const auto* end = reinterpret_cast<const char*>(event) + event->event_len;
    while (cursor + sizeof(fanotify_event_info_header) <= end) {
        const auto* header = reinterpret_cast<const fanotify_event_info_header*>(cursor);
        if (header->len == 0 || cursor + header->len > end)
            break;
        if (header->info_type == FAN_EVENT_INFO_TYPE_PIDFD)
            return reinterpret_cast<const fanotify_event_info_pidfd*>(cursor)->pidfd;
        cursor += header->len;
    }
    return -1;
}

} // namespace

YVESController::YVESController(YVAllowedExecutables allowed, unsigned workers)
    : allowed_(std::move(allowed)), workerCount_(workers == 0 ? 1 : workers)
{
}

YVESController::~YVESController()
{
    stop();
}

bool YVESController::setupES(int& error)
{
    platform::UniqueFd group(initGroup(FAN_CLASS_PRE_CONTENT));
    if (group && kernelHasPreAccess(group.get())) {
        preContent_ = true;
    } else {
        group.reset(initGroup(FAN_CLASS_CONTENT));
        preContent_ = false;
    }
    if (!group) {
        error = errno;
        SESystemLog::writeError("fanotify_init failed: " + errorText(error));
        return false;
    }
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_) {
        error = errno;
        return false;
    }
    group_ = std::move(group);
    auto reports = std::make_unique<YVFileOperationReports>(allowed_);
    if (reports->start())
        reports_ = std::move(reports);
    SESystemLog::writeContent(preContent_ ? "fanotify started: open permission and pre-content read events"
                                          : "fanotify started: open permission events only (no pre-content "
                                            "events on this kernel)");
    reader_ = std::thread([this] { readEvents(); });
    for (unsigned i = 0; i < workerCount_; ++i)
        workers_.emplace_back([this] { work(); });
    return true;
}

void YVESController::setMonitorPath(const std::vector<std::string>& paths)
{
    std::string line = "did set rootPath: (";
    {
        std::lock_guard lock(mutex_);
        rootPaths_ = paths;
        if (!paths.empty())
            storePaths_ = paths;
        for (std::size_t i = 0; i < rootPaths_.size(); ++i)
            line += (i ? ", " : "") + rootPaths_[i];
        updateMarks();
    }
    SESystemLog::writeContent(line + ")");
}

// Marks the filesystems of `storePaths_` and unmarks the others. Called with `mutex_` held.
void YVESController::updateMarks()
{
    if (!group_ || stopping_.load())
        return;
    std::map<dev_t, std::string> wanted;
    for (const std::string& path : storePaths_) {
        const std::string resolved = canonicalPath(path);
        struct stat info {};
        if (resolved.empty() || ::stat(resolved.c_str(), &info) != 0) {
            SESystemLog::writeWarning("guarded path not found, not marked: " + path);
            continue;
        }
        wanted.emplace(info.st_dev, resolved);
    }
    for (auto it = marks_.begin(); it != marks_.end();) {
        if (wanted.count(it->first) != 0) {
            ++it;
            continue;
        }
        ::fanotify_mark(group_.get(), FAN_MARK_REMOVE | FAN_MARK_FILESYSTEM, kPermissionEvents, AT_FDCWD,
                        it->second.c_str());
        SESystemLog::writeContent("unmarked filesystem of " + it->second);
        it = marks_.erase(it);
    }
    for (const auto& [device, path] : wanted) {
        if (marks_.count(device) != 0)
            continue;
        std::uint64_t mask = FAN_OPEN_PERM | (preContent_ ? FAN_PRE_ACCESS : 0);
        int result = ::fanotify_mark(group_.get(), FAN_MARK_ADD | FAN_MARK_FILESYSTEM, mask, AT_FDCWD, path.c_str());
        if (result != 0 && (mask & FAN_PRE_ACCESS) != 0 && (errno == EINVAL || errno == EOPNOTSUPP)) {
            SESystemLog::writeWarning("no pre-content events on the filesystem of " + path + ": " + errorText(errno));
            mask = FAN_OPEN_PERM;
            result = ::fanotify_mark(group_.get(), FAN_MARK_ADD | FAN_MARK_FILESYSTEM, mask, AT_FDCWD, path.c_str());
        }
        if (result != 0) {
            SESystemLog::writeError("fanotify_mark failed for " + path + ": " + errorText(errno));
            continue;
        }
        marks_.emplace(device, path);
        SESystemLog::writeContent("marked filesystem of " + path);
    }
    if (reports_)
        reports_->setPaths(rootPaths_, storePaths_, marks_);
}

std::vector<std::string> YVESController::rootPaths() const
{
    std::lock_guard lock(mutex_);
    return rootPaths_;
}

std::vector<std::string> YVESController::storePaths() const
{
    std::lock_guard lock(mutex_);
    return storePaths_;
}

bool YVESController::checkFullDiskAccessPrivilege() const
{
    return static_cast<bool>(group_) && !stopping_.load();
}

bool YVESController::checkEndpointSecurityLaunched() const
{
    std::lock_guard lock(mutex_);
    return !marks_.empty() && !stopping_.load();
}

void YVESController::stop()
{
    if (!group_ || stopping_.exchange(true))
        return;
    if (reports_)
        reports_->stop();
    {
        std::lock_guard lock(mutex_);
        ::fanotify_mark(group_.get(), FAN_MARK_FLUSH | FAN_MARK_FILESYSTEM, 0, AT_FDCWD, nullptr);
        marks_.clear();
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
    if (reader_.joinable())
        reader_.join();
    {
        std::lock_guard lock(queueMutex_);
        workersStop_ = true;
    }
    queueChanged_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
    workers_.clear();
    group_.reset();
    SESystemLog::writeContent("fanotify stopped");
}

bool YVESController::isSparseFile(int fd)
{
    return attributePresent(fd, SystemExtensionSupports::placeholderKey);
}

bool YVESController::isReadOnlyFile(int fd)
{
    return attributePresent(fd, SystemExtensionSupports::YV_XATTR_ReadOnly_Key);
}

void YVESController::respond(int eventFd, bool allow)
{
    const fanotify_response response{eventFd, static_cast<__u32>(allow ? FAN_ALLOW : FAN_DENY)};
    [[maybe_unused]] const ssize_t written = ::write(group_.get(), &response, sizeof response);
}

// The reading thread answers its own process's events and files that are no placeholder at once (one
// attribute read on the event's fd; a hand-over to a worker costs far more than that); placeholders,
// whose decision reads the process's identity, go to the workers. It never writes the log itself: its
// own open would wait for an answer only it can give.
void YVESController::readEvents()
{
    const pid_t self = ::getpid();
    readFanotifyEvents(group_.get(), wake_.get(), stopping_, [&](const fanotify_event_metadata& event) {
        PendingEvent pending{platform::UniqueFd(event.fd), platform::UniqueFd(pidfdOf(&event)), event.pid, event.mask};
        if (event.vers != FANOTIFY_METADATA_VERSION || event.fd < 0 || (event.mask & kPermissionEvents) == 0)
            return;
        if (event.pid == self || !isSparseFile(event.fd)) {
            respond(event.fd, true);
            return;
        }
        dispatch(std::move(pending));
    });
}

void YVESController::dispatch(PendingEvent event)
{
    {
        std::lock_guard lock(queueMutex_);
        queue_.push_back(std::move(event));
    }
    queueChanged_.notify_one();
}

// Workers decide until stopped, then answer what is still queued before the group closes.
void YVESController::work()
{
    for (;;) {
        PendingEvent event;
        {
            std::unique_lock lock(queueMutex_);
            queueChanged_.wait(lock, [this] { return !queue_.empty() || workersStop_; });
            if (queue_.empty())
                return;
            event = std::move(queue_.front());
            queue_.pop_front();
        }
        const bool allow = authorizeOpenEvent(event.fd.get(), event.pid, event.pidfd.get(), allowed_);
        respond(event.fd.get(), allow);
    }
}
