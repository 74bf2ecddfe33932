/*
 * Converts the framework's plain value types to Qt's through small stateless functions, so the
 * controls share one reading of colours, fonts and UTF-8 text.
 */
#pragma once

#include "KPLogin/Library/Controls/KPColor.h"
#include "KPLogin/Library/Controls/KPStyle.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <string>

// The framework's colours, fonts and texts as Qt takes them.
namespace kpui {

inline QColor toQColor(const KPColor& colour)
{
    // A plain colour is fully transparent, whatever its components hold.
    if (colour.isPlain)
        return QColor(0, 0, 0, 0);
    return QColor::fromRgbF(static_cast<float>(colour.red), static_cast<float>(colour.green),
                            static_cast<float>(colour.blue), static_cast<float>(colour.alpha));
}

inline QFont toQFont(const KPFont& font)
{
    // Starts from the application's default font, so only size and weight come from the framework.
    QFont qfont;
    qfont.setPointSizeF(font.pointSize);
    qfont.setWeight(font.medium ? QFont::Medium : QFont::Normal);
    return qfont;
}

inline QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// A style sheet colour: "rgba(r, g, b, a)".
inline QString cssColour(const KPColor& colour)
{
    // Going through QColor gives components from 0 to 255, alpha included: an alpha of 0.5 is
    // written as 128.
    const QColor qcolour = toQColor(colour);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(qcolour.red())
        .arg(qcolour.green())
        .arg(qcolour.blue())
        .arg(qcolour.alpha());
}

} // namespace kpui
