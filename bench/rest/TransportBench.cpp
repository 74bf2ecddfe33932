// Client CPU per blocking HTTPS request on a kept-alive connection to the local drive service: the
// transport's blocking request and the typed request core's blocking form, beside curl fetching the same
// URLs from a config file (-K) in one process, the floor. CPU is user plus system time of the client
// process (its transport thread included); the service runs in a process of its own. Never fails.

#include "app/rest/YVNetworkProvider.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "platform/dispatch/SharedWorkEnd.h"
#include "platform/http/HttpTransport.h"
#include "platform/process/ProcessRunner.h"
#include "tests/drive-service/LocalDriveService.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kRequests = 4000;
constexpr int kWarmUp = 200;
constexpr const char* kPath = "/service/sync/getServerTime";
constexpr const char* kCookie = "PEMRA_SES=session-1";

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& value) { return static_cast<double>(value.tv_sec) + value.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU milliseconds per request of `count` runs of `request`.
template <class Request> double cpuPerRequestMs(int count, Request&& request)
{
    for (int i = 0; i < kWarmUp; ++i)
        request();
    const double before = cpuSeconds(RUSAGE_SELF);
    for (int i = 0; i < count; ++i)
        request();
    return (cpuSeconds(RUSAGE_SELF) - before) * 1000.0 / count;
}

// The typed target of the benchmark: the server time, with the session cookie.
struct ServerTimeTarget : YVApiTargetType
{
    std::string base;
    YVApiTargetKind targetKind() const override { return YVApiTargetKind::SyncApi; }
    std::string baseURL() const override { return base; }
    std::string path() const override { return kPath; }
    platform::HttpMethod method() const override { return platform::HttpMethod::Get; }
    YVTargetTask task() const override { return YVTargetTask::query({}); }
    platform::HttpHeaders headers() const override
    {
        platform::HttpHeaders headers;
        headers.set("Cookie", kCookie);
        return headers;
    }
    std::int64_t apiRetryTimes() const override { return 0; }
};

} // namespace

int main()
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    const fs::path work = fs::temp_directory_path() / fmt::format("yv-bench-transport-{}", ::getpid());
    fs::create_directories(work / "home");
    ::setenv("HOME", (work / "home").c_str(), 1);
    try {
        yvtest::LocalDriveService service(yvtest::LocalDriveServiceOptions{work / "service"});
        const std::string base = fmt::format("https://127.0.0.1:{}", service.port());
        const std::string url = base + kPath;

        platform::HttpTransport transport(service.httpSettings());
        int failures = 0;
        const double blocking = cpuPerRequestMs(kRequests, [&] {
            platform::HttpRequest request;
            request.url = url;
            request.headers.set("Cookie", kCookie);
            const auto result = transport.perform(std::move(request));
            failures += result.ok() && result.response.status == 200 ? 0 : 1;
        });

        YVNetworkProvider provider(transport, YVNetworkSession());
        auto target = std::make_shared<ServerTimeTarget>();
        target->base = base;
        const double typed =
            cpuPerRequestMs(kRequests, [&] { failures += provider.sendAndWait(target, 0).ok() ? 0 : 1; });

        // The floor: curl fetching the same URLs over one kept-alive connection.
        const fs::path config = work / "requests.curl";
        {
            std::ofstream out(config);
            out << "silent\nshow-error\ncacert = \"" << service.caPath().string()
                << "\"\nheader = \"Cookie: " << kCookie << "\"\n";
            for (int i = 0; i < kRequests; ++i)
                out << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
        }
        const double childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
        const auto curl = platform::runProcess({"curl", "-K", config.string()}, [] {
            platform::ProcessOptions options;
            options.timeout = std::chrono::minutes(5);
            return options;
        }());
        const double floor = (cpuSeconds(RUSAGE_CHILDREN) - childrenBefore) * 1000.0 / kRequests;

        fmt::print("client CPU per blocking HTTPS request, {} requests on a kept-alive connection\n", kRequests);
        fmt::print("  transport perform:       {:.3f} ms  ({:.2f}x curl)\n", blocking, blocking / floor);
        fmt::print("  typed sendAndWait:       {:.3f} ms  ({:.2f}x curl)\n", typed, typed / floor);
        fmt::print("  curl -K (same requests): {:.3f} ms  ({})\n", floor, curl.describe());
        fmt::print("  failed requests: {}\n", failures);
    } catch (const std::exception& error) {
        fmt::print("transport benchmark could not run: {}\n", error.what());
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
