#pragma once

#include "app/rest/YVLoginDevice.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

// One row of the logged-in devices list: the device's address and login time (set by the list) and a
// log-out button that hands the row's device to `kickOutBlock`.
class YVSetAlreadyLoginCell final : public QWidget
{
public:
    using KickOutBlock = std::function<void(const YVLoginDevice&)>;

    explicit YVSetAlreadyLoginCell(QWidget* parent = nullptr);

    QLabel* loginIPLabel() const { return loginIPLabel_; }
    QPushButton* logoutButton() const { return logoutButton_; }

    const std::optional<YVLoginDevice>& device() const { return device_; }
    void setDevice(std::optional<YVLoginDevice> device) { device_ = std::move(device); }
    void setKickOutBlock(KickOutBlock block) { kickOutBlock_ = std::move(block); }

private:
    void kickoutClick();

    QLabel* loginIPLabel_;
    QPushButton* logoutButton_;
    std::optional<YVLoginDevice> device_;
    KickOutBlock kickOutBlock_;
};
