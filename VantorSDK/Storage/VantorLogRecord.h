#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// One log or crash record as the library stores and uploads it. The attribute dictionary and its JSON content
// are kept lazily in step: a record built from attributes makes its content when asked, a record read from the
// database parses its dictionary when asked. A record is used by one thread at a time.
class VantorLogRecord
{
public:
    enum Type : int64_t { Log = 0, Crash = 1 };
    enum Status : int64_t { Waiting = 0, Sending = 1 };

    // A new record of type 0 and status 0, made now, with a copy of the attributes (a JSON object).
    VantorLogRecord(std::string recordId, std::string serverIP, const nlohmann::json& dictionary);
    // A record as stored: its fields and its JSON content.
    VantorLogRecord(std::string recordId, int64_t type, std::string content, double logTime, std::string serverIP,
                    int64_t status);
    VantorLogRecord(const VantorLogRecord& other);
    VantorLogRecord& operator=(const VantorLogRecord& other);
    ~VantorLogRecord();

    // A new id: the current time in microseconds, always above the last id handed out in this process, so two
    // records made in the same microsecond (or after the clock stepped back) never share one.
    static std::string generateRecordId();
    // The id in a crash file name ("crashReport_<id>").
    static std::string getRecordIdFromFileName(const std::string& fileName);
    // The name of a crash record's report file in the crash folder.
    static std::string crashFileName(const std::string& recordId);

    const std::string& recordId() const { return recordId_; }
    int64_t type() const { return type_; }
    void setType(int64_t type) { type_ = type; }
    double logTime() const { return logTime_; }
    void setLogTime(double logTime) { logTime_ = logTime; }
    const std::string& serverIP() const { return serverIP_; }
    int64_t status() const { return status_; }
    void setStatus(int64_t status) { status_ = status; }

    // The attributes as pretty-printed JSON; nothing when there are none or they cannot be written.
    const std::optional<std::string>& content();
    // The attributes (a JSON object, possibly empty); parsed from the content on first use.
    nlohmann::json& dictionary();
    // True when the record has attributes or content.
    bool isValid();
    // The attributes of a valid record.
    std::optional<nlohmann::json> getProperties();
    // MD5 (lower-case hex) of "<VantorInstallID>:<SessionID>:<recordId>"; a missing attribute counts as "".
    std::string logId();

    // The crash report text: the text set, or for a crash record the file "crashReport_<id>" of the crash folder
    // read on first use; nothing when it cannot be read.
    const std::optional<std::string>& dumpText(const std::string& crashFolder);
    void setDumpText(std::string text) { dumpText_ = std::move(text); }

    // "{log:<address>,recordId:<id>,msg:<body>}", without msg when there is no "body".
    std::string description();
    // The record named without its texts, for diagnostic lines.
    std::string diagnosticName() const;

    bool operator==(const VantorLogRecord& other) const { return recordId_ == other.recordId_; }

private:
    std::string recordId_;
    int64_t type_ = Log;
    std::optional<std::string> content_;
    double logTime_ = 0;
    std::string serverIP_;
    int64_t status_ = Waiting;
    std::optional<std::string> dumpText_;
    std::unique_ptr<nlohmann::json> dictionary_;
};

using VantorLogRecordPtr = std::shared_ptr<VantorLogRecord>;
