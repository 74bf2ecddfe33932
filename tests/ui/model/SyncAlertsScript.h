#pragma once

// The pane's questions answered from a script, the way a user would click them; each question asked is kept.
#include "app/ui/model/YVAlert.h"
#include "app/ui/model/YVSyncSettingModel.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace yvsynctreetest {

class AlertsScript final : public YVSyncSettingAlerts
{
public:
    int ask(const YVTipText& alert) override
    {
        asked.push_back(alert.informativeText.empty() ? alert.messageText : alert.informativeText);
        if (whileAsked)
            whileAsked();
        if (answers.empty())
            return YVAlert::kFirstButton;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::vector<std::string> asked;
    std::deque<int> answers;
    std::function<void()> whileAsked;
};

} // namespace yvsynctreetest
