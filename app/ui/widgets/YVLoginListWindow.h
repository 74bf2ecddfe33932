#pragma once

#include "app/ui/model/YVLoginListDocument.h"

#include <QDialog>

#include <memory>

class QLabel;
class QPushButton;
class QVBoxLayout;

// The other-clients window over its model: the explanation, one row per client with its log-out button,
// OK and Cancel. The close button answers as Cancel. GUI thread only.
class YVLoginListWindow final : public QDialog
{
public:
    explicit YVLoginListWindow(std::shared_ptr<YVLoginListDocument> document, QWidget* parent = nullptr);
    ~YVLoginListWindow() override;

    YVLoginListDocument& document() { return *document_; }
    // The rows' log-out buttons, in list order (tests press them).
    std::vector<QPushButton*> kickoutButtons() const;
    QPushButton* okButton() const { return okButton_; }
    QPushButton* cancleButton() const { return cancleButton_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void reloadData();

    std::shared_ptr<YVLoginListDocument> document_;
    QVBoxLayout* rows_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QPushButton* cancleButton_ = nullptr;
    // Closing from the model: no second answer.
    bool closingFromModel_ = false;
};
