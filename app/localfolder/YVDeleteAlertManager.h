#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The mass-delete confirmation as the sync folder and the tree see it. The windows install the real one
// at start; until then a stand-in holds every deletion (it logs once and never calls the completion), so
// nothing is deleted on the server without the user's answer.
class YVDeleteAlertManager
{
public:
    using Completion = std::function<void(bool confirmed)>;

    virtual ~YVDeleteAlertManager() = default;

    // The installed manager, else the stand-in.
    static YVDeleteAlertManager& share();
    // Installs a manager (the windows, tests); nullptr returns to the stand-in. Not owned.
    static void setShared(YVDeleteAlertManager* manager);

    // Records one deletion and returns at once; the completion runs on the main queue, or never when the
    // deletion is not recorded.
    virtual void deleteAlert(const std::string& path, std::int64_t fileNO, bool isFolder, bool isLogoutDel,
                             Completion complete) = 0;
    // The file watch lost events: the next decision starts sync over instead of applying deletions.
    virtual void setIsEventDropped(bool dropped) = 0;
    // Whether file watching is stopped.
    virtual void setIsStopWatch(bool stopped) = 0;
};
