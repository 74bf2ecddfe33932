/*
 * Shows the progress of the shared-folder migration in a fixed-width Qt window and carries the
 * document's reports into its widgets. The window holds the document by value and is also its
 * view: the constructor passes itself in, builds the widgets and only then hands over two zero
 * counts. After that the bar and the percentage change through the private view overrides, and the
 * destructor takes the view away before the document goes.
 */
#include "app/ui/widgets/YVMigrateShareWindow.h"

#include "app/ui/model/YVUIText.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

namespace {

QLabel* migrateLabel(QWidget& parent, const char* objectName, const std::string& key, const char* colour, int points,
                     bool bold)
{
    auto* label = new QLabel(QString::fromStdString(YVUIText::text(key)), &parent);
    label->setObjectName(QString::fromLatin1(objectName));
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: %2pt; font-weight: %3")
                             .arg(QString::fromLatin1(colour))
                             .arg(points)
                             .arg(bold ? QStringLiteral("bold") : QStringLiteral("normal")));
    return label;
}

} // namespace

// The document receives the view while progressView_ and progressLabel_ are still null, so no
// progress may be reported before both are made below; the counts are therefore set last.
YVMigrateShareWindow::YVMigrateShareWindow(QWidget* parent) : QWidget(parent), document_(this)
{
    setObjectName(QString::fromLatin1(YVMigrateShareDocument::kWindowNibName));
    setWindowTitle(QString::fromStdString(document_.displayName()));
    // Minimise only: the migration closes the window itself.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* imageView = new QLabel(this);
    imageView->setObjectName(QStringLiteral("imageView"));
    imageView->setPixmap(style()->standardIcon(QStyle::SP_DirIcon).pixmap(48, 48));
    top->addWidget(imageView);
    top->addWidget(migrateLabel(*this, "titleLabel", YVMigrateShareDocument::kTitleKey, "#222222", 18, true), 1);
    layout->addLayout(top);
    auto* horizonLine = new QFrame(this);
    horizonLine->setObjectName(QStringLiteral("horizonLine"));
    horizonLine->setFrameShape(QFrame::HLine);
    layout->addWidget(horizonLine);
    layout->addWidget(migrateLabel(*this, "tipOneLabel", YVMigrateShareDocument::kTipOneKey, "#434343", 12, false));
    layout->addWidget(migrateLabel(*this, "tipTwoLabel", YVMigrateShareDocument::kTipTwoKey, "#434343", 12, false));
    layout->addWidget(migrateLabel(*this, "tipThreeLabel", YVMigrateShareDocument::kTipThreeKey, "#434343", 12, false));
    auto* progress = new QHBoxLayout;
    progressView_ = new QProgressBar(this);
    progressView_->setObjectName(QStringLiteral("progressView"));
    progressView_->setTextVisible(false);
    // A range of 0 to 0 puts the bar in Qt's busy state, which lasts until a maximum above 0 is
    // set.
    progressView_->setRange(0, 0);
    progressLabel_ = migrateLabel(*this, "progressLabel", "", "#222222", 18, false);
    progressLabel_->setText(QStringLiteral("0%"));
    progressLabel_->setWordWrap(false);
    progress->addWidget(progressView_, 1);
    progress->addWidget(progressLabel_);
    layout->addLayout(progress);
    setFixedWidth(460);
    // Counts of 0 change nothing: the bar keeps moving until the first report.
    document_.setCompleteCount(0);
    document_.setTotalCount(0);
    updateTitleBar();
}

YVMigrateShareWindow::~YVMigrateShareWindow()
{
    // The body runs before document_ is destroyed, so the document loses its view before the
    // window is taken apart.
    document_.setView(nullptr);
}

void YVMigrateShareWindow::setProgressMaximum(double maximum)
{
    // The bar takes whole steps: 99.5 becomes 100, while 0.4 becomes 0 and leaves the bar in its
    // busy state.
    progressView_->setMaximum(static_cast<int>(std::lround(maximum)));
}

void YVMigrateShareWindow::setProgressValue(double value)
{
    progressView_->setValue(static_cast<int>(std::lround(value)));
}

void YVMigrateShareWindow::startProgressAnimation()
{
    progressView_->setMinimum(0);
}

void YVMigrateShareWindow::setProgressText(const std::string& text)
{
    progressLabel_->setText(QString::fromStdString(text));
}
