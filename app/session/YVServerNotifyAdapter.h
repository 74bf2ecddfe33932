#pragma once

// Turns one push file message into sync jobs. When the message pairs every resource key with a path, the
// jobs come from the message alone, on the caller's thread, before getMqttMessageJob returns; otherwise
// each key's file information is fetched and its job arrives later from the network's completion queue,
// so the completion must take calls from any thread, several at once. The adapter keeps nothing between
// calls and does not touch the message once getMqttMessageJob has returned.
//
// Paths and names in a message are outside input: a pair whose path, source path or name could leave its
// root folder is dropped with one log line, and the walk goes on with the next pair.

#include "app/session/YVMqttMessageDetail.h"
#include "app/synctree/enums/YVSyncTarget.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class YVJobInfo;
class YVMqttMessage;
struct YVDriveMqttMessage;

class YVServerNotifyAdapter
{
public:
    // Called once per delivered result: a job, or nullptr for an empty one.
    using CompleteHandler = std::function<void(std::shared_ptr<YVJobInfo>)>;

    YVServerNotifyAdapter() = delete;

    // The entry point: the path road when keys and paths pair up, else the resource-key road. Without a
    // completion nothing is done.
    static void getMqttMessageJob(const YVDriveMqttMessage& message, const CompleteHandler& completeHander);
    // YES when "target" is present and has as many entries as "targetPath" (absent: none).
    static bool checkNumberOfResourcekeysAndPaths(const YVMqttMessage& message);
    static void handleMqttMessageByPath(const YVDriveMqttMessage& message, const CompleteHandler& completeHander);
    static void handleMqttMessageByResourcekey(const YVDriveMqttMessage& message,
                                               const CompleteHandler& completeHander);
    // One fetch of the key's file information; its job (or nothing) is delivered from the network's
    // completion queue, a failed fetch only logs.
    static void getMqttMessageJobByResourcekey(const std::string& resourceKey, CompleteHandler completeHander);

    // A job of event ServerFolderUpdate with the message's JSON text as its trace.
    static std::shared_ptr<YVJobInfo> makeJobWithReskey(const std::string& reskey, const std::string& path,
                                                        YVSyncTarget type, bool isfolder, const YVMqttMessage& mqttMsg);
    // The ServerDelete of a cancelled share's folder below the shared root folder; nothing without a
    // usable share name.
    static std::shared_ptr<YVJobInfo> jobForCanceShared(const YVMqttMessage& message);
    // A ServerFolderUpdate job from an item's file information; nothing for no information, an unknown
    // root kind or an unusable path.
    static std::shared_ptr<YVJobInfo> dataToMqttJob(const nlohmann::json* fileInfo);
    static YVSyncTarget getSyncTargetByFileProperty(const nlohmann::json& fileInfo);
    // The path below its root folder ("/a/b" and Personal give "/My Drive.localized/a/b"); an unknown kind
    // gives the path itself.
    static std::string getSpecialHeaderWith(std::string_view path, YVSyncTarget andNotiType);
    static YVMqttSourceAction getSourceAction(const std::optional<std::string>& actionName);
    // The toast kind of a source action: 10 to 14 answer themselves, anything else 0.
    static std::int32_t getTooltipsAction(std::int32_t sourceAction);
    // YES when the item is shared to the user read-only. Blocks on the drive service; a failed fetch is NO.
    static bool isReadOnlyBy(const std::string& resourceKey, const std::string& path);
};
