#include "app/ui/widgets/YVConflictDialog.h"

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

namespace {

// Width of the detail column: long paths are cut in their middle and shown whole in the tooltip.
constexpr int kConflictDetailWidth = 440;

QLabel* detailLabel(const std::string& text)
{
    auto* label = new QLabel;
    const auto full = QString::fromStdString(text);
    label->setText(QFontMetrics(label->font()).elidedText(full, Qt::ElideMiddle, kConflictDetailWidth));
    label->setToolTip(full);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QString caption(const char* key)
{
    return QString::fromStdString(YVUIText::text(key)) + QLatin1Char(':');
}

} // namespace

YVConflictDialog::YVConflictDialog(const YVTipSpec& spec, const YVConflictView& view, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QString::fromStdString(YVTipsCatalog::productName()));
    // Qt owns the child widgets through their layouts.
    auto* layout = new QVBoxLayout(this);
    auto* question = new QLabel(QString::fromStdString(spec.messageText));
    question->setWordWrap(true);
    QFont bold = question->font();
    bold.setBold(true);
    question->setFont(bold);
    layout->addWidget(question);

    const auto& fields = view.view();
    auto* details = new QFormLayout;
    details->addRow(caption("conflict file name"), detailLabel(fields.fileNameTextField));
    details->addRow(caption("my local pc file"), detailLabel(fields.localFileInfoTextField));
    details->addRow(QString(), detailLabel(fields.timeTextField));
    details->addRow(caption("pemra drive file of server"), detailLabel(fields.serverFileInfoTextField));
    details->addRow(QString(), detailLabel(fields.serverTimeTextField));
    layout->addLayout(details);

    auto* applyToAll = new QCheckBox(QString::fromStdString(YVUIText::text("all action use this config")));
    connect(applyToAll, &QCheckBox::toggled, this, [&view](bool on) { view.checkBoxChanged(on ? 1 : 0); });
    layout->addWidget(applyToAll);

    auto* buttons = new QDialogButtonBox;
    auto* skip = buttons->addButton(QString::fromStdString(spec.firstButton), QDialogButtonBox::ActionRole);
    auto* newer = buttons->addButton(QString::fromStdString(spec.secondButton), QDialogButtonBox::ActionRole);
    connect(skip, &QPushButton::clicked, this, [this] { done(YVAlert::kFirstButton); });
    connect(newer, &QPushButton::clicked, this, [this] { done(YVAlert::kSecondButton); });
    skip->setDefault(true);
    layout->addWidget(buttons);
}
