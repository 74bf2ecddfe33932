/*
 * Lays out the update popup and ties it to its document. Button and link clicks are forwarded to
 * the document, which drives the window back through three hooks: show, hide and refresh. The
 * window decides nothing itself; refresh reads the later button's visibility and the title from
 * the document each time.
 */
#include "app/shell/ui/YVNoticePopupWindow.h"

#include "app/shell/YVNoticePopupDocument.h"
#include "app/shell/ui/YVCentredWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kPopupWidth = 360;
constexpr int kTitleBandHeight = 28;

} // namespace

YVNoticePopupWindow::YVNoticePopupWindow(YVNoticePopupDocument& document) : document_(document)
{
    setFixedSize(kPopupWidth, 190);
    setAutoFillBackground(true);
    setStyleSheet("YVNoticePopupWindow { background: rgb(199,199,199); }");
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(199, 199, 199));
    setPalette(background);

    auto* layout = new QVBoxLayout(this); // Qt parents own their children
    layout->setContentsMargins(0, 0, 0, 16);
    windowTitle_ = new QLabel(this);
    windowTitle_->setFixedHeight(kTitleBandHeight);
    windowTitle_->setAlignment(Qt::AlignCenter);
    windowTitle_->setStyleSheet("background: rgb(33,190,0); color: white; font-size: 12pt; padding-left: 20px;");
    layout->addWidget(windowTitle_);

    hintLabel_ = new QLabel(QString::fromStdString(YVNoticePopupDocument::hintText()), this);
    hintLabel_->setAlignment(Qt::AlignCenter);
    hintLabel_->setWordWrap(true);
    layout->addSpacing(14);
    layout->addWidget(hintLabel_);

    urlLabel_ = new QLabel(this);
    urlLabel_->setAlignment(Qt::AlignCenter);
    urlLabel_->setTextFormat(Qt::RichText);
    // The href is only a token that makes the text a link; activating it emits linkActivated,
    // which goes to the document. The wording is escaped because the label renders rich text.
    urlLabel_->setText(QStringLiteral("<a href=\"details\" style=\"color:#0000FF; font-size:14pt;\">%1</a>")
                           .arg(QString::fromStdString(YVNoticePopupDocument::linkText()).toHtmlEscaped()));
    QObject::connect(urlLabel_, &QLabel::linkActivated, this, [this](const QString&) { document_.clickLink(); });
    layout->addWidget(urlLabel_);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(20, 0, 20, 0);
    laterButton_ = new QPushButton(QString::fromStdString(YVNoticePopupDocument::laterTitle()), this);
    laterButton_->setStyleSheet("background: white; color: grey; font-size: 15pt; border: 1px solid #c0c0c0; "
                                "padding: 4px 14px;");
    updateButton_ = new QPushButton(QString::fromStdString(YVNoticePopupDocument::updateTitle()), this);
    updateButton_->setStyleSheet(
        "background: #157EFB; color: white; font-size: 15pt; border: none; padding: 4px 14px;");
    QObject::connect(laterButton_, &QPushButton::clicked, this, [this] { document_.clickLaterButton(); });
    QObject::connect(updateButton_, &QPushButton::clicked, this, [this] { document_.clickUpdateButton(); });
    // Equal stretch shares the row between the buttons. When the later button is hidden the layout
    // skips it, and the update button gets the full 360 - 20 - 20 = 320 pixels.
    buttons->addWidget(laterButton_, 1);
    buttons->addWidget(updateButton_, 1);
    layout->addLayout(buttons);

    // Installed after the widgets are built, because refresh touches the later button and the
    // title label. The call that follows sets the first state without waiting for the document.
    document_.setWindowHooks([this] { YVShowCentredWindow(*this); }, [this] { hide(); }, [this] { refresh(); });
    refresh();
}

void YVNoticePopupWindow::setTitle(const QString& title)
{
    // The same text goes to the green band and to the window's own title.
    windowTitle_->setText(title);
    setWindowTitle(title);
}

// A forced update takes the later button out; the update button takes its place.
void YVNoticePopupWindow::refresh()
{
    laterButton_->setVisible(document_.hasLaterButton());
    // Until a notice is set the title stays as it is; a notice without a title gives an empty one.
    if (const auto& notice = document_.updateNotice())
        setTitle(QString::fromStdString(notice->title().value_or("")));
}
