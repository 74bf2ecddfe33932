// Downloads 1 GiB from the local drive service on loopback through the storage download (the file's
// record, then its content into a temporary file, synced and moved over the destination), then fetches the
// same file from the same storage server with curl -o and syncs it, the floor of what the service gives.
// Prints MB/s of both, their ratio and the client's peak memory (the service runs in a process of its
// own). Never fails.

#include "app/foundation/YVPreferences.h"
#include "app/rest/FileStorageRequest.h"
#include "app/rest/YVNetworkProvider.h"
#include "app/rest/YVNetworkTransfer.h"
#include "app/session/YVLoginCookieManager.h"
#include "platform/process/ProcessRunner.h"
#include "tests/drive-service/LocalDriveService.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kGiB = 1024LL * 1024 * 1024;

long peakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void writeGiB(const fs::path& path)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    for (std::int64_t at = 0; at < kGiB; at += static_cast<std::int64_t>(block.size())) {
        for (std::size_t word = 0; word < block.size(); word += 8) {
            const std::uint64_t value = static_cast<std::uint64_t>(at) ^ (word * 0x9e3779b97f4a7c15ULL);
            std::memcpy(block.data() + word, &value, 8);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

double gibMegabytesPerSecond(std::chrono::steady_clock::duration elapsed)
{
    return static_cast<double>(kGiB) / 1e6 / std::chrono::duration<double>(elapsed).count();
}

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
    const fs::path work = fs::temp_directory_path() / fmt::format("yv-bench-download-{}", ::getpid());
    fs::create_directories(work / "home");
    ::setenv("HOME", (work / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (work / "home/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (work / "home/.local/share").c_str(), 1);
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
        writeGiB(source);
        const auto parent = service.control().personalRootKey();
        const auto uploaded = FileStorageRequest::uploadMergeFileWithFile(std::make_shared<YVMergeFile>(), parent,
                                                                          source.string(), "one-gib.bin", kGiB, "", 0,
                                                                          nullptr, true);
        const auto item = service.control().itemAtPath(parent, "one-gib.bin");
        if (!item) {
            fmt::print("storage download benchmark could not upload its file (fail code {})\n", uploaded);
            return 0;
        }
        const std::string key = item->at("resourceKey").get<std::string>();
        fs::remove(source);
        const long before = peakResidentKiB();

        auto node = std::make_shared<YVMergeFile>();
        node->setName("one-gib.bin");
        const fs::path dest = root / "My Drive.localized/one-gib.bin";
        const auto started = std::chrono::steady_clock::now();
        const auto code = FileStorageRequest::downloadMergeFileWithFile(node, (work / "one-gib.part").string(),
                                                                        dest.string(), key, std::nullopt, nullptr);
        const auto client = std::chrono::steady_clock::now() - started;
        const long after = peakResidentKiB();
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
        fmt::print("  client download:     {:8.1f} MB/s  (fail code {}, {} bytes)\n", gibMegabytesPerSecond(client), code,
                   size);
        fmt::print("  curl -o, then fsync: {:8.1f} MB/s  ({}, {} bytes{})\n", gibMegabytesPerSecond(floor),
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
