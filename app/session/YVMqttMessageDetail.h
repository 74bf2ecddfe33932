#pragma once

// What a push message says happened ("detail"). Read leniently: a field that is absent, null or of another
// type is empty, and no field can make the detail fail. "kickoutCode" comes only from a JSON integer and
// is held as its decimal text.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

// The detail's "actionName" as a code; the codes 10 to 14 double as toast kinds.
enum YVMqttSourceAction : std::int64_t {
    YVMqttSourceActionNone = 0,
    YVMqttSourceActionFileLock = 10,
    YVMqttSourceActionFileUnLock = 11,
    YVMqttSourceActionSharedFolder = 12,
    YVMqttSourceActionCancelShared = 13,
    YVMqttSourceActionChangeAuth = 14,
    YVMqttSourceActionMove = 15,
    YVMqttSourceActionRename = 16,
    YVMqttSourceActionSharedRootRename = 17,
};

class YVMqttMessageDetail
{
public:
    // The detail of a JSON object (the caller checked that it is one).
    static YVMqttMessageDetail read(const nlohmann::json& object);
    // Its non-empty fields, all as text.
    nlohmann::json dictionary() const;

    const std::optional<std::string>& actionName() const { return actionName_; }
    const std::optional<std::string>& userName() const { return userName_; }
    const std::optional<std::string>& resourceName() const { return resourceName_; }
    const std::optional<std::string>& targetSrc() const { return targetSrc_; }
    const std::optional<std::string>& targetDst() const { return targetDst_; }
    const std::optional<std::string>& kickoutCode() const { return kickoutCode_; }
    const std::optional<std::string>& autologin() const { return autologin_; }

private:
    YVMqttMessageDetail() = default;

    std::optional<std::string> actionName_;
    std::optional<std::string> userName_;
    std::optional<std::string> resourceName_;
    std::optional<std::string> targetSrc_;
    std::optional<std::string> targetDst_;
    std::optional<std::string> kickoutCode_;
    std::optional<std::string> autologin_;
};
