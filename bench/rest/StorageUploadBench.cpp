// Uploads 1 GiB to the local drive service on loopback through the parallel part upload (check, start,
// parts of 10 MiB with five in flight, completion), then sends the same file to the same storage server
// as one multipart POST with curl, the floor of what the service takes. Prints MB/s of both, their ratio
// and the client's peak memory (the service runs in a process of its own). Never fails.

#include "app/foundation/YVPreferences.h"
#include "app/rest/FileStorageRequest.h"
#include "app/rest/YVNetworkProvider.h"
#include "app/rest/YVNetworkTransfer.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "bench/support/StorageBench.h"
#include "platform/dispatch/SharedWorkEnd.h"
#include "platform/process/ProcessRunner.h"
#include "tests/drive-service/LocalDriveService.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

using namespace storagebench;

int main()
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    const fs::path work = fs::temp_directory_path() / fmt::format("yv-bench-storage-{}", ::getpid());
    useHomeIn(work);
    try {
        YVPreferences::setUserIDNum("1001");
        fs::create_directories(YVPreferences::newPersonalLogDirectory());
        yvtest::LocalDriveService service(yvtest::LocalDriveServiceOptions{work / "service"});
        platform::HttpTransport transport(service.httpSettings());
        YVNetworkProvider provider(transport, YVNetworkSession());
        YVNetworkTransfer::setProvider(&provider);
        YVLoginCookieManager::setCookies({{"PEMRA_SES", "session-1"}});

        const fs::path file = work / "one-gib.bin";
        writeContent(file);
        const auto parent = service.control().personalRootKey();
        const long before = peakKiB();

        auto node = std::make_shared<YVMergeFile>();
        const auto started = std::chrono::steady_clock::now();
        const auto code = FileStorageRequest::uploadMergeFileWithFile(node, parent, file.string(), "one-gib.bin", kSize,
                                                                      "", 0, nullptr, true);
        const auto parallel = std::chrono::steady_clock::now() - started;
        const long after = peakKiB();

        // The floor: the same bytes as one multipart POST by curl to the storage server of the same file.
        const auto item = service.control().itemAtPath(parent, "one-gib.bin");
        const std::string key = item ? item->at("resourceKey").get<std::string>() : std::string("none");
        const std::string url =
            fmt::format("https://127.0.0.1:{}/storage/u/{}?writeMode=overwrite", service.port(), key);
        const auto curlStarted = std::chrono::steady_clock::now();
        const auto curl = platform::runProcess({"curl", "--silent", "--show-error", "--output", "/dev/null", "--cacert",
                                                service.caPath().string(), "--header", "cookie: PEMRA_SES=session-1;",
                                                "--form", "file=@" + file.string() + ";filename=", url},
                                               [] {
                                                   platform::ProcessOptions options;
                                                   options.timeout = std::chrono::minutes(10);
                                                   return options;
                                               }());
        const auto floor = std::chrono::steady_clock::now() - curlStarted;

        fmt::print("storage upload of 1 GiB on loopback\n");
        fmt::print("  parallel parts:   {:8.1f} MB/s  (fail code {})\n", megabytesPerSecond(parallel), code);
        fmt::print("  single curl POST: {:8.1f} MB/s  ({})\n", megabytesPerSecond(floor), curl.describe());
        fmt::print("  ratio parallel / curl: {:.2f}\n",
                   std::chrono::duration<double>(floor).count() / std::chrono::duration<double>(parallel).count());
        fmt::print("  client peak memory: {:.1f} MiB (before the upload {:.1f} MiB)\n", after / 1024.0,
                   before / 1024.0);
        YVNetworkTransfer::setProvider(nullptr);
    } catch (const std::exception& error) {
        fmt::print("storage upload benchmark could not run: {}\n", error.what());
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
