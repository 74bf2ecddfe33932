/*
 * Shows the rows of a YVFailedItems in a sortable table, with buttons that act on them. Data runs
 * from items_ through FailedItemsTableModel, which reads the rows in place, into a sort proxy and
 * from there to the view. The view therefore hands out indexes in sorted order, and both click
 * handlers map them back to the source row before they read items_. The constructor loads the rows
 * first, because the count line and the placeholder are worked out from them.
 */
#include "app/ui/widgets/YVFailedItemsDocument.h"

#include "app/logging/YVLog.h"
#include "app/ui/model/YVClickHook.h"
#include "app/ui/model/YVUIText.h"
#include "platform/filemanager/ShowItems.h"
#include "platform/process/UrlOpener.h"

#include <QAbstractTableModel>
#include <QBrush>
#include <QColor>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <filesystem>

namespace {

// The blue of the policy link and the explanation.
const QColor kFailedItemsBlue = QColor::fromRgbF(0.0F, 0.4F, 1.0F);

QString failedItemsText(const std::string& key)
{
    return QString::fromStdString(YVUIText::text(key));
}

// The rows as a table; the sort role orders times as times.
class FailedItemsTableModel final : public QAbstractTableModel
{
public:
    // Keeps a reference, not a copy: the items must outlive the model. The document ensures this
    // by declaring items_ before rowsModel_, so the model is destroyed first.
    explicit FailedItemsTableModel(const YVFailedItems& items) : items_(items) {}

    int rowCount(const QModelIndex& parent) const override
    {
        // The table is flat: a valid parent is a cell, and cells have no children.
        return parent.isValid() ? 0 : static_cast<int>(items_.rows().size());
    }
    int columnCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : YVFailedItemsDocument::kColumnCount;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        // The help-link column has no title and falls to the default, an empty string.
        switch (section) {
        case YVFailedItemsDocument::kLastTimeColumn:
            return failedItemsText("YVFailedItemsDocument headerCell title uploadtime");
        case YVFailedItemsDocument::kLocalPathColumn:
            return failedItemsText("tray_syncfail_item");
        case YVFailedItemsDocument::kErrorCodeColumn:
            return failedItemsText("YVFailedItemsDocument headerCell title failuretype");
        default:
            return QString();
        }
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount({}))
            return {};
        const auto& row = items_.rows()[static_cast<std::size_t>(index.row())];
        // Only a cell of the help column whose row carries a link gets the blue, underlined look;
        // openLink opens under the same two conditions, so what looks like a link is what reacts.
        const bool link = index.column() == YVFailedItemsDocument::kViewDetailColumn && row.link;
        switch (role) {
        case Qt::DisplayRole:
            return text(row, index.column());
        case Qt::ToolTipRole:
            // The whole local path where the cell shows the short one.
            return index.column() == YVFailedItemsDocument::kLocalPathColumn ? QString::fromStdString(row.localPath)
                                                                              : text(row, index.column());
        // The proxy sorts by this role. The time column gives the row's time value instead of its
        // formatted text, because text order can differ from time order: as text, "10:00" comes
        // before "9:00". The other columns sort by the text they show.
        case Qt::UserRole:
            return index.column() == YVFailedItemsDocument::kLastTimeColumn ? QVariant(row.time)
                                                                            : QVariant(text(row, index.column()));
        case Qt::ForegroundRole:
            return link ? QVariant(QBrush(kFailedItemsBlue)) : QVariant();
        case Qt::FontRole:
            if (link) {
                QFont font;
                font.setUnderline(true);
                return font;
            }
            return {};
        default:
            return {};
        }
    }

private:
    // The display text of a cell, also used for tooltips and sorting. An absent error code or
    // detail becomes an empty string, so such rows still have a value to compare.
    static QString text(const YVFailedItems::Row& row, int column)
    {
        switch (column) {
        case YVFailedItemsDocument::kLastTimeColumn:
            return QString::fromStdString(row.lastTime);
        case YVFailedItemsDocument::kLocalPathColumn:
            return QString::fromStdString(row.displayPath);
        case YVFailedItemsDocument::kErrorCodeColumn:
            return QString::fromStdString(row.errorCode.value_or(std::string()));
        default:
            return QString::fromStdString(row.viewDetail.value_or(std::string()));
        }
    }

    const YVFailedItems& items_;
};

// A problem is a sentence: too long for its cell, it keeps its start.
class SentenceDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The base call fills the option from the view, including the view's ElideLeft, so the elide
    // mode must be set after it to take effect for this column.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideRight;
    }
};

} // namespace

YVFailedItemsDocument::YVFailedItemsDocument(YVFailedItems::Settings settings, QWidget* parent)
    : QWidget(parent), items_(std::make_unique<YVFailedItems>(std::move(settings)))
{
    setObjectName(QStringLiteral("YVFailedItemsDocument"));
    setWindowTitle(failedItemsText("Failed items"));
    // Fills items_ before the model is attached and before countLine() and rows() are read below.
    items_->getFailItems();
    rowsModel_ = std::make_unique<FailedItemsTableModel>(*items_);
    sorted_ = std::make_unique<QSortFilterProxyModel>();
    sorted_->setSourceModel(rowsModel_.get());
    // Without this the proxy would compare the display texts, times included.
    sorted_->setSortRole(Qt::UserRole);

    auto* layout = new QVBoxLayout(this);
    windowTitleLabel_ = new QLabel(QString::fromStdString(items_->countLine()), this);
    windowTitleLabel_->setObjectName(QStringLiteral("windowTitleLabel"));
    auto* description = new QLabel(failedItemsText("fail text description"), this);
    description->setObjectName(QStringLiteral("textDescription"));
    description->setStyleSheet(QStringLiteral("color: %1").arg(kFailedItemsBlue.name()));
    description->setWordWrap(true);
    layout->addWidget(windowTitleLabel_);
    layout->addWidget(description);

    tableView_ = new QTableView(this);
    tableView_->setObjectName(QStringLiteral("tableView"));
    tableView_->setModel(sorted_.get());
    tableView_->setSortingEnabled(true);
    // Starts with the latest failure on top; a click on a column header changes the order from
    // there.
    tableView_->sortByColumn(kLastTimeColumn, Qt::DescendingOrder);
    tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A path too long for its cell keeps its end: the item's name and the folders nearest to it.
    tableView_->setTextElideMode(Qt::ElideLeft);
    tableView_->setWordWrap(false);
    tableView_->verticalHeader()->hide();
    tableView_->setItemDelegateForColumn(kErrorCodeColumn, new SentenceDelegate(tableView_));
    // The problem takes the width the other columns leave, so the table never scrolls sideways.
    auto* header = tableView_->horizontalHeader();
    header->setMinimumSectionSize(60);
    tableView_->setColumnWidth(kLastTimeColumn, 145);
    tableView_->setColumnWidth(kLocalPathColumn, 260);
    // The problem column takes its width from the space left over, so it has no setColumnWidth of
    // its own as the time and path columns have.
    header->setSectionResizeMode(kErrorCodeColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(kViewDetailColumn, QHeaderView::ResizeToContents);
    connect(tableView_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) { doubleClick(index); });
    connect(tableView_, &QTableView::clicked, this, [this](const QModelIndex& index) { openLink(index); });
    layout->addWidget(tableView_);

    placeholderField_ = new QLabel(failedItemsText("YVFailedItemsDocument plcaeHolder textfield"), this);
    placeholderField_->setObjectName(QStringLiteral("placeholderField"));
    placeholderField_->setAlignment(Qt::AlignCenter);
    placeholderField_->setVisible(items_->rows().empty());
    layout->addWidget(placeholderField_);

    auto* buttons = new QHBoxLayout;
    auto* policy = new QPushButton(failedItemsText("YVFailedItemsDocument policyButton"), this);
    policy->setObjectName(QStringLiteral("policyButton"));
    policy->setFlat(true);
    policy->setStyleSheet(QStringLiteral("color: %1; text-decoration: underline").arg(kFailedItemsBlue.name()));
    // Each button's click is counted by the click statistics, around its action.
    connect(policy, &QPushButton::clicked, this,
            YVClickHook::wrap(YVClickAction::FailedItemsShowPolicy, [this] { showPolicy(); }));
    auto* deleteAll = new QPushButton(failedItemsText("YVFailedItemsDocument Delete all button"), this);
    deleteAll->setObjectName(QStringLiteral("deleteAllButton"));
    connect(deleteAll, &QPushButton::clicked, this,
            YVClickHook::wrap(YVClickAction::FailedItemsClear, [this] { clear(); }));
    // The run-sync button starts a pass that tries the failed items again.
    auto* runSync = new QPushButton(failedItemsText("YVFailedItemsDocument run sync button"), this);
    runSync->setObjectName(QStringLiteral("runSyncButton"));
    // Asked once, while the window is built; nothing in this class asks again later.
    runSync->setEnabled(items_->canRunSync());
    connect(runSync, &QPushButton::clicked, this, [this] { items_->runSync(); });
    buttons->addWidget(policy);
    buttons->addStretch();
    buttons->addWidget(deleteAll);
    buttons->addWidget(runSync);
    layout->addLayout(buttons);
    resize(800, 360);
}

// The models belong to unique_ptr members, which are destroyed right after this body, while the
// table is a child widget that the QWidget base class deletes only afterwards. Without the detach
// the view would outlive the models it shows.
YVFailedItemsDocument::~YVFailedItemsDocument()
{
    // The view lets go of the models before they go.
    tableView_->setModel(nullptr);
}

void YVFailedItemsDocument::clear()
{
    rowsModel_->layoutAboutToBeChanged();
    items_->clear();
    rowsModel_->layoutChanged();
    // Table and model are reset together: the rows are gone from both.
    sorted_->invalidate();
}

void YVFailedItemsDocument::showPolicy()
{
    platform::UrlOpener::open(items_->policyUrl());
}

void YVFailedItemsDocument::doubleClick(const QModelIndex& index)
{
    // The index counts rows as sorted, items_ as stored. With three rows stored oldest first and
    // the table showing the newest on top, a double-click on table row 0 maps to stored row 2.
    const auto source = sorted_->mapToSource(index);
    // Mapping an invalid index gives an invalid one, and the row is checked against items_ itself
    // before it is used to index the vector.
    if (!source.isValid() || source.row() >= static_cast<int>(items_->rows().size()))
        return;
    const auto& row = items_->rows()[static_cast<std::size_t>(source.row())];
    const std::string folder = YVFailedItems::folderOfRow(row);
    // symlink_status looks at the path itself and does not follow a link, so a symbolic link whose
    // target is gone still counts as present and can be selected. With the error_code argument a
    // failed lookup does not throw. The exists test comes first, so the file manager is asked only
    // about an item that was found.
    std::error_code error;
    // The file manager shows the folder with the item selected; an item no longer there, or no file
    // manager on the bus, opens the folder itself.
    if (std::filesystem::exists(std::filesystem::symlink_status(row.localPath, error)) &&
        platform::filemanager::showItems({row.localPath}, busAddress_))
        return;
    // Last resort; if this fails too, the only trace is the log line, and the user sees no
    // message.
    if (!platform::UrlOpener::openLocation(folder))
        YVLogInfo(YVLogCategoryUserAction, "failed item's folder not opened: {}", folder);
}

// Connected to the table's clicked signal, which fires for a cell of whichever column, hence the
// column test before anything else.
void YVFailedItemsDocument::openLink(const QModelIndex& index)
{
    if (index.column() != kViewDetailColumn)
        return;
    const auto source = sorted_->mapToSource(index);
    if (!source.isValid() || source.row() >= static_cast<int>(items_->rows().size()))
        return;
    const auto& row = items_->rows()[static_cast<std::size_t>(source.row())];
    // Rows without a link do nothing when their help cell is clicked.
    if (row.link)
        platform::UrlOpener::open(*row.link);
}
