#pragma once

#include "app/ui/model/YVShareLinkController.h"

#include <QWidget>

#include <memory>
#include <string>

class QLabel;
class QMessageBox;
class QPushButton;

// The share-link window: the item's name, the link (a click opens it), who may open it and when it
// expires; copy, delete (after a confirmation over the window) and the link settings on the web. A plain
// window with an empty title. The controller reads the link once the window is made.
class YVShareLinkWindow final : public QWidget
{
public:
    YVShareLinkWindow(const std::string& path, bool isManageLink,
                      YVShareLinkController::Services services = YVShareLinkController::Services::live(),
                      QWidget* parent = nullptr);
    ~YVShareLinkWindow() override;

    YVShareLinkController& controller() { return *controller_; }

    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* fileNameTextField() const { return fileNameTextField_; }
    QLabel* linkTextField() const { return linkTextField_; }
    QLabel* authorityTextField() const { return authorityTextField_; }
    QLabel* expirationTextField() const { return expirationTextField_; }
    QPushButton* linkCopyButton() const { return linkCopyButton_; }
    QPushButton* deleteButton() const { return deleteButton_; }
    QPushButton* settingsButton() const { return settingsButton_; }
    QPushButton* closeButton() const { return closeButton_; }
    // The delete confirmation while it is up.
    QMessageBox* deleteConfirmation() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void showFields();
    void deleteClicked();

    std::unique_ptr<YVShareLinkController> controller_;
    QLabel* titleLabel_ = nullptr;
    QLabel* fileNameTextField_ = nullptr;
    QLabel* linkTextField_ = nullptr;
    QLabel* authorityLabel_ = nullptr;
    QLabel* authorityTextField_ = nullptr;
    QLabel* expirationLabel_ = nullptr;
    QLabel* expirationTextField_ = nullptr;
    QPushButton* linkCopyButton_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QPushButton* settingsButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
};
