#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A parsed crash report: what the fatal-signal handler wrote into its raw file (or a test built by hand), in the
// shape the text formatter reads. Addresses are those of the crashed process.
class VantorCrashReport
{
public:
    // Operating-system kinds; the numbers below Linux keep the kinds other platforms write.
    enum OsKind : int { MacOSX = 0, IPhoneOS = 1, Simulator = 2, TvOS = 4, Linux = 5 };

    // A processor type as the report carries it: encoding 1 marks the type/subtype numbering of the formatter's
    // tables.
    struct CpuType
    {
        int typeEncoding = 0;
        uint64_t type = 0;
        uint64_t subtype = 0;
    };
    struct SystemInfo
    {
        int osKind = Linux;
        std::string osVersion;
        std::string osBuild;
        double timestampMs = 0; // ms since 1970
        CpuType processor;
    };
    struct ProcessInfo
    {
        std::string name;
        long id = 0;
        std::string path;
        std::string parentName;
        long parentId = 0;
    };
    struct ApplicationInfo
    {
        std::string identifier;
        std::string version;
        std::string marketingVersion;
    };
    struct SignalInfo
    {
        std::string name;
        std::string code;
        uint64_t address = 0;
    };
    struct Symbol
    {
        std::string name;
        uint64_t start = 0;
    };
    struct Frame
    {
        uint64_t instructionPointer = 0;
        std::optional<Symbol> symbol;
    };
    struct ExceptionInfo
    {
        std::string name;
        std::string reason;
        std::vector<Frame> frames;
    };
    struct Register
    {
        std::string name;
        uint64_t value = 0;
    };
    struct Thread
    {
        long number = 0;
        long id = 0; // the kernel's thread id
        std::string name;
        bool crashed = false;
        std::vector<Frame> frames;
        std::vector<Register> registers;
    };
    struct BinaryImage
    {
        uint64_t base = 0;
        uint64_t size = 0;
        std::string path;
        std::optional<std::string> uuid; // the GNU build-id in hex
        std::optional<CpuType> codeType;
    };

    // The raw file's first line: a file without it is not one of ours.
    static constexpr const char* kRawMagic = "VantorCrashRaw 1";

    // A raw file of the signal handler; nothing when it is cut short or not one of ours.
    static std::optional<VantorCrashReport> parseRawFile(const std::string& text);
    // The processor of a machine name of uname ("x86_64", "aarch64", ...).
    static CpuType cpuTypeForMachine(const std::string& machine);

    // The image that holds `address`; null when none does.
    const BinaryImage* imageForAddress(uint64_t address) const;
    // The exception information of the report.
    const std::optional<ExceptionInfo>& exceptionInfo() const { return exception; }
    bool hasExceptionInfo() const { return exception.has_value(); }

    std::string uuid;
    std::string machineModel;
    SystemInfo system;
    std::optional<ProcessInfo> process;
    ApplicationInfo application;
    SignalInfo signal;
    std::optional<ExceptionInfo> exception;
    std::vector<Thread> threads;
    std::vector<BinaryImage> images;

    // What the raw file carries beyond the report: the record's server and the logger's keys at crash time
    // (a JSON object text).
    std::string server;
    std::string recordAttributes;
};
