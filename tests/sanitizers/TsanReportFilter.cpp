// Linked into every program of the thread-checked build (cmake/YVSanitizers.cmake): leaves out the data-race
// reports that lie wholly inside Qt's uninstrumented libraries (see LibraryOnlyRace.h). The suppression file
// cannot say this: its entries match any frame of either stack, and every stack of this project passes through
// Qt's event delivery.
//
// The runtime asks the weak hook __tsan::OnReport about every report before printing it; the hook reads the
// report through the runtime's debugging interface. A runtime without that hook prints every report, as before.
// Built without instrumentation, as it runs inside the runtime's report.

#include "tests/sanitizers/LibraryOnlyRace.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" {
int __tsan_get_report_data(void* report, const char** description, int* count, int* stack_count, int* mop_count,
                           int* loc_count, int* mutex_count, int* thread_count, int* unique_tid_count,
                           void** sleep_trace, std::uintptr_t trace_size);
int __tsan_get_report_mop(void* report, std::uintptr_t idx, int* tid, void** addr, int* size, int* write, int* atomic,
                          void** trace, std::uintptr_t trace_size);
int __tsan_get_report_loc(void* report, std::uintptr_t idx, const char** type, void** addr, std::uintptr_t* start,
                          std::uintptr_t* size, int* tid, int* fd, int* suppressable, void** trace,
                          std::uintptr_t trace_size);
int __tsan_get_report_thread(void* report, std::uintptr_t idx, int* tid, std::uint64_t* os_id, int* running,
                             const char** name, int* parent_tid, void** trace, std::uintptr_t trace_size);
int __sanitizer_get_module_and_offset_for_pc(void* pc, char* module_path, std::size_t module_path_len,
                                             void** pc_offset);
}

namespace {

constexpr std::size_t kMaxFrames = 64;

// Whose code a frame is, by `classify` on its module's path; an unknown module counts as the program's.
LibraryOnlyRace::Owner classifyFrame(void* pc, LibraryOnlyRace::Owner (*classify)(std::string_view))
{
    char module[512] = {};
    void* offset = nullptr;
    if (__sanitizer_get_module_and_offset_for_pc(pc, module, sizeof module, &offset) == 0)
        return LibraryOnlyRace::Owner::program;
    std::size_t length = 0;
    while (length < sizeof module && module[length] != '\0')
        ++length;
    return classify(std::string_view(module, length));
}

LibraryOnlyRace::Owner ownerOfFrame(void* pc)
{
    return classifyFrame(pc, &LibraryOnlyRace::ownerOf);
}

// Whose the thread `tid` of the report is, by the code that started it.
LibraryOnlyRace::Owner ownerOfThread(void* report, int threads, int tid)
{
    for (int i = 0; i < threads; ++i) {
        int id = 0, running = 0, parent = 0;
        std::uint64_t osId = 0;
        const char* name = nullptr;
        void* trace[kMaxFrames] = {};
        if (__tsan_get_report_thread(report, static_cast<std::uintptr_t>(i), &id, &osId, &running, &name, &parent,
                                     trace, kMaxFrames) == 0 ||
            id != tid)
            continue;
        for (std::size_t f = 0; f < kMaxFrames && trace[f] != nullptr; ++f) {
            if (ownerOfFrame(trace[f]) != LibraryOnlyRace::Owner::runtime)
                return classifyFrame(trace[f], &LibraryOnlyRace::starterOf);
        }
        return LibraryOnlyRace::Owner::program;
    }
    return LibraryOnlyRace::Owner::program;
}

// Whose code each frame of a trace (ended by a null) is; returns how many frames it has.
std::size_t ownersOf(void* const* trace, LibraryOnlyRace::Owner* owners)
{
    std::size_t frames = 0;
    while (frames < kMaxFrames && trace[frames] != nullptr) {
        owners[frames] = ownerOfFrame(trace[frames]);
        ++frames;
    }
    return frames;
}

LibraryOnlyRace::Owner madeBy(void* const* trace)
{
    LibraryOnlyRace::Owner owners[kMaxFrames];
    return LibraryOnlyRace::madeBy(owners, ownersOf(trace, owners));
}

// One location of a report: whose memory it is and, for a heap block, the stack that made it.
struct Location
{
    LibraryOnlyRace::Owner owner = LibraryOnlyRace::Owner::program;
    void* made[kMaxFrames] = {};
};

// A heap block or a descriptor is the memory of the code that made it, a global of the module holding the raced
// address (a stripped library names no symbol, so no start, for its globals).
Location locationOf(void* report, int index, void* racedAddress)
{
    Location location;
    const char* type = nullptr;
    void* address = nullptr;
    std::uintptr_t start = 0, size = 0;
    int tid = 0, fd = 0, suppressable = 0;
    void* trace[kMaxFrames] = {};
    if (__tsan_get_report_loc(report, static_cast<std::uintptr_t>(index), &type, &address, &start, &size, &tid, &fd,
                              &suppressable, trace, kMaxFrames) == 0 ||
        type == nullptr)
        return location;
    const std::string_view kind(type);
    if (kind == "heap" || kind == "fd")
        location.owner = madeBy(trace);
    else if (kind == "global")
        location.owner = ownerOfFrame(racedAddress);
    if (kind == "heap") {
        for (std::size_t i = 0; i < kMaxFrames; ++i)
            location.made[i] = trace[i];
    }
    return location;
}

// Whether two traces are one stack past the runtime's own frames.
bool sameStack(void* const* left, void* const* right)
{
    const auto skipRuntime = [](void* const* trace) {
        std::size_t i = 0;
        while (i < kMaxFrames && trace[i] != nullptr && ownerOfFrame(trace[i]) == LibraryOnlyRace::Owner::runtime)
            ++i;
        return i;
    };
    std::size_t l = skipRuntime(left), r = skipRuntime(right);
    if (l == kMaxFrames || r == kMaxFrames || left[l] == nullptr)
        return false;
    for (; l < kMaxFrames && r < kMaxFrames; ++l, ++r) {
        if (left[l] != right[r])
            return false;
        if (left[l] == nullptr)
            return true;
    }
    return l == kMaxFrames && r == kMaxFrames;
}

bool isLibraryOnlyRace(void* report)
{
    const char* description = nullptr;
    int count = 0, stacks = 0, mops = 0, locations = 0, mutexes = 0, threads = 0, uniqueThreads = 0;
    void* sleepTrace[kMaxFrames] = {};
    if (__tsan_get_report_data(report, &description, &count, &stacks, &mops, &locations, &mutexes, &threads,
                               &uniqueThreads, sleepTrace, kMaxFrames) == 0 ||
        description == nullptr || std::string_view(description) != "data-race" || mops <= 0)
        return false;
    int tid = 0, size = 0, write = 0, atomic = 0;
    void* racedAddress = nullptr;
    void* firstTrace[kMaxFrames] = {};
    if (__tsan_get_report_mop(report, 0, &tid, &racedAddress, &size, &write, &atomic, firstTrace, kMaxFrames) == 0)
        return false;
    LibraryOnlyRace verdict;
    void* const* madeBlock = nullptr;
    Location found[4];
    for (int i = 0; i < locations && i < 4; ++i) {
        found[i] = locationOf(report, i, racedAddress);
        verdict.addLocation(found[i].owner);
        if (madeBlock == nullptr && found[i].made[0] != nullptr)
            madeBlock = found[i].made;
    }
    if (locations > 4)
        return false;
    for (int i = 0; i < mops; ++i) {
        void* address = nullptr;
        void* trace[kMaxFrames] = {};
        if (__tsan_get_report_mop(report, static_cast<std::uintptr_t>(i), &tid, &address, &size, &write, &atomic, trace,
                                  kMaxFrames) == 0)
            return false;
        if (trace[0] == nullptr) {
            verdict.addLostAccess(ownerOfThread(report, threads, tid));
            continue;
        }
        LibraryOnlyRace::Owner owners[kMaxFrames];
        verdict.addAccess(owners, ownersOf(trace, owners), madeBlock != nullptr && sameStack(trace, madeBlock));
    }
    return verdict.isLibraryOnly();
}

} // namespace

namespace __tsan {
struct ReportDesc;

// Returns whether the report is left out; `suppressed` says whether the suppression file already matched it.
bool OnReport(const ReportDesc* report, bool suppressed)
{
    return suppressed || isLibraryOnlyRace(const_cast<ReportDesc*>(report));
}
} // namespace __tsan
