#include "VantorSDK/Crash/VantorCrashMonitor.h"

#include "VantorSDK/Core/VantorLocalLogger.h"
#include "VantorSDK/Core/VantorTaskRunner.h"
#include "VantorSDK/Crash/VantorCPPExceptionMonitor.h"
#include "VantorSDK/Crash/VantorCrashReport.h"
#include "platform/core/NoDestructor.h"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr size_t kMaxPath = 4096;

// Everything the signal handler reads, made before any crash; it lives for the rest of the process.
struct HandlerState
{
    std::mutex mutex; // normal code only: enabling and the record keys
    bool installed = false;
    char rawPathPrefix[kMaxPath] = {}; // "<crash folder>/raw_"
    char rawIdSuffix[64] = {};         // "_<id>"
    std::atomic<const std::string*> header{nullptr};
    // The latest headers: one that was just replaced stays, since a crash may still be writing it out.
    std::deque<std::unique_ptr<std::string>> headers;
    VantorCrashMonitor::RecordTarget target;
    struct sigaction previous[NSIG] = {};
    std::atomic<bool> entered{false};

    // The uncaught C++ exception, filled by the terminate handler just before it aborts.
    std::atomic<bool> hasException{false};
    char exceptionType[1024] = {};
    size_t exceptionTypeLength = 0;
    char exceptionReason[8192] = {};
    size_t exceptionReasonLength = 0;
    void* exceptionFrames[VantorCrashMonitor::kMaxFrames] = {};
    size_t exceptionFrameCount = 0;
};

HandlerState& handlerState()
{
    static platform::NoDestructor<HandlerState> state;
    return *state;
}

// Writes with plain system calls through a small stack buffer: safe inside a signal handler.
class RawWriter
{
public:
    explicit RawWriter(int fd) : fd_(fd) {}
    ~RawWriter() { flush(); }

    void put(const char* data, size_t length)
    {
        while (length > 0) {
            if (used_ == sizeof(buffer_))
                flush();
            const size_t chunk = std::min(length, sizeof(buffer_) - used_);
            std::memcpy(buffer_ + used_, data, chunk);
            used_ += chunk;
            data += chunk;
            length -= chunk;
        }
    }
    void text(const char* data) { put(data, std::strlen(data)); }
    void decimal(long long value)
    {
        char digits[24];
        size_t n = 0;
        unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : value;
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0)
            digits[n++] = '-';
        while (n > 0)
            put(&digits[--n], 1);
    }
    void hex(uint64_t value)
    {
        char digits[16];
        size_t n = 0;
        do {
            digits[n++] = "0123456789abcdef"[value & 0xf];
            value >>= 4;
        } while (value != 0);
        text("0x");
        while (n > 0)
            put(&digits[--n], 1);
    }
    // "<key> <length>\n<bytes>\n": a value that may hold line feeds.
    void blob(const char* key, const char* data, size_t length)
    {
        text(key);
        text(" ");
        decimal(static_cast<long long>(length));
        text("\n");
        put(data, length);
        text("\n");
    }
    // Copies a whole file (of /proc) with read/write.
    void copyFile(const char* path)
    {
        const int source = ::open(path, O_RDONLY | O_CLOEXEC);
        if (source < 0)
            return;
        char chunk[1024];
        for (;;) {
            const ssize_t got = ::read(source, chunk, sizeof(chunk));
            if (got <= 0)
                break;
            put(chunk, static_cast<size_t>(got));
        }
        ::close(source);
    }
    void flush()
    {
        size_t done = 0;
        while (done < used_) {
            const ssize_t wrote = ::write(fd_, buffer_ + done, used_ - done);
            if (wrote <= 0)
                break;
            done += static_cast<size_t>(wrote);
        }
        used_ = 0;
    }

private:
    int fd_;
    char buffer_[2048];
    size_t used_ = 0;
};

void appendText(char* target, size_t capacity, const char* text)
{
    const size_t used = std::strlen(target);
    const size_t length = std::min(std::strlen(text), capacity - used - 1);
    std::memcpy(target + used, text, length);
    target[used + length] = '\0';
}

void appendDecimal(char* target, size_t capacity, long long value)
{
    char digits[24];
    char text[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    size_t i = 0;
    while (n > 0)
        text[i++] = digits[--n];
    text[i] = '\0';
    appendText(target, capacity, text);
}

uint64_t programCounter(const ucontext_t* context)
{
#if defined(__x86_64__)
    return static_cast<uint64_t>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return context->uc_mcontext.pc;
#else
    (void)context;
    return 0;
#endif
}

void writeRegisters(RawWriter& out, const ucontext_t* context)
{
#if defined(__x86_64__)
    const auto& gregs = context->uc_mcontext.gregs;
    struct Named
    {
        const char* name;
        uint64_t value;
    };
    const uint64_t segments = static_cast<uint64_t>(gregs[REG_CSGSFS]);
    const Named registers[] = {
        {"rax", static_cast<uint64_t>(gregs[REG_RAX])},   {"rbx", static_cast<uint64_t>(gregs[REG_RBX])},
        {"rcx", static_cast<uint64_t>(gregs[REG_RCX])},   {"rdx", static_cast<uint64_t>(gregs[REG_RDX])},
        {"rdi", static_cast<uint64_t>(gregs[REG_RDI])},   {"rsi", static_cast<uint64_t>(gregs[REG_RSI])},
        {"rbp", static_cast<uint64_t>(gregs[REG_RBP])},   {"rsp", static_cast<uint64_t>(gregs[REG_RSP])},
        {"r8", static_cast<uint64_t>(gregs[REG_R8])},     {"r9", static_cast<uint64_t>(gregs[REG_R9])},
        {"r10", static_cast<uint64_t>(gregs[REG_R10])},   {"r11", static_cast<uint64_t>(gregs[REG_R11])},
        {"r12", static_cast<uint64_t>(gregs[REG_R12])},   {"r13", static_cast<uint64_t>(gregs[REG_R13])},
        {"r14", static_cast<uint64_t>(gregs[REG_R14])},   {"r15", static_cast<uint64_t>(gregs[REG_R15])},
        {"rip", static_cast<uint64_t>(gregs[REG_RIP])},   {"rflags", static_cast<uint64_t>(gregs[REG_EFL])},
        {"cs", segments & 0xffff},                        {"fs", (segments >> 32) & 0xffff},
        {"gs", (segments >> 16) & 0xffff},
    };
    out.text("registers ");
    out.decimal(sizeof(registers) / sizeof(registers[0]));
    out.text("\n");
    for (const auto& reg : registers) {
        out.text(reg.name);
        out.text(" ");
        out.hex(reg.value);
        out.text("\n");
    }
#elif defined(__aarch64__)
    const auto& mc = context->uc_mcontext;
    out.text("registers 34\n");
    for (int i = 0; i < 29; ++i) {
        out.text("x");
        out.decimal(i);
        out.text(" ");
        out.hex(mc.regs[i]);
        out.text("\n");
    }
    const char* names[] = {"fp", "lr", "sp", "pc", "cpsr"};
    const uint64_t values[] = {mc.regs[29], mc.regs[30], mc.sp, mc.pc, mc.pstate};
    for (int i = 0; i < 5; ++i) {
        out.text(names[i]);
        out.text(" ");
        out.hex(values[i]);
        out.text("\n");
    }
#else
    (void)context;
    out.text("registers 0\n");
#endif
}

// The frames as backtrace_symbols_fd writes them: "<path>(<symbol>+<offset>) [<address>]", one a line. Return
// addresses from `firstReturn` on are written one byte back, inside their call: after a call that never returns
// the next byte already belongs to the next function. The header line says so, and the reader adds it back.
void writeFrames(RawWriter& out, int fd, const char* key, void* const* frames, size_t count, size_t firstReturn)
{
    void* adjusted[VantorCrashMonitor::kMaxFrames];
    count = std::min(count, VantorCrashMonitor::kMaxFrames);
    for (size_t i = 0; i < count; ++i)
        adjusted[i] = i >= firstReturn && frames[i] ? static_cast<char*>(frames[i]) - 1 : frames[i];
    out.text(key);
    out.text(" ");
    out.decimal(static_cast<long long>(count));
    out.text(" ");
    out.decimal(static_cast<long long>(firstReturn));
    out.text("\n");
    out.flush();
    if (count > 0)
        ::backtrace_symbols_fd(adjusted, static_cast<int>(count), fd);
}

void writeThreadName(RawWriter& out, const char* tid)
{
    char path[64] = "/proc/self/task/";
    appendText(path, sizeof(path), tid);
    appendText(path, sizeof(path), "/comm");
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        out.text("?\n");
        return;
    }
    char name[64];
    const ssize_t got = ::read(fd, name, sizeof(name));
    ::close(fd);
    if (got <= 0) {
        out.text("?\n");
        return;
    }
    out.put(name, static_cast<size_t>(got)); // ends in its own line feed
}

// The other threads cannot be walked from here: their ids and names only, from /proc/self/task.
void writeThreads(RawWriter& out)
{
    out.text("threads\n");
    const int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        alignas(8) char entries[4096];
        for (;;) {
            const long got = ::syscall(SYS_getdents64, dir, entries, sizeof(entries));
            if (got <= 0)
                break;
            for (long offset = 0; offset < got;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(entries + offset);
                offset += entry->d_reclen;
                if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
                    continue;
                out.text(entry->d_name);
                out.text(" ");
                writeThreadName(out, entry->d_name);
            }
        }
        ::close(dir);
    }
    out.text("end_threads\n");
}

// The crashed (or reporting) thread's frames: from the faulting instruction on when the context has it, so
// that the handler's own frames are left out.
struct ThreadFrames
{
    void* const* frames = nullptr;
    size_t count = 0;
    size_t firstReturn = 0;
};

// One raw report into `fd`: the prepared header, the signal, the exception the terminate handler left, the
// registers, the frames, the threads and the memory map. Plain system calls only.
void writeRaw(HandlerState& state, int fd, int signal, const siginfo_t* info, const ucontext_t* context,
              const ThreadFrames& threadFrames)
{
    RawWriter out(fd);
    out.text(VantorCrashReport::kRawMagic);
    out.text("\n");
    if (const std::string* header = state.header.load())
        out.put(header->data(), header->size());
    out.text("pid ");
    out.decimal(::getpid());
    out.text("\nppid ");
    out.decimal(::getppid());
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    out.text("\ntime ");
    out.decimal(static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000);
    out.text("\nsignal ");
    out.decimal(signal);
    out.text("\ncode ");
    out.decimal(info ? info->si_code : 0);
    out.text("\naddress ");
    out.hex(info ? reinterpret_cast<uint64_t>(info->si_addr) : 0);
    out.text("\ntid ");
    out.decimal(::syscall(SYS_gettid));
    char name[17] = {};
    ::prctl(PR_GET_NAME, name, 0, 0, 0);
    out.text("\nthread_name ");
    out.text(name);
    out.text("\n");

    if (state.hasException.load()) {
        out.blob("exception_type", state.exceptionType, state.exceptionTypeLength);
        out.blob("exception_reason", state.exceptionReason, state.exceptionReasonLength);
        writeFrames(out, fd, "exception_frames", state.exceptionFrames, state.exceptionFrameCount, 0);
    }
    if (context)
        writeRegisters(out, context);
    else
        out.text("registers 0\n");
    writeFrames(out, fd, "frames", threadFrames.frames, threadFrames.count, threadFrames.firstReturn);
    writeThreads(out);
    out.text("maps\n");
    out.copyFile("/proc/self/maps");
    out.text("end_maps\nend\n");
}

void writeRawFile(HandlerState& state, int signal, const siginfo_t* info, const ucontext_t* context)
{
    char path[kMaxPath + 96] = {};
    appendText(path, sizeof(path), state.rawPathPrefix);
    appendDecimal(path, sizeof(path), ::getpid());
    appendText(path, sizeof(path), state.rawIdSuffix);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    void* frames[VantorCrashMonitor::kMaxFrames + 8];
    const int count = ::backtrace(frames, static_cast<int>(std::size(frames)));
    ThreadFrames kept{frames, static_cast<size_t>(count), 0};
    const uint64_t pc = context ? programCounter(context) : 0;
    for (int i = 0; i < count; ++i)
        if (reinterpret_cast<uint64_t>(frames[i]) == pc) {
            // The first frame is the faulting instruction itself, the others return addresses.
            kept = {frames + i, static_cast<size_t>(count - i), 1};
            break;
        }
    writeRaw(state, fd, signal, info, context, kept);
    ::fsync(fd);
    ::close(fd);
}

void onFatalSignal(int signal, siginfo_t* info, void* context)
{
    auto& state = handlerState();
    // One report per process: a second crashing thread waits for the first one's signal to end the process.
    if (state.entered.exchange(true)) {
        for (;;)
            ::pause();
    }
    writeRawFile(state, signal, info, static_cast<const ucontext_t*>(context));
    // The former action and the same signal again: the exit status and the core dump stay those of the crash.
    ::sigaction(signal, &state.previous[signal], nullptr);
    ::raise(signal);
}

struct AltStack
{
    std::unique_ptr<char[]> memory;
    size_t size = 0;
    ~AltStack()
    {
        if (!memory)
            return;
        stack_t current{};
        if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory.get()) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            ::sigaltstack(&off, nullptr);
        }
    }
};

std::string firstLineOf(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string headerText(const VantorCrashMonitor::Options& options)
{
    utsname names{};
    ::uname(&names);
    char exe[kMaxPath] = {};
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    const std::string path = length > 0 ? std::string(exe, static_cast<size_t>(length)) : std::string();
    std::string model = firstLineOf("/sys/devices/virtual/dmi/id/product_name");
    std::string header;
    const auto line = [&header](const char* key, const std::string& value) {
        std::string single = value;
        std::replace(single.begin(), single.end(), '\n', ' ');
        header += std::string(key) + " " + single + "\n";
    };
    // The program's file name: the kernel's own name of the process is cut to 15 characters.
    line("process_name", path.empty() ? firstLineOf("/proc/self/comm") : path.substr(path.rfind('/') + 1));
    line("process_path", path);
    line("parent_name", firstLineOf("/proc/" + std::to_string(::getppid()) + "/comm"));
    line("app_id", options.applicationId);
    line("app_version", options.appVersion);
    line("os_version", names.release);
    line("os_build", names.version);
    line("machine", names.machine);
    line("model", model);
    line("server", options.server);
    header += "attributes " + std::to_string(options.recordAttributes.size()) + "\n" + options.recordAttributes + "\n";
    return header;
}

void publishHeader(HandlerState& state, std::string header)
{
    // Session attributes may change often (a fail code per failed item): an unchanged header is kept, and only the
    // last few replaced ones, far more than a crash could be reading while they change.
    constexpr size_t kKeptHeaders = 16;
    if (const std::string* current = state.header.load(); current && *current == header)
        return;
    state.headers.push_back(std::make_unique<std::string>(std::move(header)));
    state.header.store(state.headers.back().get());
    while (state.headers.size() > kKeptHeaders)
        state.headers.pop_front();
}

} // namespace

void VantorCrashMonitor::prepareCurrentThread()
{
    thread_local AltStack stack;
    if (stack.memory)
        return;
    stack.size = std::max<size_t>(64 * 1024, static_cast<size_t>(MINSIGSTKSZ) * 4);
    // Left unwritten: its pages become resident only if a signal ever runs on it, not for every thread that logs.
    stack.memory = std::make_unique_for_overwrite<char[]>(stack.size);
    stack_t alternate{};
    alternate.ss_sp = stack.memory.get();
    alternate.ss_size = stack.size;
    if (::sigaltstack(&alternate, nullptr) != 0)
        VantorDiagLog(4, "set the alternate signal stack failed: {}", std::strerror(errno));
}

void VantorCrashMonitor::enable(const Options& options)
{
    prepareCurrentThread();
    auto queue = platform::DispatchQueue::create(kMonitorQueueLabel);
    runTask(*queue, false, [&options] {
        auto& state = handlerState();
        std::lock_guard lock(state.mutex);
        publishHeader(state, headerText(options));
        state.target = {options.server, options.recordAttributes, options.store, options.deviceFacts};
        if (state.installed)
            return;
        if (options.crashFolder.size() + 8 >= kMaxPath) {
            VantorDiagLog(4, "crashReporter enable eroor:{}", "the crash folder path is too long");
            return;
        }
        std::snprintf(state.rawPathPrefix, sizeof(state.rawPathPrefix), "%s/%s", options.crashFolder.c_str(),
                      kRawFilePrefix);
        std::snprintf(state.rawIdSuffix, sizeof(state.rawIdSuffix), "_%s", VantorLogRecord::generateRecordId().c_str());
        // backtrace loads its unwinder on first use, which allocates: done now, never in the handler.
        void* warmUp[4];
        ::backtrace(warmUp, 4);
        struct sigaction action{};
        action.sa_sigaction = onFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        // A fault inside the handler then ends the process at once instead of entering it again.
        for (const int signal : kFatalSignals)
            sigaddset(&action.sa_mask, signal);
        for (const int signal : kFatalSignals)
            if (::sigaction(signal, &action, &state.previous[signal]) != 0)
                VantorDiagLog(4, "crashReporter enable eroor:{}", std::strerror(errno));
        state.installed = true;
        VantorCPPExceptionMonitor::start(
            [](const std::string& type, const std::string& reason, void* const* frames, size_t count) {
                VantorDiagLog(1, "--------------exception {} {} {}", type, reason, "(null)");
                recordException(type, reason, frames, count);
            });
    });
}

std::optional<std::string> VantorCrashMonitor::liveReport(void* const* frames, size_t count)
{
    auto& state = handlerState();
    if (!state.header.load())
        return std::nullopt;
    const int fd = ::memfd_create("vantor-live-report", MFD_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    writeRaw(state, fd, 0, nullptr, nullptr, {frames, count, 0});
    std::string text;
    char chunk[65536];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t got; (got = ::read(fd, chunk, sizeof(chunk))) > 0;)
        text.append(chunk, static_cast<size_t>(got));
    ::close(fd);
    return text;
}

bool VantorCrashMonitor::isEnabled()
{
    auto& state = handlerState();
    std::lock_guard lock(state.mutex);
    return state.installed;
}

void VantorCrashMonitor::setRecordAttributes(const std::string& recordAttributes)
{
    auto& state = handlerState();
    std::lock_guard lock(state.mutex);
    const std::string* current = state.header.load();
    if (!current)
        return;
    // The header ends with the attributes: the earlier lines stay.
    const auto at = current->rfind("\nattributes ");
    std::string header = current->substr(0, at + 1);
    header += "attributes " + std::to_string(recordAttributes.size()) + "\n" + recordAttributes + "\n";
    publishHeader(state, std::move(header));
    state.target.recordAttributes = recordAttributes;
}

std::optional<VantorCrashMonitor::RecordTarget> VantorCrashMonitor::recordTarget()
{
    auto& state = handlerState();
    std::lock_guard lock(state.mutex);
    if (!state.installed)
        return std::nullopt;
    return state.target;
}

void VantorCrashMonitor::recordException(std::string_view typeName, std::string_view reason, void* const* frames,
                                         size_t count)
{
    auto& state = handlerState();
    state.exceptionTypeLength = std::min(typeName.size(), sizeof(state.exceptionType));
    std::memcpy(state.exceptionType, typeName.data(), state.exceptionTypeLength);
    state.exceptionReasonLength = std::min(reason.size(), sizeof(state.exceptionReason));
    std::memcpy(state.exceptionReason, reason.data(), state.exceptionReasonLength);
    state.exceptionFrameCount = std::min(count, kMaxFrames);
    std::copy_n(frames, state.exceptionFrameCount, state.exceptionFrames);
    state.hasException.store(true);
}
