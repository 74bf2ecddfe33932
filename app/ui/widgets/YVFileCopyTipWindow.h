#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QGridLayout;
class QLabel;
class YVFileCopyTip;

// The conflict-copy notice: a window of its own per conflict, not modal, naming the copy about to be made
// (in colour in the message), the source file, who changed it, the local file's date and its folder. Its
// finish block runs exactly once, whichever way it closes: OK, the close button, Escape or being closed
// with the other windows. GUI thread only.
class YVFileCopyTipWindow final : public QDialog
{
public:
    explicit YVFileCopyTipWindow(std::unique_ptr<YVFileCopyTip> tip, QWidget* parent = nullptr);
    ~YVFileCopyTipWindow() override;

    // Opens a new notice that deletes itself once closed.
    static YVFileCopyTipWindow* showNotice(const std::string& fileCopyName,
                                           const std::optional<std::string>& modifyUserName,
                                           const std::string& modifyFileLocation, std::function<void()> finished);

    void done(int result) override;

private:
    QLabel* addLine(QGridLayout& grid, int row, const std::string& caption, const std::string& value, int captionWidth);

    std::unique_ptr<YVFileCopyTip> tip_;
};
