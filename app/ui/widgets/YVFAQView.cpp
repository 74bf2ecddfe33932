/*
 * Shows the help questions as link-coloured rows in a list. The questions are loaded once, in the
 * constructor, and their order is the row order, so openQuestion can use the number of a clicked
 * row directly as an index. It counts the question's statistics event first and then passes the
 * url to the opener.
 */
#include "app/ui/widgets/YVFAQView.h"

#include "app/logging/reporting/YVHubrixManager.h"
#include "app/ui/model/YVPreferenceText.h"
#include "app/ui/widgets/YVFAQCell.h"
#include "platform/process/UrlOpener.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

// An empty opener is replaced by one that goes through platform::UrlOpener.
YVFAQView::YVFAQView(Opener opener, QWidget* parent)
    : QWidget(parent), questions_(YVFAQQuestion::setFAQ()), tableView_(new QListWidget(this)),
      opener_(opener ? std::move(opener) : Opener([](const std::string& url) { platform::UrlOpener::open(url); }))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* title = new QLabel(QString::fromStdString(YVPreferenceText::text("vq_guide_title")), this);
    QFont font = title->font();
    font.setPixelSize(18);
    font.setBold(true);
    title->setFont(font);
    title->setStyleSheet(QStringLiteral("color: #222222;"));
    layout->addWidget(title);
    layout->addWidget(tableView_, 1);
    tableView_->setFrameShape(QFrame::NoFrame);
    tableView_->setSelectionMode(QAbstractItemView::NoSelection);
    tableView_->setFocusPolicy(Qt::NoFocus);
    for (const auto& question : questions_) {
        auto* item = new QListWidgetItem(tableView_);
        auto* cell = new YVFAQCell;
        cell->title()->setText(QString::fromStdString(YVPreferenceText::text(question.title)));
        cell->title()->setStyleSheet(QStringLiteral("color: #157EFB;"));
        cell->setCursor(Qt::PointingHandCursor);
        // The list does not measure the widget set on an item, so the row height has to come from
        // this hint.
        item->setSizeHint(QSize(0, 36));
        tableView_->setItemWidget(item, cell);
    }
    connect(tableView_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { openQuestion(tableView_->row(item)); });
}

void YVFAQView::openQuestion(int row)
{
    // QListWidget::row gives -1 for an item it does not hold.
    if (row < 0 || row >= static_cast<int>(questions_.size()))
        return;
    const auto& question = questions_[static_cast<std::size_t>(row)];
    YVHubrixManager::shared().addEventWithPage(question.page, question.act);
    opener_(question.url);
}
