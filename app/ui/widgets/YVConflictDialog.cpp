/*
 * Lays out the conflict question from texts read once, while the dialog is constructed; later
 * changes to the view do not show. Paths pass through shownPath for a readable form and then
 * through detailLabel, which fits them to the column. The user's input leaves by two ways: the box
 * tells the view at each toggle, before any answer is given, and a button ends the dialog with its
 * result code.
 */
#include "app/ui/widgets/YVConflictDialog.h"

#include "app/foundation/YVSyncRootLayout.h"
#include "app/localfolder/YVConflictView.h"
#include "app/ui/model/YVAlert.h"
#include "app/ui/model/YVUIText.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace {

// Width of the detail column: long paths are cut in their middle and shown whole in the tooltip.
constexpr int kConflictDetailWidth = 440;

// A path as the file manager shows it: the root folders without their ".localized" ending and the home folder
// as "~".
std::string shownPath(const std::string& path)
{
    // Rebuilt component by component, so the ending goes from each folder that has it. With HOME
    // at /home/user, "/home/user/Drive.localized/a.txt" becomes "/home/user/Drive/a.txt" and then
    // "~/Drive/a.txt". A slash at the end is kept.
    std::string shown;
    for (std::size_t start = 0; start <= path.size();) {
        const auto slash = std::min(path.find('/', start), path.size());
        std::string_view component(path.data() + start, slash - start);
        if (component.ends_with(YVLocalizedSuffix))
            component.remove_suffix(YVLocalizedSuffix.size());
        shown.append(component);
        if (slash < path.size())
            shown += '/';
        start = slash + 1;
    }
    const char* home = std::getenv("HOME");
    const std::string homeFolder = home ? std::string(home) : std::string();
    // The added slash keeps "/home/user2/a" from matching "/home/user"; the home folder itself,
    // without a slash after it, stays written out. A HOME that is unset, empty or "/" shortens
    // nothing.
    if (homeFolder.size() > 1 && shown.starts_with(homeFolder + "/"))
        shown = "~" + shown.substr(homeFolder.size());
    return shown;
}

QLabel* detailLabel(const std::string& text, const std::string& fullText = {})
{
    auto* label = new QLabel;
    const auto shown = QString::fromStdString(text);
    label->setText(QFontMetrics(label->font()).elidedText(shown, Qt::ElideMiddle, kConflictDetailWidth));
    // For paths the caller passes the unchanged path as `fullText`, so the tooltip also shows the
    // endings and the home folder that shownPath took away.
    label->setToolTip(QString::fromStdString(fullText.empty() ? text : fullText));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QString caption(const char* key)
{
    return QString::fromStdString(YVUIText::text(key)) + QLatin1Char(':');
}

} // namespace

YVConflictDialog::YVConflictDialog(const YVTipText& tipText, const YVConflictView& view, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QString::fromStdString(YVTipsCatalog::productName()));
    // Qt owns the child widgets through their layouts.
    auto* layout = new QVBoxLayout(this);
    auto* question = new QLabel(QString::fromStdString(tipText.messageText));
    question->setWordWrap(true);
    QFont bold = question->font();
    bold.setBold(true);
    question->setFont(bold);
    layout->addWidget(question);

    const auto& fields = view.view();
    auto* details = new QFormLayout;
    details->addRow(caption("conflict file name"), detailLabel(fields.fileNameTextField));
    details->addRow(caption("my local pc file"), detailLabel(shownPath(fields.localFileInfoTextField), fields.localFileInfoTextField));
    // An empty caption puts the size and date in the detail column, right under the path they
    // belong to.
    details->addRow(QString(), detailLabel(fields.timeTextField));
    details->addRow(caption("pemra drive file of server"), detailLabel(shownPath(fields.serverFileInfoTextField), fields.serverFileInfoTextField));
    details->addRow(QString(), detailLabel(fields.serverTimeTextField));
    layout->addLayout(details);

    auto* applyToAll = new QCheckBox(QString::fromStdString(YVUIText::text("all action use this config")));
    // The view is held by reference, so it must outlive the dialog.
    connect(applyToAll, &QCheckBox::toggled, this, [&view](bool on) { view.checkBoxChanged(on ? 1 : 0); });
    layout->addWidget(applyToAll);

    auto* buttons = new QDialogButtonBox;
    auto* skip = buttons->addButton(QString::fromStdString(tipText.firstButton), QDialogButtonBox::ActionRole);
    auto* newer = buttons->addButton(QString::fromStdString(tipText.secondButton), QDialogButtonBox::ActionRole);
    // Buttons with ActionRole neither accept nor reject a dialog, so each one ends it itself.
    // Closing by Escape gives QDialog::Rejected, not one of these two codes.
    connect(skip, &QPushButton::clicked, this, [this] { done(YVAlert::kFirstButton); });
    connect(newer, &QPushButton::clicked, this, [this] { done(YVAlert::kSecondButton); });
    // Enter takes the skip answer unless another button has the focus.
    skip->setDefault(true);
    layout->addWidget(buttons);
}
