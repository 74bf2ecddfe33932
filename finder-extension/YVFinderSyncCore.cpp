/*
 * Keeps the sync roots and per-path statuses the application sends, answers lookups from them, and
 * fetches context menus by request and reply. Host messages enter through receivedHostMessgae,
 * which parses the JSON, changes the state under mutex_ and then calls the hooks so that shown
 * items can be refreshed. A menu request stores its path text in waitPath_, posts it and sleeps on
 * menuSignal_; the description arrives on another thread, must echo that text, and is handed over
 * by signalMenu. Hooks run with mutex_ released, because it is not recursive and a hook that came
 * back into the core would deadlock.
 */
#include "finder-extension/YVFinderSyncCore.h"

#include "app/finder/channel/FinderChannelNames.h"
#include "app/finder/channel/FinderSyncTool.h"
#include "finder-extension/YVFinderModuleLog.h"

#include <glib.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using namespace finder_channel;

// The lowest-ranked main bit of getByIconPriority. It is also the status a single root starts with
// and the one that ticks the keep-local entry.
constexpr std::uint16_t kKeptOnDiskStatus = 1;
// Actions 0 and 19 both fill the keepLocal slot, and the model keeps whichever number the
// description carried, so a click posts that same number back.
constexpr std::int64_t kKeepLocalAction = 0;
constexpr std::int64_t kKeepLocalFromCacheAction = 19;
constexpr std::int64_t kKeepOnlineAction = 1;

// A message whose payload could not be used gets the same reply as a good one, since the handlers
// report nothing back. The roots reply echoes the text it was sent.
std::string coreReplyFor(std::int32_t messageId, const std::optional<std::string>& text)
{
    switch (messageId) {
    case kBadgeUpdateMessage:
        return "Received File Status Refreshed Message";
    case kSyncRootsMessage:
        return "Received monitor path:" + text.value_or(std::string());
    case kMenuMessage:
        return "Received Menu List";
    case kStatusListMessage:
        return "Received File Status List Message";
    case kClearMessage:
        return "Received Clear Finder Icon Message";
    default:
        return "Not understand";
    }
}

// The 16-bit status of a JSON number (or numeric text is not taken: the helper sends numbers).
std::optional<std::uint16_t> statusOf(const json& value)
{
    // Only the low 16 bits survive: 65537 (0x10001) gives 1, and -1 gives 65535.
    if (value.is_number_integer())
        return static_cast<std::uint16_t>(value.get<std::int64_t>() & 0xFFFF);
    if (value.is_number_unsigned())
        return static_cast<std::uint16_t>(value.get<std::uint64_t>() & 0xFFFF);
    // The fraction is cut off before the mask, so 16.0 and 16.7 both give 16.
    if (value.is_number_float())
        return static_cast<std::uint16_t>(static_cast<std::int64_t>(value.get<double>()) & 0xFFFF);
    return std::nullopt;
}

// A missing or non-numeric action becomes -1, which equals none of the store actions, so
// menuModelOf puts such an entry in the submenu.
std::int64_t actionOf(const json& entry)
{
    const auto found = entry.find(kMenuItemActionKey);
    if (found == entry.end() || !found->is_number())
        return -1;
    return found->is_number_float() ? static_cast<std::int64_t>(found->get<double>()) : found->get<std::int64_t>();
}

std::string titleOf(const json& entry)
{
    const auto found = entry.find(kMenuItemNameKey);
    return found != entry.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A prefix counts only when it ends at a path boundary: "/a/b" holds "/a/b" and "/a/b/c" but not
// "/a/bc", whose next character is "c". An empty folder is a prefix of everything, so it is
// refused first. Bytes are compared, so both arguments must be in the same normal form.
bool coreIsAtOrBelow(const std::string& path, const std::string& folder)
{
    if (folder.empty() || path.compare(0, folder.size(), folder) != 0)
        return false;
    return path.size() == folder.size() || path[folder.size()] == '/' || folder.back() == '/';
}

// The menu model of a description's entries, in the order the application gave them.
YVFinderMenuModel menuModelOf(const json& entries, std::vector<std::string> paths)
{
    YVFinderMenuModel model;
    model.paths = std::move(paths);
    // Taken from the array as sent, before entries that are not objects are skipped: [null] gives
    // a model that is not empty although it holds no entry.
    model.empty = entries.empty();
    for (const json& entry : entries) {
        if (!entry.is_object())
            continue;
        const std::int64_t action = actionOf(entry);
        YVFinderMenuEntry item{titleOf(entry), action};
        // When several entries fall into one store slot, the last one wins.
        if (action == kKeepLocalAction || action == kKeepLocalFromCacheAction) {
            model.keepLocal = item;
            const auto current = entry.find(kMenuItemCurrentStatusKey);
            // The match is exact: 1 ticks the entry, 33 (1 with bit 32) does not, and an
            // unreadable status compares unequal to any number.
            model.keepLocalTicked = current != entry.end() && statusOf(*current) == kKeptOnDiskStatus;
        } else if (action == kKeepOnlineAction) {
            model.keepOnline = item;
        } else {
            model.submenu.push_back(std::move(item));
        }
    }
    return model;
}

} // namespace

// Both members are const from here on, so threads read them without the mutex.
YVFinderSyncCore::YVFinderSyncCore(Hooks hooks, std::chrono::milliseconds menuBudget)
    : hooks_(std::move(hooks)), menuBudget_(menuBudget)
{
}

// Brings different spellings of one name to the same bytes: "é" as one code point and as "e" plus
// a combining accent both come out in the second form. Roots and looked-up paths must both pass
// through here before they are compared.
std::string YVFinderSyncCore::nfdOf(const std::string& text)
{
    gchar* normalized = g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_NFD);
    if (!normalized)
        return text; // not UTF-8: compared byte for byte
    std::string result(normalized);
    g_free(normalized);
    return result;
}

// Reduces a status to at most one modifier and one main bit. For 177 (128 + 32 + 16 + 1), bit 32
// beats 128 and 16 is the first main bit found, so the result is 48. Reducing a result again
// changes nothing, which lets lookupForDisplay apply this to values already reduced.
std::uint16_t YVFinderSyncCore::getByIconPriority(std::uint16_t status)
{
    const std::uint16_t modifier = (status & 32) ? 32 : (status & 128);
    for (const std::uint16_t main : {64, 16, 4, 2, 1})
        if (status & main)
            return static_cast<std::uint16_t>(modifier | main);
    // Without a main bit nothing is dropped: 160 keeps both 128 and 32, and 0 stays 0.
    return status;
}

// The message is applied and the hooks have run before the reply is returned. An unknown id
// changes no state.
std::string YVFinderSyncCore::receivedHostMessgae(const std::optional<std::string>& text, std::int32_t messageId)
{
    switch (messageId) {
    case kBadgeUpdateMessage:
        applyStatus(text);
        break;
    case kSyncRootsMessage:
        // A missing text leaves the roots alone, whereas an empty one takes the clearing branch.
        if (text)
            setupSyncDirectoryWithMessage(*text, true);
        break;
    case kMenuMessage:
        shouldShowMenuWithMessage(text);
        break;
    case kStatusListMessage:
        applyStatusList(text);
        break;
    case kClearMessage:
        setupSyncDirectoryWithMessage(std::string(), false);
        YVFinderModuleLog::info("Received Clear Finder Icon Message");
        break;
    default:
        break;
    }
    return coreReplyFor(messageId, text);
}

void YVFinderSyncCore::applyStatus(const std::optional<std::string>& text)
{
    const auto parsed = FinderSyncTool::objWithJsonString(text);
    if (!parsed || !parsed->is_object())
        return;
    const auto path = parsed->find(kSyncPathKey);
    const auto status = parsed->find(kSyncStatusKey);
    if (path == parsed->end() || !path->is_string() || status == parsed->end())
        return;
    if (const auto value = statusOf(*status))
        syncStatusChanged(path->get<std::string>(), *value);
}

// Entries are merged into the stored ones: unreadable values are skipped one by one, and paths the
// list does not name keep their status.
void YVFinderSyncCore::applyStatusList(const std::optional<std::string>& text)
{
    const auto parsed = FinderSyncTool::objWithJsonString(text);
    if (!parsed || !parsed->is_object())
        return;
    for (const auto& [path, status] : parsed->items())
        if (const auto value = statusOf(status))
            syncStatusChanged(path, *value);
}

void YVFinderSyncCore::syncStatusChanged(const std::string& path, std::uint16_t status)
{
    // The reduced value is what is stored, and it is stored before the hook runs, so a lookup
    // prompted by the hook comes after the change.
    const std::uint16_t shown = getByIconPriority(status);
    {
        std::lock_guard lock(mutex_);
        statusInfo_[path] = shown;
    }
    if (hooks_.statusChanged)
        hooks_.statusChanged(nfdOf(path));
    YVFinderModuleLog::info("save path: " + path + ", status: " + std::to_string(shown));
}

// Empty text forgets both roots and statuses. Other text replaces the whole root list but keeps
// the statuses already received. Either way allChanged runs, since items may have moved into or
// out of a root.
void YVFinderSyncCore::setupSyncDirectoryWithMessage(const std::string& text, bool rootBadge)
{
    if (text.empty()) {
        std::size_t count = 0;
        {
            std::lock_guard lock(mutex_);
            // Roots and statuses go under one lock, so no lookup sees one cleared without the
            // other.
            syncRootsNfd_.clear();
            count = statusInfo_.size();
            statusInfo_.clear();
        }
        YVFinderModuleLog::warning("prepare clean cache: " + std::to_string(count));
        YVFinderModuleLog::warning("finder sync clear cache!");
    } else {
        // The new list is built before the lock is taken, so a lookup sees the old roots or the
        // new ones, not a partly filled list.
        std::vector<std::string> roots;
        // For "/a&/b" the first round takes "/a" and moves start to 3; the second finds no further
        // "&", takes "/b" and stops. After a trailing "&" start equals the size, which substr
        // still accepts, and the empty part is skipped.
        for (std::size_t start = 0; start <= text.size();) {
            const std::size_t amp = text.find('&', start);
            const std::string part = text.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
            if (!part.empty())
                roots.push_back(nfdOf(part));
            if (amp == std::string::npos)
                break;
            start = amp + 1;
        }
        std::lock_guard lock(mutex_);
        syncRootsNfd_ = std::move(roots);
        // A single root shows as kept on disk until a status of its own arrives; several roots name no item.
        if (rootBadge && text.find('&') == std::string::npos)
            statusInfo_[text] = kKeptOnDiskStatus;
    }
    if (rootBadge && !text.empty())
        YVFinderModuleLog::info("Received monitor path:" + text);
    if (hooks_.allChanged)
        hooks_.allChanged();
}

// The caller must hold mutex_ and pass the NFD form, which is how the roots are stored.
bool YVFinderSyncCore::isInsideSyncRootLocked(const std::string& nfdPath) const
{
    for (const std::string& root : syncRootsNfd_)
        if (coreIsAtOrBelow(nfdPath, root))
            return true;
    return false;
}

bool YVFinderSyncCore::isInsideSyncRoot(const std::string& path) const
{
    const std::string key = nfdOf(path);
    std::lock_guard lock(mutex_);
    return isInsideSyncRootLocked(key);
}

YVFinderSyncCore::Lookup YVFinderSyncCore::lookupForDisplay(const std::string& path)
{
    Lookup lookup;
    lookup.key = nfdOf(path);
    {
        std::lock_guard lock(mutex_);
        // Roots and status are read under one lock, so the whole answer describes a single state.
        lookup.rootsKnown = !syncRootsNfd_.empty();
        lookup.inRoot = isInsideSyncRootLocked(lookup.key);
        // A path outside the roots returns before the broadcast, so the application is not asked
        // about files it does not sync.
        if (!lookup.inRoot)
            return lookup;
        const auto found = statusInfo_.find(lookup.key);
        if (found != statusInfo_.end()) {
            lookup.status = getByIconPriority(found->second);
            return lookup;
        }
    }
    // Inside a root but without a status: the application is asked and the caller gets an empty
    // status for now. A status message that arrives later is announced through statusChanged.
    YVFinderModuleLog::warning("cannot find badge info for: " + lookup.key);
    if (hooks_.post)
        hooks_.post(kFileIconNotification, lookup.key);
    return lookup;
}

std::size_t YVFinderSyncCore::statusCount() const
{
    std::lock_guard lock(mutex_);
    return statusInfo_.size();
}

std::vector<std::string> YVFinderSyncCore::syncRoots() const
{
    std::lock_guard lock(mutex_);
    return syncRootsNfd_;
}

std::optional<YVFinderMenuModel> YVFinderSyncCore::menusWillBeShowedWithPaths(const std::vector<std::string>& paths)
{
    if (paths.empty())
        return std::nullopt;
    // One path inside a root is enough, and the whole selection is then posted, including paths
    // outside.
    bool anyInRoot = false;
    for (const std::string& path : paths)
        anyInRoot = anyInRoot || isInsideSyncRoot(path);
    if (!anyInRoot)
        return std::nullopt;
    const json list = paths;
    const std::optional<std::string> pathText = FinderSyncTool::stringWithJsonObj(&list);
    if (!pathText)
        return std::nullopt;
    std::uint64_t request = 0;
    {
        // All of this is set before the post, because the description may arrive on the listener
        // thread before post returns and must find waitPath_ filled. If the last request was 7,
        // this one becomes 8, and a signal left over from 7 cannot end its wait.
        std::lock_guard lock(mutex_);
        waitMenu_.reset();
        waitPath_ = *pathText;
        request = ++menuRequest_;
    }
    const std::size_t observers = hooks_.post ? hooks_.post(kWillShowMenuNotification, *pathText) : 0;
    std::unique_lock lock(mutex_);
    // Nobody observes the request: no description will come, so the file manager is not kept waiting.
    if (observers == 0) {
        waitPath_.clear();
        return std::nullopt;
    }
    // The condition is tested before sleeping, so a description that came during the post is not
    // missed. A true result means answered, not that there is a menu: signalMenu with no model
    // ends the wait too.
    const bool signalled = menuSignal_.wait_for(lock, menuBudget_, [&] { return menuSignalled_ >= request; });
    std::optional<YVFinderMenuModel> menu;
    // A request overtaken by a newer one leaves the model and the wait text to that one.
    if (signalled && menuRequest_ == request)
        menu = std::exchange(waitMenu_, std::nullopt);
    if (menuRequest_ == request)
        waitPath_.clear(); // a later description for it is dropped
    return menu;
}

void YVFinderSyncCore::signalMenu(std::optional<YVFinderMenuModel> menu)
{
    {
        std::lock_guard lock(mutex_);
        waitMenu_ = std::move(menu);
        // The current number is copied rather than counted up, so repeated signals, or one that
        // nobody awaits, cannot satisfy a later request with a higher number.
        menuSignalled_ = menuRequest_;
    }
    menuSignal_.notify_all();
}

void YVFinderSyncCore::shouldShowMenuWithMessage(const std::optional<std::string>& text)
{
    // An unreadable message has no path text to match against a request, so it ends the current
    // wait at once instead of letting the budget run out.
    const auto parsed = FinderSyncTool::objWithJsonString(text);
    if (!parsed || !parsed->is_object())
        return signalMenu(std::nullopt);
    const auto pathText = parsed->find(kFinderPathKey);
    const auto entries = parsed->find(kMenuItemInfoKey);
    if (pathText == parsed->end() || !pathText->is_string() || entries == parsed->end() || !entries->is_array())
        return signalMenu(std::nullopt);
    const std::string pathKey = nfdOf(pathText->get<std::string>());
    // The path field is JSON text inside the JSON message: it is compared as text with the pending
    // request and parsed a second time for the list itself.
    const auto paths = FinderSyncTool::objWithJsonString(pathText->get<std::string>());
    std::string waitPath;
    {
        std::lock_guard lock(mutex_);
        waitPath = waitPath_;
    }
    const bool answersPending = !waitPath.empty() && pathKey == nfdOf(waitPath);
    if (!paths || !paths->is_array()) {
        if (answersPending)
            signalMenu(std::nullopt);
        return;
    }
    if (!answersPending)
        return; // a description for another selection, or one that came too late
    std::vector<std::string> pathList;
    for (const json& path : *paths)
        if (path.is_string())
            pathList.push_back(path.get<std::string>());
    signalMenu(menuModelOf(*entries, std::move(pathList)));
}

void YVFinderSyncCore::menuItemClicked(const YVFinderMenuItemTask& task)
{
    const json paths = task.filePaths;
    const std::optional<std::string> pathText = FinderSyncTool::stringWithJsonObj(&paths);
    if (!pathText)
        return;
    // The paths travel as JSON text in a string, not as an array, the same nesting the menu
    // descriptions use. Each inner pair begins with a string, which makes nlohmann build an object
    // here.
    const json click = {{kFinderPathKey, *pathText}, {kMenuItemActionKey, task.action}};
    const std::optional<std::string> clickText = FinderSyncTool::stringWithJsonObj(&click);
    if (clickText && hooks_.post)
        hooks_.post(kMenuClickedNotification, *clickText);
}
