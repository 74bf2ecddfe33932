/*
 * Gives buttons guarded click handlers and colours that can be set one at a time. Each colour is
 * kept as a dynamic property on the button, and setButtonRule writes the whole style sheet anew
 * from these properties, so a later call does not lose the earlier colours.
 */
#include "app/ui/widgets/YVControlHelpers.h"

#include "app/ui/model/YVRepeatedClickGuard.h"

#include <QAbstractButton>
#include <QColor>
#include <QString>

namespace {

// The button's own rule with one property added or replaced; other widgets' rules are left alone.
void setButtonRule(QAbstractButton& button, const QString& selector, const QString& property, const QColor& color)
{
    // For ":hover" and "|color" the key is "yvRule:hover|color". Below, the six characters of the
    // prefix are dropped and the rest is split at the bar, which gives "QPushButton:hover { color:
    // #ff157efb; }".
    const auto key = QStringLiteral("yvRule") + selector + property;
    button.setProperty(key.toUtf8().constData(), color.name(QColor::HexArgb));
    QString sheet;
    for (const auto& name : button.dynamicPropertyNames()) {
        const auto text = QString::fromUtf8(name);
        if (!text.startsWith(QStringLiteral("yvRule")))
            continue;
        const auto rest = text.mid(6);
        const auto split = rest.indexOf(QLatin1Char('|'));
        sheet += QStringLiteral("%1%2 { %3: %4; }\n")
                     .arg(QString::fromUtf8(button.metaObject()->className()), rest.left(split), rest.mid(split + 1),
                          button.property(name.constData()).toString());
    }
    // This replaces the button's entire sheet: rules set on it by other means do not survive.
    button.setStyleSheet(sheet);
}

} // namespace

void YVControlHelpers::connectGuarded(QAbstractButton& button, std::shared_ptr<YVRepeatedClickGuard> guard,
                                      std::function<void()> handler)
{
    // The guard must not be null. It is asked before the handler is tested, so a click counts for
    // it even without a handler. A second call for the same button adds a handler and keeps the
    // first.
    QObject::connect(&button, &QAbstractButton::clicked, &button,
                     [guard = std::move(guard), handler = std::move(handler)] {
                         if (guard->accept() && handler)
                             handler();
                     });
}

void YVControlHelpers::setTitleColor(QAbstractButton& button, const QColor& color)
{
    setButtonRule(button, QString(), QStringLiteral("|color"), color);
}

void YVControlHelpers::setBackgroundColor(QAbstractButton& button, const QColor& color)
{
    setButtonRule(button, QString(), QStringLiteral("|background-color"), color);
}

void YVControlHelpers::setHoverTitleColor(QAbstractButton& button, const QColor& normal, const QColor& hover)
{
    setTitleColor(button, normal);
    setButtonRule(button, QStringLiteral(":hover"), QStringLiteral("|color"), hover);
}
