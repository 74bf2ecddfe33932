#pragma once

#include "app/shell/YVMainMenuModel.h"

#include <QIcon>
#include <QMenu>

class QFont;
#include <QSystemTrayIcon>

#include <functional>
#include <map>
#include <memory>
#include <string>

class QAction;
class QTimer;

// The status menu on screen: a tray icon with a menu, both drawn from the menu model after each of its
// changes; a click on the icon with either button opens the menu. Tray menus cannot hold widgets, so the status
// row is an action with the row's image and its two lines as text. Main thread only.
class YVStatusMenu final
{
public:
    struct Commands
    {
        // A menu item was chosen (by tag).
        std::function<void(int tag)> itemChosen;
        std::function<void()> rowClicked;
    };

    YVStatusMenu(YVMainMenuModel& model, Commands commands);
    ~YVStatusMenu();

    void showTrayIcon();
    void render();

    QMenu& menu() { return *menu_; }
    QSystemTrayIcon& trayIcon() { return *tray_; }
    // The action of an item by tag (the row's is kStatusRow); nullptr for none.
    QAction* action(int tag) const;
    QAction* envAction(int tag) const;

    // Our icon for an image name of the model ("sync processing_1", "ic_error", "badge_new", ...).
    static QIcon iconNamed(const std::string& name);
    // A badge after a title of `font`: the icon no taller than the font's point size plus 4.
    static QIcon badgeIcon(const std::string& name, const QFont& font);
    // The row's one-line text: the title and, after a dash, the details.
    static QString rowText(const YVTrayMenuSyncStatusView& row);

private:
    void build();
    // The environment switch's submenu, once the model has one.
    void buildEnvMenu();

    YVMainMenuModel& model_;
    Commands commands_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::map<int, QAction*> actions_;
    std::map<int, QAction*> envActions_;
    // Swaps the status row's frames while it shows syncing.
    std::unique_ptr<QTimer> rowFrames_;
};
