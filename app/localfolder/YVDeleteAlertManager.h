#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

// The mass-delete confirmation as the sync folder and the tree see it. The windows install the real one
// at start; until then a stand-in holds every deletion it would ask about (it never calls their
// completion, and says so in one line on standard error per burst), so nothing is deleted on the server
// without the user's answer. A burst of at most 9 unlinked items, with nothing moved away, goes on.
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
    // Records one deletion of an item that was unlinked (not moved away): it never makes the batch a live
    // deletion, so a batch of at most 9 such items goes on without a question and a larger one is asked
    // about like any other. The base records it as a live deletion, which always asks.
    virtual void deleteAlertForRemoval(const std::string& path, std::int64_t fileNO, bool isFolder, Completion complete)
    {
        deleteAlert(path, fileNO, isFolder, false, std::move(complete));
    }
    // The file watch lost events: the next decision starts sync over instead of applying deletions.
    virtual void setIsEventDropped(bool dropped) = 0;
    // Whether file watching is stopped.
    virtual void setIsStopWatch(bool stopped) = 0;
};
