#pragma once

#include "VantorSDK/Storage/VantorLogRecord.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class VantorLogStorage;

// Crash capture. The fatal-signal handler only writes one raw file "crash/raw_<pid>_<id>" with plain system calls
// (everything it needs is prepared when capture is enabled): it cannot take a lock or allocate, since the
// crashed thread may hold the allocator's or the record store's. Then it restores the former action and raises
// the signal again, so the exit status and core dump stay those of the signal. At the next start, before the
// first upload, each raw file becomes a text crash report and a FATAL crash record in the store.
class VantorCrashMonitor
{
public:
    static constexpr const char* kMonitorQueueLabel = "com.calverocorp.vantor.monitor";
    static constexpr const char* kRawFilePrefix = "raw_";
    static constexpr size_t kMaxFrames = 128;

    struct Options
    {
        std::string crashFolder;
        // The server of the crash records and the logger's keys at the time: a JSON object text with "set" (the
        // keys and values) and "removed" (keys the record leaves out).
        std::string server;
        std::string recordAttributes;
        std::string applicationId;
        std::string appVersion;
        // Where reported exceptions go at once, and the device facts their records carry.
        std::shared_ptr<VantorLogStorage> store;
        std::function<nlohmann::json()> deviceFacts;
    };
    // What a record of the running process needs; nothing before capture is enabled.
    struct RecordTarget
    {
        std::string server;
        std::string recordAttributes;
        std::shared_ptr<VantorLogStorage> store;
        std::function<nlohmann::json()> deviceFacts;
    };
    static std::optional<RecordTarget> recordTarget();

    // Installs the handlers of SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP and the C++ terminate handler
    // once per process, on the monitor queue; a later call only replaces the record keys. The calling thread gets
    // an alternate signal stack.
    static void enable(const Options& options);
    static bool isEnabled();
    // An alternate signal stack for the calling thread, so that a stack overflow can still be reported.
    static void prepareCurrentThread();
    // Replaces the logger's keys that the next crash record carries.
    static void setRecordAttributes(const std::string& recordAttributes);

    // The uncaught C++ exception about to end the process: the signal handler writes it into the raw file.
    static void recordException(std::string_view typeName, std::string_view reason, void* const* frames,
                                size_t count);

    // A report of the running process in the raw form (signal 0): the calling thread with the given return
    // addresses, the other threads by name, the memory map. Nothing before capture is enabled.
    static std::optional<std::string> liveReport(void* const* frames, size_t count);

    // Next start: turns each raw file of the crash folder into a stored crash record (device facts of now, the
    // logger's keys of the crashed process) and removes it once the record is stored; an unreadable file is logged
    // and removed. The crash callback runs after each record is stored. Answers the stored records.
    static std::vector<VantorLogRecordPtr> handleCrash(VantorLogStorage& store,
                                                       const std::function<nlohmann::json()>& deviceFacts);
    // Writes the text report "crashReport_<id>" and stores its crash record; answers the file name.
    static std::optional<std::string> saveCrashLog(VantorLogStorage& store, const std::string& server,
                                                   const std::string& text, const nlohmann::json& attributes);
    // A crash record's attributes in the order of every record: the device facts, the record's own keys, then the
    // logger's keys (`recordAttributes`, the form of Options).
    static nlohmann::json crashRecordAttributes(nlohmann::json device, const std::string& level, double logTimeMs,
                                                const std::string& message, const std::string& recordAttributes);
    // The crash record's message: "signal: <name>", with the exception's name and reason when there is one.
    static std::string crashMessage(const std::string& signalName, const std::string* exceptionName,
                                    const std::string* exceptionReason);
};
