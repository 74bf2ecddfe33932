#pragma once

class QWidget;

// Shows a small window of its own in the middle of the primary screen's free area, raised and active.
void YVShowCentredWindow(QWidget& window);
