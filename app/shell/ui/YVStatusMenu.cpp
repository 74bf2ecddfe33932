/*
 * Builds one QAction for each tag in the menu order and then keeps menu and tray icon in step with
 * the model. The model's change handler and the opening of the menu both lead to render(), which
 * copies the model's state onto the actions. Clicks go the other way: through the Commands
 * callbacks for the row and the ordinary items, straight into the model for the environment
 * choices. Between renders a timer swaps the row's image while it shows syncing. render() finds
 * its actions in the maps that build() and buildEnvMenu() fill, so building comes before the first
 * render.
 */
#include "app/shell/ui/YVStatusMenu.h"

#include "app/logging/YVLog.h"
#include "app/ui/model/YVCenterImageAttachmentCell.h"

#include <QAction>
#include <QActionGroup>
#include <QCursor>
#include <QFontInfo>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// Menu order; the row leads, separators between groups.
constexpr int kMenuOrder[] = {
    YVMainMenuModel::kStatusRow,   YVMainMenuModel::kSeparator,   YVMainMenuModel::kGuardState,
    YVMainMenuModel::kGuardRemedy, YVMainMenuModel::kGuardTurnOn, YVMainMenuModel::kSeparator,
    YVMainMenuModel::kOpenFolder,  YVMainMenuModel::kDriveWeb,    YVMainMenuModel::kFailedItems,
    YVMainMenuModel::kSeparator,   YVMainMenuModel::kPauseSync,   YVMainMenuModel::kResynchronize,
    YVMainMenuModel::kSeparator,   YVMainMenuModel::kNotices,     YVMainMenuModel::kSeparator,
    YVMainMenuModel::kLogin,       YVMainMenuModel::kLogout,      YVMainMenuModel::kSeparator,
    YVMainMenuModel::kHelp,        YVMainMenuModel::kPreferences, YVMainMenuModel::kSeparator,
    YVMainMenuModel::kQuit,
};

// The resource of an image name of the model; spaces in names become underscores in files.
QString statusIconPath(const std::string& name)
{
    std::string file = name;
    std::replace(file.begin(), file.end(), ' ', '_');
    return QStringLiteral(":/yorvi-sync/icons/%1.svg").arg(QString::fromStdString(file));
}

} // namespace

// At global scope: the resource's registration function is declared where it is named.
static void initIconResources()
{
    Q_INIT_RESOURCE(yv_status_icons);
}

YVStatusMenu::YVStatusMenu(YVMainMenuModel& model, Commands commands)
    : model_(model), commands_(std::move(commands)), menu_(std::make_unique<QMenu>()),
      tray_(std::make_unique<QSystemTrayIcon>())
{
    // Runs before the first render(), because the icon paths point into this resource.
    initIconResources();
    build();
    // The tray only borrows the menu; menu_ stays its owner.
    tray_->setContextMenu(menu_.get());
    // Trays open the context menu on their own for a right click; a left click opens it as well.
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
        // The visibility test keeps a second left click from popping up a menu that is already
        // open.
        if (reason == QSystemTrayIcon::Trigger && !menu_->isVisible())
            menu_->popup(QCursor::pos());
    });
    rowFrames_ = std::make_unique<QTimer>();
    rowFrames_->setInterval(YVTrayMenuSyncStatusView::kSyncingFrameInterval);
    QObject::connect(rowFrames_.get(), &QTimer::timeout, [this] {
        model_.advanceSyncingFrame();
        // Only the icon is set here, so a new frame does not need a full render().
        actions_.at(YVMainMenuModel::kStatusRow)->setIcon(iconNamed(model_.syncStatusView().imageToDraw()));
    });
    QObject::connect(menu_.get(), &QMenu::aboutToShow, [this] {
        // The model is told first, so that what it changes in response is already in the render
        // that follows.
        model_.menuWillShow();
        render();
    });
    model_.setChangeHandler([this] { render(); });
    render();
}

YVStatusMenu::~YVStatusMenu()
{
    // The model is held by reference and may outlive this object. Its handler captures this, so it
    // is cleared before the members are destroyed.
    model_.setChangeHandler(nullptr);
    tray_->setContextMenu(nullptr);
}

void YVStatusMenu::build()
{
    // Separators get no entry in actions_, so they cannot be looked up by tag and render() leaves
    // them alone.
    for (int tag : kMenuOrder) {
        if (tag == YVMainMenuModel::kSeparator) {
            menu_->addSeparator();
            continue;
        }
        // The text stays empty until render() fills it from the model.
        QAction* action = menu_->addAction(QString());
        action->setData(tag);
        // The menu owns the action; the map keeps a plain pointer that is valid as long as menu_
        // lives.
        actions_[tag] = action;
        if (tag == YVMainMenuModel::kStatusRow) {
            QObject::connect(action, &QAction::triggered, [this] {
                if (commands_.rowClicked)
                    commands_.rowClicked();
            });
        } else {
            QObject::connect(action, &QAction::triggered, [this, tag] {
                // The title is read at the moment of the click, so the log shows the item's
                // current wording and not the one it had when the menu was built.
                YVLogInfo(YVLogCategoryUserAction, "click menu item \"{}\".", model_.item(tag).title);
                if (commands_.itemChosen)
                    commands_.itemChosen(tag);
            });
        }
    }
    buildEnvMenu();
}

void YVStatusMenu::buildEnvMenu()
{
    // render() calls this each time, since the model may gain its environment menu after
    // construction. Once envActions_ has entries the submenu stands and is not added again.
    if (!model_.hasEnvMenu() || !envActions_.empty())
        return;
    // The switch sits in a submenu of the menu's last item.
    QMenu* developer = menu_->addMenu(QString::fromUtf8(YVMainMenuModel::kDeveloperTitle));
    QMenu* switchEnv = developer->addMenu(QString::fromUtf8(YVMainMenuModel::kSwitchEnvTitle));
    // An action group is exclusive by default, so checking one environment unchecks the others.
    auto* group = new QActionGroup(switchEnv);
    for (const auto& envItem : model_.envItems()) {
        QAction* action = switchEnv->addAction(QString::fromStdString(envItem.title));
        action->setCheckable(true);
        group->addAction(action);
        envActions_[envItem.tag] = action;
        // A copy for the lambda, which outlives the loop's reference to the item.
        const int tag = envItem.tag;
        QObject::connect(action, &QAction::triggered, [this, tag] { model_.clickEnv(tag); });
    }
}

QAction* YVStatusMenu::action(int tag) const
{
    const auto found = actions_.find(tag);
    return found == actions_.end() ? nullptr : found->second;
}

QAction* YVStatusMenu::envAction(int tag) const
{
    const auto found = envActions_.find(tag);
    return found == envActions_.end() ? nullptr : found->second;
}

void YVStatusMenu::showTrayIcon()
{
    tray_->show();
}

// An empty name gives a null icon, which clears the image of the action or tray it is set on.
QIcon YVStatusMenu::iconNamed(const std::string& name)
{
    if (name.empty())
        return {};
    return QIcon(statusIconPath(name));
}

QIcon YVStatusMenu::badgeIcon(const std::string& name, const QFont& font)
{
    if (name.empty())
        return {};
    QSvgRenderer drawing(statusIconPath(name));
    if (!drawing.isValid())
        return {};
    // The drawing's own size, and the font's size in points even when the font was given in pixels.
    const QSize natural = drawing.defaultSize();
    // pointSizeF() is -1 for a font set in pixels; QFontInfo then gives the size in points of the
    // font really used.
    const double points = font.pointSizeF() > 0 ? font.pointSizeF() : QFontInfo(font).pointSizeF();
    const auto cell = YVCenterImageAttachmentCell::cellSize({double(natural.width()), double(natural.height())}, points);
    // Rounds to whole pixels but keeps at least 1 each way, since a pixmap with a zero side is
    // null and cannot be painted on. A width of 0.4 rounds to 0 and becomes 1.
    const QSize size(std::max(1, int(std::lround(cell.width))), std::max(1, int(std::lround(cell.height))));
    QPixmap pixmap(size);
    // A new pixmap has undefined contents, so it is cleared before the drawing goes on top.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    drawing.render(&painter);
    // Painting has to end before the pixmap is handed on to the icon.
    painter.end();
    return QIcon(pixmap);
}

QString YVStatusMenu::rowText(const YVTrayMenuSyncStatusView& row)
{
    QString text = QString::fromStdString(row.title());
    // A row without details is its title alone, with no trailing dash.
    if (!row.details().empty())
        text += QStringLiteral(" — ") + QString::fromStdString(row.details());
    return text;
}

// Safe to repeat: it sets state from the model and adds nothing but the environment submenu, once.
// It may end by popping up the menu, whose aboutToShow signal runs render() again from inside this
// call.
void YVStatusMenu::render()
{
    for (const auto& [tag, action] : actions_) {
        // The row is handled below, because its text and visibility come from more than its item.
        if (tag == YVMainMenuModel::kStatusRow)
            continue;
        const auto& item = model_.item(tag);
        action->setText(QString::fromStdString(item.title));
        action->setVisible(!item.hidden);
        action->setEnabled(item.enabled);
    }
    QAction* notices = actions_.at(YVMainMenuModel::kNotices);
    // An empty icon takes an earlier badge away again.
    notices->setIcon(model_.hasNoticeBadge() ? badgeIcon("badge_new", menu_->font()) : QIcon());
    notices->setIconVisibleInMenu(model_.hasNoticeBadge());

    const auto& row = model_.syncStatusView();
    QAction* rowAction = actions_.at(YVMainMenuModel::kStatusRow);
    // Both conditions must hold: the model places the row in the menu, and the row's item is not
    // hidden.
    rowAction->setVisible(model_.isStatusRowInMenu() && !model_.item(YVMainMenuModel::kStatusRow).hidden);
    // Enabled whatever the item says, so that a click on the row reaches rowClicked.
    rowAction->setEnabled(true);
    rowAction->setText(rowText(row));
    rowAction->setToolTip(QString::fromStdString(row.details()));
    rowAction->setIcon(iconNamed(row.imageToDraw()));
    // Overrides the application or platform setting that leaves icons out of menus.
    rowAction->setIconVisibleInMenu(true);
    // Started only when idle: start() on a running QTimer begins its interval anew, so frequent
    // renders would keep putting off the next frame.
    if (row.isSyncing() && !rowFrames_->isActive())
        rowFrames_->start();
    else if (!row.isSyncing())
        rowFrames_->stop();

    buildEnvMenu();
    // Every tag the model lists must have its action by now, as at() throws for an unknown one.
    for (const auto& envItem : model_.envItems())
        envActions_.at(envItem.tag)->setChecked(envItem.checked);

    tray_->setIcon(iconNamed(model_.icon()));
    tray_->setToolTip(QString::fromStdString(model_.tooltip()));
    // Asked to show itself (the developer-environment selection): the menu opens where the pointer is.
    if (model_.takeShowMenuRequest() && !menu_->isVisible())
        menu_->popup(QCursor::pos());
}
