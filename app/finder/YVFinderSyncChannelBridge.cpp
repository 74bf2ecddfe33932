/*
 * Carries badges, the sync root, menu descriptions and clears to the helper process, and answers
 * the file manager module's broadcasts. Outgoing calls end at one FinderHelperProxy, made on first
 * use, which gets two callbacks: one starts the helper, one supplies the sync root as a greeting.
 * Menu requests are answered on notiHandleQueue_, while clicks and icon requests are handled in
 * the broadcast's own call. syncRoot_ links both directions: setupSyncPath() stores it before
 * sending it, and clicks are dropped until it is set.
 */
#include "app/finder/YVFinderSyncChannelBridge.h"

#include "app/engine/seam/YVCoreSyncController.h"
#include "app/finder/YVFinderExtensionHelper.h"
#include "app/finder/channel/FinderChannelNames.h"
#include "app/finder/channel/FinderHelperProxy.h"
#include "app/finder/channel/FinderSyncTool.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/logging/YVLog.h"
#include "app/synctree/YVMergeFile.h"
#include "app/synctree/YVTreeNodeManger.h"
#include "platform/channel/BroadcastObserver.h"
#include "platform/core/NoDestructor.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/process/DetachedProcess.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

constexpr const char* kHelperProgram = "yorvi-sync-helper";
constexpr const char* kNotiHandleQueueLabel = "FinderExtension-NotiHandleQueue";
constexpr const char* kClearText = "clear sync status";
constexpr const char* kModuleFile = "libyorvi-sync-nautilus.so";

// Absolute, and no "." or ".." component: the path names what it seems to.
bool isPlainAbsolutePath(const std::string& path)
{
    if (path.empty() || path.front() != '/')
        return false;
    // Needed because isInsideSyncRoot() compares text only: "/sync/../etc" starts with "/sync/"
    // but names something else. Whole components are compared, so a name such as "a..b" passes.
    for (const auto& component : fs::path(path))
        if (component == "." || component == "..")
            return false;
    return true;
}

// The paths of a click: a JSON array of texts, else nothing.
std::optional<std::vector<std::string>> clickPaths(const nlohmann::json& pathsText)
{
    // The member is a string that itself holds JSON, so it is parsed a second time. One element
    // that is not a string rejects the whole list; an empty array gives an empty list, which the
    // caller drops.
    if (!pathsText.is_string())
        return std::nullopt;
    const auto parsed = FinderSyncTool::objWithJsonString(pathsText.get<std::string>());
    if (!parsed || !parsed->is_array())
        return std::nullopt;
    std::vector<std::string> paths;
    for (const auto& path : *parsed) {
        if (!path.is_string())
            return std::nullopt;
        paths.push_back(path.get<std::string>());
    }
    return paths;
}

} // namespace

YVFinderSyncChannelBridge::YVFinderSyncChannelBridge(Settings settings)
    : settings_(std::move(settings)), notiHandleQueue_(platform::DispatchQueue::create(kNotiHandleQueueLabel))
{
    if (settings_.helperPath.empty())
        settings_.helperPath = platform::besideExecutable(kHelperProgram);
    if (!settings_.observeBroadcasts)
        return;
    // A broadcast that cannot be observed is logged and skipped; the others still work.
    auto observe = [this](const char* name, platform::BroadcastObserver::Handler handler) {
        auto observer = platform::BroadcastObserver::observe(name, std::move(handler));
        if (!observer) {
            YVLogError(YVLogCategorySyncControl, "Finder broadcast {} not observed: {}", name,
                       observer.error().message);
            return;
        }
        observers_.push_back(std::move(observer.value()));
    };
    observe(finder_channel::kWillShowMenuNotification,
            [this](const std::string&, const std::optional<std::string>& object) {
                // Building a menu may take time, so it leaves the broadcast's call for the queue.
                // A broadcast without an object asks with an empty text.
                notiHandleQueue_->async([this, pathsText = object.value_or("")] { handleShowMenuContent(pathsText); });
            });
    observe(
        finder_channel::kMenuClickedNotification,
        [this](const std::string&, const std::optional<std::string>& object) { menuItemClickedWithMessage(object); });
    observe(finder_channel::kFileIconNotification,
            [this](const std::string&, const std::optional<std::string>& object) { handleFileIconRequest(object); });
}

YVFinderSyncChannelBridge::~YVFinderSyncChannelBridge()
{
    // Broadcasts first: their handlers use the queue and the proxy.
    observers_.clear();
    // An empty block run to its end waits for the menu requests queued before it, which still use
    // this object.
    notiHandleQueue_->sync([] {});
}

FinderHelperProxy& YVFinderSyncChannelBridge::finderHelper()
{
    std::lock_guard lock(helperMutex_);
    // Made under helperMutex_, so two first senders share one proxy. The greeting takes rootMutex_
    // and reads the root at the time it is asked for, or gives nothing while there is none. Don't
    // call finderHelper() while holding rootMutex_: that would take the two locks in the opposite
    // order.
    if (!finderHelper_) {
        finderHelper_ = std::make_unique<FinderHelperProxy>(
            [this] { return startHelper(); },
            [this]() -> std::optional<FinderHelperProxy::Greeting> {
                std::lock_guard rootLock(rootMutex_);
                if (syncRoot_.empty())
                    return std::nullopt;
                return FinderHelperProxy::Greeting{syncRoot_, finder_channel::kSyncRootsMessage};
            });
    }
    return *finderHelper_;
}

bool YVFinderSyncChannelBridge::startHelper()
{
    std::vector<std::string> arguments{settings_.helperPath};
    arguments.insert(arguments.end(), settings_.helperArguments.begin(), settings_.helperArguments.end());
    // The helper outlives this program's pipes and files: it gets none of them.
    const platform::DetachedStart started = platform::startDetached(arguments);
    if (!started.started()) {
        YVLogError(YVLogCategorySyncControl, "helper {} not started: {}", settings_.helperPath,
                   std::strerror(started.error));
        return false;
    }
    YVLogInfo(YVLogCategorySyncControl, "helper started, pid {}", started.pid);
    // Only the latest successful start is kept; a failed one leaves the former pid in place.
    startedHelper_ = started.pid;
    return true;
}

void YVFinderSyncChannelBridge::send(const std::string& text, std::int32_t messageId)
{
    finderHelper().sendMessage(text, messageId);
}

bool YVFinderSyncChannelBridge::engineStopped() const
{
    return settings_.isSyncEngineStopped ? settings_.isSyncEngineStopped()
                                         : YVCoreSyncController::sharedInstance().isSyncEngineStoped();
}

void YVFinderSyncChannelBridge::setupSyncPath(const std::string& path)
{
    std::error_code error;
    // The link itself is tested, so a root that is a dangling link still counts as there. A path
    // whose status cannot be read counts as missing.
    if (path.empty() || !fs::exists(fs::symlink_status(path, error))) {
        YVLogWarn(YVLogCategorySyncControl, "sync root missing, not sent to the Finder side: {}", path);
        return;
    }
    {
        std::lock_guard lock(rootMutex_);
        // Stored before the send, so a greeting asked for while the helper starts already carries
        // the new root. The lock ends before send(), which takes helperMutex_.
        syncRoot_ = path;
    }
    send(path, finder_channel::kSyncRootsMessage);
}

void YVFinderSyncChannelBridge::updateSyncStatusWithSyncPath(const std::string& path, std::uint16_t syncStatus)
{
    if (path.empty())
        return;
    // The module looks statuses up by the decomposed form of a path. Badges go in batches (the proxy gathers
    // those that follow each other), which the channel takes only as UTF-8.
    if (YVUnicodeText::isPlainAscii(path)) {
        // Plain ASCII is the same in decomposed form, so the conversion and the UTF-8 test are
        // skipped. Other text changes: a single "é" becomes "e" followed by a combining accent.
        finderHelper().sendBadge(path, syncStatus);
        return;
    }
    const std::string decomposed = YVUnicodeText::decomposed(path);
    if (!YVUnicodeText::isValidUTF8(decomposed)) {
        YVLogWarn(YVLogCategorySyncControl, "badge of a path that is not UTF-8 not sent");
        return;
    }
    finderHelper().sendBadge(decomposed, syncStatus);
}

// Sends the badge of each item below the folder, a sub-folder's own before its contents. False
// means only that the engine stopped, and it ends the levels above too. A folder that cannot be
// read is logged and returns true, so its siblings are still walked.
bool YVFinderSyncChannelBridge::walk(const std::string& folderPath, std::uint16_t syncStatus)
{
    std::error_code error;
    fs::directory_iterator it(folderPath, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        if (engineStopped())
            return false;
        const std::string child = it->path().string();
        updateSyncStatusWithSyncPath(child, syncStatus);
        // Links are not followed: only a real folder is walked.
        std::error_code typeError;
        // When the type cannot be read it is not "directory", so the item keeps its badge but is
        // not entered.
        if (it->symlink_status(typeError).type() == fs::file_type::directory && !walk(child, syncStatus))
            return false;
    }
    if (error)
        YVLogWarn(YVLogCategorySyncControl, "badges below {} not all sent: {}", folderPath, error.message());
    return true;
}

void YVFinderSyncChannelBridge::updateSyncStatusWithFolderPath(const std::string& folderPath, std::uint16_t syncStatus)
{
    if (!engineStopped())
        walk(folderPath, syncStatus);
}

void YVFinderSyncChannelBridge::migrateDataAfterRenameFolder(const std::string& folderPath,
                                                             const std::string& destFolderPath)
{
    finderHelper().migrateDataAfterRenameFolder(folderPath, destFolderPath);
}

void YVFinderSyncChannelBridge::clearFinderSyncStatus()
{
    send(kClearText, finder_channel::kClearMessage);
}

void YVFinderSyncChannelBridge::handleShowMenuContent(const std::string& pathsText)
{
    std::function<std::optional<std::string>(const std::string&)> menuItemInfo;
    {
        // The handler is copied under the lock and called outside it, so a slow menu builder does
        // not block setMenuHandlers(), and a handler may call that itself without a deadlock.
        std::lock_guard lock(handlerMutex_);
        menuItemInfo = settings_.menuItemInfo;
    }
    std::optional<std::string> description;
    if (menuItemInfo)
        description = menuItemInfo(pathsText);
    // An answer goes out in each case: without a handler or a description it is an empty text.
    send(description.value_or(""), finder_channel::kMenuMessage);
}

bool YVFinderSyncChannelBridge::isInsideSyncRoot(const std::string& path) const
{
    std::string root;
    {
        std::lock_guard lock(rootMutex_);
        root = syncRoot_;
    }
    if (root.empty())
        return false;
    // Both sides are decomposed, so a name matches whether its accents arrive composed or not.
    const std::string nfdRoot = YVUnicodeText::decomposed(root);
    const std::string nfdPath = YVUnicodeText::decomposed(path);
    if (nfdPath == nfdRoot)
        return true;
    // The closing slash keeps out siblings: with root "/home/u/Sync", "/home/u/Sync/a" is inside
    // and "/home/u/Sync2/a" is not. A root that already ends in "/" gets no second one.
    const std::string prefix = nfdRoot.back() == '/' ? nfdRoot : nfdRoot + "/";
    return nfdPath.starts_with(prefix);
}

// Checks a click completely before anything runs: the message must be a JSON object with a known
// action and a non-empty list of paths. Whatever fails drops the click, and no reply is sent. A
// missing action member counts as action 0.
void YVFinderSyncChannelBridge::menuItemClickedWithMessage(const std::optional<std::string>& message)
{
    if (!message)
        return;
    const auto click = FinderSyncTool::objWithJsonString(*message);
    if (!click || !click->is_object())
        return;
    int action = 0;
    if (const auto member = click->find(finder_channel::kMenuItemActionKey); member != click->end()) {
        // The range is tested on the JSON number before it becomes an int, so a huge value is
        // refused instead of being cut down to a valid code. With kLastMenuAction at 21, 21
        // passes, while 22, -1 and 3.0 do not.
        if (!member->is_number_integer() || *member < 0 || *member > kLastMenuAction) {
            YVLogWarn(YVLogCategorySyncControl, "menu click ignored: action {} unknown", member->dump());
            return;
        }
        action = member->get<int>();
    }
    const auto pathsMember = click->find(finder_channel::kFinderPathKey);
    const auto paths = pathsMember == click->end() ? std::nullopt : clickPaths(*pathsMember);
    if (!paths || paths->empty())
        return;
    // All or nothing: one bad path drops the whole click, so the action never runs on part of a
    // selection.
    for (const std::string& path : *paths) {
        if (!isPlainAbsolutePath(path) || !isInsideSyncRoot(path)) {
            YVLogWarn(YVLogCategorySyncControl, "menu click {} ignored: a path outside the sync root", action);
            return;
        }
    }
    std::function<void(const std::vector<std::string>&, int)> menuAction;
    {
        std::lock_guard lock(handlerMutex_);
        menuAction = settings_.menuAction;
    }
    if (menuAction)
        menuAction(*paths, action);
    else
        YVLogInfo(YVLogCategorySyncControl, "menu action {} on {} items: no action handler", action, paths->size());
}

void YVFinderSyncChannelBridge::setMenuHandlers(
    std::function<std::optional<std::string>(const std::string&)> menuItemInfo,
    std::function<void(const std::vector<std::string>&, int)> menuAction)
{
    // Both handlers change under one lock. A call already under way finishes with the copy it
    // took, so what the old handlers capture must outlive it.
    std::lock_guard lock(handlerMutex_);
    settings_.menuItemInfo = std::move(menuItemInfo);
    settings_.menuAction = std::move(menuAction);
}

void YVFinderSyncChannelBridge::handleFileIconRequest(const std::optional<std::string>& path)
{
    if (!path || path->empty())
        return;
    // A path without a node in the tree gets no reply.
    const auto node = YVTreeNodeManger::getTreeNodeWithPath(*path);
    if (!node)
        return;
    const auto file = std::dynamic_pointer_cast<YVMergeFile>(node);
    const bool locked = file && file->isLocked();
    // Only the low 16 bits of the icon state go into the badge: 0x10002 gives 2, sent as 34 when
    // the file is locked. A node that is not a YVMergeFile counts as not locked.
    updateSyncStatusWithSyncPath(
        *path, YVFinderExtensionHelper::badgeStatus(static_cast<std::uint16_t>(node->getFinderIconState() & 0xFFFF),
                                                    locked, node->isLink()));
}

void YVFinderSyncChannelBridge::turnOnFinderSyncExtension()
{
    const char* home = std::getenv("HOME");
    const fs::path folder = std::getenv("XDG_DATA_HOME") ? fs::path(std::getenv("XDG_DATA_HOME"))
                                                         : fs::path(home ? home : "") / ".local/share";
    std::error_code error;
    // The error code keeps exists() from throwing; a place that cannot be read counts as having no
    // module.
    const bool userModule = fs::exists(folder / "nautilus/extensions-4" / kModuleFile, error);
    bool systemModule = false;
    for (const fs::path& lib :
         {fs::path("/usr/lib") / YV_LIBRARY_ARCH, fs::path("/usr/lib"), fs::path("/usr/local/lib")})
        systemModule = systemModule || fs::exists(lib / "nautilus/extensions-4" / kModuleFile, error);
    YVLogInfo(YVLogCategorySyncControl, "file-manager module {}",
              userModule || systemModule ? "installed; loaded when the file manager starts" : "not installed");
}

bool YVFinderSyncChannelBridge::waitUntilSent(std::chrono::milliseconds bound)
{
    // One deadline covers both waits: of a 500 ms bound, 200 ms spent on the queue leave 300 ms
    // for the proxy. The queue comes first because each menu request on it ends in a send to the
    // proxy; the other way round, such a late message would be missed.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    if (!notiHandleQueue_->sync([] {}, bound))
        return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // When the queue used up the whole bound, the rest is raised to 0, so the proxy is not given a
    // negative time.
    return finderHelper().waitUntilSent(std::max(left, std::chrono::milliseconds(0)));
}

YVFinderSyncChannelBridge& YVFinderSyncChannelBridge::install(Settings settings)
{
    // The settings count only in the first call, which makes the bridge. Later calls ignore theirs
    // and return the same bridge, but make it the shared one again if another had been set.
    static platform::NoDestructor<YVFinderSyncChannelBridge> bridge(std::move(settings));
    YVFinderSyncBridge::setShared(&*bridge);
    return *bridge;
}

YVFinderSyncChannelBridge& YVFinderSyncChannelBridge::install()
{
    // With default settings the bridge has no menu handlers: until setMenuHandlers() is called,
    // menu requests get an empty description and clicks are only logged.
    return install(Settings{});
}
