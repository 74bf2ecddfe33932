// The GNOME Files module's main-thread costs, in a private runtime folder of its own:
// - 100,000 cached statuses; update_file_info over a folder of 10,000 items while 10,000 statuses/s arrive
//   on another thread (the listener's role): p50 and p99 per call;
// - after a clear, the one idle pass that invalidates the 10,000 items.
// Prints figures and the proposed goals (p99 <= 50 us per lookup; the pass under 50 ms). Never fails.

#include "finder-extension/YVFinderSyncCore.h"
#include "finder-extension/YVFinderSyncModule.h"
#include "platform/dispatch/SharedWorkEnd.h"
#include "tests/finder-extension/NautilusTestHost.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kCachedStatuses = 100000;
constexpr int kFolderItems = 10000;
constexpr int kStatusesPerSecond = 10000;
const std::string kRoot = "/bench/Pemra Drive";

std::string itemPath(int index)
{
    return kRoot + "/folder/item" + std::to_string(index) + ".txt";
}

double microseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::micro>(duration).count();
}

} // namespace

int main()
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    char runtime[] = "/tmp/yvbenchXXXXXX";
    if (!::mkdtemp(runtime))
        return 0;
    ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    ::setenv("XDG_DATA_DIRS", YV_EMBLEM_DATA_DIR, 1);

    YVFinderSyncModule module(false);
    YVFinderSyncCore& core = *module.core();
    core.receivedHostMessgae(kRoot, 2);
    nlohmann::json cached = nlohmann::json::object();
    for (int index = 0; index < kCachedStatuses; ++index)
        cached[kRoot + "/cache/c" + std::to_string(index)] = 2;
    for (int index = 0; index < kFolderItems; ++index)
        cached[itemPath(index)] = 4;
    core.receivedHostMessgae(cached.dump(), 10);

    std::vector<NautilusFileInfo*> items;
    for (int index = 0; index < kFolderItems; ++index)
        items.push_back(yvtest::newTestFileInfo(itemPath(index)));

    std::atomic<bool> feeding{true};
    std::thread listener([&] {
        int sent = 0;
        const auto start = Clock::now();
        while (feeding) {
            const auto due = start + std::chrono::microseconds(1000000LL * sent / kStatusesPerSecond);
            std::this_thread::sleep_until(due);
            const std::string text = nlohmann::json{
                {"YVFinderSyncPathKey", itemPath(sent % kFolderItems)},
                {"YVFinderSyncStatusKey",
                 2 + (sent % 2) * 62}}.dump();
            core.receivedHostMessgae(text, 0);
            ++sent;
        }
    });
    std::vector<double> calls;
    calls.reserve(kFolderItems * 3);
    for (int round = 0; round < 3; ++round)
        for (NautilusFileInfo* item : items) {
            const auto start = Clock::now();
            module.updateFileInfo(item);
            calls.push_back(microseconds(Clock::now() - start));
            yvtest::testFileInfoClearEmblems(item);
        }
    feeding = false;
    listener.join();
    // Let the passes the statuses asked for run, then count only the clear's.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::sort(calls.begin(), calls.end());
    std::printf("update_file_info over %d items (x3), %d cached statuses, %d statuses/s arriving:\n", kFolderItems,
                kCachedStatuses + kFolderItems, kStatusesPerSecond);
    std::printf("  p50 %.2f us, p99 %.2f us, max %.2f us (goal: p99 <= 50 us)\n", calls[calls.size() / 2],
                calls[calls.size() * 99 / 100], calls.back());

    std::vector<int> before;
    for (NautilusFileInfo* item : items)
        before.push_back(yvtest::testFileInfoInvalidations(item));
    core.receivedHostMessgae(std::nullopt, 11);
    const auto passStart = Clock::now();
    g_main_context_iteration(nullptr, FALSE);
    const auto pass = Clock::now() - passStart;
    int invalidated = 0;
    for (std::size_t index = 0; index < items.size(); ++index)
        invalidated += yvtest::testFileInfoInvalidations(items[index]) > before[index];
    std::printf("invalidate pass after a clear: %d items in %.2f ms (goal: 10,000 under 50 ms)\n", invalidated,
                std::chrono::duration<double, std::milli>(pass).count());
    for (NautilusFileInfo* item : items)
        g_object_unref(item);
    return 0;
}
