/*
 * Shows a non-modal notice about a file copy: a message with part of it coloured, four caption and
 * value lines, and an OK button. The texts come from a YVFileCopyTip, read once in the
 * constructor. The same object holds the callback given to showNotice, and done() finishes it when
 * the dialog ends, so the window owns the tip for its whole life.
 */
#include "app/ui/widgets/YVFileCopyTipWindow.h"

#include "app/ui/model/YVFileCopyTip.h"

#include <QColor>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kCopyTipValueWidth = 300;
constexpr int kCopyTipMessageWidth = 420;

// Builds rich text from the plain message, with the highlighted range in a coloured span. For an
// emoji, a space and "a.txt", the highlight (2, 5) splits the 7 code points into 2, 5 and 0, the
// last part being empty. In QString units the name would start at 3, since the emoji takes two.
// The range must lie within the message.
QString htmlMessage(const YVFileCopyTip::Fields& fields)
{
    const QString message = QString::fromStdString(fields.message);
    if (!fields.highlight)
        return message.toHtmlEscaped();
    // Offsets are in code points; QString counts UTF-16 units.
    const auto points = message.toUcs4();
    const auto [start, length] = *fields.highlight;
    const auto part = [&points](qsizetype from, qsizetype count) {
        // Each part is escaped on its own, so a file name containing "<b>" appears literally while
        // the span around it stays markup.
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()) + from, count).toHtmlEscaped();
    };
    const auto begin = static_cast<qsizetype>(start);
    const auto size = static_cast<qsizetype>(length);
    const QString colour = QColor::fromRgb(YVFileCopyTip::kCopyNameColor).name();
    return part(0, begin) + QStringLiteral("<span style=\"color:%1\">").arg(colour) + part(begin, size) +
           QStringLiteral("</span>") + part(begin + size, points.size() - begin - size);
}

} // namespace

YVFileCopyTipWindow::YVFileCopyTipWindow(std::unique_ptr<YVFileCopyTip> tip, QWidget* parent)
    : QDialog(parent), tip_(std::move(tip))
{
    setObjectName(QStringLiteral("YVFileCopyTipWindow"));
    setModal(false);
    const auto fields = tip_->fields();
    setWindowTitle(QString::fromStdString(fields.title));
    auto* layout = new QVBoxLayout(this);
    auto* info = new QLabel(htmlMessage(fields), this);
    info->setObjectName(QStringLiteral("infoLabel"));
    // The text is always read as HTML, which is why htmlMessage escapes it even when there is no
    // highlight.
    info->setTextFormat(Qt::RichText);
    info->setWordWrap(true);
    info->setFixedWidth(kCopyTipMessageWidth);
    layout->addWidget(info);

    auto* grid = new QGridLayout;
    // All four captions get the width of the widest one, so the values start at the same place.
    const int captionWidth = QFontMetrics(font()).horizontalAdvance(QString::fromStdString(fields.widestCaption)) + 2;
    addLine(*grid, 0, fields.fileNameCaption, fields.fileName, captionWidth)
        ->setObjectName(QStringLiteral("fileNameField"));
    addLine(*grid, 1, fields.modifyPersonCaption, fields.modifiedPerson, captionWidth)
        ->setObjectName(QStringLiteral("modifiedPersonField"));
    addLine(*grid, 2, fields.modifyTimeCaption, fields.modifiedTime, captionWidth)
        ->setObjectName(QStringLiteral("modifiedTimeField"));
    auto* location = addLine(*grid, 3, fields.fileLocationCaption, fields.fileLocation, captionWidth);
    location->setObjectName(QStringLiteral("fileLocationField"));
    // A long folder is cut in its middle; its tooltip shows it whole.
    location->setToolTip(QString::fromStdString(fields.fileLocation));
    layout->addLayout(grid);

    auto* buttons = new QDialogButtonBox(this);
    auto* ok = buttons->addButton(QString::fromStdString(fields.okTitle), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("okBtn"));
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

YVFileCopyTipWindow::~YVFileCopyTipWindow() = default;

// Adds one row to the grid and returns the value label, so that the caller can name it or give it
// a tooltip. The label is a child of the window, which deletes it.
QLabel* YVFileCopyTipWindow::addLine(QGridLayout& grid, int row, const std::string& caption, const std::string& value,
                                     int captionWidth)
{
    auto* captionLabel = new QLabel(QString::fromStdString(caption), this);
    captionLabel->setFixedWidth(captionWidth);
    grid.addWidget(captionLabel, row, 0);
    auto* valueLabel = new QLabel(this);
    const QString full = QString::fromStdString(value);
    // A value that fits in the width is left unchanged; a longer one loses its middle and keeps
    // both ends.
    valueLabel->setText(QFontMetrics(valueLabel->font()).elidedText(full, Qt::ElideMiddle, kCopyTipValueWidth));
    grid.addWidget(valueLabel, row, 1);
    return valueLabel;
}

void YVFileCopyTipWindow::done(int result)
{
    // OK, the close button, Escape and a close from outside all end here: the held job goes on once.
    tip_->finish();
    // Comes after finish(), because closing a window that has WA_DeleteOnClose set also schedules
    // its deletion.
    QDialog::done(result);
}

YVFileCopyTipWindow* YVFileCopyTipWindow::showNotice(const std::string& fileCopyName,
                                                     const std::optional<std::string>& modifyUserName,
                                                     const std::string& modifyFileLocation,
                                                     std::function<void()> finished)
{
    auto tip = std::make_unique<YVFileCopyTip>(fileCopyName, modifyUserName, modifyFileLocation);
    // Set before the window exists, so no way of closing it can come ahead of the callback.
    tip->setFinishBlock(std::move(finished));
    auto window = std::make_unique<YVFileCopyTipWindow>(std::move(tip));
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Qt deletes the window once it is closed.
    auto* shown = window.release();
    shown->show();
    shown->raise();
    shown->activateWindow();
    // The caller does not own this pointer, and it dangles once the closed window has been
    // deleted.
    return shown;
}
