/*
 * Keeps a record's attributes in two forms, a dictionary and its JSON text, and makes the absent
 * form from the other on first request. A new record starts with the dictionary alone, a stored
 * one with the text alone, so content() serializes and dictionary() parses. Text that exists is
 * not rebuilt, so attributes changed afterwards do not appear in it. logId(), description() and
 * getProperties() read through dictionary() and may trigger the parse. Ids come from a
 * process-wide counter behind a mutex, while the lazily filled fields have no lock.
 */
#include "VantorSDK/Storage/VantorLogRecord.h"

#include "VantorSDK/Core/VantorConstants.h"
#include "VantorSDK/Network/VantorDataHelper.h"
#include "VantorSDK/Network/VantorSerialization.h"
#include "platform/time/Clock.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace {

int64_t nowMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(platform::Clock::shared().now().time_since_epoch()).count();
}

// The last id handed out; read and advance it only with the mutex held, or two threads could get
// the same id.
struct RecordIdSource
{
    std::mutex mutex;
    int64_t last = 0;
};

// An absent key gives "". A string comes back without quotes, anything else as its JSON text, so
// the number 5 gives "5".
std::string attributeText(const nlohmann::json& dictionary, const char* key)
{
    const auto it = dictionary.find(key);
    if (it == dictionary.end())
        return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

} // namespace

// The time keeps its microseconds as a fraction of a millisecond: 1,500,250 µs becomes 1500.25. A
// value that is not an object is replaced by an empty object, which leaves the record invalid.
VantorLogRecord::VantorLogRecord(std::string recordId, std::string serverIP, const nlohmann::json& dictionary)
    : recordId_(std::move(recordId)), logTime_(static_cast<double>(nowMicros()) / 1000.0),
      serverIP_(std::move(serverIP)),
      dictionary_(std::make_unique<nlohmann::json>(dictionary.is_object() ? dictionary : nlohmann::json::object()))
{
}

VantorLogRecord::VantorLogRecord(std::string recordId, int64_t type, std::string content, double logTime,
                                 std::string serverIP, int64_t status)
    : recordId_(std::move(recordId)), type_(type), logTime_(logTime), serverIP_(std::move(serverIP)), status_(status)
{
    // Empty text stays unset, so isValid() is false instead of finding an empty string.
    if (!content.empty())
        content_ = std::move(content);
}

// The dictionary is cloned, so later edits to one record do not show in the other. A null one
// stays null and the copy can still parse its own content.
VantorLogRecord::VantorLogRecord(const VantorLogRecord& other)
    : recordId_(other.recordId_), type_(other.type_), content_(other.content_), logTime_(other.logTime_),
      serverIP_(other.serverIP_), status_(other.status_), dumpText_(other.dumpText_),
      dictionary_(other.dictionary_ ? std::make_unique<nlohmann::json>(*other.dictionary_) : nullptr)
{
}

VantorLogRecord& VantorLogRecord::operator=(const VantorLogRecord& other)
{
    if (this != &other) {
        // Copying comes first because it can throw; until it has succeeded this record is
        // untouched. The old values then leave with the temporary.
        VantorLogRecord copy(other);
        std::swap(recordId_, copy.recordId_);
        std::swap(type_, copy.type_);
        std::swap(content_, copy.content_);
        std::swap(logTime_, copy.logTime_);
        std::swap(serverIP_, copy.serverIP_);
        std::swap(status_, copy.status_);
        std::swap(dumpText_, copy.dumpText_);
        std::swap(dictionary_, copy.dictionary_);
    }
    return *this;
}

VantorLogRecord::~VantorLogRecord() = default;

std::string VantorLogRecord::generateRecordId()
{
    static RecordIdSource source;
    const int64_t now = nowMicros();
    std::lock_guard lock(source.mutex);
    // With last at 1000, a clock reading of 1000 gives 1001, and a reading stepped back to 990
    // gives 1002.
    source.last = std::max(now, source.last + 1);
    return std::to_string(source.last);
}

std::string VantorLogRecord::getRecordIdFromFileName(const std::string& fileName)
{
    const std::string prefix = std::string(VANTOR_CRAH_FILE_PRINAME) + "_";
    std::string id = fileName;
    // Repeats until the prefix is gone; a name without it is returned unchanged.
    for (auto at = id.find(prefix); at != std::string::npos; at = id.find(prefix))
        id.erase(at, prefix.size());
    return id;
}

std::string VantorLogRecord::crashFileName(const std::string& recordId)
{
    return std::string(VANTOR_CRAH_FILE_PRINAME) + "_" + recordId;
}

const std::optional<std::string>& VantorLogRecord::content()
{
    // An empty dictionary gives no content instead of "{}", which lets the store refuse a record
    // without attributes.
    if (!content_ && dictionary_ && !dictionary_->empty())
        content_ = VantorSerialization::dataWithJSONObject(*dictionary_);
    return content_;
}

nlohmann::json& VantorLogRecord::dictionary()
{
    if (!dictionary_) {
        std::optional<nlohmann::json> parsed;
        if (content_)
            parsed = VantorSerialization::jsonObjectWithData(*content_);
        // Missing, unreadable or non-object content, such as an array, becomes an empty object, so
        // callers can look up keys without checking the type. The result is kept, so a failed
        // parse is not repeated.
        dictionary_ = std::make_unique<nlohmann::json>(parsed && parsed->is_object() ? std::move(*parsed)
                                                                                     : nlohmann::json::object());
    }
    return *dictionary_;
}

bool VantorLogRecord::isValid()
{
    // Present content counts without being parsed, so a valid record can still have an empty
    // dictionary.
    return content_.has_value() || (dictionary_ && !dictionary_->empty());
}

std::optional<nlohmann::json> VantorLogRecord::getProperties()
{
    if (!isValid())
        return std::nullopt;
    return dictionary();
}

std::string VantorLogRecord::logId()
{
    const auto& attributes = dictionary();
    // With install id "a", no session id and record id "7", the hashed text is "a::7".
    return VantorDataHelper::md5Text(attributeText(attributes, VANTOR_INSTALL_ID) + ":" +
                                     attributeText(attributes, VANTOR_SESSION_ID) + ":" + recordId_);
}

const std::optional<std::string>& VantorLogRecord::dumpText(const std::string& crashFolder)
{
    // A text that was set takes precedence over the file. If the file cannot be opened the field
    // stays unset and the next call tries again; an empty file gives an empty text, which is kept.
    if (!dumpText_ && type_ == Crash && !crashFolder.empty()) {
        std::ifstream file(crashFolder + "/" + crashFileName(recordId_), std::ios::binary);
        if (file) {
            std::ostringstream text;
            text << file.rdbuf();
            dumpText_ = text.str();
        }
    }
    return dumpText_;
}

std::string VantorLogRecord::description()
{
    const auto& attributes = dictionary();
    const auto body = attributes.find(VANTOR_BODY);
    if (body == attributes.end())
        return fmt::format("{{log:<{}>,recordId:{}}}", static_cast<const void*>(this), recordId_);
    return fmt::format("{{log:<{}>,recordId:{},msg:{}}}", static_cast<const void*>(this), recordId_,
                       body->is_string() ? body->get<std::string>() : body->dump());
}

// Unlike description(), this neither parses the content nor includes the message body.
std::string VantorLogRecord::diagnosticName() const
{
    return fmt::format("{{log:<{}>,recordId:{}}}", static_cast<const void*>(this), recordId_);
}
