// Downloads 1 GiB from the local drive service on loopback through the storage download (the file's
// record, then its content into a temporary file, synced and moved over the destination), then fetches the
// same file from the same storage server with curl -o and syncs it, the floor of what the service gives.
// Prints MB/s of both, their ratio and the client's peak memory (the service runs in a process of its
// own). Never fails.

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
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

using namespace storagebench;

namespace {

bool syncFile(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace

int main()
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    const fs::path work = fs::temp_directory_path() / fmt::format("yv-bench-download-{}", ::getpid());
    useHomeIn(work);
    try {
        YVPreferences::setUserIDNum("1001");
        fs::create_directories(YVPreferences::newPersonalLogDirectory());
        const fs::path root = work / "Kalto Pemra Drive";
        fs::create_directories(root / "My Drive.localized");
        YVPreferences::setUrlFormatRootDirectory(root.string());
        yvtest::LocalDriveService service(yvtest::LocalDriveServiceOptions{work / "service"});
        platform::HttpTransport transport(service.httpSettings());
        YVNetworkProvider provider(transport, YVNetworkSession());
        YVNetworkTransfer::setProvider(&provider);
        YVLoginCookieManager::setCookies({{"PEMRA_SES", "session-1"}});

        // The file goes up first, by the program's own upload.
        const fs::path source = work / "one-gib.bin";
        writeContent(source);
        const auto parent = service.control().personalRootKey();
        const auto uploaded = FileStorageRequest::uploadMergeFileWithFile(std::make_shared<YVMergeFile>(), parent,
                                                                          source.string(), "one-gib.bin", kSize, "", 0,
                                                                          nullptr, true);
        const auto item = service.control().itemAtPath(parent, "one-gib.bin");
        if (!item) {
            fmt::print("storage download benchmark could not upload its file (fail code {})\n", uploaded);
            return 0;
        }
        const std::string key = item->at("resourceKey").get<std::string>();
        fs::remove(source);
        const long before = peakKiB();

        auto node = std::make_shared<YVMergeFile>();
        node->setName("one-gib.bin");
        const fs::path dest = root / "My Drive.localized/one-gib.bin";
        const auto started = std::chrono::steady_clock::now();
        const auto code = FileStorageRequest::downloadMergeFileWithFile(node, (work / "one-gib.part").string(),
                                                                        dest.string(), key, std::nullopt, nullptr);
        const auto client = std::chrono::steady_clock::now() - started;
        const long after = peakKiB();
        const auto size = fs::exists(dest) ? static_cast<std::int64_t>(fs::file_size(dest)) : -1;

        // The floor: curl writing the same bytes from the same storage server, then a sync of the file.
        const fs::path floorFile = work / "curl-one-gib.bin";
        const std::string url = fmt::format("https://127.0.0.1:{}/storage/d/{}", service.port(), key);
        platform::ProcessOptions options;
        options.timeout = std::chrono::minutes(10);
        const auto curlStarted = std::chrono::steady_clock::now();
        const auto curl = platform::runProcess({"curl", "--silent", "--show-error", "--output", floorFile.string(),
                                                "--cacert", service.caPath().string(), "--header",
                                                "cookie: PEMRA_SES=session-1;", url},
                                               options);
        const bool synced = syncFile(floorFile);
        const auto floor = std::chrono::steady_clock::now() - curlStarted;
        const auto floorSize = fs::exists(floorFile) ? static_cast<std::int64_t>(fs::file_size(floorFile)) : -1;

        fmt::print("storage download of 1 GiB on loopback\n");
        fmt::print("  client download:     {:8.1f} MB/s  (fail code {}, {} bytes)\n", megabytesPerSecond(client), code,
                   size);
        fmt::print("  curl -o, then fsync: {:8.1f} MB/s  ({}, {} bytes{})\n", megabytesPerSecond(floor),
                   curl.describe(), floorSize, synced ? "" : ", not synced");
        fmt::print("  ratio client / curl: {:.2f} (goal >= 0.9)\n",
                   std::chrono::duration<double>(floor).count() / std::chrono::duration<double>(client).count());
        fmt::print("  client peak memory: {:.1f} MiB (before the download {:.1f} MiB)\n", after / 1024.0,
                   before / 1024.0);
        YVNetworkTransfer::setProvider(nullptr);
    } catch (const std::exception& error) {
        fmt::print("storage download benchmark could not run: {}\n", error.what());
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
