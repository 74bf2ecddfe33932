#pragma once

#include "app/ui/model/YVHybridWelcomeDocument.h"

#include <QWidget>

#include <memory>

class QLabel;
class QMessageBox;
class QPushButton;
class QStackedWidget;

// The welcome window: two pages on a stack, arrows between them, the start button on the second page and a
// close that asks first. Any close of the window posts the document's notification once. The services'
// `closeWindow`, when given, runs after the window closed (whoever closed it).
class YVHybridWelcomeWindow final : public QWidget
{
public:
    explicit YVHybridWelcomeWindow(
        YVHybridWelcomeDocument::Services services = YVHybridWelcomeDocument::Services::live(),
        QWidget* parent = nullptr);
    ~YVHybridWelcomeWindow() override;

    YVHybridWelcomeDocument& document() { return *document_; }
    QStackedWidget* pages() const { return pages_; }
    QPushButton* page1LeftBtn() const { return page1LeftBtn_; }
    QPushButton* page1RightBtn() const { return page1RightBtn_; }
    QPushButton* page2LeftBtn() const { return page2LeftBtn_; }
    QPushButton* page2RightBtn() const { return page2RightBtn_; }
    QPushButton* page2SyncBtn() const { return page2SyncBtn_; }
    QLabel* page1DescLabel() const { return page1DescLabel_; }
    // The close confirmation while it is up.
    QMessageBox* closeConfirmation() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* makePage(int page);
    void showPage();
    void askToClose(std::function<void(bool)> answer);

    std::unique_ptr<YVHybridWelcomeDocument> document_;
    QStackedWidget* pages_ = nullptr;
    QPushButton* page1LeftBtn_ = nullptr;
    QPushButton* page1RightBtn_ = nullptr;
    QPushButton* page2LeftBtn_ = nullptr;
    QPushButton* page2RightBtn_ = nullptr;
    QPushButton* page2SyncBtn_ = nullptr;
    QLabel* page1DescLabel_ = nullptr;
    // The document is closing the window: the close event goes through.
    bool closing_ = false;
};
