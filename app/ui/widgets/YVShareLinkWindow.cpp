/*
 * Lays out the share-link window and connects it to a YVShareLinkController, which holds the texts
 * to show and takes the button actions. When the controller reports a change, showFields() copies
 * its fields into the labels. Clicks go the other way, straight to the controller, except for
 * deletion, which first asks in a message box. The widgets have to exist before the controller
 * does, because the file name label's font feeds the measuring function handed to it.
 */
#include "app/ui/widgets/YVShareLinkWindow.h"

#include "app/ui/model/YVUIText.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kShareLinkWidth = 480;
constexpr double kShareLinkMeasureHeight = 20.0;

QString shareLinkQText(const std::string& text)
{
    return QString::fromStdString(text);
}

QString shareLinkUiText(const char* key)
{
    return shareLinkQText(YVUIText::text(key));
}

QLabel* shareLinkValueLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(false);
    return label;
}

} // namespace

YVShareLinkWindow::YVShareLinkWindow(const std::string& path, bool isManageLink,
                                     YVShareLinkController::Services services, QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(QString());
    build();
    const QFont nameFont = fileNameTextField_->font();
    // Lets the controller measure a text in the label's font without touching the label; the font
    // is captured by value. The rectangle is 1e6 wide so that it does not limit the text, and
    // TextSingleLine treats line breaks as spaces.
    auto measure = [nameFont](const std::string& text) {
        const QFontMetricsF metrics(nameFont);
        return metrics
            .boundingRect(QRectF(0, 0, 1e6, kShareLinkMeasureHeight), Qt::AlignLeft | Qt::TextSingleLine,
                          shareLinkQText(text))
            .width();
    };
    controller_ = std::make_unique<YVShareLinkController>(path, isManageLink, measure, std::move(services));
    // The pointer turns null when the window is destroyed, so a callback that outlives it does
    // nothing.
    QPointer<YVShareLinkWindow> self(this);
    controller_->setFieldsChanged([self] {
        if (self)
            self->showFields();
    });
    controller_->setCloser([self] {
        if (self)
            self->close();
    });
    // Both callbacks are in place before this call, so changes it reports reach the labels.
    // showFields() then fills them once more in case none was reported.
    controller_->windowDidLoad();
    showFields();
    // The fixed width counts as a size of its own: without this the window keeps the toolkit's default height.
    adjustSize();
}

YVShareLinkWindow::~YVShareLinkWindow() = default;

void YVShareLinkWindow::build()
{
    setFixedWidth(kShareLinkWidth);
    // The selector matches the object name set next, which ties the rule to this window and keeps
    // it off the child widgets.
    setStyleSheet(QStringLiteral("QWidget#shareLinkWindow { background: white; }"));
    setObjectName(QStringLiteral("shareLinkWindow"));

    titleLabel_ = new QLabel(this);
    QFont titleFont = titleLabel_->font();
    // Relative to the default font: 10 points become 13.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    titleLabel_->setFont(titleFont);

    fileNameTextField_ = shareLinkValueLabel(this);
    linkTextField_ = shareLinkValueLabel(this);
    linkTextField_->setCursor(Qt::PointingHandCursor);
    linkTextField_->setStyleSheet(QStringLiteral("color: #157efb; text-decoration: underline;"));
    // A QLabel has no clicked signal, so eventFilter() watches for the mouse release instead.
    linkTextField_->installEventFilter(this);
    linkCopyButton_ = new QPushButton(shareLinkUiText("mount_link_manage_copy"), this);

    authorityLabel_ = new QLabel(shareLinkUiText("mount_link_manage_authority"), this);
    authorityTextField_ = shareLinkValueLabel(this);
    expirationLabel_ = new QLabel(shareLinkUiText("mount_link_manage_expiration"), this);
    expirationTextField_ = shareLinkValueLabel(this);
    for (auto* caption : {authorityLabel_, expirationLabel_})
        caption->setStyleSheet(QStringLiteral("color: #6b6b6b;"));

    deleteButton_ = new QPushButton(shareLinkUiText("mount_link_manage_delete"), this);
    settingsButton_ = new QPushButton(shareLinkUiText("mount_link_manage_settings"), this);
    closeButton_ = new QPushButton(shareLinkUiText("mount_link_manage_close"), this);
    closeButton_->setDefault(true);

    auto* linkRow = new QHBoxLayout;
    linkRow->addWidget(linkTextField_, 1);
    linkRow->addWidget(linkCopyButton_);

    auto* facts = new QGridLayout;
    facts->addWidget(authorityLabel_, 0, 0);
    facts->addWidget(authorityTextField_, 0, 1);
    facts->addWidget(expirationLabel_, 1, 0);
    facts->addWidget(expirationTextField_, 1, 1);
    facts->setColumnStretch(1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(deleteButton_);
    buttons->addWidget(settingsButton_);
    buttons->addStretch(1);
    buttons->addWidget(closeButton_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(12);
    layout->addWidget(titleLabel_);
    layout->addWidget(fileNameTextField_);
    layout->addLayout(linkRow);
    layout->addLayout(facts);
    layout->addSpacing(8);
    layout->addLayout(buttons);

    // The slots use controller_, which is still null while build() runs; the constructor creates
    // it before events can reach the buttons.
    connect(linkCopyButton_, &QPushButton::clicked, this, [this] { controller_->copyClicked(); });
    connect(deleteButton_, &QPushButton::clicked, this, [this] { deleteClicked(); });
    connect(settingsButton_, &QPushButton::clicked, this, [this] { controller_->settingsClicked(); });
    connect(closeButton_, &QPushButton::clicked, this, [this] { controller_->closeClicked(); });
}

void YVShareLinkWindow::showFields()
{
    const auto& fields = controller_->fields();
    titleLabel_->setText(shareLinkQText(fields.title));
    fileNameTextField_->setText(shareLinkQText(fields.fileName));
    fileNameTextField_->setToolTip(shareLinkQText(fields.fileNameToolTip));
    linkTextField_->setText(shareLinkQText(fields.link));
    authorityTextField_->setText(shareLinkQText(fields.authority));
    expirationTextField_->setText(shareLinkQText(fields.expiration));
}

bool YVShareLinkWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == linkTextField_ && event->type() == QEvent::MouseButtonRelease)
        controller_->clickGesture();
    // The release is passed on and not consumed, so the label still gets it to finish a text
    // selection.
    return QWidget::eventFilter(watched, event);
}

// Finds the box by its object name among the window's children, so no member has to be kept in
// step with its life. Null once the box is deleted.
QMessageBox* YVShareLinkWindow::deleteConfirmation() const
{
    return findChild<QMessageBox*>(QStringLiteral("deleteConfirmation"));
}

void YVShareLinkWindow::deleteClicked()
{
    if (deleteConfirmation())
        return;
    // A sheet over this window: the rest of the application stays usable.
    auto* box = new QMessageBox(QMessageBox::Warning, shareLinkUiText("mount_link_manage_delete_alert_title"),
                                shareLinkUiText("mount_link_manage_delete_alert_text"), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("deleteConfirmation"));
    // Closing deletes the box, after which deleteConfirmation() returns null and deleteClicked()
    // can open a new one.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    auto* confirm = box->addButton(shareLinkUiText("mount_link_manage_delete_alert_ok"), QMessageBox::AcceptRole);
    box->addButton(shareLinkUiText("mount_link_manage_delete_alert_cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(confirm);
    QPointer<YVShareLinkWindow> self(this);
    // Comparing with the confirm button means that cancelling does not reach the controller.
    connect(box, &QMessageBox::buttonClicked, this, [self, confirm](QAbstractButton* button) {
        if (self && button == confirm)
            self->controller_->deleteConfirmed();
    });
    // open() returns at once; the answer arrives through the signal connected above.
    box->open();
}
