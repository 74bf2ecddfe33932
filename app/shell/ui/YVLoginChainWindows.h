#pragma once

// The login chain's windows in the tray program: alerts on top of the login window, the sync root's
// alerts, the guard's prompts, the update popup that holds a login, and the waits that keep the event loop
// turning. The rest of the chain's neighbours are the live ones.

#include "app/shell/YVLoginChainNeighbours.h"

class YVModalGate;
class YVNoticeWindows;
class YVWidgetAlertPresenter;
class YVWidgetTipsAlert;

class YVLoginChainWindows
{
public:
    static YVLoginChainNeighbours neighbours(YVWidgetAlertPresenter& alerts, YVWidgetTipsAlert& tips,
                                             YVNoticeWindows& notices);
};
