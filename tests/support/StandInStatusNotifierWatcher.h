#pragma once

// A stand-in for a desktop panel's tray: owns org.kde.StatusNotifierWatcher on a (private) bus with a host
// registered, so a program's tray icon is published as a StatusNotifierItem with its menu over
// com.canonical.dbusmenu. It records the items that register and reads them back as a panel does: the
// item's icon and its NewIcon signals, the menu's layout and the property changes of its rows.
// Keep the bus alive longer than the stand-in. Link SDBusCpp::sdbus-c++.

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace yvtest {

inline constexpr const char* kStatusNotifierWatcher = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kStatusNotifierItem = "org.kde.StatusNotifierItem";
inline constexpr const char* kDBusMenu = "com.canonical.dbusmenu";

// One row of a dbusmenu layout: its id, its properties and its children.
using DBusMenuLayout = sdbus::Struct<std::int32_t, std::map<std::string, sdbus::Variant>, std::vector<sdbus::Variant>>;

// A row as a panel draws it.
struct TrayMenuRow
{
    std::int32_t id = 0;
    std::string label;
    std::vector<std::uint8_t> iconData;
};

// One change of a row's icon as the menu announced it.
struct TrayRowIconChange
{
    std::int32_t id = 0;
    std::vector<std::uint8_t> iconData;
    std::chrono::steady_clock::time_point at;
};

class StandInStatusNotifierWatcher
{
public:
    explicit StandInStatusNotifierWatcher(const std::string& address)
        : address_(address), connection_(sdbus::createSessionBusConnectionWithAddress(address))
    {
        connection_->requestName(kStatusNotifierWatcher);
        object_ = sdbus::createObject(*connection_, "/StatusNotifierWatcher");
        object_->registerMethod("RegisterStatusNotifierItem")
            .onInterface(kStatusNotifierWatcher)
            .implementedAs([this](const std::string& serviceOrPath) {
                // An item names its bus name, or only its object path on the caller's connection.
                const auto sender = object_->getCurrentlyProcessedMessage()->getSender();
                const std::lock_guard lock(mutex_);
                if (serviceOrPath.starts_with('/'))
                    items_.push_back({sender, serviceOrPath});
                else
                    items_.push_back({serviceOrPath, "/StatusNotifierItem"});
            });
        object_->registerMethod("RegisterStatusNotifierHost")
            .onInterface(kStatusNotifierWatcher)
            .implementedAs([](const std::string&) {});
        object_->registerProperty("IsStatusNotifierHostRegistered").onInterface(kStatusNotifierWatcher).withGetter([] {
            return true;
        });
        object_->registerProperty("ProtocolVersion").onInterface(kStatusNotifierWatcher).withGetter([] {
            return std::int32_t{0};
        });
        object_->registerProperty("RegisteredStatusNotifierItems")
            .onInterface(kStatusNotifierWatcher)
            .withGetter([this] {
                const std::lock_guard lock(mutex_);
                std::vector<std::string> names;
                for (const auto& item : items_)
                    names.push_back(item.service);
                return names;
            });
        object_->registerSignal("StatusNotifierItemRegistered")
            .onInterface(kStatusNotifierWatcher)
            .withParameters<std::string>();
        object_->registerSignal("StatusNotifierHostRegistered").onInterface(kStatusNotifierWatcher);
        object_->finishRegistration();
        connection_->enterEventLoopAsync();
    }
    ~StandInStatusNotifierWatcher()
    {
        // The panel's listeners go before the watcher's loop ends.
        menu_.reset();
        item_.reset();
        connection_->leaveEventLoop();
        object_.reset();
    }
    StandInStatusNotifierWatcher(const StandInStatusNotifierWatcher&) = delete;
    StandInStatusNotifierWatcher& operator=(const StandInStatusNotifierWatcher&) = delete;

    bool hasItem() const
    {
        const std::lock_guard lock(mutex_);
        return !items_.empty();
    }

    // Starts watching the first registered item as a panel does: its NewIcon signals and its menu's row
    // changes. False while no item registered.
    bool watchFirstItem()
    {
        Registered registered;
        {
            const std::lock_guard lock(mutex_);
            if (items_.empty())
                return false;
            registered = items_.front();
        }
        item_ = sdbus::createProxy(sdbus::createSessionBusConnectionWithAddress(address_), registered.service,
                                   registered.path);
        item_->uponSignal("NewIcon").onInterface(kStatusNotifierItem).call([this] {
            const std::lock_guard lock(mutex_);
            newIcons_.push_back(std::chrono::steady_clock::now());
        });
        item_->finishRegistration();
        const sdbus::ObjectPath menuPath = item_->getProperty("Menu").onInterface(kStatusNotifierItem);
        menu_ =
            sdbus::createProxy(sdbus::createSessionBusConnectionWithAddress(address_), registered.service, menuPath);
        using Updated = std::vector<sdbus::Struct<std::int32_t, std::map<std::string, sdbus::Variant>>>;
        using Removed = std::vector<sdbus::Struct<std::int32_t, std::vector<std::string>>>;
        menu_->uponSignal("ItemsPropertiesUpdated")
            .onInterface(kDBusMenu)
            .call([this](const Updated& updated, const Removed&) {
                const auto now = std::chrono::steady_clock::now();
                const std::lock_guard lock(mutex_);
                for (const auto& row : updated) {
                    const auto& properties = std::get<1>(row);
                    const auto icon = properties.find("icon-data");
                    if (icon != properties.end())
                        iconChanges_.push_back({std::get<0>(row), icon->second.get<std::vector<std::uint8_t>>(), now});
                }
            });
        menu_->finishRegistration();
        return true;
    }

    // The item's icon as a panel draws it: the bytes of its pixmaps ("IconPixmap").
    std::vector<std::uint8_t> itemIconPixmap() const
    {
        using Pixmaps = std::vector<sdbus::Struct<std::int32_t, std::int32_t, std::vector<std::uint8_t>>>;
        const Pixmaps pixmaps = item_->getProperty("IconPixmap").onInterface(kStatusNotifierItem);
        std::vector<std::uint8_t> bytes;
        for (const auto& pixmap : pixmaps)
            bytes.insert(bytes.end(), std::get<2>(pixmap).begin(), std::get<2>(pixmap).end());
        return bytes;
    }

    // The visible top rows of the menu, in order (separators left out).
    std::vector<TrayMenuRow> menuRows() const
    {
        std::uint32_t revision = 0;
        DBusMenuLayout layout;
        menu_->callMethod("GetLayout")
            .onInterface(kDBusMenu)
            .withArguments(std::int32_t{0}, std::int32_t{1}, std::vector<std::string>{})
            .storeResultsTo(revision, layout);
        std::vector<TrayMenuRow> rows;
        for (const auto& child : std::get<2>(layout)) {
            const auto row = child.get<DBusMenuLayout>();
            const auto& properties = std::get<1>(row);
            if (hasValue(properties, "visible", false) || hasValue(properties, "type", std::string("separator")))
                continue;
            TrayMenuRow shown{std::get<0>(row), {}, {}};
            if (const auto label = properties.find("label"); label != properties.end())
                shown.label = label->second.get<std::string>();
            if (const auto icon = properties.find("icon-data"); icon != properties.end())
                shown.iconData = icon->second.get<std::vector<std::uint8_t>>();
            rows.push_back(std::move(shown));
        }
        return rows;
    }

    std::vector<std::chrono::steady_clock::time_point> newIcons() const
    {
        const std::lock_guard lock(mutex_);
        return newIcons_;
    }
    std::vector<TrayRowIconChange> iconChanges() const
    {
        const std::lock_guard lock(mutex_);
        return iconChanges_;
    }

private:
    struct Registered
    {
        std::string service;
        std::string path;
    };

    template <typename T>
    static bool hasValue(const std::map<std::string, sdbus::Variant>& properties, const char* name, const T& value)
    {
        const auto found = properties.find(name);
        return found != properties.end() && found->second.containsValueOfType<T>() && found->second.get<T>() == value;
    }

    std::string address_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
    std::unique_ptr<sdbus::IProxy> item_;
    std::unique_ptr<sdbus::IProxy> menu_;
    mutable std::mutex mutex_;
    std::vector<Registered> items_;
    std::vector<std::chrono::steady_clock::time_point> newIcons_;
    std::vector<TrayRowIconChange> iconChanges_;
};

} // namespace yvtest
