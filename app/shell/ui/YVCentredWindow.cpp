#include "app/shell/ui/YVCentredWindow.h"

#include "app/ui/widgets/YVWindowPlacement.h"

#include <QWidget>

void YVShowCentredWindow(QWidget& window)
{
    // Where every window of the program opens: centred on the free area of the pointer's screen.
    if (!window.isVisible())
        YVWindowPlacement::placeNewWindow(window);
    window.show();
    window.raise();
    window.activateWindow();
}
