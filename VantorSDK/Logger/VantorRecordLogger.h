#pragma once

#include "VantorSDK/Logger/VantorConfiguration.h"
#include "VantorSDK/Logger/VantorLogger.h"
#include "VantorSDK/Storage/VantorLogStorage.h"
#include "platform/dispatch/DispatchQueue.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>

// The library's logger: each call becomes one record (the keys of VantorConstants.h, filled in their order) that
// goes into the record store, from where the flush timer uploads it. The call only copies and checks its
// attributes; the record is built on the logger's own serial queue, in call order.
class VantorRecordLogger final : public VantorLogger
{
public:
    static constexpr const char* kSdkName = "VANTOR macOS SDK 1.4.1";
    static constexpr size_t kMaxCallAttributes = 20;
    static constexpr size_t kMaxMessageLength = 512'000;

    VantorRecordLogger(VantorConfiguration configuration, std::shared_ptr<VantorLogStorage> store);

    void debug(const std::string& message, const VantorAttributes& attributes) override;
    void info(const std::string& message, const VantorAttributes& attributes) override;
    void warn(const std::string& message, const VantorAttributes& attributes) override;
    void error(const std::string& message, const VantorAttributes& attributes) override;
    void fatal(const std::string& message, const VantorAttributes& attributes) override;
    void addAttribute(const std::string& key, const VantorAttributeValue& value) override;
    void setUserId(const std::string& userId) override;
    void removeAttribute(const std::string& key);
    void setLoggerLevel(unsigned level);
    // The session log: an INFO record of type "VantorInit" with the event and whether the session is saved; its
    // attributes skip the per-call rules.
    void sessionLog(const std::string& message, const std::string& event, bool saved);

    // The keys a crash record of this process carries from the logger (user id, project properties, the
    // configuration's attributes and removed keys), as the crash monitor keeps them: {"set": {...}, "removed": [...]}.
    std::string crashAttributes();
    const std::string& reportServer() const { return reportServer_; }

    // Waits until every call made before has been stored.
    void waitUntilStored();
    const std::string& sessionId() const { return sessionId_; }

    // A call's attributes after the rules: at most 20, valid keys of at most 64 characters, no reserved key,
    // values cut to 30720 characters.
    static VantorAttributes filterAttributes(const VantorAttributes& attributes);
    // The message cut to 512000 characters.
    static std::string cutOffMessage(const std::string& message);
    static std::string stringValueOfLoggerLevel(unsigned level);

private:
    void log(unsigned level, const std::string& message, const VantorAttributes& attributes);
    // Builds the record on the logger's queue; `own` (JSON object text, or empty) is set last, unchecked.
    void log(unsigned level, const std::string& message, const VantorAttributes& attributes, std::string own);

    // The user id, the project properties and the configuration's attributes, on taskQueue_.
    void fillLoggerKeys(nlohmann::json& record) const;
    // The keys of crashAttributes(), on taskQueue_.
    std::string loggerKeysText() const;
    // A crash monitor that is on gets the changed keys.
    void updateCrashAttributes();

    VantorConfiguration config_; // touched only on taskQueue_
    const std::string reportServer_;
    std::shared_ptr<VantorLogStorage> store_;
    platform::DispatchQueuePtr taskQueue_;
    const std::string sessionId_;
};
