#include "app/finder/channel/YVFinderHelper.h"

#include "app/finder/channel/BadgeHelper.h"
#include "app/finder/channel/FinderChannelNames.h"
#include "app/finder/channel/FinderConnector.h"
#include "app/finder/channel/FinderSyncTool.h"
#include "platform/channel/BroadcastObserver.h"
#include "platform/channel/BroadcastPoster.h"
#include "platform/channel/ChannelLog.h"
#include "platform/core/ByteScan.h"
#include "platform/core/LocalizedStrings.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/time/Clock.h"

#include <nlohmann/json.hpp>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <sys/stat.h>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

using namespace finder_channel;

constexpr std::uint16_t kFailedBit = 16;
constexpr std::uint16_t kSyncingBit = 64;
constexpr std::uint16_t kLockedBadge = 32;
constexpr std::uint16_t kLinkBadge = 128;
constexpr std::uint16_t kStateBits = 0x0F;        // 1, 2, 4 and 8 together
constexpr std::uint16_t kFailedAndSyncing = 0x50; // what a new state keeps of the old status
constexpr std::uint16_t kAllButDecorations = 0xFF5F;
constexpr std::uint16_t kWithoutSyncingAndDecorations = 0xFF1F;
constexpr std::uint16_t kDecorations = kLockedBadge | kLinkBadge;
constexpr int kParentUpdateWidth = 4;
constexpr auto kParentGathering = std::chrono::milliseconds(5);
constexpr const char* kKeepOnlineTitleKey = "fill free";

using platform::bytescan::isAscii;

std::string nfdOf(const std::string& text)
{
    // ASCII is its own decomposed form, and most paths are ASCII.
    if (isAscii(text))
        return text;
    UErrorCode error = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(error);
    if (U_FAILURE(error))
        return text;
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(text);
    const icu::UnicodeString normalized = nfd->normalize(source, error);
    if (U_FAILURE(error))
        return text;
    std::string result;
    normalized.toUTF8String(result);
    return result;
}

// Whether `test` holds for `path` decomposed (NFD). An ASCII path is its own decomposed form and is tested as it
// is: looking through the whole cache for a folder's paths then copies none of them.
template <class Test> bool decomposedHolds(const std::string& path, const Test& test)
{
    return isAscii(path) ? test(path) : test(nfdOf(path));
}

std::string parentOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

// `path` lies at or below `folder` (both NFD): equal, or folder followed by "/".
bool isAtOrBelow(const std::string& path, const std::string& folder)
{
    if (path.compare(0, folder.size(), folder) != 0)
        return false;
    return path.size() == folder.size() || path[folder.size()] == '/' || (!folder.empty() && folder.back() == '/');
}

// The status the module shows: at most one state bit (syncing before failed before cloud before synced
// before kept on disk) plus locked, else link.
std::uint16_t wireStatus(std::uint16_t status)
{
    const std::uint16_t base = (status & kLockedBadge) ? kLockedBadge : (status & kLinkBadge);
    for (std::uint16_t bit :
         {std::uint16_t{64}, std::uint16_t{16}, std::uint16_t{4}, std::uint16_t{2}, std::uint16_t{1}})
        if (status & bit)
            return static_cast<std::uint16_t>(base + bit);
    return status;
}

// What of the old status survives a new one: a new state keeps only failed and syncing, anything else
// keeps all but the decorations; syncing survives only when the new status syncs too.
std::uint16_t keptOfOld(std::uint16_t old, std::uint16_t incoming)
{
    std::uint16_t kept = old & ((incoming & kStateBits) ? kFailedAndSyncing : kAllButDecorations);
    if (!(incoming & kSyncingBit))
        kept &= kWithoutSyncingAndDecorations;
    return kept;
}

// A path's new status from its old one, its children's highest and the incoming one.
std::uint16_t mergedStatus(std::uint16_t old, std::uint16_t child, std::uint16_t incoming)
{
    auto merged = static_cast<std::uint16_t>((child & kSyncingBit) | incoming | keptOfOld(old, incoming));
    // A path that starts syncing stops showing failed.
    if ((old & kFailedBit) && (merged & kSyncingBit))
        merged &= static_cast<std::uint16_t>(~kFailedBit);
    return merged;
}

std::optional<std::uint16_t> statusOf(const nlohmann::json& value)
{
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFFFF)
        return static_cast<std::uint16_t>(value.get<std::uint64_t>());
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 0xFFFF)
        return static_cast<std::uint16_t>(value.get<std::int64_t>());
    return std::nullopt;
}

std::optional<YVFinderHelper::RootReference> referenceOf(const std::string& path)
{
    struct stat info
    {
    };
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return YVFinderHelper::RootReference{info.st_dev, info.st_ino};
}

void logFinderHelper(const std::string& line)
{
    platform::ChannelLog::write(platform::ChannelLog::Level::Info, line);
}

} // namespace

std::shared_ptr<YVFinderHelper> YVFinderHelper::create()
{
    return create(Services{});
}

std::shared_ptr<YVFinderHelper> YVFinderHelper::create(Services services)
{
    auto helper = std::make_shared<YVFinderHelper>(Key{}, std::move(services));
    std::weak_ptr<YVFinderHelper> weak = helper;
    auto observer = platform::BroadcastObserver::observe(
        kExtensionRestartNotification,
        [weak](const std::string&, const std::optional<std::string>&) {
            if (auto self = weak.lock())
                self->extensionRestarted();
        },
        helper->broadcastOptions_);
    if (observer)
        helper->restartObserver_ = std::move(observer.value());
    else
        logFinderHelper("cannot observe the extension's restart: " + observer.error().message);
    helper->connector_.connect();
    return helper;
}

YVFinderHelper::YVFinderHelper(Key, Services services)
    : connector_(services.connector ? *services.connector : FinderConnector::sharedInstance()),
      badges_(services.badges ? *services.badges : BadgeHelper::sharedInstance()),
      broadcastOptions_(std::move(services.broadcasts)),
      operationQueue_(std::make_unique<platform::OperationQueue>("YVFinderHelper.parents", kParentUpdateWidth))
{
}

YVFinderHelper::~YVFinderHelper()
{
    restartObserver_.reset();
    operationQueue_->cancelAllOperations();
}

void YVFinderHelper::sendMessage(const std::optional<std::string>& text, std::int32_t messageId)
{
    switch (messageId) {
    case kBadgeUpdateMessage:
        badgeUpdateMessage(text);
        break;
    case kSyncRootsMessage:
        if (text)
            syncRoots(*text);
        break;
    case kMenuMessage:
        menuDescription(text);
        break;
    case kClearMessage:
        clear();
        break;
    default:
        break;
    }
}

void YVFinderHelper::sendStatus(const std::string& path, std::uint16_t status)
{
    badges_.setBadgeWith(path, status);
    announceStatus(path, status);
}

void YVFinderHelper::announceStatus(const std::string& path, std::uint16_t status)
{
    // No module listens: the cache is what its restart gets, so the message is not even made.
    if (!connector_.peerMayListen())
        return;
    // The update on one line, as the application writes it: the module reads the same object, and while it takes
    // a pass's updates one at a time, those waiting for it hold half the room.
    if (const auto text = FinderSyncTool::badgeUpdateText(path, wireStatus(status)))
        connector_.sendMessage(*text, kBadgeUpdateMessage, 0);
}

void YVFinderHelper::sendRootsText(const std::string& text)
{
    connector_.sendMessageWithId(text, kSyncRootsMessage);
}

namespace {

// The path and status of a badge update: read directly when written as the application writes a plain path,
// else through the JSON library. False when the text is no object with a path text.
bool readBadgeUpdate(const std::optional<std::string>& text, std::string& path, std::optional<std::uint16_t>& status)
{
    std::uint64_t plainStatus = 0;
    if (text && FinderSyncTool::readPlainBadgeUpdate(*text, path, plainStatus)) {
        if (plainStatus <= 0xFFFF)
            status = static_cast<std::uint16_t>(plainStatus);
        return true;
    }
    const auto update = FinderSyncTool::objWithJsonString(text);
    if (!update || !update->is_object() || !update->contains(kSyncPathKey) || !(*update)[kSyncPathKey].is_string())
        return false;
    path = (*update)[kSyncPathKey].get<std::string>();
    if (update->contains(kSyncStatusKey))
        status = statusOf((*update)[kSyncStatusKey]);
    return true;
}

} // namespace

void YVFinderHelper::badgeUpdateMessage(const std::optional<std::string>& text)
{
    std::string path;
    std::optional<std::uint16_t> incoming;
    if (readBadgeUpdate(text, path, incoming))
        applyBadge(path, incoming, true);
}

void YVFinderHelper::badgeUpdate(const std::string& path, std::uint16_t status)
{
    applyBadge(path, status, false);
}

void YVFinderHelper::applyBadge(const std::string& path, std::optional<std::uint16_t> incoming, bool liftByQueue)
{
    std::uint16_t merged = 0;
    // A path is filed under its folder when its status shows a state, not decorations alone.
    const auto filed = [](std::uint16_t status) {
        return status != kLinkBadge && status != kLockedBadge && (status & static_cast<std::uint16_t>(~kDecorations));
    };
    const std::size_t slash = path.find_last_of('/');
    const bool root = isSyncRoot(path);
    // Most badges (a plain path with a folder, not a root) take the cache's lock once for all of it.
    const bool oneTurn =
        incoming && *incoming != 0 && slash != std::string::npos && slash > 0 && isAscii(path) && !root;
    if (oneTurn) {
        merged = badges_.mergeAndFile(
            path, kDecorations,
            [&](std::uint16_t old, std::uint16_t child) { return mergedStatus(old, child, *incoming); }, filed);
        announceStatus(path, merged);
    } else {
        if (incoming && *incoming != 0) {
            const auto [old, child] = badges_.statusAndHighestChild(path, kDecorations);
            merged = mergedStatus(old, child, *incoming);
        } else if (path == "/") {
            sendRootsText("");
            return;
        }
        sendStatus(path, merged);
    }
    if (root || merged == kLinkBadge || merged == kLockedBadge)
        return;
    const std::string parent = parentOf(path);
    if (filed(merged)) {
        if (!oneTurn)
            badges_.addNodeObject(nfdOf(path), parent);
    } else {
        clearDescendants(path);
        badges_.removeNodeObjectForKey(nfdOf(path));
    }
    queueParentUpdate(parent, merged & static_cast<std::uint16_t>(~kDecorations), liftByQueue);
}

void YVFinderHelper::clearDescendants(const std::string& path)
{
    const std::string folder = nfdOf(path.empty() || path.back() != '/' ? path + "/" : path);
    // Every folder's badge of a pass comes here: only the folder's own subtrees are walked, and only the paths
    // below it copied. A cached name is the folder's when its decomposed form is.
    const auto below = badges_.cachePathListBelow(folder, [](const std::string& name, std::string_view folderName) {
        return decomposedHolds(name, [folderName](const std::string& nfd) { return nfd == folderName; });
    });
    for (const std::string& cached : below)
        sendStatus(cached, 0);
}

void YVFinderHelper::queueParentUpdate(const std::string& parent, std::uint16_t status, bool liftByQueue)
{
    {
        std::lock_guard lock(pendingMutex_);
        // A folder already waiting takes the newer status in its place: of two updates of one folder the later
        // one wins, as when they run at once.
        const auto [waiting, added] = pendingIndex_.try_emplace(parent, pendingParents_.size());
        if (added)
            pendingParents_.emplace_back(parent, status);
        else
            pendingParents_[waiting->second].second = status;
        // A batch lifts its folders itself at its end: the queue lifting them meanwhile would only take turns
        // with the batch at the cache's lock, a wake-up of the other thread each time.
        if (parentsQueued_ || !liftByQueue)
            return;
        parentsQueued_ = true;
    }
    // Badges come in runs: the parents wait a few milliseconds for the rest of the run, and one operation takes
    // what waits then, so a run costs the queue one hand-over, not one a badge.
    std::weak_ptr<YVFinderHelper> weak = weak_from_this();
    platform::Clock::shared().schedule(kParentGathering, [weak] {
        if (auto self = weak.lock())
            self->operationQueue_->addOperation([weak] {
                if (auto helper = weak.lock())
                    helper->runParentUpdates();
            });
    });
}

void YVFinderHelper::runParentUpdates()
{
    while (liftWaiting(true)) {
    }
}

void YVFinderHelper::liftWaitingFolders()
{
    liftWaiting(false);
}

bool YVFinderHelper::liftWaiting(bool endOfRun)
{
    // Lists are taken and lifted under one lock, so they are lifted in the order they were taken.
    std::lock_guard lifting(liftMutex_);
    std::vector<std::pair<std::string, std::uint16_t>> waiting;
    {
        std::lock_guard lock(pendingMutex_);
        if (pendingParents_.empty()) {
            if (endOfRun)
                parentsQueued_ = false;
            return false;
        }
        waiting.swap(pendingParents_);
        pendingIndex_.clear();
    }
    for (auto& [parent, status] : waiting)
        updateParents(std::move(parent), status);
    return true;
}

void YVFinderHelper::updateParents(std::string path, std::uint16_t status)
{
    if (path == "/")
        return;
    for (;;) {
        if (!hasSyncRoots())
            return;
        const auto [old, child] = badges_.statusAndHighestChild(path, kDecorations);
        if (child == 0) {
            // No child status is known: the application answers with the folder's own badge. With no module to
            // show it, the folder's entry goes instead, unasked: a module that comes later asks for the folders
            // it shows without one, and meanwhile a pass's lifts cost no broadcast each.
            if (connector_.peerMayListen())
                postFileIcon(path);
            else
                badges_.removeCacheObjectWithPath(path);
            return;
        }
        const auto combined = static_cast<std::uint16_t>(child | status);
        auto merged = static_cast<std::uint16_t>(keptOfOld(old, combined) | combined);
        // A folder whose failed children are gone stops showing failed.
        if (!(merged & kSyncingBit) && (old & kFailedBit) && !(child & kFailedBit))
            merged &= static_cast<std::uint16_t>(~kFailedBit);
        sendStatus(path, static_cast<std::uint16_t>(merged | (old & kLinkBadge)));
        if (isSyncRoot(path) || path == "/")
            return;
        path = parentOf(path);
        if (badges_.statusForPath(path) == merged)
            return;
        status = merged;
    }
}

void YVFinderHelper::postFileIcon(const std::string& path)
{
    platform::BroadcastPoster::post(kFileIconNotification, path, broadcastOptions_);
}

bool YVFinderHelper::isSyncRoot(const std::string& path) const
{
    std::lock_guard lock(rootsMutex_);
    return syncRootFolderInfo_.count(path) != 0;
}

bool YVFinderHelper::hasSyncRoots() const
{
    std::lock_guard lock(rootsMutex_);
    return !syncRootFolderInfo_.empty();
}

void YVFinderHelper::syncRoots(const std::string& text)
{
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('&', start);
        const std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A root that does not exist has no reference and is not remembered; known roots stay.
        if (const auto reference = referenceOf(part)) {
            std::lock_guard lock(rootsMutex_);
            syncRootFolderInfo_[part] = *reference;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    sendRootsText(text);
}

bool YVFinderHelper::canFreeFolder(const std::string& path) const
{
    constexpr std::uint16_t kOnDisk = 1 | 2;
    if (badges_.anyChildStatusHas(path, kOnDisk))
        return true;
    return (badges_.statusForPath(path) & kOnDisk) != 0;
}

void YVFinderHelper::menuDescription(const std::optional<std::string>& text)
{
    auto description = FinderSyncTool::objWithJsonString(text);
    if (!description || !description->is_object())
        return;
    auto single = [&]() -> std::optional<std::string> {
        const auto pathsField = description->find(kFinderPathKey);
        if (pathsField == description->end() || !pathsField->is_string())
            return std::nullopt;
        const auto paths = FinderSyncTool::objWithJsonString(pathsField->get<std::string>());
        if (!paths || !paths->is_array() || paths->size() != 1 || !(*paths)[0].is_string())
            return std::nullopt;
        return (*paths)[0].get<std::string>();
    }();
    const auto items = description->find(kMenuItemInfoKey);
    bool addKeepOnline = single && items != description->end() && items->is_array();
    if (addKeepOnline) {
        for (const nlohmann::json& item : *items) {
            if (!item.is_object()) {
                addKeepOnline = false;
                break;
            }
            const auto action = item.find(kMenuItemActionKey);
            if (action != item.end() && action->is_number_integer() && action->get<std::int64_t>() == 1)
                addKeepOnline = false;
        }
    }
    struct stat info
    {
    };
    addKeepOnline =
        addKeepOnline && ::stat(single->c_str(), &info) == 0 && S_ISDIR(info.st_mode) && canFreeFolder(*single);
    if (!addKeepOnline) {
        connector_.sendMessageWithId(*text, kMenuMessage);
        return;
    }
    items->push_back({{kMenuItemActionKey, 1},
                      {kMenuItemNameKey, platform::LocalizedStrings::text(kKeepOnlineTitleKey)},
                      {kMenuItemCurrentStatusKey, 2}});
    if (const auto changed = FinderSyncTool::stringWithJsonObj(&*description))
        connector_.sendMessageWithId(*changed, kMenuMessage);
}

void YVFinderHelper::clear()
{
    std::map<std::string, RootReference> roots;
    {
        std::lock_guard lock(rootsMutex_);
        roots.swap(syncRootFolderInfo_);
    }
    // With no module listening the zeros would only be written into the cache that is emptied below: at the
    // program's stop that was a status update for every file it had badged.
    const bool tellModule = connector_.peerMayListen();
    for (const auto& [root, reference] : roots) {
        const auto now = referenceOf(root);
        if (!now || now->device != reference.device || now->inode != reference.inode)
            logFinderHelper("sync root moved or gone, cleared by its old path: " + root);
        if (!tellModule)
            continue;
        const std::string nfdRoot = nfdOf(root);
        // Setting a status adds no path, so each root's look through the cache finds the paths it had.
        const auto below = badges_.cachePathList([&nfdRoot](const std::string& path) {
            return decomposedHolds(path, [&nfdRoot](const std::string& nfd) { return isAtOrBelow(nfd, nfdRoot); });
        });
        for (const std::string& path : below)
            sendStatus(path, 0);
    }
    sendRootsText("");
    badges_.removeCacheList();
}

void YVFinderHelper::extensionRestarted()
{
    connector_.peerAppeared();
    std::string joined;
    {
        std::lock_guard lock(rootsMutex_);
        if (syncRootFolderInfo_.empty())
            return;
        for (const auto& entry : syncRootFolderInfo_)
            joined += (joined.empty() ? "" : "&") + entry.first;
    }
    sendRootsText(joined);
    nlohmann::json statuses = nlohmann::json::object();
    for (const auto& [path, status] : badges_.cacheStatusInfo())
        statuses[path] = status;
    if (const auto text = FinderSyncTool::stringWithJsonObj(&statuses))
        connector_.sendMessage(*text, kStatusListMessage, 0);
}

void YVFinderHelper::migrateDataAfterRenameFolder(const std::optional<std::string>& oldPath,
                                                  const std::optional<std::string>& newPath)
{
    if (!oldPath || !newPath || oldPath->empty() || *oldPath == *newPath)
        return;
    const std::string nfdOld = nfdOf(*oldPath);
    const std::string nfdNew = nfdOf(*newPath);
    struct Move
    {
        std::string from;
        std::string to;
        std::uint16_t status;
        bool inTree;
    };
    std::vector<Move> moves;
    for (const auto& [path, status] : badges_.cacheStatusInfo()) {
        const std::string nfdPath = nfdOf(path);
        // Only the folder itself and what lies below it move, and only the leading part changes.
        if (!isAtOrBelow(nfdPath, nfdOld))
            continue;
        const bool givenForm = isAtOrBelow(path, *oldPath);
        const std::string to =
            givenForm ? *newPath + path.substr(oldPath->size()) : nfdNew + nfdPath.substr(nfdOld.size());
        moves.push_back({path, to, status, badges_.hasNodeChild(parentOf(path), nfdPath)});
    }
    for (const Move& move : moves) {
        sendStatus(move.to, move.status);
        if (move.inTree)
            badges_.addNodeObject(nfdOf(move.to), parentOf(move.to));
    }
    // The old entries leave, so they no longer feed the old parents' lifted statuses.
    std::unordered_set<std::string> kept;
    for (const Move& move : moves)
        kept.insert(move.to);
    for (const Move& move : moves) {
        if (kept.count(move.from))
            continue;
        badges_.removeCacheObjectWithPath(move.from);
        badges_.removeNodeChild(nfdOf(move.from), parentOf(move.from));
        badges_.removeNodeKey(move.from);
    }
}

std::map<std::string, YVFinderHelper::RootReference> YVFinderHelper::syncRootFolderInfo() const
{
    std::lock_guard lock(rootsMutex_);
    return syncRootFolderInfo_;
}

bool YVFinderHelper::waitUntilIdle(std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const auto left = [&deadline] {
        return std::max(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
            std::chrono::milliseconds(0));
    };
    // Parent updates still gathering reach the queue within a few milliseconds.
    for (;;) {
        if (!operationQueue_->waitUntilAllOperationsAreFinished(left()))
            return false;
        {
            std::lock_guard lock(pendingMutex_);
            if (!parentsQueued_)
                break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return connector_.waitUntilSent(std::max(left(), std::chrono::milliseconds(1)));
}
