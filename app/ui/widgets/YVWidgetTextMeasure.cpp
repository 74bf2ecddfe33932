#include "app/ui/widgets/YVWidgetTextMeasure.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QString>

std::function<double(const std::string&)> YVWidgetTextMeasure::applicationFont()
{
    // Taken once on the GUI thread; font metrics of a copied font are safe to use on the gateway's threads.
    return [metrics = QFontMetricsF(QApplication::font())](const std::string& text) {
        return metrics.horizontalAdvance(QString::fromStdString(text));
    };
}
