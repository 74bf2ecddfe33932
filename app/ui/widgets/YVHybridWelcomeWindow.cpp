/*
 * Builds a two-page welcome window whose state lives in a document. Arrow clicks go to the
 * document first, and showPage then brings the stack to the document's page. Closing runs both
 * ways: the window reports close attempts to the document, and the document asks the user and
 * closes the window through the hooks installed in the constructor. The closing_ flag joins the
 * two paths, so that a close already under way is neither questioned nor started again.
 */
#include "app/ui/widgets/YVHybridWelcomeWindow.h"

#include "app/ui/model/YVUIText.h"
#include "app/ui/widgets/YVControlHelpers.h"

#include <QCloseEvent>
#include <QColor>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

constexpr int kWelcomeWidth = 420;
constexpr int kWelcomeHeight = 560;
constexpr int kWelcomeIconSize = 72;
constexpr int kWelcomeArrowSize = 32;
// Also sets the width of the large picture: 420 - 2 * 24 = 372.
constexpr int kWelcomeMargin = 24;
// Point sizes of the page's texts. The body is as large as the product's name, which the description sets in
// 12 points: the name reads as part of its sentence.
constexpr double kTitlePoints = 17;
constexpr double kSubTitlePoints = 13;
constexpr double kBodyPoints = 12;

QString welcomeText(const char* key)
{
    return QString::fromStdString(YVUIText::text(key));
}

// A width of 0 keeps the picture's own size; otherwise the height follows in proportion. A picture
// that could not be loaded is not scaled and leaves the label blank.
QLabel* welcomeImageLabel(const QString& resource, QWidget* parent, int width = 0)
{
    auto* label = new QLabel(parent);
    QPixmap pixmap(resource);
    if (width > 0 && !pixmap.isNull())
        pixmap = pixmap.scaledToWidth(width, Qt::SmoothTransformation);
    label->setPixmap(pixmap);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel* welcomeTextLabel(const QString& text, QWidget* parent, double points, bool bold)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(points);
    font.setBold(bold);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

// The button is 8 larger than its icon each way, 32 + 8 = 40, which leaves a margin of 4 around
// the arrow.
QPushButton* welcomeArrowButton(const QString& resource, bool enabled, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setIcon(QIcon(resource));
    button->setIconSize(QSize(kWelcomeArrowSize, kWelcomeArrowSize));
    button->setFlat(true);
    button->setFixedSize(kWelcomeArrowSize + 8, kWelcomeArrowSize + 8);
    button->setEnabled(enabled);
    return button;
}

} // namespace

YVHybridWelcomeWindow::YVHybridWelcomeWindow(YVHybridWelcomeDocument::Services services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    Q_INIT_RESOURCE(yv_ui_images);
    // The hooks below are kept by the document's services, so they hold a guarded pointer and do
    // nothing once the window has been destroyed.
    QPointer<YVHybridWelcomeWindow> self(this);
    // Replaces any confirmClose the caller passed, so the question is put by this window's own
    // message box.
    services.confirmClose = [self](std::function<void(bool)> answer) {
        if (self)
            self->askToClose(std::move(answer));
    };
    // The caller's own hook hears of the close after the window went.
    services.closeWindow = [self, closed = std::move(services.closeWindow)] {
        if (!self)
            return;
        // Setting the flag before close() lets closeEvent accept at once instead of asking again.
        // If closeEvent set it already, the window is closing by itself and only the caller's hook
        // is left to run.
        if (!self->closing_) {
            self->closing_ = true;
            self->close();
        }
        if (closed)
            closed();
    };
    // Has to come after both hooks are in place, since the services are moved away here, and
    // before showPage, which reads the document's page.
    document_ = std::make_unique<YVHybridWelcomeDocument>(std::move(services));

    setWindowTitle(QString::fromStdString(YVHybridWelcomeDocument::displayName()));
    setFixedSize(kWelcomeWidth, kWelcomeHeight);
    pages_ = new QStackedWidget(this);
    // The order matters: page 1 gets index 0 and page 2 index 1, as showPage expects.
    pages_->addWidget(makePage(1));
    pages_->addWidget(makePage(2));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pages_);
    showPage();
}

YVHybridWelcomeWindow::~YVHybridWelcomeWindow() = default;

// Builds page 1 or 2 and stores its buttons and labels in the members for that page. Both pages
// share the icon, title and arrow row; the description, the start button and the connected arrow
// differ. Only the arrow that leads to the other page is connected: right on page 1, left on page
// 2.
QWidget* YVHybridWelcomeWindow::makePage(int page)
{
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("pageView%1").arg(page));
    view->setAttribute(Qt::WA_StyledBackground);
    // The selector names this page, so the white background does not spread to the labels and
    // buttons on it.
    view->setStyleSheet(QStringLiteral("QWidget#pageView%1 { background: white; }").arg(page));

    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(kWelcomeMargin, 28, kWelcomeMargin, kWelcomeMargin);
    layout->setSpacing(10);
    layout->addWidget(welcomeImageLabel(QStringLiteral(":/yorvi-sync/welcome/AppIcon.svg"), view, kWelcomeIconSize));
    layout->addWidget(welcomeTextLabel(welcomeText("welcome_page_title"), view, kTitlePoints, true));
    // The numbers in the text keys run opposite to the pages: page 1 shows the page2 subtitle,
    // page 2 the page1 subtitle and description. The pictures at the bottom are crossed in the
    // same way.
    layout->addWidget(welcomeTextLabel(welcomeText(page == 1 ? "welcome_page2_subTitle" : "welcome_page1_subTitle"),
                                       view, kSubTitlePoints, true));
    if (page == 1) {
        page1DescLabel_ = welcomeTextLabel(QString(), view, kBodyPoints, false);
        // Set explicitly so that the HTML is rendered as such and not left to Qt's guess about the
        // text.
        page1DescLabel_->setTextFormat(Qt::RichText);
        page1DescLabel_->setText(QString::fromStdString(YVHybridWelcomeDocument::description().html()));
        layout->addWidget(page1DescLabel_);
    } else {
        auto* desc = welcomeTextLabel(welcomeText("welcome_page1_desc"), view, kBodyPoints, false);
        desc->setStyleSheet(QStringLiteral("color: #4a4a4a;"));
        layout->addWidget(desc);
    }

    auto* arrows = new QHBoxLayout;
    auto* left = welcomeArrowButton(QStringLiteral(":/yorvi-sync/welcome/welcome_left_btn.svg"),
                                    YVHybridWelcomeDocument::leftArrowEnabled(page), view);
    auto* right = welcomeArrowButton(QStringLiteral(":/yorvi-sync/welcome/welcome_right_btn.svg"),
                                     YVHybridWelcomeDocument::rightArrowEnabled(page), view);
    // The arrows are pictures; what they do is said to those who cannot see them.
    left->setAccessibleName(welcomeText("welcome_previous_page"));
    right->setAccessibleName(welcomeText("welcome_next_page"));
    arrows->addStretch(1);
    arrows->addWidget(left);
    if (page == 2) {
        page2SyncBtn_ = new QPushButton(welcomeText("SYNC_first_button1"), view);
        page2SyncBtn_->setMinimumSize(140, 34);
        YVControlHelpers::setTitleColor(*page2SyncBtn_, QColor(Qt::white));
        // The colour is written as six hex digits padded with zeros: 0xC736 becomes 00c736.
        // Without the padding it would be too short for the #RRGGBB form.
        page2SyncBtn_->setStyleSheet(
            QStringLiteral("QPushButton { color: white; background-color: #%1; border: none; border-radius: %2px; }")
                .arg(YVHybridWelcomeDocument::kStartButtonColor, 6, 16, QLatin1Char('0'))
                .arg(YVHybridWelcomeDocument::kStartButtonRadius));
        arrows->addSpacing(12);
        arrows->addWidget(page2SyncBtn_);
        arrows->addSpacing(12);
        connect(page2SyncBtn_, &QPushButton::clicked, this, [this] { document_->syncSettingBtnPressed(); });
    } else {
        // Equals the two gaps of 12 that stand around the start button on page 2.
        arrows->addSpacing(24);
    }
    arrows->addWidget(right);
    arrows->addStretch(1);
    layout->addLayout(arrows);
    layout->addStretch(1);
    // The picture within the page's margins, clear of the window's edges.
    layout->addWidget(welcomeImageLabel(page == 1 ? QStringLiteral(":/yorvi-sync/welcome/welcome2_kp.svg")
                                                  : QStringLiteral(":/yorvi-sync/welcome/welcome1.svg"),
                                        view, kWelcomeWidth - 2 * kWelcomeMargin));

    if (page == 1) {
        page1LeftBtn_ = left;
        page1RightBtn_ = right;
        // The document changes its page first; showPage only reads it, so the order cannot be
        // swapped.
        connect(right, &QPushButton::clicked, this, [this] {
            document_->rigntBtnPressed();
            showPage();
        });
    } else {
        page2LeftBtn_ = left;
        page2RightBtn_ = right;
        connect(left, &QPushButton::clicked, this, [this] {
            document_->leftBtnPressed();
            showPage();
        });
    }
    return view;
}

void YVHybridWelcomeWindow::showPage()
{
    // Pages count from 1, the stack from 0: page 2 is index 1.
    pages_->setCurrentIndex(document_->page() - 1);
}

QMessageBox* YVHybridWelcomeWindow::closeConfirmation() const
{
    // Looked up by object name instead of kept in a member, so no pointer is left dangling when
    // the box deletes itself on closing.
    return findChild<QMessageBox*>(QStringLiteral("closeConfirmation"));
}

void YVHybridWelcomeWindow::askToClose(std::function<void(bool)> answer)
{
    // One question at a time: a further request while the box is up is dropped, and its answer is
    // never called.
    if (closeConfirmation())
        return;
    auto* box =
        new QMessageBox(QMessageBox::Warning, QString::fromStdString(YVHybridWelcomeDocument::displayName()),
                        QString::fromStdString(YVHybridWelcomeDocument::displayName()), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("closeConfirmation"));
    box->setInformativeText(welcomeText("Setting_Close_Alert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    auto* ok = box->addButton(welcomeText("ok btn title"), QMessageBox::AcceptRole);
    box->addButton(welcomeText("cancel btn title"), QMessageBox::RejectRole);
    box->setDefaultButton(ok);
    // The answer is true for the OK button alone. The lambda owns the callback, since this method
    // returns long before the user clicks.
    connect(box, &QMessageBox::buttonClicked, this,
            [answer = std::move(answer), ok](QAbstractButton* button) { answer(button == ok); });
    // Unlike exec(), open() returns at once and runs no nested event loop.
    box->open();
}

// Tells three closes apart: one already under way passes, one from the window system is refused
// and handed to the document, and one made by the program's own close() goes through without a
// question.
void YVHybridWelcomeWindow::closeEvent(QCloseEvent* event)
{
    if (closing_) {
        event->accept();
        return;
    }
    if (event->spontaneous()) {
        // The window's close button asks first; the document closes the window when the user agrees.
        event->ignore();
        document_->closeBtnPressed();
        return;
    }
    // Closed by the application (the document controller, a logout): no question, the notification still goes.
    closing_ = true;
    // closing_ is already set here, so if the document calls the closeWindow hook in turn, it does
    // not call close() from inside this event.
    document_->close();
    event->accept();
}
