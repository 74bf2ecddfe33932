#pragma once

#include "app/ui/model/YVSyncRootLocation.h"
#include "app/ui/model/YVSyncSettingModel.h"

#include <QFileDialog>
#include <QPointer>
#include <QWidget>

#include <array>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QTreeView;
class YVSyncTreeItemModel;

// The sync-setting pane: the sync root's place (title, path, choose button) above the selective-sync tree
// in four tabs. The preferences window hosts it and reads its result (syncPath(), the model's selection)
// after enableSynchronized(); it also stands alone in a window of its own. GUI thread.
class YVSyncSettingView final : public QWidget, public YVSyncSettingAlerts
{
public:
    YVSyncSettingView(std::unique_ptr<YVSyncSettingModel> model, YVSyncRootLocationFacts locationFacts,
                      QWidget* parent = nullptr);
    ~YVSyncSettingView() override;

    // The window the pane's alerts and the chooser show over (the hosting window; else the pane's own).
    void setBelongWindow(QWidget* window) { belongWindow_ = window; }

    YVSyncSettingModel& model() { return *model_; }
    const std::string& syncPath() const { return model_->syncPath(); }
    // The apply check; the selection and the turned-off folders are then the model's.
    bool enableSynchronized() { return model_->enableSynchronized(); }
    // Discards the pane's changes.
    void rallBackLastStatus();

    // Opens the chooser of a new place for the sync root.
    void pathChooseBtnPressed();
    // Checks a chosen folder (what the chooser's answer leads to, half a second later).
    YVSyncRootLocation::Outcome afterSelectSyncPath(const std::string& chosen);

    // Shows the tab of the target (when the user may see it).
    void showTab(YVSyncTarget target);
    YVSyncTarget selectedTarget() const { return selectedTarget_; }
    QTabBar& tabBar() { return *tabBar_; }
    QTreeView& treeView(YVSyncTarget target);
    YVSyncTreeItemModel& itemModel(YVSyncTarget target);
    QLineEdit& pathDetailLabel() { return *pathDetailLabel_; }
    // The chooser while it is open, else nullptr.
    QFileDialog* openPanel() { return openPanel_.data(); }

    int ask(const YVTipText& alert) override;

private:
    void initUI();
    void treeChanged(YVSyncTarget target, TreeRecord* record);
    void segmentAction(int segment);
    void replayExpansions(YVSyncTarget target);
    void panelHandleAction(bool accepted, const QString& chosen);
    QWidget& alertParent();

    std::unique_ptr<YVSyncSettingModel> model_;
    YVSyncRootLocation location_;
    QWidget* belongWindow_ = nullptr;
    YVSyncTarget selectedTarget_ = YVSyncTarget::Public;
    bool defaultTabChosen_ = false;
    QLabel* pathSelectTitleLabel_ = nullptr;
    QLineEdit* pathDetailLabel_ = nullptr;
    QPushButton* pathChooseBtn_ = nullptr;
    QTabBar* tabBar_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QLabel* loadingIndicator_ = nullptr;
    QLabel* noDataLabel_ = nullptr;
    QLabel* unableApplyLabel_ = nullptr;
    QPointer<QFileDialog> openPanel_;
    std::array<QTreeView*, 4> outlineViews_{};
    std::array<YVSyncTreeItemModel*, 4> itemModels_{};
};
