/*
 * Turns log calls into JSON records and puts them into the record store. The calling thread
 * filters the attributes and queues a task; the task cuts the message, applies the level, fills
 * the keys in a fixed order and inserts the record. Changes to the configuration go through the
 * same queue, so a change affects the calls queued after it and not those before. After a change
 * of attributes or user id, the crash monitor, if on, gets a fresh copy of the logger's keys.
 */
#include "VantorSDK/Logger/VantorRecordLogger.h"

#include "VantorSDK/Core/VantorConstants.h"
#include "VantorSDK/Core/VantorLocalLogger.h"
#include "VantorSDK/Core/VantorLogMiddleware.h"
#include "VantorSDK/Core/VantorTaskRunner.h"
#include "VantorSDK/Core/VantorUuid.h"
#include "VantorSDK/Crash/VantorCrashMonitor.h"
#include "platform/time/Clock.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>

namespace {

// Numbers the queue names; atomic because loggers may be constructed on several threads at once.
std::atomic<int> loggerCount{0};

// The first `limit` characters (code points) of a UTF-8 text; its length in characters through `length`.
std::string firstCharacters(const std::string& text, size_t limit, size_t& length)
{
    // The loop runs to the end even after the cut is found, since callers compare the full length
    // with the limit. For "aéb" (4 bytes) and a limit of 2, the cut lands at byte 3, the text is
    // "aé" and the length is 3.
    length = 0;
    size_t cut = text.size();
    for (size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx and belong to the character before them,
        // so they are not counted and a cut never falls in front of one.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            continue;
        if (length == limit)
            cut = std::min(cut, i);
        ++length;
    }
    return text.substr(0, cut);
}

std::string attributeValueText(const VantorAttributeValue& value)
{
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    return std::to_string(std::get<int64_t>(value));
}

} // namespace

// reportServer_ is copied from config_, not from the parameter, which has already been moved from.
// Being constant, the copy can be read on any thread, while config_ belongs to the queue.
VantorRecordLogger::VantorRecordLogger(VantorConfiguration configuration, std::shared_ptr<VantorLogStorage> store)
    : config_(std::move(configuration)), reportServer_(config_.reportServer), store_(std::move(store)),
      taskQueue_(platform::DispatchQueue::create(fmt::format("com.calverocorp.vantor.logger({})", ++loggerCount))),
      sessionId_(vantorRandomUuid())
{
    VantorDiagLog(1, "build logger success, logger server:{}, logger txtToken:{}", config_.reportServer,
                  VantorConfiguration::maskedToken(config_.txtToken));
}

std::string VantorRecordLogger::stringValueOfLoggerLevel(unsigned level)
{
    static constexpr const char* kNames[] = {"DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
    // Level 3 gives kNames[2], "WARN". The lower bound matters too: level 0 minus 1 would wrap to
    // a huge index.
    return level >= 1 && level <= 5 ? kNames[level - 1] : VANTOR_UNKONWN;
}

std::string VantorRecordLogger::cutOffMessage(const std::string& message)
{
    size_t length = 0;
    std::string cut = firstCharacters(message, kMaxMessageLength, length);
    // The length is that of the whole message, so the line appears only when something was cut
    // off.
    if (length > kMaxMessageLength)
        VantorDiagLog(4, "The length({}) of the message exceeds 500k, and the first 500k will be intercepted and used",
                      length);
    return cut;
}

// The map is walked in key order, so with too many attributes the first 20 acceptable keys are
// kept. Rejected keys take no place: of 22 attributes with two reserved keys in front, the other
// 20 all stay, though the count warning still appears.
VantorAttributes VantorRecordLogger::filterAttributes(const VantorAttributes& attributes)
{
    VantorAttributes kept;
    if (attributes.size() > kMaxCallAttributes)
        VantorDiagLog(3, "the number(current number {}) of custom fields for each log cannot exceed 20",
                      attributes.size());
    std::string reserved;
    for (const auto& [key, value] : attributes) {
        if (kept.size() == kMaxCallAttributes)
            break;
        if (key.size() > VantorConfiguration::kMaxKeyLength) {
            VantorDiagLog(4, "The length(current length {}) of the key '{}' cannot exceed 64", key.size(), key);
            continue;
        }
        if (!VantorConfiguration::isValidKey(key)) {
            VantorDiagLog(4, "'{}' is invalid,custom key only allow to include a-z,A-Z,0-9, and start with alphabet",
                          key);
            continue;
        }
        if (VantorConfiguration::isImmutableKey(key) || VantorConfiguration::isUnrewriteableKey(key)) {
            // Reserved keys are gathered as 'a','b' and reported in one line after the loop.
            reserved += (reserved.empty() ? "'" : ",'") + key + "'";
            continue;
        }
        size_t length = 0;
        std::string text = firstCharacters(value, VantorConfiguration::kMaxValueLength, length);
        if (length > VantorConfiguration::kMaxValueLength)
            VantorDiagLog(3,
                          "The length({}) of the value for the key '{}' exceeds 30k, and the first 30k will be "
                          "intercepted and used",
                          length, key);
        kept[key] = std::move(text);
    }
    if (!reserved.empty())
        VantorDiagLog(4, "{} is reserved field of Vantor, you cannot use it", reserved);
    return kept;
}

// The numbers passed by these five methods match the values of VantorLogLevel.
void VantorRecordLogger::debug(const std::string& message, const VantorAttributes& attributes)
{
    log(1, message, attributes);
}
void VantorRecordLogger::info(const std::string& message, const VantorAttributes& attributes)
{
    log(2, message, attributes);
}
void VantorRecordLogger::warn(const std::string& message, const VantorAttributes& attributes)
{
    log(3, message, attributes);
}
void VantorRecordLogger::error(const std::string& message, const VantorAttributes& attributes)
{
    log(4, message, attributes);
}
void VantorRecordLogger::fatal(const std::string& message, const VantorAttributes& attributes)
{
    log(5, message, attributes);
}

void VantorRecordLogger::addAttribute(const std::string& key, const VantorAttributeValue& value)
{
    // The value becomes text before queuing, and the task holds its own copies, so the caller's
    // arguments need not outlive the call.
    runTask(*taskQueue_, true, [this, key, text = attributeValueText(value)] {
        config_.addAttribute(key, text);
        updateCrashAttributes();
    });
}

void VantorRecordLogger::removeAttribute(const std::string& key)
{
    runTask(*taskQueue_, true, [this, key] {
        config_.removeAttribute(key);
        updateCrashAttributes();
    });
}

void VantorRecordLogger::setUserId(const std::string& userId)
{
    runTask(*taskQueue_, true, [this, userId] {
        config_.userId = userId;
        updateCrashAttributes();
    });
}

void VantorRecordLogger::fillLoggerKeys(nlohmann::json& record) const
{
    if (config_.userId)
        record[VANTOR_USER_ID] = *config_.userId;
    record[VANTOR_SDK] = kSdkName;
    record[VANTOR_SESSION_ID] = sessionId_;
    record[VANTOR_TXT_TOKEN] = config_.txtToken;
    record[VANTOR_PROJECT_VERSION] = config_.projVersion;
    if (config_.buildNumber)
        record[VANTOR_BUILD_NUMBER] = *config_.buildNumber;
    // Attributes come last, so one that shares a key with an entry above replaces it.
    for (const auto& [key, value] : config_.addedAttributes())
        record[key] = value;
}

std::string VantorRecordLogger::loggerKeysText() const
{
    nlohmann::json set = nlohmann::json::object();
    fillLoggerKeys(set);
    // Removed keys travel beside the set because they may name keys that the set does not hold,
    // such as those from the device information.
    return nlohmann::json{{"set", set}, {"removed", config_.removedKeys()}}.dump();
}

std::string VantorRecordLogger::crashAttributes()
{
    std::string text;
    // The task writes to a local variable by reference, so this call has to wait for it (false)
    // before returning.
    runTask(*taskQueue_, false, [this, &text] { text = loggerKeysText(); });
    return text;
}

// Runs inside a queue task, so it calls loggerKeysText() directly instead of queuing through
// crashAttributes().
void VantorRecordLogger::updateCrashAttributes()
{
    if (VantorCrashMonitor::isEnabled())
        VantorCrashMonitor::setRecordAttributes(loggerKeysText());
}

void VantorRecordLogger::setLoggerLevel(unsigned level)
{
    runTask(*taskQueue_, true, [this, level] { config_.loggerLevel = level; });
}

void VantorRecordLogger::waitUntilStored()
{
    // The queue is serial, so once this empty task has run, the tasks queued before it have
    // finished.
    runTask(*taskQueue_, false, [] {});
}

void VantorRecordLogger::sessionLog(const std::string& message, const std::string& event, bool saved)
{
    const nlohmann::json own{{VANTOR_LOG_TYPE, "VantorInit"}, {VANTOR_SAVED_SESSION, saved}, {VANTOR_EVENT, event}};
    // Filed at level 2, so a logger level of 3 or more drops the session log as well. The log type
    // given here replaces the "vantor2-log" set for ordinary records.
    log(2, message, {}, own.dump());
}

void VantorRecordLogger::log(unsigned level, const std::string& message, const VantorAttributes& attributes)
{
    // Filtering happens on the calling thread, so overlong values are cut before they are copied
    // into the task.
    log(level, message, filterAttributes(attributes), std::string());
}

void VantorRecordLogger::log(unsigned level, const std::string& message, const VantorAttributes& filtered,
                             std::string own)
{
    runTask(*taskQueue_, true, [this, level, message, filtered, own = std::move(own)] {
        const std::string body = cutOffMessage(message);
        // The console comes before the level check, so it also shows messages that are not stored.
        if (config_.enableConsole)
            VantorLocalLogger::log(level, config_.category.value_or(""), body);
        // With logger level 3, an INFO call (2) stops here and a WARN call (3) goes on.
        if (level < config_.loggerLevel) {
            VantorDiagLog(3, "the log level({}) is lower than logger level({}),so this log would not been send ",
                          stringValueOfLoggerLevel(level), stringValueOfLoggerLevel(config_.loggerLevel));
            return;
        }
        // The fill order of the record keys: basics, project properties, configuration, then the call's own.
        auto* device = VantorLogMiddleware::deviceInfo();
        nlohmann::json record = device ? device->deviceInformation(false) : nlohmann::json::object();
        // Milliseconds since the clock's epoch, rounded to a whole number and read when the task
        // runs.
        record[VANTOR_LOG_TIME] = std::llround(
            std::chrono::duration<double, std::milli>(platform::Clock::shared().now().time_since_epoch()).count());
        record[VANTOR_LOG_LEVEL] = stringValueOfLoggerLevel(level);
        record[VANTOR_BODY] = body;
        record[VANTOR_LOG_TYPE] = "vantor2-log";
        fillLoggerKeys(record);
        // Erasing after the fill lets a removed key take out device and basic keys too; doing it
        // before the call's attributes lets a single call set such a key again.
        for (const auto& key : config_.removedKeys())
            record.erase(key);
        for (const auto& [key, value] : filtered)
            record[key] = value;
        // An empty text is not valid JSON and parsing it would throw, so ordinary calls skip this
        // step.
        if (!own.empty())
            record.update(nlohmann::json::parse(own));
        store_->insertRecord(
            std::make_shared<VantorLogRecord>(VantorLogRecord::generateRecordId(), config_.reportServer, record));
    });
}
