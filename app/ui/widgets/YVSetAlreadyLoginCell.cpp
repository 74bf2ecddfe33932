/*
 * Lays out one row, the label taking all spare width and the button keeping its own size at the
 * end. A click passes the stored device to the stored block.
 */
#include "app/ui/widgets/YVSetAlreadyLoginCell.h"

#include "app/ui/model/YVUIText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

YVSetAlreadyLoginCell::YVSetAlreadyLoginCell(QWidget* parent)
    : QWidget(parent), loginIPLabel_(new QLabel(this)), logoutButton_(new QPushButton(this))
{
    loginIPLabel_->setStyleSheet(QStringLiteral("QLabel { color: #999999; }"));
    logoutButton_->setText(QString::fromStdString(YVUIText::text("ID_TRAY_LOGOUT_YORVI")));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(loginIPLabel_, 1);
    layout->addWidget(logoutButton_);
    // Having `this` as context ends the connection with the row.
    connect(logoutButton_, &QPushButton::clicked, this, [this] { kickoutClick(); });
}

void YVSetAlreadyLoginCell::kickoutClick()
{
    // A row without a device or without a block has nothing to log out.
    if (kickOutBlock_ && device_)
        kickOutBlock_(*device_);
}
