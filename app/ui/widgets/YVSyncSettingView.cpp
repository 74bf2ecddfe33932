/*
 * Runs the sync-setting pane, where the user picks the place of the sync root and ticks folders in
 * four tabs of trees. The data lives in the YVSyncSettingModel; each tab's view reads it through
 * an item model, and treeChanged() is called back when a tab or a level has new content.
 * segmentAction() decides what the stack shows, and replayExpansions() reopens folders that a
 * reset has closed. A new root goes from the chooser through panelHandleAction() and a timer to
 * afterSelectSyncPath(), which stores it if accepted.
 */
#include "app/ui/widgets/YVSyncSettingView.h"

#include "app/foundation/YVPreferences.h"
#include "app/ui/model/YVClickHook.h"
#include "app/ui/model/YVUIText.h"
#include "app/ui/widgets/YVMessageBox.h"
#include "app/ui/widgets/YVSyncTreeItemModel.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <filesystem>

namespace {

// The tab bar's segments and the targets they show.
constexpr std::array kSegmentTargets{YVSyncTarget::Public, YVSyncTarget::Group, YVSyncTarget::Personal,
                                     YVSyncTarget::Share};
// Paired with kSegmentTargets by position, so both arrays must be reordered together.
constexpr std::array kSegmentLabels{"IDS_CONFIG_TAB_COMPANY", "IDS_PEMRA_VIRTUAL_FOLDER_NAME2",
                                    "IDS_CONFIG_TAB_PERSONAL", "IDS_CONFIG_TAB_SHARE"};
// The chooser's answer is checked this long after it closed.
constexpr int kCheckDelayMs = 500;

QString uiText(const char* key)
{
    return QString::fromStdString(YVUIText::text(key));
}

// The enum value is the index into outlineViews_ and itemModels_, which have four slots, so the
// targets must stay within 0 to 3.
size_t slotOf(YVSyncTarget target)
{
    return static_cast<size_t>(target);
}

// Looks the tab up by position, not by enum value: Personal stands third, so it gives 2. A target
// without a tab gives 0, the first one.
int segmentOf(YVSyncTarget target)
{
    for (size_t segment = 0; segment < kSegmentTargets.size(); ++segment) {
        if (kSegmentTargets[segment] == target)
            return static_cast<int>(segment);
    }
    return 0;
}

} // namespace

YVSyncSettingView::YVSyncSettingView(std::unique_ptr<YVSyncSettingModel> model, YVSyncRootLocationFacts locationFacts,
                                     QWidget* parent)
    : QWidget(parent), model_(std::move(model)),
      location_(std::move(locationFacts), *this, [this](std::chrono::milliseconds delay) {
          // Lets the location check reopen the chooser after a delay. With the pane as context,
          // the timer is dropped if the pane is destroyed first.
          QTimer::singleShot(static_cast<int>(delay.count()), this, [this] { pathChooseBtnPressed(); });
      })
{
    model_->setAlerts(this);
    model_->setTreeChanged([this](YVSyncTarget target, TreeRecord* record) { treeChanged(target, record); });
    // Must come before the loading callback is set and before showContent(), since the callbacks
    // use widgets created here.
    initUI();
    // While a tab or a level loads the indicator shows and the tabs stay where they are.
    model_->setLoadingChanged([this](bool loading) {
        loadingIndicator_->setVisible(loading);
        tabBar_->setEnabled(!loading);
    });
    model_->showContent();
}

// Detaches the pane from the model first: model_ is destroyed after this body, and a callback from
// it then would reach a pane that is already coming apart.
YVSyncSettingView::~YVSyncSettingView()
{
    model_->setTreeChanged({});
    model_->setLoadingChanged({});
    model_->setAlerts(nullptr);
}

void YVSyncSettingView::initUI()
{
    auto* layout = new QVBoxLayout(this);
    pathSelectTitleLabel_ = new QLabel(uiText("hybrid_foldersetting_drivefolder"), this);
    pathSelectTitleLabel_->setStyleSheet(QStringLiteral("color: #333333; font-weight: bold;"));
    layout->addWidget(pathSelectTitleLabel_);
    auto* pathRow = new QHBoxLayout;
    pathDetailLabel_ = new QLineEdit(this);
    pathDetailLabel_->setReadOnly(true);
    pathDetailLabel_->setPlaceholderText(uiText("hybrid_foldersetting_location"));
    pathDetailLabel_->setText(QString::fromStdString(model_->syncPath()));
    pathChooseBtn_ = new QPushButton(uiText("Select"), this);
    // A press of the button counts in the statistics; the chooser reopened after a refusal does not.
    connect(pathChooseBtn_, &QPushButton::clicked, this, [this] {
        YVClickHook::run(YVClickAction::SyncSettingPathChooseBtnPressed, {}, [this] { pathChooseBtnPressed(); });
    });
    pathRow->addWidget(pathDetailLabel_, 1);
    pathRow->addWidget(pathChooseBtn_);
    layout->addLayout(pathRow);

    tabBar_ = new QTabBar(this);
    for (const char* label : kSegmentLabels)
        tabBar_->addTab(uiText(label));
    tabBar_->setExpanding(false);
    layout->addWidget(tabBar_);
    loadingIndicator_ = new QLabel(QStringLiteral("…"), this);
    loadingIndicator_->hide();
    layout->addWidget(loadingIndicator_);

    stack_ = new QStackedWidget(this);
    for (const auto target : kSegmentTargets) {
        auto* view = new QTreeView(stack_);
        auto* items = new YVSyncTreeItemModel(target, *model_, view);
        items->setNoSharedFolder([this] {
            auto alert = YVTipsCatalog::sheet("IDS_CONFIG_NO_SHARED_FOLDER");
            alert.firstButton = "OK";
            alert.bringsToFront = true;
            ask(alert);
        });
        view->setModel(items);
        view->setHeaderHidden(true);
        view->setSelectionMode(QAbstractItemView::NoSelection);
        view->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
        view->header()->setStretchLastSection(false);
        // An opened row is recorded in the tree, so that replayExpansions() can restore it after a
        // reset.
        connect(view, &QTreeView::expanded, this, [this, target, items](const QModelIndex& index) {
            auto* tree = model_->tree(target);
            auto* record = items->recordOf(index);
            if (tree && record)
                tree->insertExpanded(record);
        });
        // A model reset closes rows without this signal, so the recorded set survives reload().
        connect(view, &QTreeView::collapsed, this, [this, target, items](const QModelIndex& index) {
            if (auto* tree = model_->tree(target))
                tree->removeExpanded(items->recordOf(index));
        });
        outlineViews_[slotOf(target)] = view;
        itemModels_[slotOf(target)] = items;
        stack_->addWidget(view);
    }
    noDataLabel_ = new QLabel(stack_);
    noDataLabel_->setAlignment(Qt::AlignCenter);
    stack_->addWidget(noDataLabel_);
    unableApplyLabel_ = new QLabel(uiText("YVChooseSyncFolderPopWindow unable to apply label"), stack_);
    unableApplyLabel_->setAlignment(Qt::AlignCenter);
    unableApplyLabel_->setWordWrap(true);
    stack_->addWidget(unableApplyLabel_);
    layout->addWidget(stack_, 1);
    connect(tabBar_, &QTabBar::currentChanged, this, [this](int segment) { segmentAction(segment); });
    tabBar_->setCurrentIndex(0);
    // The first tab is already current, so setCurrentIndex(0) emits no signal and the first
    // display has to be started by hand.
    segmentAction(0);
}

// ---- Tabs and the tree ----

void YVSyncSettingView::treeChanged(YVSyncTarget target, TreeRecord* record)
{
    // The reset makes the view drop its indexes and open rows, which is why the steps below open
    // them again.
    auto& items = itemModel(target);
    items.reload();
    // Done once, after the tabs have loaded. If the default tab is Group, segmentOf() gives 1, the
    // tab bar moves from 0 to 1 and its signal runs segmentAction(1), so this call can return.
    if (!record && !defaultTabChosen_ && model_->allTabsLoaded()) {
        defaultTabChosen_ = true;
        // The first tab that has something, unless the user already moved on.
        if (tabBar_->currentIndex() == 0 && segmentOf(model_->defaultTab()) != 0) {
            tabBar_->setCurrentIndex(segmentOf(model_->defaultTab()));
            return;
        }
    }
    if (target == selectedTarget_)
        segmentAction(tabBar_->currentIndex());
    if (record) {
        auto& view = treeView(target);
        // Walks from the record up to the root, since a row shows only when the rows above it are
        // open.
        for (auto* open = record; open; open = open->parent)
            view.expand(items.indexOf(open));
    }
}

// Picks one of three displays for the tab: the message for users without personal storage, the
// empty-tab message, or the tree. While the tree is still null its view shows empty, until
// treeChanged() calls here again.
void YVSyncSettingView::segmentAction(int segment)
{
    if (segment < 0 || segment >= static_cast<int>(kSegmentTargets.size()))
        return;
    const auto target = kSegmentTargets[static_cast<size_t>(segment)];
    // Returns before selectedTarget_ is set, so that keeps naming the tab chosen before.
    if (!model_->hasPersonalStorage() && (target == YVSyncTarget::Personal || target == YVSyncTarget::Share)) {
        stack_->setCurrentWidget(unableApplyLabel_);
        return;
    }
    selectedTarget_ = target;
    auto* tree = model_->tree(target);
    if (tree && tree->root().childFolderCount < 1) {
        noDataLabel_->setText(
            uiText(target == YVSyncTarget::Group ? "tab_empty_Message Room Folder" : "hybrid_foldersetting_nofolder"));
        stack_->setCurrentWidget(noDataLabel_);
        return;
    }
    auto& view = treeView(target);
    stack_->setCurrentWidget(&view);
    if (!tree)
        return;
    view.expand(itemModel(target).indexOf(&tree->root()));
    replayExpansions(target);
}

void YVSyncSettingView::replayExpansions(YVSyncTarget target)
{
    auto* tree = model_->tree(target);
    if (!tree)
        return;
    auto& view = treeView(target);
    // A copy, because view.expand() fires the expanded slot, which inserts into the tree's own set
    // while this loop runs.
    const auto expanded = tree->expanded();
    for (auto* record : expanded) {
        YVSyncSettingModel::handleExpandOfItem(*record);
        view.expand(itemModel(target).indexOf(record));
    }
}

void YVSyncSettingView::showTab(YVSyncTarget target)
{
    tabBar_->setCurrentIndex(segmentOf(target));
}

QTreeView& YVSyncSettingView::treeView(YVSyncTarget target)
{
    return *outlineViews_[slotOf(target)];
}

YVSyncTreeItemModel& YVSyncSettingView::itemModel(YVSyncTarget target)
{
    return *itemModels_[slotOf(target)];
}

void YVSyncSettingView::rallBackLastStatus()
{
    model_->rallBackLastStatus();
    // The path field holds its own copy of the path, so it is reset by hand.
    pathDetailLabel_->setText(QString::fromStdString(model_->originPath()));
}

// ---- The sync root's place ----

void YVSyncSettingView::pathChooseBtnPressed()
{
    // The pointer clears itself when the closed chooser is deleted. Until then a click or the
    // location check's timer cannot open a second one.
    if (openPanel_)
        return;
    // The chooser opens in the folder that holds the sync root (the place the user chooses), with nothing
    // typed in, so that Select takes the folder shown; the home folder when that folder is not there.
    std::string current = pathDetailLabel_->text().toStdString();
    if (current.empty())
        current = YVPreferences::defaultYorviRootDirectory();
    std::error_code error;
    QString start = QString::fromStdString(std::filesystem::path(current).parent_path().string());
    // The error_code form returns false for an unreadable path instead of throwing. For
    // "/data/Sync" the chooser starts in "/data".
    if (start.isEmpty() || !std::filesystem::is_directory(start.toStdString(), error))
        start = QDir::homePath();
    auto* panel = new QFileDialog(&alertParent(), uiText("SYNC_mac_location_title"));
    panel->setDirectory(start);
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly);
    // Drawn by the toolkit, so the tests (and every desktop) drive the same chooser.
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setLabelText(QFileDialog::Accept, uiText("Select"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    connect(panel, &QFileDialog::finished, this, [this, panel](int result) {
        YVClickInput input;
        input.panelResponse = result == QDialog::Accepted ? 1 : 0;
        // The lambda refers to locals of this slot, so it has to run before the slot returns.
        // value(0) gives an empty string for an empty list, which panelHandleAction() treats as a
        // cancel.
        YVClickHook::run(YVClickAction::SyncSettingPanelHandleAction, input,
                         [&] { panelHandleAction(result == QDialog::Accepted, panel->selectedFiles().value(0)); });
    });
    openPanel_ = panel;
    panel->open();
}

void YVSyncSettingView::panelHandleAction(bool accepted, const QString& chosen)
{
    if (!accepted || chosen.isEmpty()) {
        ask(YVTipsCatalog::sheet("hybrid_popup_xbutten"));
        return;
    }
    // The path is copied into the lambda because the timer fires after this call has returned; the
    // timer is dropped if the pane goes first.
    QTimer::singleShot(kCheckDelayMs, this, [this, path = chosen.toStdString()] { afterSelectSyncPath(path); });
}

YVSyncRootLocation::Outcome YVSyncSettingView::afterSelectSyncPath(const std::string& chosen)
{
    std::string proposal = model_->syncPath();
    const auto outcome = location_.afterSelectSyncPath(chosen, proposal);
    if (outcome == YVSyncRootLocation::Outcome::Accepted) {
        model_->setSyncPath(proposal);
        pathDetailLabel_->setText(QString::fromStdString(proposal));
    }
    return outcome;
}

// ---- Alerts ----

int YVSyncSettingView::ask(const YVTipText& alert)
{
    auto box = YVMessageBox::make(alert, &alertParent());
    box->setWindowModality(alert.bringsToFront ? Qt::ApplicationModal : Qt::WindowModal);
    // exec() holds up the caller but runs its own event loop, so timers and other callbacks can
    // still fire before the answer is back.
    const int result = box->exec();
    return YVMessageBox::answerOf(*box, result);
}

// belongWindow_ is a plain pointer, so the host must reset it before that window goes away.
// Without one, window() gives the pane's top-level window, or the pane itself when it has no
// parent.
QWidget& YVSyncSettingView::alertParent()
{
    return belongWindow_ ? *belongWindow_ : *window();
}
