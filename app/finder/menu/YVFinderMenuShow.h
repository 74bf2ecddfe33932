#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class YVMergeBase;

// Decides the items of the file manager's context menu for a selection of the sync root: by the kind
// of selection, the root kind of each item (personal, shared, group, shared drive) and its state on
// the merged tree. Share-link settings are asked of the server once per settings node and then kept on
// the tree's nodes.
//
// Builds run one at a time on the Finder bridge's menu queue; the link-history map is touched only
// there. The document-viewer list is swapped whole under its own lock by whichever thread loads it.
class YVFinderMenuShow
{
public:
    // A menu item as the module receives it.
    struct Item
    {
        int action = 0;
        std::optional<std::uint16_t> currentStatus;
        bool operator==(const Item&) const = default;
    };
    using Items = std::vector<Item>;

    // The list the document viewer shows when the server's cannot be read.
    static const std::vector<std::string>& fallbackDocumentViewerList();

    // The menu description (JSON text) for the JSON text of the selected paths, or none.
    static std::optional<std::string> needShowMenu(const std::string& pathsText);
    // The items alone (for tests and the bridge's log): none when no item applies.
    static std::optional<Items> menuItems(const std::string& pathsText);
    // The description's JSON for items: "kFinderPathKey" and the titled items.
    static nlohmann::json menuDescription(const std::string& pathsText, const Items& items);

    static std::optional<Items> loadMenuItemsWithPath(const std::string& path);
    static std::optional<Items> loadMenuItemsWithPaths(const std::vector<std::string>& paths);

    static Items lockMenuWithPath(const std::string& path);
    static Items lockMenuWithPaths(const std::vector<std::string>& paths);
    static Items addFileStoreAndFreeMenu(const std::string& path);
    static Items addFileStoreAndFreeMenuWithPaths(const std::vector<std::string>& paths);
    static Items shareLinkMenu(const std::string& path);
    static Items linkHistoryMenu(const std::string& path);

    // YES when share, office or password links are allowed; security links alone do not count.
    static bool shouldShowShareLinkMenu(bool useShareLink, bool useOfficeLink, bool usePasswordLink,
                                        bool useSecurityLink);
    static bool isVirusFileOrForbiddenFile(const std::shared_ptr<YVMergeBase>& node, const std::string& path);

    // Starts loading the document-viewer list (after each login); returns at once.
    static void loadDocumentViewerConfig();
    // Installs a list as a load does (nothing: none loaded yet).
    static void setDocumentViewerList(std::optional<std::vector<std::string>> list);
    static bool isDocumentViewerFile(const std::string& path);

    static void cacheLinkHisory(bool value, const std::string& path);
    static void clearCacheLinkHistory(const std::string& path);

    // YES while sync is busy; the sync controller's answer unless a source is installed (the benchmark's
    // and the tests' steady state). Empty restores the controller.
    static void setSyncBusySource(std::function<bool()> source);
};
