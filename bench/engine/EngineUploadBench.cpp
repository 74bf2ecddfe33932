// The headless program against the local drive service on loopback, in a temporary HOME.
//
// Change to upload: files of 4 KiB are written one by one, 2 s apart, into a synced idle folder; each is
// timed from the writer's close to the service's logged end of its upload (both on the system clock).
// Prints p50 and p90 (goal: p50 at most 1.5 s).
//
// Burst: 2,000 files of 4 KiB are created at once in one folder and timed until the service holds all of
// them, in files/s (goal: at least 1,000). The floor, in the same run, is curl with --parallel
// --parallel-max 8 over reused connections posting the same files to the service's upload endpoint.
// Prints both and their ratio, and the CPU of the program and of the processes it started (the helper
// service, the file-launch helper) over the burst. Never fails: figures are printed, a stage that does not finish says so.
//
// Options: --changes N (50), --interval-ms N (2000), --burst N (2000).

#include "bench/support/CurlUploadFloor.h"
#include "bench/support/ProgramBench.h"
#include "platform/dispatch/SharedWorkEnd.h"
#include "platform/files/JsonText.h"
#include "platform/process/ProcessRunner.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/foundation/TestHome.h"
#include "tests/support/TempDir.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using namespace programbench;

constexpr const char* kUploadPath = "/file/upload.api";
constexpr std::size_t kFileSize = 4096;

std::int64_t nowMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Writes 4 KiB and closes the file; the system time of the close.
std::int64_t writeSmallFile(const fs::path& path, int seed)
{
    std::string content(kFileSize, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed) * 7) % 251);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    return nowMicros();
}

std::optional<std::string> percentDecoded(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    std::string decoded;
    for (std::size_t i = 0; i < text->size(); ++i) {
        if ((*text)[i] == '%' && i + 2 < text->size() && std::isxdigit(static_cast<unsigned char>((*text)[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>((*text)[i + 2]))) {
            decoded.push_back(static_cast<char>(std::stoi(text->substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            decoded.push_back((*text)[i]);
        }
    }
    return decoded;
}

std::size_t filesBelow(yvtest::DriveServiceControl& control, const std::string& rootKey, const std::string& folder)
{
    std::size_t count = 0;
    for (const auto& item : retrying([&] { return control.tree(rootKey); })) {
        const auto path = item.value("resourcePath", std::string());
        if (item.value("resourceType", std::string()) != "folder" && path.starts_with(folder + "/"))
            ++count;
    }
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    // The control client writes to connections the service may have closed while idle.
    ::signal(SIGPIPE, SIG_IGN);
    const int changes = optionOr(argc, argv, "--changes", 50);
    const int intervalMs = optionOr(argc, argv, "--interval-ms", 2000);
    const int burst = optionOr(argc, argv, "--burst", 2000);

    yvtest::TestHome home;
    yvtest::TempDir work("yv-bench-engine");
    yvtest::LocalDriveServiceOptions serviceOptions{work.path() / "service"};
    serviceOptions.demoAccount = work.path() / "session.json";
    yvtest::LocalDriveService service(serviceOptions);
    auto& control = service.control();
    const std::string rootKey = control.personalRootKey();
    control.makeFolder(rootKey, "Changes");
    control.makeFolder(rootKey, "Burst");
    const std::string floorKey = control.makeFolder(rootKey, "Floor").at("resourceKey");

    const fs::path parent = work.path() / "Sync";
    fs::create_directories(parent);
    const fs::path myDrive = parent / kRootName / kMyDrive;
    // The folders stand on both sides before the start, so the first pass finds them synced and idle.
    fs::create_directories(myDrive / "Changes");
    fs::create_directories(myDrive / "Burst");
    Program program({"--session", serviceOptions.demoAccount.string(), "--sync-root-parent", parent.string(),
                     "--connect-to", "127.0.0.1:" + std::to_string(service.port()), "--ca", service.caPath().string(),
                     "--keep-local", std::string("/") + kMyDrive},
                    work.path() / "program.out");
    if (!program.started()) {
        fmt::print("the program did not start\n");
        return 0;
    }
    // Let the first pass (the demo's files come down) settle.
    std::this_thread::sleep_for(10s);

    // ---- Change to upload ----
    std::map<std::string, std::int64_t> closedAt;
    const auto firstSeq = control.requests().empty() ? 0 : control.requests().back().seq;
    for (int i = 0; i < changes; ++i) {
        const std::string name = fmt::format("change{:03}.bin", i);
        closedAt[name] = writeSmallFile(myDrive / "Changes" / name, i);
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    }
    waitUntil([&] { return filesBelow(control, rootKey, "/Changes") >= static_cast<std::size_t>(changes); }, 60s,
              200ms);
    std::vector<double> latencies;
    const auto uploads = retrying([&] { return control.requestsTo(kUploadPath, firstSeq); });
    fmt::print("change to upload: {} files on the service, {} upload requests\n",
               filesBelow(control, rootKey, "/Changes"), uploads.size());
    for (const auto& request : uploads) {
        // The client sends the name percent-encoded inside the query.
        const auto name = percentDecoded(request.param("resourceName"));
        if (!name || !closedAt.count(*name) || request.answeredAtMicros == 0 || request.status != 200)
            continue;
        latencies.push_back(static_cast<double>(request.answeredAtMicros - closedAt[*name]) / 1e6);
        closedAt.erase(*name);
    }
    fmt::print("change to upload: {} of {} files uploaded, p50 {:.3f} s, p90 {:.3f} s (goal: p50 <= 1.5 s)\n",
               latencies.size(), changes, percentile(latencies, 0.5), percentile(latencies, 0.9));

    // ---- Burst ----
    std::vector<fs::path> staged;
    const fs::path stage = work.path() / "stage";
    fs::create_directories(stage);
    for (int i = 0; i < burst; ++i) {
        staged.push_back(stage / fmt::format("burst{:05}.bin", i));
        writeSmallFile(staged.back(), i);
    }
    const auto began = std::chrono::steady_clock::now();
    const auto cpuBefore = cpuSeconds(program.pid());
    const HelperTally helpers;
    for (const auto& file : staged)
        fs::copy_file(file, myDrive / "Burst" / file.filename());
    const bool allArrived = waitUntil(
        [&] { return filesBelow(control, rootKey, "/Burst") >= static_cast<std::size_t>(burst); }, 600s, 100ms);
    const double burstSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double burstRate = static_cast<double>(filesBelow(control, rootKey, "/Burst")) / burstSeconds;
    fmt::print("burst: {} {} files in {:.2f} s, {:.0f} files/s (goal: >= 1000)\n", allArrived ? "all" : "NOT all of",
               burst, burstSeconds, burstRate);
    fmt::print("burst: CPU of the client {:.2f} s, of the processes it started {:.2f} s\n",
               cpuSeconds(program.pid()).value_or(0) - cpuBefore.value_or(0), helpers.cpuUsed());

    const double floorSeconds = curlFloor(service, sessionCookie(serviceOptions.demoAccount), floorKey, staged,
                                          work.path() / "curl.conf", 300s);
    if (floorSeconds > 0) {
        const double floorRate = static_cast<double>(burst) / floorSeconds;
        fmt::print("floor: curl --parallel --parallel-max 8, {:.2f} s, {:.0f} files/s; program / floor = {:.2f}\n",
                   floorSeconds, floorRate, burstRate / floorRate);
    }
    return 0;
}
