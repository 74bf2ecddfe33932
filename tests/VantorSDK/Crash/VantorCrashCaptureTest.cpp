// Crash capture end to end: small programs that use the library crash for real (a fault, an abort, uncaught C++
// exceptions, a fault while the record store is busy); each leaves one raw crash file. This test program then
// plays the next start: its first logger build turns the files into crash records that reach the local service's
// collector with the text report in "DmpData", and removes them; cut or foreign files are logged and removed.
#include "VantorSDK/Core/VantorConstants.h"
#include "VantorSDK/Core/VantorLogMiddleware.h"
#include "VantorSDK/Crash/VantorCacheCarshData.h"
#include "VantorSDK/Crash/VantorCrashMonitor.h"
#include "VantorSDK/Crash/VantorCrashReport.h"
#include "VantorSDK/Crash/VantorExceptionReporter.h"
#include "VantorSDK/Logger/VantorAppLoggerBuilder.h"
#include "VantorSDK/Storage/VantorLogStorage.h"
#include "platform/http/HttpTransport.h"
#include "platform/http/Reachability.h"
#include "tests/VantorSDK/VantorTestSupport.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

// Exported, so that the reported exception's throw site has a name.
[[gnu::noinline]] void vantorTestThrowsReported()
{
    throw std::logic_error("reported once");
}

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class ReachableNetwork final : public platform::Reachability
{
public:
    ReachableNetwork() { platform::Reachability::setShared(this); }
    // The hub outlives the test: it must not ask a monitor that is gone.
    ~ReachableNetwork() override { platform::Reachability::useDefault(); }
    Status status() const override { return Status::Reachable; }
};

struct ChildEnd
{
    bool ended = false;
    int status = 0;
    std::chrono::milliseconds took{0};
};

// Runs the crash program; a child still running after `bound` is killed and reported as not ended.
ChildEnd runChild(const std::string& mode, const std::string& applicationId, std::chrono::milliseconds bound)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Under the address or thread checker its own handlers would take the crash before the capture under
        // test does.
        for (const char* checker : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
            const char* given = std::getenv(checker);
            const std::string options =
                std::string(given ? given : "") + ":handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigfpe=0";
            ::setenv(checker, options.c_str(), 1);
        }
        ::execl(VANTOR_CRASH_CHILD, VANTOR_CRASH_CHILD, mode.c_str(), applicationId.c_str(), nullptr);
        ::_exit(127);
    }
    ChildEnd end;
    while (std::chrono::steady_clock::now() - start < bound) {
        if (::waitpid(pid, &end.status, WNOHANG) == pid) {
            end.ended = true;
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    if (!end.ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &end.status, 0);
    }
    end.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return end;
}

std::vector<fs::path> rawFiles(const fs::path& crashFolder)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(crashFolder, error))
        if (entry.path().filename().string().starts_with(VantorCrashMonitor::kRawFilePrefix))
            files.push_back(entry.path());
    return files;
}

std::string fileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first `count` lines of the crashed thread's block.
std::string crashedThreadLines(const std::string& report, size_t count)
{
    auto at = report.find(" Crashed:\n");
    if (at == std::string::npos)
        return {};
    at += std::strlen(" Crashed:\n");
    size_t end = at;
    for (size_t i = 0; i < count && end != std::string::npos; ++i)
        end = report.find('\n', end + 1);
    return report.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

struct CrashCase
{
    const char* mode;
    int signal;
    const char* function;     // among the crashed or the throw-time frames
    const char* bodyIncludes; // the record's message
};

const CrashCase kCases[] = {
    {"segv", SIGSEGV, "vantorChildWritesThroughNull", "signal: SIGSEGV"},
    {"throw", SIGABRT, "vantorChildThrowsBoom", "signal: SIGABRT, exception: std::runtime_error raised by boom"},
    {"throw42", SIGABRT, "vantorChildThrowsInt", "signal: SIGABRT, exception: int raised by "},
    {"abort", SIGABRT, "main", "signal: SIGABRT"},
    {"busy", SIGSEGV, "vantorChildCrashesWhileStoreBusy", "signal: SIGSEGV"},
};

TEST(VantorCrashCapture, CrashesLeaveRawFilesThatTheNextStartShipsToTheCollector)
{
    yvtest::TempDir dir("vantor-crash");
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    const fs::path nextStartCrash = dir / "data" / "vantor-crash-next" / "com.calvero.vantor" / "crash";
    fs::create_directories(nextStartCrash);

    // Each crash in its own application, so that no child ships another's crash; the raw files then move to the
    // application of the next start.
    std::map<std::string, std::string> rawOfMode;
    for (const auto& crash : kCases) {
        SCOPED_TRACE(crash.mode);
        const std::string applicationId = std::string("vantor-crash-") + crash.mode;
        const ChildEnd end = runChild(crash.mode, applicationId, 20s);
        ASSERT_TRUE(end.ended) << "the crashed child hung";
        ASSERT_TRUE(WIFSIGNALED(end.status)) << "exit status " << end.status;
        EXPECT_EQ(WTERMSIG(end.status), crash.signal);
        const auto raws = rawFiles(dir / "data" / applicationId / "com.calvero.vantor" / "crash");
        ASSERT_EQ(raws.size(), 1u);
        const std::string text = fileText(raws[0]);
        EXPECT_TRUE(text.ends_with("end_maps\nend\n")) << "an incomplete raw file";
        EXPECT_NE(text.find(crash.function), std::string::npos);
        fs::rename(raws[0], nextStartCrash / raws[0].filename());
        rawOfMode[crash.mode] = raws[0].filename();
    }
    // A raw file cut in the middle, an empty one and a foreign one: logged once each and removed. The first two
    // come before the real ones in the folder's order (no process has such an id).
    const std::string whole = fileText(nextStartCrash / rawOfMode["segv"]);
    std::ofstream(nextStartCrash / "raw_1000000000_cut") << whole.substr(0, whole.size() / 2);
    std::ofstream(nextStartCrash / "raw_1000000001_empty");
    std::ofstream(nextStartCrash / "notes.txt") << "not a crash";

    yvtest::LocalDriveService service({dir / "service"});
    platform::HttpTransport::shared().setSettings(service.httpSettings());
    ReachableNetwork reachable;
    vantortest::DiagnosticTap tap;
    std::atomic<int> callbacks{0};
    VantorFlushTimer::Options flush;
    flush.interval = 200ms;
    VantorAppLoggerBuilder builder("log.kaltopemra.example", "5c3e1f7d90b2a4e6c8d0f1b3a5e7c9d2", "3.1.0.13");
    const auto logger = builder.setApplicationId("vantor-crash-next")
                            .setFlushOptions(flush)
                            .setSessionMode(0)
                            .setCrashCallback([&callbacks] { ++callbacks; })
                            .build();
    ASSERT_NE(logger, nullptr);
    // The crash records were stored before the first upload: the raw files are gone once the build returns.
    EXPECT_TRUE(rawFiles(nextStartCrash).empty());
    EXPECT_FALSE(fs::exists(nextStartCrash / "notes.txt"));
    EXPECT_EQ(callbacks.load(), 5);
    for (const char* name : {"raw_1000000000_cut", "raw_1000000001_empty", "notes.txt"})
        EXPECT_EQ(tap.count(name, 4), 1u) << name;
    EXPECT_TRUE(VantorCrashMonitor::isEnabled());

    const auto fatal = [&] {
        std::vector<json> found;
        const json store = service.control().get("/logstore");
        for (const json& entry : store.at("objects"))
            if (entry.at("object").value(VANTOR_LOG_LEVEL, std::string()) == "FATAL")
                found.push_back(entry.at("object"));
        return found;
    };
    ASSERT_TRUE(yvtest::waitFor([&] { return fatal().size() >= 5; }, 15s));
    const auto records = fatal();
    EXPECT_EQ(records.size(), 5u);

    for (const auto& crash : kCases) {
        SCOPED_TRACE(crash.mode);
        const auto found = std::find_if(records.begin(), records.end(), [&](const json& record) {
            return record.value(VANTOR_DMP_DATA, "").find(crash.function) != std::string::npos &&
                   record.value(VANTOR_BODY, "").starts_with(crash.bodyIncludes);
        });
        ASSERT_NE(found, records.end());
        const json& record = *found;
        const std::string report = record.at(VANTOR_DMP_DATA);
        EXPECT_EQ(record.at(VANTOR_DMP_FORMAT), "txt");
        EXPECT_EQ(record.at(VANTOR_DMP_TYPE), "client");
        EXPECT_EQ(record.at(VANTOR_DMP_SYMBOL), "Successful");
        // The logger's keys of the crashed process, the device facts of this start.
        EXPECT_EQ(record.at(VANTOR_PROJECT_VERSION), "3.1.0.12");
        EXPECT_EQ(record.at(VANTOR_USER_ID), "1001");
        EXPECT_EQ(record.at(VANTOR_ERROR_CODE), "crash-child");
        EXPECT_EQ(record.at(VANTOR_SYSTEM_METRIC).at("SampledAt"), "NextStart");
        for (const char* key : {VANTOR_ARCHITECTURE, VANTOR_DEVICE_ID, VANTOR_SESSION_ID, VANTOR_LOG_ID})
            EXPECT_TRUE(record.contains(key)) << key;
        EXPECT_NE(report.find("Exception Type:  " + std::string(crash.signal == SIGSEGV ? "SIGSEGV" : "SIGABRT")),
                  std::string::npos);
        EXPECT_NE(report.find("OS Version:      Linux "), std::string::npos);
        EXPECT_NE(report.find("Process:         vantor_crash_child"), std::string::npos) << report;
        EXPECT_NE(report.find("Binary Images:\n"), std::string::npos);
        EXPECT_NE(report.find("+vantor_crash_child x86_64  <"), std::string::npos) << report;
        if (crash.signal == SIGSEGV) {
            EXPECT_NE(report.find("Exception Codes: SEGV_MAPERR at 0x0\n"), std::string::npos) << report;
            EXPECT_NE(crashedThreadLines(report, 3).find(crash.function), std::string::npos) << report;
            EXPECT_NE(report.find("crashed with X86-64 Thread State:\n"), std::string::npos);
            EXPECT_NE(report.find("   rip: 0x"), std::string::npos);
        }
    }
    const auto withBody = [&](const std::string& start) {
        return std::find_if(records.begin(), records.end(), [&](const json& record) {
            return record.value(VANTOR_BODY, "").starts_with(start);
        });
    };
    const std::string boom = withBody("signal: SIGABRT, exception: std::runtime_error")->at(VANTOR_DMP_DATA);
    EXPECT_NE(boom.find("*** Terminating app due to uncaught exception 'std::runtime_error', reason: 'boom'\n"),
              std::string::npos);
    const auto backtrace = boom.find("Last Exception Backtrace:\n");
    ASSERT_NE(backtrace, std::string::npos);
    EXPECT_LT(boom.find("vantorChildThrowsBoom", backtrace), boom.find("\n\n", backtrace)) << boom;
    const std::string integer = withBody("signal: SIGABRT, exception: int")->at(VANTOR_DMP_DATA);
    EXPECT_NE(integer.find("uncaught exception 'int', reason: ''\n"), std::string::npos) << integer;
    // The busy child's other threads (store queue, allocating thread, flush timer ...) are listed, without frames.
    const auto busyRecord = std::find_if(records.begin(), records.end(), [](const json& record) {
        return record.value(VANTOR_DMP_DATA, "").find("vantorChildCrashesWhileStoreBusy") != std::string::npos;
    });
    ASSERT_NE(busyRecord, records.end());
    const std::string busy = busyRecord->at(VANTOR_DMP_DATA);
    size_t listed = 0;
    for (auto at = busy.find(" name:  "); at != std::string::npos; at = busy.find(" name:  ", at + 1))
        ++listed;
    EXPECT_GE(listed, 3u) << busy;
    EXPECT_NE(busy.find("Thread 1:\n\n"), std::string::npos) << busy;

    // An exception the program survives: an ERROR record at once, with a live report and the throw site.
    std::optional<std::string> reported;
    try {
        vantorTestThrowsReported();
    } catch (const std::exception& error) {
        reported = VantorExceptionReporter::reportException(error);
    }
    ASSERT_TRUE(reported);
    EXPECT_EQ(callbacks.load(), 6);
    const auto reportedRecord = [&]() -> std::optional<json> {
        const json store = service.control().get("/logstore");
        for (const json& entry : store.at("objects"))
            if (entry.at("object").value(VANTOR_LOG_LEVEL, std::string()) == "ERROR")
                return entry.at("object");
        return std::nullopt;
    };
    ASSERT_TRUE(yvtest::waitFor([&] { return reportedRecord().has_value(); }, 10s));
    const json error = *reportedRecord();
    EXPECT_EQ(error.at(VANTOR_BODY), "exception: std::logic_error raised by reported once");
    EXPECT_EQ(error.at(VANTOR_EXCEPTION_TYPE), "std::logic_error");
    EXPECT_EQ(error.at(VANTOR_EXCEPTION_CAUSE), "reported once");
    EXPECT_NE(error.at(VANTOR_EXCEPTION_CALL_STACK).get<std::string>().find("vantorTestThrowsReported() + "),
              std::string::npos)
        << error.dump(2);
    EXPECT_EQ(error.at(VANTOR_PROJECT_VERSION), "3.1.0.13");
    const std::string live = error.at(VANTOR_DMP_DATA);
    EXPECT_NE(live.find("reason: 'reported once'\n\nLast Exception Backtrace:\n0   test_vantorsdk "),
              std::string::npos)
        << live;
    EXPECT_NE(live.find("Exception Type:  none\n"), std::string::npos);
    EXPECT_NE(live.find(", state "), std::string::npos) << live;
    // The reporting thread has its frames, the reporter's own first (in the log library, wherever it is
    // linked), but no thread crashed.
    const auto reportingThread = live.find("Thread 0:\n0   ");
    ASSERT_NE(reportingThread, std::string::npos) << live;
    const auto firstFrame = live.substr(reportingThread, live.find('\n', reportingThread + 10) - reportingThread);
    EXPECT_NE(firstFrame.find("VantorExceptionReporter::reportException"), std::string::npos) << live;
    EXPECT_EQ(live.find("Crashed"), std::string::npos) << live;

    // Without a reason the exception is recorded, but not attached to the report.
    ASSERT_TRUE(VantorExceptionReporter::uncaughtExceptionHandler("yv::Silent", "", {}));
    const auto silent = [&]() -> std::optional<json> {
        const json store = service.control().get("/logstore");
        for (const json& entry : store.at("objects"))
            if (entry.at("object").value(VANTOR_BODY, std::string()) == "exception: yv::Silent raised by ")
                return entry.at("object");
        return std::nullopt;
    };
    ASSERT_TRUE(yvtest::waitFor([&] { return silent().has_value(); }, 10s));
    EXPECT_EQ(silent()->at(VANTOR_EXCEPTION_TYPE), "yv::Silent");
    EXPECT_EQ(silent()->at(VANTOR_DMP_DATA).get<std::string>().find("Application Specific Information"),
              std::string::npos);

    // Delivered crash records leave the store together with their text reports.
    EXPECT_TRUE(yvtest::waitFor(
        [&] {
            std::error_code error;
            return fs::is_empty(nextStartCrash, error);
        },
        5s));
}

// The live report of a reported exception is made once per call site and second.
TEST(VantorCrashCapture, LiveReportIsReusedFromTheSameCallSiteWithinOneSecond)
{
    yvtest::TempDir dir("vantor-live");
    VantorCrashMonitor::Options options;
    options.crashFolder = dir.path().string();
    options.server = "https://log.kaltopemra.example/_store";
    VantorCrashMonitor::enable(options);
    int here = 0;
    int there = 0;
    const std::vector<void*> site{&here, &there};
    const double start = 1.8e12;
    const auto first = VantorCacheCarshData::getCrashData(site, start);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(VantorCrashReport::parseRawFile(*first).has_value());
    EXPECT_EQ(VantorCacheCarshData::getCrashData(site, start + 999), first);
    const auto other = VantorCacheCarshData::getCrashData({&here}, start + 999);
    EXPECT_NE(other, first);
    EXPECT_EQ(VantorCacheCarshData::getCrashData({&here}, start + 1998), other);
    EXPECT_NE(VantorCacheCarshData::getCrashData({&here}, start + 1999), other);
}

// Two programs starting at once: the one that holds a crash file's lock makes its record, the other leaves it.
TEST(VantorCrashCapture, ALockedCrashFileIsLeftToTheProgramThatHoldsIt)
{
    yvtest::TempDir dir("vantor-claim");
    vantortest::DiagnosticTap tap;
    VantorCrashMonitor::Options options;
    options.crashFolder = (dir / "monitor").string();
    options.server = "https://log.kaltopemra.example/_store";
    fs::create_directories(options.crashFolder);
    VantorCrashMonitor::enable(options);
    int here = 0;
    const auto live = VantorCrashMonitor::liveReport(std::vector<void*>{&here}.data(), 1);
    ASSERT_TRUE(live);

    VantorLogStorage store(VantorStorageFolders((dir / "store").string()));
    const fs::path raw = fs::path(*store.folders().crashFolder()) / "raw_1000000002_claimed";
    std::ofstream(raw) << *live;
    const int held = ::open(raw.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(VantorCrashMonitor::handleCrash(store, {}).empty());
    EXPECT_TRUE(fs::exists(raw));
    ::close(held);

    const auto stored = VantorCrashMonitor::handleCrash(store, {});
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_FALSE(fs::exists(raw));
    EXPECT_EQ(stored[0]->type(), VantorLogRecord::Crash);
    EXPECT_EQ(stored[0]->serverIP(), options.server);
    EXPECT_TRUE(fs::exists(fs::path(*store.folders().crashFolder()) / VantorLogRecord::crashFileName(stored[0]->recordId())));
    EXPECT_EQ(tap.count("init crashReport failed", 4), 0u);
}

} // namespace
