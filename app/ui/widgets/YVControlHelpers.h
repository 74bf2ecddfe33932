#pragma once

#include <functional>
#include <memory>

class QAbstractButton;
class QColor;
class YVRepeatedClickGuard;

// What the windows' buttons share: clicks through a repeated-click guard, and colours set as style sheets
// (the title's colour under the mouse through ":hover").
class YVControlHelpers
{
public:
    // Runs `handler` on each click the guard accepts; the button keeps the guard.
    static void connectGuarded(QAbstractButton& button, std::shared_ptr<YVRepeatedClickGuard> guard,
                               std::function<void()> handler);
    static void setTitleColor(QAbstractButton& button, const QColor& color);
    static void setBackgroundColor(QAbstractButton& button, const QColor& color);
    // The title in `normal`, and in `hover` while the mouse is over the button.
    static void setHoverTitleColor(QAbstractButton& button, const QColor& normal, const QColor& hover);
};
