/*
 * Answers the kernel's permission events so that opens of placeholder files are allowed, refused
 * or held until their content has arrived. setupES() must succeed before setMonitorPath() can mark
 * anything: paths registered earlier are only recorded, and marked at the next setMonitorPath(). A
 * placeholder's event goes from readEvents() through the queue to work() and decide(), which
 * answers it or hands it to the held opens; fetchFinished() and applicationGone() pass the
 * application's news to these. stop() takes things down in a fixed order: marks, reader, workers,
 * held opens, group.
 */
#include "system-extension/YVESController.h"

#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "platform/core/Utf8.h"
#include "platform/files/ExtendedAttributes.h"
#include "system-extension/FanotifyEventReader.h"
#include "system-extension/SESystemLog.h"
#include "system-extension/YVOpenRule.h"

#include <cerrno>
#include <climits>
#include <cstdio>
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

// A zero-size call returns only the value's length. An attribute with an empty value therefore
// counts as absent, just like an error.
bool attributePresent(int fd, const char* name)
{
    const std::string attribute = platform::xattr::userAttributeName(name);
    return ::fgetxattr(fd, attribute.c_str(), nullptr, 0) > 0;
}

int initGroup(unsigned classFlag)
{
    // FAN_REPORT_PIDFD adds the record that pidfdOf() looks for; O_LARGEFILE lets the kernel open
    // large files for the event on 32-bit systems too.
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

// Unlike canonical() of the allowed programs, this returns an empty string for a path that cannot
// be resolved, so callers can tell and choose their own fallback.
std::string canonicalPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The opened file's path as the kernel names it; empty when it cannot be read.
std::string pathOf(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// Walks the information records that follow the fixed metadata. With 24 bytes of metadata and one
// 8-byte pidfd record, event_len is 32: the cursor starts at 24, finds the record there and
// returns its pidfd. Without such a record the result is -1.
int pidfdOf(const fanotify_event_metadata* event)
{
    const auto* cursor = reinterpret_cast<const char*>(event) + event->metadata_len;
    const auto* end = reinterpret_cast<const char*>(event) + event->event_len;
    while (cursor + sizeof(fanotify_event_info_header) <= end) {
        const auto* header = reinterpret_cast<const fanotify_event_info_header*>(cursor);
        // A zero length would keep the cursor in place forever, and one past the end would lead
        // outside the event.
        if (header->len == 0 || cursor + header->len > end)
            break;
        if (header->info_type == FAN_EVENT_INFO_TYPE_PIDFD)
            return reinterpret_cast<const fanotify_event_info_pidfd*>(cursor)->pidfd;
        cursor += header->len;
    }
    return -1;
}

} // namespace

// Starts nothing; the threads come with setupES(). Zero workers become one, since queued
// placeholder opens would otherwise block with nobody to answer them.
YVESController::YVESController(YVAllowedExecutables allowed, unsigned workers, Link link,
                               std::chrono::milliseconds fetchBound)
    : allowed_(std::move(allowed)), workerCount_(workers == 0 ? 1 : workers), link_(std::move(link)),
      fetchBound_(fetchBound)
{
}

YVESController::~YVESController()
{
    // The threads use this object and must be joined before its members go.
    stop();
}

bool YVESController::setupES(int& error)
{
    // Pre-content events need this class of group. Where the class or the event is missing, a
    // content group takes its place, which still rules opens.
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
    // Set only once the wake descriptor exists too, so after a failure there is no group, and
    // stop() has nothing to undo.
    group_ = std::move(group);
    YVHeldOpens::Callbacks held;
    // Held opens are answered through group_, so held_ has to be stopped while the group is still
    // open.
    held.respond = [this](int fd, bool allow) { respond(fd, allow); };
    held.isPlaceholder = [](int fd) { return isSparseFile(fd); };
    held.refused = [this](uid_t owner, const std::string& path, const std::string& program, const std::string& reason,
                          bool tellOwner) {
        logRefusal(path, program, reason);
        if (tellOwner && link_.tellRefused)
            link_.tellRefused(owner, path, program, reason);
    };
    held.allowed = [](const std::string& path, const std::string& program, YVHeldOpens::Clock::duration waited) {
        const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
        SESystemLog::writeContent("opened after its download: " + path + ", by " + program + " (" +
                                  std::to_string(millis) + " ms)");
    };
    held_ = std::make_unique<YVHeldOpens>(std::move(held), fetchBound_);
    auto reports = std::make_unique<YVFileOperationReports>(allowed_);
    // Reports are optional: if they do not start, reports_ stays null and opens are guarded all
    // the same.
    if (reports->start())
        reports_ = std::move(reports);
    SESystemLog::writeContent(preContent_ ? "fanotify started: open permission and pre-content read events"
                                          : "fanotify started: open permission events only (no pre-content "
                                            "events on this kernel)");
    // The threads start last because they use group_, wake_ and held_ without a lock.
    reader_ = std::thread([this] { readEvents(); });
    for (unsigned i = 0; i < workerCount_; ++i)
        workers_.emplace_back([this] { work(); });
    return true;
}

void YVESController::setMonitorPath(uid_t user, const std::vector<std::string>& paths)
{
    std::string line = "did set rootPath: (";
    {
        std::lock_guard lock(mutex_);
        Registration& registration = registrations_[user];
        registration.rootPaths = paths;
        if (!paths.empty()) {
            registration.storePaths.clear();
            for (const std::string& path : paths) {
                // A path that does not resolve yet is kept as given; updateMarks() tries to
                // resolve it again each time it runs.
                const std::string resolved = canonicalPath(path);
                registration.storePaths.push_back(resolved.empty() ? path : resolved);
            }
        }
        for (std::size_t i = 0; i < paths.size(); ++i)
            line += (i ? ", " : "") + paths[i];
        updateMarks();
    }
    SESystemLog::writeContent(line + ") of user " + std::to_string(user));
}

// Marks the filesystems of every user's `storePaths` and unmarks the others. Called with `mutex_` held.
void YVESController::updateMarks()
{
    // stop() sets stopping_ before it takes mutex_, so an update either finishes before the marks
    // are flushed or ends here, and no mark is added after the flush.
    if (!group_ || stopping_.load())
        return;
    std::map<dev_t, std::string> wanted;
    std::vector<std::string> rootPaths;
    std::vector<std::string> storePaths;
    for (const auto& [user, registration] : registrations_) {
        rootPaths.insert(rootPaths.end(), registration.rootPaths.begin(), registration.rootPaths.end());
        for (const std::string& path : registration.storePaths) {
            storePaths.push_back(path);
            const std::string resolved = canonicalPath(path);
            struct stat info
            {
            };
            if (resolved.empty() || ::stat(resolved.c_str(), &info) != 0) {
                // Logging with mutex_ held cannot block on the daemon's own open: the reading
                // thread answers that, and its handler does not take mutex_.
                SESystemLog::writeWarning("guarded path not found, not marked: " + path);
                continue;
            }
            // Keyed by device: two roots on one filesystem share a single mark, set through the
            // first path found.
            wanted.emplace(info.st_dev, resolved);
        }
    }
    for (auto it = marks_.begin(); it != marks_.end();) {
        // A mark that is still wanted is left alone, so its filesystem has no unguarded moment
        // while the lists change.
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
        // The kernel may know pre-content events while this filesystem does not support them. Its
        // opens are then guarded alone, and other filesystems keep both events.
        if (result != 0 && (mask & FAN_PRE_ACCESS) != 0 && (errno == EINVAL || errno == EOPNOTSUPP)) {
            SESystemLog::writeWarning("no pre-content events on the filesystem of " + path + ": " + errorText(errno));
            mask = FAN_OPEN_PERM;
            result = ::fanotify_mark(group_.get(), FAN_MARK_ADD | FAN_MARK_FILESYSTEM, mask, AT_FDCWD, path.c_str());
        }
        // A filesystem that could not be marked stays out of marks_, so the next update tries it
        // again.
        if (result != 0) {
            SESystemLog::writeError("fanotify_mark failed for " + path + ": " + errorText(errno));
            continue;
        }
        marks_.emplace(device, path);
        SESystemLog::writeContent("marked filesystem of " + path);
    }
    if (reports_)
        reports_->setPaths(rootPaths, storePaths, marks_);
}

std::vector<std::string> YVESController::rootPaths() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> paths;
    for (const auto& [user, registration] : registrations_)
        paths.insert(paths.end(), registration.rootPaths.begin(), registration.rootPaths.end());
    return paths;
}

std::vector<std::string> YVESController::storePaths() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> paths;
    for (const auto& [user, registration] : registrations_)
        paths.insert(paths.end(), registration.storePaths.begin(), registration.storePaths.end());
    return paths;
}

std::optional<uid_t> YVESController::ownerOf(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    std::optional<uid_t> owner;
    std::size_t longest = 0;
    for (const auto& [user, registration] : registrations_) {
        for (const std::string& root : registration.storePaths) {
            // The longest root wins: with /data/sync (10 characters) of user 1000 and
            // /data/sync/team (15) of user 1001, /data/sync/team/a.txt belongs to 1001. If two
            // users keep the same root, the lower uid has it, since the map is ordered and an
            // equal length does not replace.
            if (root.size() > longest && YVFileOperationReports::isInside(path, root)) {
                owner = user;
                longest = root.size();
            }
        }
    }
    return owner;
}

void YVESController::fetchFinished(uid_t owner, const std::string& path, bool local, const std::string& reason)
{
    // Before setupES() has created held_, nothing can be waiting and the report is dropped.
    if (held_)
        held_->finish(owner, path, local, reason);
}

void YVESController::applicationGone(uid_t owner)
{
    if (held_)
        held_->dropOwner(owner, "the application of user " + std::to_string(owner) + " went away");
}

bool YVESController::checkFullDiskAccessPrivilege() const
{
    return static_cast<bool>(group_) && !stopping_.load();
}

bool YVESController::checkEndpointSecurityLaunched() const
{
    std::lock_guard lock(mutex_);
    // False as well while no user has registered a path, or when no filesystem could be marked.
    return !marks_.empty() && !stopping_.load();
}

void YVESController::stop()
{
    // The exchange lets only one call go through the teardown; later ones return at once.
    if (!group_ || stopping_.exchange(true))
        return;
    if (reports_)
        reports_->stop();
    {
        // Marks go first, so no new events arrive while the threads wind down. Taking the lock
        // waits for an update still under way.
        std::lock_guard lock(mutex_);
        ::fanotify_mark(group_.get(), FAN_MARK_FLUSH | FAN_MARK_FILESYSTEM, 0, AT_FDCWD, nullptr);
        marks_.clear();
    }
    // The counter stays set until it is read, so the wake-up is not lost if the reader is not
    // waiting at this moment.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
    if (reader_.joinable())
        reader_.join();
    {
        // Set only after the reader has been joined, so nothing is queued once workers leave. The
        // lock keeps a worker from missing the change between testing its condition and going to
        // sleep.
        std::lock_guard lock(queueMutex_);
        workersStop_ = true;
    }
    queueChanged_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
    workers_.clear();
    // Held opens are refused before the group closes, which would let them read the placeholder.
    if (held_)
        held_->stop();
    group_.reset();
    SESystemLog::writeContent("fanotify stopped");
}

bool YVESController::isSparseFile(int fd)
{
    // Goes by the attribute alone; holes or allocated size play no part.
    return attributePresent(fd, SystemExtensionSupports::placeholderKey);
}

bool YVESController::isReadOnlyFile(int fd)
{
    return attributePresent(fd, SystemExtensionSupports::YV_XATTR_ReadOnly_Key);
}

void YVESController::respond(int eventFd, bool allow)
{
    // The kernel finds the waiting open by this descriptor number, so the answer must be written
    // before the descriptor is closed and the number can be reused.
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
        // Takes both descriptors before any return, so each path out of here closes them or passes
        // them on.
        PendingEvent pending{platform::UniqueFd(event.fd), platform::UniqueFd(pidfdOf(&event)), event.pid, event.mask};
        if (event.vers != FANOTIFY_METADATA_VERSION || event.fd < 0 || (event.mask & kPermissionEvents) == 0)
            return;
        if (event.pid == self || !isSparseFile(event.fd)) {
            respond(event.fd, true);
            return;
        }
        // The opening program stays blocked in the kernel until a worker or the held opens
        // respond.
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
            // The wait ends on a queued event or on the stop flag, so an empty queue here means
            // stop.
            if (queue_.empty())
                return;
            event = std::move(queue_.front());
            queue_.pop_front();
        }
        // Decided outside the lock, so a slow decision does not keep other workers from the queue.
        decide(event);
    }
}

// A placeholder's open: the rule decides on the file's path, its owner and the acting process; an open
// that waits for the content is handed to the held opens, and the first for its file asks for the fetch.
void YVESController::decide(PendingEvent& event)
{
    const std::string path = pathOf(event.fd.get());
    // A file whose path cannot be read has no owner to look up.
    YVOpenFacts facts{path, path.empty() ? std::nullopt : ownerOf(path), event.pid, event.pidfd.get()};
    const YVOpenVerdict verdict = authorizeOpenEvent(facts, allowed_);
    if (verdict.kind == YVOpenVerdict::Kind::allow) {
        respond(event.fd.get(), true);
        return;
    }
    // Once stopping, an open that would wait is refused. One that passed this test just before is
    // still dealt with, as stop() joins the workers before it stops held_.
    if (verdict.kind == YVOpenVerdict::Kind::deny || stopping_.load()) {
        respond(event.fd.get(), false);
        logRefusal(path, verdict.program, verdict.reason.empty() ? "the guard is stopping" : verdict.reason);
        return;
    }
    // The request names the file in UTF-8 text: a name that is not cannot be asked for.
    if (!platform::utf8::isValid(path)) {
        respond(event.fd.get(), false);
        logRefusal(path, verdict.program, "its path is not UTF-8 text, so it cannot be asked for");
        return;
    }
    // Read without a test, so a verdict that lets an open wait must come only with an owner.
    const uid_t owner = *facts.owner;
    // The descriptor is handed over here: held_ gives the answer from now on, and event.fd must
    // not be used again.
    if (!held_->hold(owner, path, std::move(event.fd), verdict.program))
        return;
    // Asked after holding, so that even an immediate fetchFinished() finds the open. When nobody
    // can be asked, it is refused now instead of waiting out the fetch bound.
    if (!link_.requestFetch || !link_.requestFetch(owner, path, verdict.program))
        held_->finish(owner, path, false,
                      "the application of user " + std::to_string(owner) + " is not running, nothing can download it");
}

void YVESController::logRefusal(const std::string& path, const std::string& program, const std::string& reason)
{
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(refusalMutex_);
        // The reason is not part of the key: a second refusal of the same pair within the time is
        // not logged even if its reason differs.
        auto [entry, added] = refusalLines_.try_emplace({path, program}, now);
        if (!added) {
            // Refusals at 0, 20 and 61 seconds give lines at 0 and 61: the skipped one leaves the
            // stored time as it was, so constant retries cannot silence the log for good.
            if (now - entry->second < kRefusalLineEvery)
                return;
            entry->second = now;
        }
        // A scanner going through a large folder leaves one entry a file; the old ones go now and then.
        if (refusalLines_.size() > 4096)
            std::erase_if(refusalLines_, [&](const auto& line) { return now - line.second >= kRefusalLineEvery; });
    }
    // Written after refusalMutex_ is released, so a slow log does not hold up other refusals.
    SESystemLog::writeWarning("refused open of " + path + " by " + (program.empty() ? "(unknown)" : program) + ": " +
                              reason);
}
