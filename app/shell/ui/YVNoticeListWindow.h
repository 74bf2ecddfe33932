#pragma once

// The notice list window: one YVNoticeTableCellView per notice, or the "No Notice" placeholder. A click
// goes to its YVNoticeListDocument, which opens the notice's detail beside this window.

#include <QWidget>

class QLabel;
class QListWidget;
class YVNoticeListDocument;
class YVNoticeTableCellView;

class YVNoticeListWindow : public QWidget
{
public:
    explicit YVNoticeListWindow(YVNoticeListDocument& document);
    ~YVNoticeListWindow() override;

    // Registers the list document type with the shared document controller; opening it asks for the list.
    static void registerType();

    // The table again from the document.
    void reloadData();
    // A click on a row.
    void selectRow(int row);

    QListWidget* tableView() const { return tableView_; }
    QLabel* emptyLabel() const { return emptyLabel_; }
    YVNoticeTableCellView* cell(int row) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    YVNoticeListDocument& document_;
    QListWidget* tableView_ = nullptr;
    QLabel* emptyLabel_ = nullptr;
    int markedRow_ = -1;
};
