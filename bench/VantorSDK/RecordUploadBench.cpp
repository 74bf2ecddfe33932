// Prints how many records per second go through the library's logger into the record store, and how many the
// flush timer then delivers to the local drive service's collector in gzip batches of 50, beside the floor: the
// same number of gzip bodies of 50 records POSTed one after the other straight through the transport. Never fails.

#include "VantorSDK/Core/VantorFlushTimer.h"
#include "VantorSDK/Logger/VantorRecordLogger.h"
#include "platform/dispatch/SharedWorkEnd.h"
#include "tests/drive-service/LocalDriveService.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kRecords = 5'000;
constexpr int kBatch = 50;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main()
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    const fs::path root = fs::temp_directory_path() / fmt::format("vantor-upload-bench-{}", ::getpid());
    fs::create_directories(root);
    {
        yvtest::LocalDriveService service({root / "service"});
        platform::HttpTransport transport(service.httpSettings());
        VantorSessionManager session(transport);
        VantorLogStorage::Options keyed;
        keyed.key = [](const std::string&) { return std::optional<std::string>(std::string(32, 'b')); };
        auto store = std::make_shared<VantorLogStorage>(VantorStorageFolders((root / "vantor").string()), keyed);
        VantorFlushTimer::Options options;
        options.session = &session;
        auto timer = VantorFlushTimer::create(store, options);
        VantorRecordLogger logger(*VantorConfiguration::create("log.kaltopemra.example", "token-1234", "1.0.0"), store);

        auto start = Clock::now();
        for (int i = 0; i < kRecords; ++i)
            logger.info(fmt::format("upload finished: /My Drive.localized/projects/report-{}.docx", i),
                        {{"errorCode", "YVLogCategoryEngine"}});
        logger.waitUntilStored();
        const double logged = kRecords / seconds(start);

        start = Clock::now();
        for (int pass = 0; pass < 20 && !store->getServerIPArray().empty(); ++pass)
            timer->flushAllRecords(false);
        const double uploaded = kRecords / seconds(start);
        const size_t arrived = service.control().get("/logstore")["objects"].size();

        // The floor: the same bodies, built once, POSTed back to back.
        std::vector<nlohmann::json> entries;
        for (int i = 0; i < kBatch; ++i)
            entries.push_back({{"body", fmt::format("upload finished: report-{}.docx", i)}, {"i", i}});
        const auto body = VantorStreamBuilder(entries, std::nullopt).build();
        auto request = *VantorSessionManager::getRequestWithMethod(
            platform::HttpMethod::Post, yvtest::LocalDriveService::url("log.kaltopemra.example", "/_store"));
        request.headers.set("Content-Encoding", "gzip");
        request.body = platform::HttpBody::bytes(body->data, "application/json");
        start = Clock::now();
        for (int i = 0; i < kRecords / kBatch; ++i)
            transport.perform(request);
        const double floor = kRecords / seconds(start);

        fmt::print("{:<46} {:>8.0f} rec/s\n", "logger into the store", logged);
        fmt::print("{:<46} {:>8.0f} rec/s   raw POSTs {:>8.0f} rec/s   ratio {:.2f}\n",
                   "flush timer to the collector, batches of 50", uploaded, floor, uploaded / floor);
        if (arrived != static_cast<size_t>(kRecords))
            fmt::print("warning: {} records arrived, {} expected\n", arrived, kRecords);
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
