#pragma once

#include <functional>
#include <string>

// Widths of notice texts in the application's font, in pixels: the measure the notification gateway
// shortens file names with once the windows run.
class YVWidgetTextMeasure
{
public:
    static std::function<double(const std::string&)> applicationFont();
};
