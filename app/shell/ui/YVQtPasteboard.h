#pragma once

#include "app/finder/menu/YVPasteboard.h"

// The general pasteboard on the desktop's clipboard (Qt's, of the GUI program's application).
// Main thread, once the QApplication exists.
class YVQtPasteboard final : public YVPasteboard
{
public:
    void setString(const std::string& text) override;
};
