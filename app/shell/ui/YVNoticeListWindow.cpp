/*
 * Shows the notice list and passes clicks on to its document. The document owns the window and the
 * window keeps a reference back, so the two live and die together. Data comes in through the
 * document's changed hook, which runs reloadData to fit the table to the document's rows; a click
 * goes out through selectRow. Both destructors clear that hook, so no reload can reach a window
 * that is being destroyed.
 */
#include "app/shell/ui/YVNoticeListWindow.h"

#include "app/shell/YVDocumentController.h"
#include "app/shell/YVNoticeManager.h"
#include "app/shell/YVNoticeText.h"
#include "app/shell/ui/YVCentredWindow.h"
#include "app/shell/ui/YVNoticeDetailWindow.h"
#include "app/shell/ui/YVNoticeTableCellView.h"
#include "app/shell/YVNoticeDetailDocument.h"

#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QStackedLayout>

namespace {

constexpr int kListWidth = 380;
constexpr int kListHeight = 420;

// The list document owns its window; the detail opens beside that window.
class YVNoticeListWidgetDocument final : public YVNoticeListDocument
{
public:
    // The base is built before window_, so the callback may only use window_ when a notice is
    // opened, not while constructing. The window comes last because its constructor already reads
    // rows from the finished base.
    YVNoticeListWidgetDocument()
        : YVNoticeListDocument(YVNoticeManager::shareNoticeManager(),
                               [this](const YVNoticeModel& notice, bool updateEnable) -> std::shared_ptr<YVDocument> {
                                   return YVNoticeDetailDocument::showNotice(
                                       notice, YVNoticeDetailWindow::modelFrame(*window_), updateEnable);
                               }),
          window_(std::make_unique<YVNoticeListWindow>(*this))
    {
    }
    ~YVNoticeListWidgetDocument() override { setChanged({}); }

protected:
    void showWindow() override
    {
        // A visible window is only brought forward, so it stays where the user moved it; centring
        // is for a hidden one.
        if (window_->isVisible()) {
            window_->raise();
            window_->activateWindow();
            return;
        }
        YVShowCentredWindow(*window_);
    }
    void closeWindow() override
    {
        YVNoticeListDocument::closeWindow();
        window_->hide();
    }

private:
    std::unique_ptr<YVNoticeListWindow> window_;
};

} // namespace

YVNoticeListWindow::YVNoticeListWindow(YVNoticeListDocument& document) : QWidget(nullptr, Qt::Window), document_(document)
{
    setWindowTitle(QString::fromStdString(YVNoticeText::text("Notice_All")));
    setFixedSize(kListWidth, kListHeight);
    setObjectName(QStringLiteral("noticeListWindow"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#noticeListWindow { background: white; }"));

    auto* stack = new QStackedLayout(this); // Qt parents own their children
    tableView_ = new QListWidget(this);
    tableView_->setSelectionMode(QAbstractItemView::NoSelection);
    tableView_->setFocusPolicy(Qt::NoFocus);
    tableView_->setFrameShape(QFrame::NoFrame);
    tableView_->setMouseTracking(true);
    connect(tableView_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { selectRow(tableView_->row(item)); });
    emptyLabel_ = new QLabel(QString::fromStdString(YVNoticeListDocument::placeholderText()), this);
    emptyLabel_->setAlignment(Qt::AlignCenter);
    emptyLabel_->setStyleSheet(QStringLiteral("color: #999999; font-size: 14px;"));
    stack->addWidget(tableView_);
    stack->addWidget(emptyLabel_);

    // Hooked up only after the table and label exist, since reloadData uses both. The direct call
    // fills in whatever the document already holds.
    document_.setChanged([this] { reloadData(); });
    reloadData();
}

YVNoticeListWindow::~YVNoticeListWindow()
{
    document_.setChanged({});
}

void YVNoticeListWindow::registerType()
{
    YVDocumentController::sharedDocumentController().registerFactory(YVNoticeListDocument::kDocumentType, [] {
        auto document = std::make_shared<YVNoticeListWidgetDocument>();
        // The window is already listening when the request goes out, so the answer can reach the
        // table through the changed hook.
        document->requestNoticeList();
        return document;
    });
}

void YVNoticeListWindow::reloadData()
{
    auto* stack = static_cast<QStackedLayout*>(layout());
    stack->setCurrentWidget(document_.showsPlaceholder() ? static_cast<QWidget*>(emptyLabel_) : tableView_);
    const int rows = int(document_.numberOfRows());
    // Cells are reused: surplus rows go from the end, missing ones are added and each remaining
    // row is bound again. With 5 rows shown and 3 in the document, rows 4 and 3 are deleted and 0
    // to 2 rebound. takeItem hands over ownership, hence the delete.
    while (tableView_->count() > rows)
        delete tableView_->takeItem(tableView_->count() - 1);
    for (int row = 0; row < rows; ++row) {
        if (row >= tableView_->count()) {
            // Constructing the item with the list as parent appends it, so it lands at index row.
            auto* item = new QListWidgetItem(tableView_);
            item->setSizeHint(QSize(kListWidth, YVNoticeListDocument::kRowHeight));
            tableView_->setItemWidget(item, new YVNoticeTableCellView(tableView_));
        }
        const auto& notice = document_.row(std::size_t(row));
        cell(row)->bind(notice);
        // The row's words for screen readers: the list reads its items, not the widgets drawn over them.
        tableView_->item(row)->setData(Qt::AccessibleTextRole,
                                       QString::fromStdString(notice.title + "  " + notice.date));
    }
}

YVNoticeTableCellView* YVNoticeListWindow::cell(int row) const
{
    // Null for an index outside the table, such as the initial markedRow_ of -1 or a marked row
    // that a reload has removed.
    auto* item = tableView_->item(row);
    return item ? static_cast<YVNoticeTableCellView*>(tableView_->itemWidget(item)) : nullptr;
}

// The row marked before loses its hover; the clicked one shows it.
void YVNoticeListWindow::selectRow(int row)
{
    if (row < 0 || row >= tableView_->count())
        return;
    if (auto* before = cell(markedRow_)) {
        before->setIsSelected(false);
        before->setMouseEntered(false);
    }
    markedRow_ = row;
    // A click leaves the hover flag, not the selected colour. Clicking row 4 after row 2 clears
    // both flags on 2 and sets the hover on 4.
    cell(row)->setIsSelected(false);
    cell(row)->setMouseEntered(true);
    document_.tableViewCellSelected(row);
}

void YVNoticeListWindow::closeEvent(QCloseEvent* event)
{
    document_.close();
    QWidget::closeEvent(event);
}
