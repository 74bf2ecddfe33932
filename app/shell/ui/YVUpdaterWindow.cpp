/*
 * Shows a document's texts and progress in a window of fixed size. The constructor builds the
 * widgets, hooks itself to the document and draws once; from then on the document drives it,
 * through refresh() on a change and through the two window hooks for showing and hiding.
 */
#include "app/shell/ui/YVUpdaterWindow.h"

#include "app/shell/YVUpdaterDocument.h"
#include "app/shell/ui/YVCentredWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <limits>

YVUpdaterWindow::YVUpdaterWindow(YVUpdaterDocument& document) : document_(document)
{
    setFixedSize(420, 150);
    auto* layout = new QVBoxLayout(this); // owned by this widget, as Qt parents own their children
    layout->setContentsMargins(20, 16, 20, 16);
    statusLabel_ = new QLabel(this);
    QFont bold = statusLabel_->font();
    bold.setBold(true);
    statusLabel_->setFont(bold);
    descriptionLabel_ = new QLabel(this);
    descriptionLabel_->setWordWrap(true);
    auto* row = new QHBoxLayout();
    progressBar_ = new QProgressBar(this);
    // The percentage has its own label beside the bar.
    progressBar_->setTextVisible(false);
    progressLabel_ = new QLabel(this);
    QFont percent = progressLabel_->font();
    percent.setBold(true);
    percent.setPointSize(14);
    progressLabel_->setFont(percent);
    progressLabel_->setStyleSheet("color: #157EFB");
    progressLabel_->setMinimumWidth(48);
    row->addWidget(progressBar_, 1);
    row->addWidget(progressLabel_);
    layout->addWidget(statusLabel_);
    layout->addWidget(descriptionLabel_);
    layout->addLayout(row);

    // These callbacks capture this, so the document must not call them once the window is gone.
    document_.setChanged([this] { refresh(); });
    document_.setWindowHooks([this] { YVShowCentredWindow(*this); }, [this] { hide(); });
    refresh();
}

void YVUpdaterWindow::refresh()
{
    setWindowTitle(QString::fromStdString(document_.windowTitle()));
    statusLabel_->setText(QString::fromStdString(document_.statusText()));
    descriptionLabel_->setText(QString::fromStdString(document_.descriptionText()));
    // The bar counts in units that fit an int.
    const auto maximum = document_.progressMaximum();
    // Value and maximum shrink by the same factor, which keeps their ratio. A maximum of
    // 4294967294 gives 0.5, so the range ends at 2147483647 and a value of 2147483647 becomes
    // 1073741823.
    const double scale =
        maximum > std::numeric_limits<int>::max() ? double(std::numeric_limits<int>::max()) / maximum : 1.0;
    // With a maximum of 0 the range is 0 to 0, which Qt draws as a busy indicator.
    progressBar_->setRange(0, static_cast<int>(maximum * scale));
    progressBar_->setValue(static_cast<int>(document_.progressValue() * scale));
    progressLabel_->setText(QString::fromStdString(document_.progressText()));
}
