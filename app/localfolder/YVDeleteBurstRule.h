#pragma once

#include "app/localfolder/YVDeleteAlertManager.h"

#include <memory>
#include <string>

// The delete confirmation's rule where nobody can be asked: deletions are collected until 2 s of quiet,
// then a burst of at most 9 items goes on and a larger one (or, unless told otherwise, any burst with an
// item moved away or found missing) stays held for the run, said in one line on standard error. Removals let go within
// the last 5 s count with the next burst, so a slow watch that splits one large removal into small bursts does not let
// it all go.
class YVDeleteBurstRule final : public YVDeleteAlertManager
{
public:
    struct Settings
    {
        // An item moved away, or found missing by a build, makes its burst wait for a real confirmation, as
        // the windows would ask about it; without windows to come, it counts like any removal.
        bool movedAwayAsks = true;
        // Every deletion goes on at once: the user confirmed them all beforehand.
        bool confirmAll = false;
        // Said after a held burst's line: how the user lets such deletions go.
        std::string howToLetGo;
    };

    YVDeleteBurstRule();
    explicit YVDeleteBurstRule(Settings settings);
    ~YVDeleteBurstRule() override;

    void deleteAlert(const std::string& path, std::int64_t fileNO, bool isFolder, bool isLogoutDel,
                     Completion complete) override;
    void deleteAlertForRemoval(const std::string& path, std::int64_t fileNO, bool isFolder,
                               Completion complete) override;
    void setIsEventDropped(bool) override {}
    void setIsStopWatch(bool) override {}

private:
    struct Burst;
    void add(const std::string& path, bool live, Completion complete);

    Settings settings_;
    // Shared with the timers, which may fire after the rule went at exit.
    std::shared_ptr<Burst> burst_;
};
