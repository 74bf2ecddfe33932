/*
 * Opens the files a user picked: those with local content directly, placeholders by asking the
 * application over the connector and waiting for its message that the file is there. Paths that
 * arrive before launch has finished are cached and sent on by a timer. The launch flag, the cache,
 * the noted requests and the alert times are guarded by mutex_, while openUrls_ is touched only in
 * jobs on handleUrlsQueue_. Callbacks reach the helper through a weak reference to alive_, which
 * the destructor drops.
 */
#include "file-launcher/YVFileLaunchHelper.h"

#include "app/finder/channel/FinderChannelNames.h"
#include "app/finder/channel/OpenWithConnector.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "file-launcher/YVFileLaunchText.h"
#include "platform/channel/ChannelLog.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/files/ExtendedAttributes.h"
#include "platform/time/Clock.h"

#include <nlohmann/json.hpp>

#include <cerrno>

namespace {

void logLaunch(const std::string& line)
{
    platform::ChannelLog::write(platform::ChannelLog::Level::Info, "yorvi-sync-open: " + line);
}

// The placeholder mark, read by path: a link is never followed (and carries no mark).
bool hasPlaceholderMark(const std::string& path)
{
    // Only the attribute's size is asked for, as its presence is the mark; a failed lookup counts
    // as no mark.
    std::size_t length = 0;
    return platform::xattr::size(path, SystemExtensionSupports::placeholderKey, length).ok();
}

} // namespace

YVFileLaunchHelper::YVFileLaunchHelper(Settings settings)
    : settings_(std::move(settings)), handleUrlsQueue_(platform::DispatchQueue::create(kHandleUrlsQueueLabel)),
      alive_(std::make_shared<YVFileLaunchHelper*>(this))
{
}

// New callbacks are cut off first, then alive_ is dropped so that jobs still queued find no
// helper. The empty job at the end waits for one that is already running, before the members go
// away.
YVFileLaunchHelper::~YVFileLaunchHelper()
{
    if (cachedURLsCall_)
        cachedURLsCall_->cancel();
    alertObserver_.reset();
    settings_.connector->observeFinderMessage({});
    alive_.reset();
    handleUrlsQueue_->sync([] {});
}

platform::Clock& YVFileLaunchHelper::clock() const
{
    return settings_.clock ? *settings_.clock : platform::Clock::shared();
}

// ---- Launch

void YVFileLaunchHelper::applicationWillFinishLaunching()
{
    std::weak_ptr<YVFileLaunchHelper*> alive = alive_;
    alertObserver_ = platform::NotificationCenter::defaultCenter().addObserver(finder_channel::kShowAlertNotification,
                                                                               [alive](const platform::Notification&) {
                                                                                   if (const auto helper = alive.lock())
                                                                                       (*helper)->showAlert();
                                                                               });
    // The handler is set before connecting, so a message that arrives right after the connection
    // finds it in place.
    settings_.connector->observeFinderMessage(
        [alive](const std::optional<std::string>& text, std::int32_t messageId) -> std::optional<std::string> {
            const auto helper = alive.lock();
            if (!helper)
                return std::nullopt;
            return (*helper)->handleOpenWithHostMessage(text, messageId);
        });
    if (!settings_.connector->isConnected())
        settings_.connector->connect();
}

void YVFileLaunchHelper::applicationDidFinishLaunching()
{
    {
        // Once the flag is set, openURLs passes files straight on. Those cached earlier still wait
        // for the delay, so a file opened just after launch can overtake them.
        std::lock_guard lock(mutex_);
        hasLaunched_ = true;
        preAlertTime_.reset();
        prePauseAlertTime_.reset();
    }
    settings_.connector->sendMessageWithCurrentId(kLaunchedText);
    std::weak_ptr<YVFileLaunchHelper*> alive = alive_;
    cachedURLsCall_ = clock().schedule(kCachedURLsDelay, [alive] {
        if (const auto helper = alive.lock())
            (*helper)->sendCachedURLs();
    });
}

void YVFileLaunchHelper::applicationWillTerminate()
{
    settings_.connector->disconnect();
}

bool YVFileLaunchHelper::hasLaunched() const
{
    std::lock_guard lock(mutex_);
    return hasLaunched_;
}

void YVFileLaunchHelper::sendCachedURLs()
{
    std::vector<std::string> cached;
    {
        std::lock_guard lock(mutex_);
        // The cache is emptied under the lock but opened outside it, because requestOpen takes
        // mutex_ itself.
        cached.swap(cachedURLs_);
    }
    if (!cached.empty())
        openFileURLs(cached);
}

// ---- Files the user opened

void YVFileLaunchHelper::openURLs(const std::vector<std::string>& paths)
{
    {
        std::lock_guard lock(mutex_);
        // The flag is tested and the paths are stored under one lock, so launch cannot finish
        // between the two steps.
        if (!hasLaunched_) {
            cachedURLs_.insert(cachedURLs_.end(), paths.begin(), paths.end());
            return;
        }
    }
    openFileURLs(paths);
}

bool YVFileLaunchHelper::isPlaceholder(const std::string& path) const
{
    return settings_.isPlaceholder ? settings_.isPlaceholder(path) : hasPlaceholderMark(path);
}

// A file with its content opens at once; a placeholder is asked of the application, one at once, several
// after the application agreed (202). The helper never opens a placeholder itself.
void YVFileLaunchHelper::openFileURLs(const std::vector<std::string>& paths)
{
    // For a local file A and placeholders B and C, A opens in the loop, B and C go to openUrls_,
    // and one message asks to open several. Their own requests leave when the application sends
    // kRequestOpenFiles back.
    std::vector<std::string> placeholders;
    for (const std::string& path : paths) {
        if (path.empty())
            continue;
        if (isPlaceholder(path)) {
            placeholders.push_back(path);
            continue;
        }
        logLaunch("opens a local file at once: " + path);
        settings_.openFile(path);
    }
    if (placeholders.empty())
        return;
    if (placeholders.size() == 1) {
        requestOpen(placeholders.front());
        return;
    }
    std::weak_ptr<YVFileLaunchHelper*> alive = alive_;
    // The paths are queued before the message leaves. The answer's job goes to the same queue
    // behind this one and so finds them there.
    handleUrlsQueue_->async([alive, placeholders] {
        if (const auto helper = alive.lock())
            (*helper)->openUrls_.insert((*helper)->openUrls_.end(), placeholders.begin(), placeholders.end());
    });
    settings_.connector->sendMessage(kRequestOpenFilesText, kRequestOpenFiles);
}

// The request is noted before it leaves: the application answers a file that is already local at once.
void YVFileLaunchHelper::requestOpen(const std::string& path)
{
    {
        std::lock_guard lock(mutex_);
        // The key is the decomposed form, so an "é" sent as one code point and one answered as "e"
        // plus an accent match. Asking twice for a path leaves one entry.
        haveOpenedFiles_[YVUnicodeText::decomposed(path)] = 1;
    }
    settings_.connector->sendMessage(path, kOpenFileRequest);
}

// Must run on handleUrlsQueue_, since openUrls_ has no lock of its own.
void YVFileLaunchHelper::sendPendingOpenRequests()
{
    while (!openUrls_.empty()) {
        const std::string path = std::move(openUrls_.front());
        openUrls_.pop_front();
        requestOpen(path);
    }
}

// ---- Messages

std::string YVFileLaunchHelper::handleOpenWithHostMessage(const std::optional<std::string>& text,
                                                          std::int32_t messageId)
{
    std::weak_ptr<YVFileLaunchHelper*> alive = alive_;
    switch (messageId) {
    case kRelaunch:
        if (settings_.executablePath.empty() || !settings_.relaunchSelf)
            return kReplyRelaunchFailed;
        logLaunch("relaunch: " + settings_.executablePath);
        // A relaunch that works does not return, so the lines after it run only on failure.
        settings_.relaunchSelf(settings_.executablePath);
        logLaunch("relaunch failed");
        return kReplyRelaunchFailed;
    case kSyncPaused:
        showSyncPausedAlert();
        break;
    case kRequestOpenFiles:
        // The application has agreed to several files; the sending moves to the queue that owns
        // openUrls_.
        handleUrlsQueue_->async([alive] {
            if (const auto helper = alive.lock())
                (*helper)->sendPendingOpenRequests();
        });
        break;
    case kForbiddenName:
        showAlertWithKey(YVFileLaunchText::kForbiddenNameKey);
        break;
    case kSyncNotReady:
        showAlertWithKey(YVFileLaunchText::kNotReadyKey);
        break;
    case kCannotOpenFile:
        showNoNetworkAlert();
        break;
    case kFileDownloaded:
        if (!text)
            break;
        {
            std::unique_lock lock(mutex_);
            // Only a file this helper asked for is opened, and once for each note: a repeated
            // message finds the entry erased and gets kReplyNotFound. The lock ends with this
            // block, before the file is opened.
            if (haveOpenedFiles_.erase(YVUnicodeText::decomposed(*text)) == 0)
                return kReplyNotFound;
        }
        openRequestedFile(*text);
        break;
    case kOpenFilesHandover:
        return text ? openHandedOverFiles(*text) : std::string(kReplyOpenWith);
    default:
        break;
    }
    return kReplyOpenWith;
}

void YVFileLaunchHelper::openRequestedFile(const std::string& text)
{
    logLaunch("opens the downloaded file: " + text);
    settings_.openFile(text);
}

// A later instance's files: a JSON array of absolute paths. Anything else is refused whole.
std::string YVFileLaunchHelper::openHandedOverFiles(const std::string& text)
{
    // With exceptions turned off, malformed text gives a discarded value, which is not an array
    // and is refused below.
    const nlohmann::json paths = nlohmann::json::parse(text, nullptr, false);
    std::vector<std::string> accepted;
    bool valid = paths.is_array();
    // Paths are collected first and opened after the whole list has passed: ["/a", "b"] opens
    // nothing, not even "/a".
    for (const nlohmann::json& path : valid ? paths : nlohmann::json::array()) {
        if (!path.is_string() || !path.get_ref<const std::string&>().starts_with('/')) {
            valid = false;
            break;
        }
        accepted.push_back(path.get<std::string>());
    }
    if (!valid) {
        logLaunch("refused handed-over files, not a list of absolute paths");
        return kReplyOpenWith;
    }
    logLaunch("files handed over by a later instance: " + std::to_string(accepted.size()));
    // Going through openURLs caches the files if this helper is still launching.
    openURLs(accepted);
    return kReplyOpenWith;
}

// ---- Alerts

void YVFileLaunchHelper::showAlert()
{
    showNoNetworkAlert();
}

void YVFileLaunchHelper::showNoNetworkAlert()
{
    // Each of the two throttled alerts has its own time, so a pause alert does not hold back a
    // network alert.
    showThrottledAlert(preAlertTime_, YVFileLaunchText::kNoNetworkKey);
}

void YVFileLaunchHelper::showSyncPausedAlert()
{
    showThrottledAlert(prePauseAlertTime_, YVFileLaunchText::kSyncPausedKey);
}

// A request within 1.5 s of the previous one shows nothing and pushes the window on.
void YVFileLaunchHelper::showThrottledAlert(std::optional<SteadyTime>& previous, const char* key)
{
    const SteadyTime now = clock().steadyNow();
    bool show = false;
    {
        std::lock_guard lock(mutex_);
        // Requests at 0, 1.0, 2.0 and 3.6 s show the first and the last: the third comes 1.0 s
        // after the second, the fourth 1.6 s after the third. A gap of exactly the window shows
        // nothing.
        show = !previous || now - *previous > kAlertWindow;
        previous = now;
    }
    // The alert is presented after the lock is released, so mutex_ is not held while it shows.
    if (show)
        showAlertWithKey(key);
}

void YVFileLaunchHelper::showAlertWithKey(const char* key)
{
    logLaunch(std::string("alert ") + key);
    settings_.presentAlert(YVFileLaunchText::text(YVFileLaunchText::kTitleKey, settings_.language),
                           YVFileLaunchText::text(key, settings_.language));
}

bool YVFileLaunchHelper::waitUntilIdle(std::chrono::milliseconds bound)
{
    // The queue goes first because its jobs send messages that the connector then has to deliver.
    // The bound applies to each wait, so the call can take up to twice as long; if the queue does
    // not finish in time, the connector is not asked.
    return handleUrlsQueue_->sync([] {}, bound) && settings_.connector->waitUntilSent(bound);
}
