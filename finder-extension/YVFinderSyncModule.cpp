/*
 * Connects the file manager's calls to the sync core: it puts emblems on files, builds the context
 * menu and refreshes shown items when their state changes. updateFileInfo looks a path up and
 * keeps a weak reference to the item under its NFD key. A host message later passes through the
 * watchdog's handler into the core, whose hooks call queueInvalidation; that only records the path
 * and schedules an idle pass. The pass runs invalidateQueued on the main loop, so items and
 * shownItems_ are not touched from the listener thread.
 */
#include "finder-extension/YVFinderSyncModule.h"

#include "app/finder/channel/BadgeHelper.h"
#include "app/finder/channel/FinderConnector.h"
#include "finder-extension/YVFinderModuleLog.h"
#include "finder-extension/YVFinderModuleStrings.h"
#include "finder-extension/YVFinderSyncCore.h"
#include "finder-extension/YVFinderSyncWatchdog.h"
#include "platform/channel/BroadcastPoster.h"

#include <nautilus-extension.h>

#include <filesystem>

namespace {

constexpr const char* kBrandTitle = "Kalto Pemra Drive";
constexpr const char* kKeepLocalKey = "hybrid_rightbutten_keeplocal";
constexpr const char* kKeepOnlineKey = "hybrid_rightbutten_keeponline";
// Relative to a data folder such as /usr/share. Only this scalable folder is searched, so an icon
// installed in a fixed size alone does not count.
constexpr const char* kEmblemFolder = "icons/hicolor/scalable/emblems";

// The slot owns the module; current() hands out a bare pointer that is good only until the next
// setCurrent.
std::unique_ptr<YVFinderSyncModule>& currentModuleSlot()
{
    static std::unique_ptr<YVFinderSyncModule> slot;
    return slot;
}

std::size_t postBroadcast(const std::string& name, const std::optional<std::string>& object)
{
    return platform::BroadcastPoster::post(name, object);
}

// Whether an icon named `name` is installed in a data folder the file manager's icon theme reads.
bool emblemInstalled(const std::string& name)
{
    std::vector<std::string> folders{g_get_user_data_dir()};
    for (const gchar* const* folder = g_get_system_data_dirs(); folder && *folder; ++folder)
        folders.emplace_back(*folder);
    // The error_code overload makes a folder that cannot be examined count as having no icon,
    // where the other overload would throw.
    std::error_code error;
    for (const std::string& folder : folders)
        if (std::filesystem::exists(std::filesystem::path(folder) / kEmblemFolder / (name + ".svg"), error))
            return true;
    return false;
}

// The local path of a file item, or empty for any other scheme.
std::string localPathOf(NautilusFileInfo* file)
{
    // The location and the path string both belong to the caller, hence the unref and the g_free.
    // g_file_get_path gives null when the location has no local path.
    GFile* location = nautilus_file_info_get_location(file);
    if (!location)
        return {};
    gchar* path = g_file_get_path(location);
    g_object_unref(location);
    if (!path)
        return {};
    std::string result(path);
    g_free(path);
    return result;
}

// What an item's "activate" signal carries: its own task and the core that posts it.
struct MenuItemBinding
{
    // Shared, because a menu item may outlive the module. A click uses only the core's post hook,
    // which holds no pointer to the module.
    std::shared_ptr<YVFinderSyncCore> core;
    YVFinderMenuItemTask task;
};

// GObject calls this from C code, which an exception must not cross, so a failure is logged and
// ends here.
void activateMenuItem(NautilusMenuItem*, gpointer data)
{
    try {
        const auto* binding = static_cast<const MenuItemBinding*>(data);
        binding->core->menuItemClicked(binding->task);
    } catch (const std::exception& error) {
        YVFinderModuleLog::warning(std::string("menu click failed: ") + error.what());
    }
}

// Runs when the signal connection goes, at the latest with the menu item, and frees the binding
// that makeMenuItem released.
void releaseMenuItemBinding(gpointer data, GClosure*)
{
    std::unique_ptr<MenuItemBinding> owned(static_cast<MenuItemBinding*>(data));
}

// The file manager's menus read "_" as the mark of a mnemonic: a label shows its underscores doubled.
std::string withoutMnemonics(const std::string& label)
{
    // "a_b" becomes "a__b", which the menu draws as "a_b" again.
    std::string escaped;
    escaped.reserve(label.size());
    for (const char c : label) {
        escaped.push_back(c);
        if (c == '_')
            escaped.push_back('_');
    }
    return escaped;
}

// The caller owns the returned reference. Without a task no handler is connected, so the item
// cannot post anything.
NautilusMenuItem* makeMenuItem(const std::string& name, const std::string& label, bool sensitive,
                               const std::shared_ptr<YVFinderSyncCore>& core, std::optional<YVFinderMenuItemTask> task)
{
    NautilusMenuItem* item = nautilus_menu_item_new(name.c_str(), withoutMnemonics(label).c_str(), nullptr, nullptr);
    g_object_set(item, "sensitive", sensitive ? TRUE : FALSE, nullptr);
    if (task) {
        auto binding = std::make_unique<MenuItemBinding>(MenuItemBinding{core, std::move(*task)});
        // From here the connection owns the binding and releaseMenuItemBinding frees it; deleting
        // it elsewhere would free it twice.
        g_signal_connect_data(item, "activate", G_CALLBACK(activateMenuItem), binding.release(), releaseMenuItemBinding,
                              GConnectFlags(0));
    }
    return item;
}

// A store entry: shown always, chosen only with a source; a kept selection is ticked in the label.
NautilusMenuItem* storeMenuItem(const char* name, const char* titleKey, const std::optional<YVFinderMenuEntry>& source,
                                bool ticked, const YVFinderMenuModel& model,
                                const std::shared_ptr<YVFinderSyncCore>& core)
{
    const std::string title = YVFinderModuleStrings::localized(titleKey);
    if (!source)
        return makeMenuItem(name, title, false, core, std::nullopt);
    const std::string label = ticked ? "✓ " + title : title;
    // Only the label carries the tick; the task keeps the plain title. The title is the module's
    // own, so of the application's entry only the action number is used.
    return makeMenuItem(name, label, true, core, YVFinderMenuItemTask{title, source->action, model.paths});
}

} // namespace

// GLib records the address of a set GWeakRef, so this object must not be copied or moved;
// shownItems_ therefore holds it through a unique_ptr. It does not keep the item alive.
class YVFinderSyncModule::WeakFileInfo
{
public:
    explicit WeakFileInfo(NautilusFileInfo* file) { g_weak_ref_init(&ref_, file); }
    ~WeakFileInfo() { g_weak_ref_clear(&ref_); }
    WeakFileInfo(const WeakFileInfo&) = delete;
    WeakFileInfo& operator=(const WeakFileInfo&) = delete;

    // A strong reference while the item lives, else null.
    NautilusFileInfo* get() { return static_cast<NautilusFileInfo*>(g_weak_ref_get(&ref_)); }

private:
    GWeakRef ref_;
};

YVFinderSyncModule::YVFinderSyncModule(bool withWatchdog)
{
    YVFinderSyncCore::Hooks hooks;
    hooks.post = postBroadcast;
    // These two hooks hold a bare pointer to the module and run on whichever thread delivers the
    // message, so they may only queue work, and messages must have stopped before the module goes.
    hooks.statusChanged = [this](const std::string& nfdPath) { queueInvalidation(nfdPath, false); };
    hooks.allChanged = [this] { queueInvalidation({}, true); };
    core_ = std::make_shared<YVFinderSyncCore>(std::move(hooks));
    loadEmblems();
    if (!withWatchdog)
        return;
    FinderConnector::setSharedRole(FinderConnector::Role::Extension);
    watchdog_ = std::make_unique<YVFinderSyncWatchdog>(
        FinderConnector::sharedInstance(),
        [core = core_](const std::optional<std::string>& text, std::int32_t id) {
            return core->receivedHostMessgae(text, id);
        },
        [](const std::string& name) { postBroadcast(name, std::nullopt); });
    // Started last, when core_ and emblems_ are complete, because host messages may arrive from
    // then on.
    watchdog_->start();
}

YVFinderSyncModule::~YVFinderSyncModule()
{
    // The watchdog goes first: its stop joins the thread, clears the message handler and releases
    // the port. Were the idle source removed before that, a message in between could queue a new
    // pass with a pointer to a destroyed module.
    watchdog_.reset();
    std::lock_guard lock(pendingMutex_);
    // A pass that has begun has already set the id to 0, so only a source still waiting to run is
    // removed.
    if (idleSource_ != 0)
        g_source_remove(idleSource_);
    idleSource_ = 0;
}

YVFinderSyncModule* YVFinderSyncModule::current()
{
    return currentModuleSlot().get();
}

void YVFinderSyncModule::setCurrent(std::unique_ptr<YVFinderSyncModule> module)
{
    // The old module goes first: its watchdog releases the port the new one may take.
    currentModuleSlot().reset();
    currentModuleSlot() = std::move(module);
}

// Runs once, at construction, so an icon installed later is not noticed until the module is built
// again. The file is sought as "emblem-yorvi-..." but stored as "yorvi-...", since the file
// manager adds the prefix itself.
void YVFinderSyncModule::loadEmblems()
{
    for (const std::uint16_t status : BadgeHelper::registeredStatuses()) {
        const std::string emblem = "yorvi-" + BadgeHelper::identifierWith(status);
        if (emblemInstalled("emblem-" + emblem))
            emblems_[status] = emblem;
        else
            YVFinderModuleLog::warning("image is nil,status:" + std::to_string(status));
    }
}

// The status must equal a registered one: 48 does not fall back to the emblem of 16.
std::string YVFinderSyncModule::emblemFor(std::uint16_t status) const
{
    const auto found = emblems_.find(status);
    return found == emblems_.end() ? std::string() : found->second;
}

void YVFinderSyncModule::updateFileInfo(NautilusFileInfo* file)
{
    gchar* scheme = nautilus_file_info_get_uri_scheme(file);
    const bool local = scheme && std::string_view(scheme) == "file";
    g_free(scheme);
    if (!local)
        return;
    const std::string path = localPathOf(file);
    if (path.empty())
        return;
    const YVFinderSyncCore::Lookup lookup = core_->lookupForDisplay(path);
    // The file manager often shows a folder before the application has named its roots: an item asked about
    // then is kept too, so that the roots' arrival asks for it again and gives it its emblem.
    if (!lookup.inRoot && lookup.rootsKnown) {
        // The item may have been kept earlier, before the roots were known or while other roots
        // were set.
        shownItems_.erase(lookup.key);
        return;
    }
    // Kept even without a status, so that the status message answering the lookup's broadcast can
    // find the item. A newer object for the same path replaces the older one.
    shownItems_[lookup.key] = std::make_unique<WeakFileInfo>(file);
    if (lookup.status) {
        const std::string emblem = emblemFor(*lookup.status);
        if (!emblem.empty())
            nautilus_file_info_add_emblem(file, emblem.c_str());
    }
    // Items the file manager dropped leave dead entries; sweep them once the map has doubled.
    if (shownItems_.size() >= sweepAt_) {
        std::erase_if(shownItems_, [](auto& entry) {
            // get() returns a strong reference, which has to be dropped again or the item would
            // never be freed.
            NautilusFileInfo* alive = entry.second->get();
            if (alive)
                g_object_unref(alive);
            return alive == nullptr;
        });
        // With 300 survivors the next sweep waits for 1024 entries, with 3000 for 6000, so full
        // scans stay rare compared with insertions.
        sweepAt_ = std::max<std::size_t>(1024, shownItems_.size() * 2);
    }
}

// Blocks the main thread while the core waits for the description, at most for its menu budget.
// The returned list and its items belong to the caller; null means no menu.
GList* YVFinderSyncModule::fileItems(GList* files)
{
    std::vector<std::string> paths;
    for (GList* node = files; node; node = node->next) {
        const std::string path = localPathOf(NAUTILUS_FILE_INFO(node->data));
        // Items without a local path are left out of the selection; if none remains, the core
        // returns no model.
        if (!path.empty())
            paths.push_back(path);
    }
    const std::optional<YVFinderMenuModel> model = core_->menusWillBeShowedWithPaths(paths);
    if (!model || model->empty)
        return nullptr;
    GList* items = nullptr;
    items = g_list_append(items, storeMenuItem("YorviSync::keeplocal", kKeepLocalKey, model->keepLocal,
                                               model->keepLocalTicked, *model, core_));
    items = g_list_append(
        items, storeMenuItem("YorviSync::keeponline", kKeepOnlineKey, model->keepOnline, false, *model, core_));
    // The brand item appears only when there is something to put under it.
    if (model->submenu.empty())
        return items;
    NautilusMenuItem* brand = nautilus_menu_item_new("YorviSync::brand", kBrandTitle, nullptr, nullptr);
    NautilusMenu* submenu = nautilus_menu_new();
    for (const YVFinderMenuEntry& entry : model->submenu) {
        NautilusMenuItem* item = makeMenuItem("YorviSync::action" + std::to_string(entry.action), entry.title, true,
                                              core_, YVFinderMenuItemTask{entry.title, entry.action, model->paths});
        // The menu takes its own reference, so the local one is dropped at once; the same holds
        // for the submenu below.
        nautilus_menu_append_item(submenu, item);
        g_object_unref(item);
    }
    nautilus_menu_item_set_submenu(brand, submenu);
    g_object_unref(submenu);
    return g_list_append(items, brand);
}

void YVFinderSyncModule::queueInvalidation(const std::string& nfdPath, bool all)
{
    std::lock_guard lock(pendingMutex_);
    // A full pass covers every path, so single paths are no longer collected once one is pending.
    if (all)
        pendingAll_ = true;
    else if (!pendingAll_)
        pendingPaths_.insert(nfdPath);
    // One pending source serves all changes: a list of 500 statuses that arrives before the pass
    // runs schedules it once. The source is added under the mutex, so a pass starting at once
    // waits in invalidateQueued and cannot reset the id before it is stored.
    if (idleSource_ == 0)
        idleSource_ = g_idle_add(runInvalidationPass, this);
}

gboolean YVFinderSyncModule::runInvalidationPass(gpointer module)
{
    try {
        static_cast<YVFinderSyncModule*>(module)->invalidateQueued();
    } catch (const std::exception& error) {
        YVFinderModuleLog::warning(std::string("invalidate pass failed: ") + error.what());
    }
    // The source is used once; the next change adds a new one.
    return G_SOURCE_REMOVE;
}

void YVFinderSyncModule::invalidateQueued()
{
    std::unordered_set<std::string> paths;
    bool all = false;
    {
        // The queue is taken and the id reset in one locked step before any item is touched. A
        // change that comes during the pass therefore schedules another instead of being lost, and
        // the listener thread is not held up by the file manager's calls.
        std::lock_guard lock(pendingMutex_);
        paths.swap(pendingPaths_);
        all = std::exchange(pendingAll_, false);
        idleSource_ = 0;
    }
    // Returns false for an item that is gone, which tells both callers below to drop its entry.
    // For a live one, the file manager will ask updateFileInfo again and so pick up the new
    // emblem.
    auto invalidate = [](WeakFileInfo& weak) {
        NautilusFileInfo* file = weak.get();
        if (!file)
            return false;
        nautilus_file_info_invalidate_extension_info(file);
        g_object_unref(file);
        return true;
    };
    // Single paths queued before the full change are covered by it and need no pass of their own.
    if (all) {
        std::erase_if(shownItems_, [&](auto& entry) { return !invalidate(*entry.second); });
        return;
    }
    // A path that was never shown has no entry and is ignored; its status waits in the core until
    // the file manager asks.
    for (const std::string& path : paths) {
        const auto found = shownItems_.find(path);
        if (found != shownItems_.end() && !invalidate(*found->second))
            shownItems_.erase(found);
    }
}
