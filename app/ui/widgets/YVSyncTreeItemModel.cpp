/*
 * Presents one tab's YVSyncTree to a QTreeView with a check box on each row. An index carries a
 * raw pointer to its TreeRecord, so it is good only as long as the record lives, and reload() has
 * to follow when records are replaced. Levels are loaded on demand: fetchMore() asks the setting
 * model, and new rows appear once the pane calls reload(). A tick goes to the setting model as a
 * click, and the resulting states are read back from the records.
 */
#include "app/ui/widgets/YVSyncTreeItemModel.h"

#include "app/ui/model/YVSyncSettingModel.h"
#include "app/ui/model/YVUIText.h"

#include <QApplication>
#include <QIcon>
#include <QStyle>

namespace {

Qt::CheckState checkStateOf(YVCheckStatus status)
{
    switch (status) {
    case YVCheckStatus::On:
        return Qt::Checked;
    case YVCheckStatus::Mixed:
        return Qt::PartiallyChecked;
    case YVCheckStatus::Off:
        break;
    }
    return Qt::Unchecked;
}

QString text(const char* key)
{
    return QString::fromStdString(YVUIText::text(key));
}

// Shared roots show the shared folder's look, everything else a plain folder or file.
QIcon iconOf(const TreeRecord& record, YVSyncTarget target)
{
    auto* style = QApplication::style();
    if (record.type != YVTreeRecordType::Folder)
        return style->standardIcon(QStyle::SP_FileIcon);
    // What counts as shared depends on the tab. In the Public and Group tabs a folder with a
    // permissionId counts when the permission is its own: permissionFolderNo 7 on resourceNo 7 is
    // shared, 7 on resourceNo 9 is not.
    bool shared = false;
    if (target == YVSyncTarget::Personal)
        shared = record.shareNo != 0 && record.isShareRoot.value_or(false);
    else if (target == YVSyncTarget::Share)
        shared = record.hasMemberShare && record.memberShareIsRoot;
    else
        shared = !record.permissionId.empty() && record.permissionFolderNo == record.resourceNo;
    return style->standardIcon(shared ? QStyle::SP_DriveNetIcon : QStyle::SP_DirIcon);
}

} // namespace

YVSyncTreeItemModel::YVSyncTreeItemModel(YVSyncTarget target, YVSyncSettingModel& pane, QObject* parent)
    : QAbstractItemModel(parent), target_(target), pane_(pane)
{
}

YVSyncTree* YVSyncTreeItemModel::tree() const
{
    return pane_.tree(target_);
}

void YVSyncTreeItemModel::reload()
{
    // The records are already changed by now, so an empty reset is enough to make the view read
    // them again.
    beginResetModel();
    endResetModel();
}

void YVSyncTreeItemModel::refreshChecks()
{
    refreshBelow(QModelIndex());
}

// dataChanged covers rows of one parent, so a signal is sent for each group of siblings down the
// tree. A level that is not loaded has no rows and ends the recursion.
void YVSyncTreeItemModel::refreshBelow(const QModelIndex& parent)
{
    const int rows = rowCount(parent);
    if (rows == 0)
        return;
    emit dataChanged(index(0, 0, parent), index(rows - 1, 0, parent), {Qt::CheckStateRole});
    for (int row = 0; row < rows; ++row)
        refreshBelow(index(row, 0, parent));
}

TreeRecord* YVSyncTreeItemModel::recordOf(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<TreeRecord*>(index.internalPointer()) : nullptr;
}

QModelIndex YVSyncTreeItemModel::indexOf(const TreeRecord* record) const
{
    if (!record)
        return {};
    const int row = record->parent ? record->parent->indexOf(record) : 0;
    return createIndex(row, 0, const_cast<TreeRecord*>(record));
}

QModelIndex YVSyncTreeItemModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0 || !tree())
        return {};
    // The invalid parent holds one row, the tree's root; below that, rows are positions in
    // children. Row 2 under a record with two children gives an invalid index.
    if (!parent.isValid())
        return row == 0 ? createIndex(0, 0, &tree()->root()) : QModelIndex();
    auto* record = recordOf(parent);
    if (!record || row >= static_cast<int>(record->children.size()))
        return {};
    return createIndex(row, 0, record->children[static_cast<size_t>(row)].get());
}

QModelIndex YVSyncTreeItemModel::parent(const QModelIndex& child) const
{
    const auto* record = recordOf(child);
    // The root's parent is null, and indexOf() turns that into the invalid index that marks a top
    // row.
    return record ? indexOf(record->parent) : QModelIndex();
}

int YVSyncTreeItemModel::rowCount(const QModelIndex& parent) const
{
    if (!tree())
        return 0;
    if (!parent.isValid())
        return 1;
    const auto* record = recordOf(parent);
    return record ? static_cast<int>(record->children.size()) : 0;
}

int YVSyncTreeItemModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool YVSyncTreeItemModel::hasChildren(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return tree() != nullptr;
    const auto* record = recordOf(parent);
    if (!record)
        return false;
    // Once loaded, the actual children decide; before that isExpandable() does, so the view can
    // offer the arrow without loading the level.
    if (record->childrenLoaded)
        return !record->children.empty() && record->type != YVTreeRecordType::Virtual;
    return tree()->isExpandable(*record);
}

bool YVSyncTreeItemModel::canFetchMore(const QModelIndex& parent) const
{
    const auto* record = recordOf(parent);
    return record && !record->childrenLoaded && record->type == YVTreeRecordType::Folder &&
           tree()->isExpandable(*record);
}

// No rows are inserted here. When the level is reported, YVSyncSettingView::treeChanged() resets
// this model and reopens the path to the record.
void YVSyncTreeItemModel::fetchMore(const QModelIndex& parent)
{
    if (auto* record = recordOf(parent))
        pane_.expand(target_, *record);
}

// Certain fixed names are swapped for translated texts; other records show their own name, or
// groupFolderName when that is empty.
QString YVSyncTreeItemModel::labelOf(const TreeRecord& record)
{
    const auto& name = record.remoteName;
    if (name == kNotInFolderFilesName)
        return QString::fromStdString(YVUIText::format("hybrid_foldersetting_files", YVSyncTree::parentName(record)));
    if (name == "Shared folder.localized")
        return text("finder_shared_folder");
    if (name == YVUIText::text("yorvi"))
        return text("finder_personal_folder");
    if (name == "Group Folder.localized")
        return text("IDS_PEMRA_VIRTUAL_FOLDER_NAME2");
    if (name == "Shared Drive.localized")
        return text("finder_company_folder");
    return QString::fromStdString(name.empty() ? record.groupFolderName : name);
}

QVariant YVSyncTreeItemModel::data(const QModelIndex& index, int role) const
{
    const auto* record = recordOf(index);
    if (!record)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return labelOf(*record);
    case Qt::CheckStateRole:
        return checkStateOf(record->checkstatus);
    case Qt::DecorationRole:
        return iconOf(*record, target_);
    default:
        return {};
    }
}

bool YVSyncTreeItemModel::setData(const QModelIndex& index, const QVariant&, int role)
{
    auto* record = recordOf(index);
    if (!record || role != Qt::CheckStateRole)
        return false;
    // The box's own cycle is the model's: one click, whatever state the view asks for.
    if (pane_.click(target_, *record) == YVSyncSettingModel::ClickResult::NoSharedFolder) {
        if (noSharedFolder_)
            noSharedFolder_();
        return false;
    }
    // A click can change the states above and below the row, so the whole tree is refreshed and
    // not just this row.
    refreshChecks();
    return true;
}

Qt::ItemFlags YVSyncTreeItemModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
}
