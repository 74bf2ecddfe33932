/*
 * Lists logins in a dialog, one row with a button for each, on behalf of a shared document. The
 * document drives the window through three hooks for showing, closing and reloading, while the
 * window passes OK, Cancel and its own closing back. The hooks capture the window, so they are
 * installed in the constructor and cleared in the destructor. closingFromModel_ separates a close
 * ordered by the document from one made by the user.
 */
#include "app/ui/widgets/YVLoginListWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

namespace {

constexpr int kWindowSide = 500;

// The click handler holds its own copy of the cell, so it does not depend on the caller's cell,
// which is gone after the reload loop's step.
QWidget* makeRow(const YVAlreadyLoginCell& cell, QWidget* parent, std::vector<QPushButton*>& buttons)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QString::fromLatin1(YVAlreadyLoginCell::kIdentifier));
    row->setFixedHeight(YVLoginListDocument::kRowHeight);
    auto* layout = new QHBoxLayout(row);
    auto* label = new QLabel(QString::fromStdString(cell.loginIPLabel()), row);
    label->setObjectName(QStringLiteral("loginIPLabel"));
    layout->addWidget(label, 1);
    auto* button = new QPushButton(QString::fromStdString(YVAlreadyLoginCell::buttonTitle()), row);
    QObject::connect(button, &QPushButton::clicked, row, [cell] { cell.kickoutClick(); });
    layout->addWidget(button);
    buttons.push_back(button);
    return row;
}

} // namespace

YVLoginListWindow::YVLoginListWindow(std::shared_ptr<YVLoginListDocument> document, QWidget* parent)
    : QDialog(parent), document_(std::move(document))
{
    setWindowTitle(QString::fromStdString(YVLoginListDocument::displayName()));
    // No minimise or zoom: only the close button, which answers as Cancel.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    resize(kWindowSide, kWindowSide);
    // Centres the dialog in the area free of panels: with 1920 x 1080 at the origin it lands at
    // 710, 290. Without a primary screen the position is left to the system.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect visible = screen->availableGeometry();
        move(visible.x() + (visible.width() - kWindowSide) / 2, visible.y() + (visible.height() - kWindowSide) / 2);
    }
    auto* layout = new QVBoxLayout(this);
    auto* desc = new QLabel(QString::fromStdString(YVLoginListDocument::descLabel()), this);
    desc->setWordWrap(true);
    layout->addWidget(desc);
    auto* scroll = new QScrollArea(this);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    auto* list = new QWidget(scroll);
    rows_ = new QVBoxLayout(list);
    // Keeps a short list at the top instead of spreading its rows over the height.
    rows_->setAlignment(Qt::AlignTop);
    scroll->setWidget(list);
    layout->addWidget(scroll, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    cancleButton_ = new QPushButton(QString::fromStdString(YVLoginListDocument::cancelTitle()), this);
    okButton_ = new QPushButton(QString::fromStdString(YVLoginListDocument::okTitle()), this);
    okButton_->setDefault(true);
    buttons->addWidget(cancleButton_);
    buttons->addWidget(okButton_);
    layout->addLayout(buttons);
    connect(okButton_, &QPushButton::clicked, this, [this] { document_->okBtnPressed(); });
    connect(cancleButton_, &QPushButton::clicked, this, [this] { document_->cancleBtnPressed(); });
    document_->setWindowHooks(
        [this] {
            show();
            raise();
            activateWindow();
        },
        [this] {
            // close() delivers its event before it returns, so the flag is set just while
            // closeEvent runs and that close is not reported as Cancel.
            closingFromModel_ = true;
            close();
            closingFromModel_ = false;
        },
        [this] { reloadData(); });
    reloadData();
}

YVLoginListWindow::~YVLoginListWindow()
{
    // The document is shared and may outlive the window; its hooks would otherwise call into a
    // destroyed object.
    document_->setWindowHooks({}, {}, {});
}

// Collects the buttons from the layout at each call, in row order, so the result matches the
// latest reload. The pointers are good only until the next one.
std::vector<QPushButton*> YVLoginListWindow::kickoutButtons() const
{
    std::vector<QPushButton*> buttons;
    for (int i = 0; i < rows_->count(); ++i) {
        if (auto* row = rows_->itemAt(i)->widget())
            buttons.push_back(row->findChild<QPushButton*>());
    }
    return buttons;
}

void YVLoginListWindow::reloadData()
{
    // takeAt gives null once the layout is empty, which ends the loop. Deleting the item does not
    // delete its widget.
    while (std::unique_ptr<QLayoutItem> item{rows_->takeAt(0)}) {
        if (QWidget* widget = item->widget()) {
            // A reload may come from a click on a row's own button, so the row is deleted later,
            // not inside its signal; hiding it keeps it from showing until then.
            widget->hide();
            widget->deleteLater();
        }
    }
    std::vector<QPushButton*> buttons;
    for (std::size_t row = 0; row < document_->numberOfRows(); ++row)
        rows_->addWidget(makeRow(document_->cellForRow(row), rows_->parentWidget(), buttons));
}

void YVLoginListWindow::closeEvent(QCloseEvent* event)
{
    // A close by the user while the document is still open counts as Cancel; after an answer has
    // closed the document, nothing more is reported.
    if (!closingFromModel_ && document_->isOpen())
        document_->cancleBtnPressed();
    event->accept();
}
