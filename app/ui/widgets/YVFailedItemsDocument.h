#pragma once

#include "app/ui/model/YVFailedItems.h"

#include <QWidget>

#include <memory>
#include <string>

class QAbstractTableModel;
class QLabel;
class QModelIndex;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

// The failed-items window: the count line, the explanation, a sortable table of the failed items (time,
// item with its path cut in the middle and whole in its tooltip, failure, help link), the policy link, and
// the clear and run-sync buttons. A double-click shows the item's folder in the file manager. The rows
// are read once, when the window is made. GUI thread only.
class YVFailedItemsDocument final : public QWidget
{
public:
    enum Column { kLastTimeColumn, kLocalPathColumn, kErrorCodeColumn, kViewDetailColumn, kColumnCount };

    explicit YVFailedItemsDocument(YVFailedItems::Settings settings, QWidget* parent = nullptr);
    ~YVFailedItemsDocument() override;

    // The session bus the file manager is asked on; empty: the environment's.
    void setBusAddress(std::string address) { busAddress_ = std::move(address); }

    // The delete-all button's action.
    void clear();
    // The policy button's action.
    void showPolicy();
    // Shows the folder of the row under `index` (an index of the table as sorted).
    void doubleClick(const QModelIndex& index);

    QTableView& tableView() const { return *tableView_; }
    const YVFailedItems& items() const { return *items_; }

private:
    void openLink(const QModelIndex& index);

    std::unique_ptr<YVFailedItems> items_;
    std::unique_ptr<QAbstractTableModel> rowsModel_;
    std::unique_ptr<QSortFilterProxyModel> sorted_;
    std::string busAddress_;
    QLabel* windowTitleLabel_ = nullptr;
    QLabel* placeholderField_ = nullptr;
    QTableView* tableView_ = nullptr;
};
