#pragma once

#include "app/ui/model/YVSyncTree.h"

#include <QAbstractItemModel>

#include <functional>

class YVSyncSettingModel;

// One tab of the selective-sync tree as a Qt item model: its root record on top, a tristate check box on
// every row, the levels loaded as the view opens a folder. A click goes to the pane's model, which changes
// the records; the rows are then told to draw again. GUI thread.
class YVSyncTreeItemModel final : public QAbstractItemModel
{
public:
    YVSyncTreeItemModel(YVSyncTarget target, YVSyncSettingModel& pane, QObject* parent = nullptr);

    YVSyncTarget target() const { return target_; }
    // The tab's tree was swapped in (or dropped): the rows are built again.
    void reload();
    // Every row draws its check box again.
    void refreshChecks();
    // Called when a click is refused because the user has no shared folder.
    void setNoSharedFolder(std::function<void()> handler) { noSharedFolder_ = std::move(handler); }

    TreeRecord* recordOf(const QModelIndex& index) const;
    QModelIndex indexOf(const TreeRecord* record) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The text a record's row shows.
    static QString labelOf(const TreeRecord& record);

private:
    YVSyncTree* tree() const;
    void refreshBelow(const QModelIndex& parent);

    YVSyncTarget target_;
    YVSyncSettingModel& pane_;
    std::function<void()> noSharedFolder_;
};
