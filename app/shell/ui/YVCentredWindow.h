#pragma once

class QWidget;

// Shows a small window of its own in the middle of the free area of the pointer's screen, raised and active.
void YVShowCentredWindow(QWidget& window);
