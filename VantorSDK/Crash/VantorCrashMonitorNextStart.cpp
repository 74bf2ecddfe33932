// The next start's half of crash capture: raw files of crashed processes become text reports and crash records.
#include "VantorSDK/Core/VantorAppLoggerSettings.h"
#include "VantorSDK/Core/VantorConstants.h"
#include "VantorSDK/Core/VantorLocalLogger.h"
#include "VantorSDK/Core/VantorUuid.h"
#include "VantorSDK/Crash/VantorCrashMonitor.h"
#include "VantorSDK/Crash/VantorFormatter.h"
#include "VantorSDK/Storage/VantorLogStorage.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Hidden names are skipped, which also drops "." and "..". A folder that cannot be opened gives an
// empty list, so handleCrash then has nothing to do.
std::vector<std::string> crashFolderNames(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    // readdir promises no order, so sorting makes the handling order repeatable. It is text order,
    // not pid order: "raw_10_a" comes before "raw_9_a".
    std::sort(names.begin(), names.end());
    return names;
}

// True while the process that named a raw file "raw_<pid>_<id>" still runs: its handler may still be writing.
bool writerStillRuns(const std::string& name)
{
    // The name must begin with the raw prefix, which handleCrash checks before calling.
    const std::string_view rest = std::string_view(name).substr(std::strlen(VantorCrashMonitor::kRawFilePrefix));
    long pid = 0;
    // Parsing stops at the first non-digit: "raw_1234_ab" leaves "1234_ab" here and yields 1234. A
    // name without a usable positive pid counts as having no writer, so its file is handled at
    // once.
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (error != std::errc() || pid <= 0)
        return false;
    // Signal 0 delivers nothing and only tests whether the process exists. EPERM means that it
    // exists but belongs to another user, so it still counts as running.
    return pid == ::getpid() || (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// A raw file opened for this start alone: a second program starting at the same time finds it locked (or, once
// handled, removed) and leaves it.
class ClaimedFile
{
public:
    // The two failures lead to opposite actions in handleCrash: an Unreadable file is removed, one
    // TakenByOther is left alone.
    enum State { Claimed, Unreadable, TakenByOther };

    // The lock is tried without waiting, so a start never blocks on another one. The link count
    // covers the gap between open and flock: if the other program removes the file and closes it
    // in that gap, the lock succeeds here, but on a file that has no name any more (st_nlink 0).
    explicit ClaimedFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC))
    {
        struct stat info{};
        if (fd_ < 0)
            state_ = errno == ENOENT ? TakenByOther : Unreadable;
        else if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 || (::fstat(fd_, &info) == 0 && info.st_nlink == 0))
            state_ = TakenByOther;
    }
    ~ClaimedFile()
    {
        if (fd_ >= 0)
            ::close(fd_); // after the file was removed: the lock goes with it
    }
    // A copy would close the same descriptor twice and could give up the lock early.
    ClaimedFile(const ClaimedFile&) = delete;
    ClaimedFile& operator=(const ClaimedFile&) = delete;

    State state() const { return state_; }
    // Reads from the descriptor's current position, so only the first call returns the content. A
    // read error gives nullopt rather than a partial text; an empty file gives an empty string.
    std::optional<std::string> text() const
    {
        std::string text;
        char chunk[65536];
        for (;;) {
            const ssize_t got = ::read(fd_, chunk, sizeof(chunk));
            if (got < 0)
                return std::nullopt;
            if (got == 0)
                return text;
            text.append(chunk, static_cast<size_t>(got));
        }
    }

private:
    int fd_;
    // Set before the constructor body runs, which changes it only when the claim fails.
    State state_ = Claimed;
};

void removeFile(const std::string& path)
{
    if (::unlink(path.c_str()) != 0)
        VantorDiagLog(4, "remove {} failed: {}", path, std::strerror(errno));
    else
        VantorDiagLog(1, "remove {} success", path);
}

} // namespace

// Later steps win over earlier ones: the record's own keys replace device facts of the same name,
// "set" replaces both, and "removed" is applied last, so a key listed in both "set" and "removed"
// is absent from the result.
nlohmann::json VantorCrashMonitor::crashRecordAttributes(nlohmann::json device, const std::string& level,
                                                        double logTimeMs, const std::string& message,
                                                        const std::string& recordAttributes)
{
    nlohmann::json attributes = device.is_object() ? std::move(device) : nlohmann::json::object();
    attributes[VANTOR_LOG_TIME] = std::llround(logTimeMs);
    attributes[VANTOR_LOG_LEVEL] = level;
    attributes[VANTOR_BODY] = message;
    attributes[VANTOR_LOG_TYPE] = "vantor2-log";
    // With exceptions turned off, malformed text yields a discarded value that is not an object,
    // so the record just goes without the logger's keys.
    const auto logger = nlohmann::json::parse(recordAttributes, nullptr, false);
    if (logger.is_object()) {
        if (const auto set = logger.find("set"); set != logger.end() && set->is_object())
            for (const auto& [key, value] : set->items())
                attributes[key] = value;
        if (const auto removed = logger.find("removed"); removed != logger.end() && removed->is_array())
            for (const auto& key : *removed)
                if (key.is_string())
                    attributes.erase(key.get<std::string>());
    }
    return attributes;
}

// For SIGABRT with exception "E" and reason "r" the result is "signal: SIGABRT, exception: E
// raised by r". A null reason leaves the text after "raised by " empty; a null name drops the
// whole exception part.
std::string VantorCrashMonitor::crashMessage(const std::string& signalName, const std::string* exceptionName,
                                             const std::string* exceptionReason)
{
    if (exceptionName)
        return "signal: " + signalName + ", exception: " + *exceptionName + " raised by " +
               (exceptionReason ? *exceptionReason : std::string());
    return "signal: " + signalName;
}

// The report file is written before the record is inserted, and each failure on the way removes
// what was written, so nullopt leaves the caller free to try again from the raw file.
std::optional<std::string> VantorCrashMonitor::saveCrashLog(VantorLogStorage& store, const std::string& server,
                                                            const std::string& text, const nlohmann::json& attributes)
{
    const auto folder = store.folders().crashFolder();
    if (!folder)
        return std::nullopt;
    // One id serves both the file name and the record; handleCrash relies on this when it gets the
    // record back from the returned file name.
    const std::string recordId = VantorLogRecord::generateRecordId();
    const std::string fileName = VantorLogRecord::crashFileName(recordId);
    const std::string path = *folder + "/" + fileName;
    // Written beside and renamed: a reader never sees half a report.
    const std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
        // Flushing here brings out write errors, such as a full disk, while the part file can
        // still be dropped instead of renamed.
        if (!out.flush()) {
            VantorDiagLog(4, "write crash report {} failed", path);
            ::unlink(part.c_str());
            return std::nullopt;
        }
    }
    if (::rename(part.c_str(), path.c_str()) != 0) {
        VantorDiagLog(4, "write crash report {} failed: {}", path, std::strerror(errno));
        ::unlink(part.c_str());
        return std::nullopt;
    }
    nlohmann::json copy = attributes;
    if (VantorAppLoggerSettings::enableClientSymbolication()) {
        copy[VANTOR_DMP_FORMAT] = "txt";
        copy[VANTOR_DMP_TYPE] = "client";
        copy[VANTOR_DMP_SYMBOL] = "Successful";
    }
    auto record = std::make_shared<VantorLogRecord>(recordId, server, copy);
    record->setType(VantorLogRecord::Crash);
    const bool stored = store.insertRecord(record);
    store.insertCacheRecords();
    // In memory mode a false result from insertRecord is not taken as a failure, and the report
    // file stays.
    if (!stored && !store.isMemoryMode()) {
        removeFile(path);
        return std::nullopt;
    }
    return fileName;
}

// Each raw file is claimed, parsed, formatted, stored and only then removed. The claim lasts for
// the whole loop pass, so the lock also covers storing and removal.
std::vector<VantorLogRecordPtr> VantorCrashMonitor::handleCrash(VantorLogStorage& store,
                                                               const std::function<nlohmann::json()>& deviceFacts)
{
    std::vector<VantorLogRecordPtr> stored;
    const auto folder = store.folders().crashFolder();
    if (!folder)
        return stored;
    std::optional<nlohmann::json> device;
    for (const auto& name : crashFolderNames(*folder)) {
        if (name.starts_with(VANTOR_CRAH_FILE_PRINAME))
            continue; // the text reports of stored records
        const std::string path = *folder + "/" + name;
        // Tested before the file is opened, because a half-written file would fail to parse and be
        // removed below.
        if (name.starts_with(kRawFilePrefix) && writerStillRuns(name))
            continue;
        const ClaimedFile file(path);
        if (file.state() == ClaimedFile::TakenByOther)
            continue;
        // A name with neither the report prefix nor the raw prefix is not read at all; it gets no
        // text and is removed below like an incomplete file.
        const auto text = name.starts_with(kRawFilePrefix) && file.state() == ClaimedFile::Claimed ? file.text()
                                                                                                  : std::nullopt;
        auto report = text ? VantorCrashReport::parseRawFile(*text) : std::nullopt;
        if (!report || report->server.empty()) {
            VantorDiagLog(4, "init crashReport failed {}: not a complete crash file, removed", name);
            removeFile(path);
            continue;
        }
        // Asked for once, at the first valid report, and reused for the others; a start without
        // crashes never collects the facts.
        if (!device)
            device = deviceFacts ? deviceFacts() : nlohmann::json::object();
        report->uuid = vantorRandomUuid();
        const auto& exception = report->exceptionInfo();
        const std::string message = crashMessage(report->signal.name, exception ? &exception->name : nullptr,
                                                 exception ? &exception->reason : nullptr);
        const std::string reportText = VantorFormatter::stringValueForCrashReport(*report, VantorFormatter::kTextFormatPlain);
        // A copy for each report, since the metric object is changed and the facts are then moved
        // away.
        nlohmann::json facts = *device;
        // The machine's metrics are read now, not at the crash: the metric object says so.
        if (auto metric = facts.find(VANTOR_SYSTEM_METRIC); metric != facts.end() && metric->is_object())
            (*metric)["SampledAt"] = "NextStart";
        const auto fileName = saveCrashLog(
            store, report->server, reportText,
            crashRecordAttributes(std::move(facts), "FATAL", report->system.timestampMs, message, report->recordAttributes));
        if (!fileName) {
            VantorDiagLog(4, "store the crash record of {} failed; kept for the next start", name);
            continue;
        }
        auto record = store.selectRecordByRecordId(VantorLogRecord::getRecordIdFromFileName(*fileName));
        if (!record) {
            VantorDiagLog(4, "can not find the device info for the crash");
            removeFile(*folder + "/" + *fileName);
            continue;
        }
        record->setDumpText(reportText);
        // The raw file goes only after its record is stored and found again, so a start that ends
        // earlier leaves it to be handled later. It is still locked at this point, which is what
        // lets another program notice the removal through the link count.
        removeFile(path);
        stored.push_back(record);
        if (const auto callback = VantorAppLoggerSettings::crashCallback())
            callback();
    }
    return stored;
}
