#pragma once

// The tip alerts that the sync code raises. The windows install the real alerts; until then the
// default only logs what it would have shown.
class YVTipsAlert
{
public:
    virtual ~YVTipsAlert() = default;

    // The installed alerts, else the logging default.
    static YVTipsAlert& shared();
    // Installs alerts (the windows, tests); nullptr returns to the default. Not owned.
    static void setShared(YVTipsAlert* alerts);

    // Tells, on the main thread, that an online-only file was copied out of the sync folder. Returns at once.
    virtual void showOnlineFileCopyOutAlert() = 0;
};
