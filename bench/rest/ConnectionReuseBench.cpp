// Requests a second against the local drive service over HTTPS in one run: 1,000 copies, each on a
// fresh connection (requests that change the drive never take a pooled one), and 1,000 server-time
// reads on a kept-alive connection. Prints both rates and their ratio, the price of a fresh connection.
// The service runs in a process of its own. Never fails.

#include "platform/dispatch/SharedWorkEnd.h"
#include "platform/http/HttpTransport.h"
#include "tests/drive-service/LocalDriveService.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kRequests = 1000;
constexpr const char* kCookie = "PEMRA_SES=session-1";

// Requests a second of `count` calls of `request`.
double perSecond(int count, const std::function<void(int)>& request)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        request(i);
    return count / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main()
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    const fs::path work = fs::temp_directory_path() / fmt::format("yv-bench-reuse-{}", ::getpid());
    fs::create_directories(work / "home");
    ::setenv("HOME", (work / "home").c_str(), 1);
    try {
        yvtest::LocalDriveService service(yvtest::LocalDriveServiceOptions{work / "service"});
        const std::string base = fmt::format("https://127.0.0.1:{}", service.port());
        const std::string root = service.control().personalRootKey();
        const std::string file = service.control().makeFile(root, "source.txt", "copied")["resourceKey"];

        platform::HttpTransport transport(service.httpSettings());
        int failures = 0;
        const auto send = [&](platform::HttpRequest request) {
            request.headers.set("Cookie", kCookie);
            const auto result = transport.perform(std::move(request));
            failures += result.ok() && result.response.status == 200 ? 0 : 1;
        };

        const double copies = perSecond(kRequests, [&](int i) {
            platform::HttpRequest request;
            request.url =
                platform::appendQuery(base + "/file/copy.api", {{"resourceKey", file},
                                                                {"toParentKey", root},
                                                                {"resourceName", fmt::format("copy-{}.txt", i)},
                                                                {"overWrite", "0"}});
            request.freshConnection = true;
            send(std::move(request));
        });
        const double reads = perSecond(kRequests, [&](int) {
            platform::HttpRequest request;
            request.url = base + "/service/sync/getServerTime";
            send(std::move(request));
        });

        fmt::print("HTTPS requests a second against the local drive service, {} of each\n", kRequests);
        fmt::print("  copies, fresh connection each:   {:.0f} /s\n", copies);
        fmt::print("  server-time reads, kept-alive:   {:.0f} /s\n", reads);
        fmt::print("  ratio (reads / copies):          {:.2f}\n", reads / copies);
        fmt::print("  failed requests: {}\n", failures);
    } catch (const std::exception& error) {
        fmt::print("connection benchmark could not run: {}\n", error.what());
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
