#pragma once

// What the login session asks of the parts around it: the other-clients window, the notice list, the
// push-to-job adapter with its toasts, and the sync engine. The program installs the real ones; until a
// part exists its default logs (the clients window answers NO, as a closed window does).

#include <functional>
#include <memory>
#include <vector>

class YVJobInfo;
class YVLoginDevice;
struct YVDriveMqttMessage;

struct YVLoginNeighbours
{
    // Shows the other clients; the block gets YES to go on with the login, NO to give it up.
    std::function<void(const std::vector<YVLoginDevice>&, std::function<void(bool)>)> showLoginList;
    std::function<void()> requestNoticeList;
    // Delivers the jobs of a file message, each once, or nothing.
    std::function<void(const YVDriveMqttMessage&, std::function<void(std::shared_ptr<YVJobInfo>)>)> getMqttMessageJob;
    std::function<void(const YVDriveMqttMessage&)> tooltipsHandleWithDriveMessage;
    std::function<void(const std::shared_ptr<YVJobInfo>&)> addJobToSyncEngine;
    // Subscribes the topics of the current sync configuration again.
    std::function<void()> commitSyncListTopics;
    // Catches up with the changes made while push was away: one incremental pass.
    std::function<void()> catchUpChanges;

    static YVLoginNeighbours defaults();
};
