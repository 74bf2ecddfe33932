// The headless program following the local drive service through push, on loopback, in a temporary HOME.
//
// Latency: in each round a file of 4 KiB is added to a synced folder through the service's control endpoint;
// t0 is taken before the request, t1 when the item stands in the local folder with its server size (inotify
// on the folder). Prints p50, p99 and max of t1 - t0 (proposed target: p50 <= 1 s, p99 <= 3 s).
//
// Floors, in the same run: the broker's delivery to a plain libmosquitto subscriber of a message published
// through the service (t0 before the request, t1 at delivery), and one HTTPS listing of the folder by curl
// from the same service (curl's own total time); the ratios of the program's p50 to both.
//
// Idle: the program's CPU over 60 s, connected and with no change (goal: below 0.1 % of one core).
//
// Never fails: figures are printed, a stage that does not finish says so.
// Options: --rounds N (100), --idle-seconds N (60), --listings N (20).

#include "bench/support/ProgramBench.h"
#include "platform/dispatch/SharedWorkEnd.h"
#include "platform/files/JsonText.h"
#include "platform/process/ProcessRunner.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/foundation/TestHome.h"
#include "tests/support/TempDir.h"

#include <fmt/format.h>
#include <mosquitto.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>


namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using namespace programbench;

constexpr const char* kFolder = "Push";
constexpr std::int64_t kFileSize = 4096;
constexpr auto kRoundBound = 10s;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void printFigures(const std::string& what, const std::vector<double>& seconds, int rounds)
{
    if (seconds.empty()) {
        fmt::print("{}: none of {} rounds finished\n", what, rounds);
        return;
    }
    fmt::print("{}: {} of {} rounds, p50 {:.1f} ms, p99 {:.1f} ms, max {:.1f} ms\n", what, seconds.size(), rounds,
               percentile(seconds, 0.5) * 1e3, percentile(seconds, 0.99) * 1e3,
               *std::max_element(seconds.begin(), seconds.end()) * 1e3);
}

// The demo account's session file: its cookies by name and the numeric user id.
struct Session
{
    std::map<std::string, std::string> cookies;
    std::string userIdNo;

    std::string cookieHeader() const
    {
        std::string header;
        for (const auto& [name, value] : cookies)
            header += (header.empty() ? "" : "; ") + name + "=" + value;
        return header;
    }
};

Session readSession(const fs::path& file)
{
    Session session;
    const auto json = platform::parseJson(readText(file));
    if (!json.is_object())
        return session;
    for (const auto& cookie : json.value("cookies", nlohmann::json::array()))
        session.cookies[cookie.value("name", std::string())] = cookie.value("value", std::string());
    session.userIdNo = json.value("userIdNo", std::string());
    return session;
}

// Waits on inotify events of one folder until a file there has the size, or the bound passes.
class FolderWatch
{
public:
    explicit FolderWatch(const fs::path& folder) : folder_(folder), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ >= 0)
            ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB);
    }
    ~FolderWatch()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool waitForSize(const std::string& name, std::int64_t size, Clock::duration bound)
    {
        const auto deadline = Clock::now() + bound;
        const auto path = folder_ / name;
        for (;;) {
            struct stat info
            {
            };
            if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == size)
                return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) > 0) {
                char events[16 * 1024];
                while (::read(fd_, events, sizeof events) > 0) {
                }
            }
        }
    }

private:
    fs::path folder_;
    int fd_;
};

// A plain libmosquitto subscriber of one topic: the payloads it got, with their arrival times.
class PlainSubscriber
{
public:
    PlainSubscriber(int port, const fs::path& ca, const std::string& user, const std::string& password,
                    std::string topic)
        : topic_(std::move(topic))
    {
        mosquitto_lib_init();
        client_ = mosquitto_new("bench-floor-subscriber", true, this);
        if (!client_)
            return;
        mosquitto_username_pw_set(client_, user.c_str(), password.c_str());
        mosquitto_tls_set(client_, ca.c_str(), nullptr, nullptr, nullptr, nullptr);
        mosquitto_connect_callback_set(client_, [](mosquitto* client, void* self, int code) {
            if (code == 0)
                mosquitto_subscribe(client, nullptr, static_cast<PlainSubscriber*>(self)->topic_.c_str(), 1);
        });
        mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
            static_cast<PlainSubscriber*>(self)->arrived("");
        });
        mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* message) {
            static_cast<PlainSubscriber*>(self)->arrived(
                std::string(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen)));
        });
        if (mosquitto_connect(client_, "localhost", port, 30) == MOSQ_ERR_SUCCESS)
            mosquitto_loop_start(client_);
    }
    ~PlainSubscriber()
    {
        if (client_) {
            mosquitto_disconnect(client_);
            mosquitto_loop_stop(client_, true);
            mosquitto_destroy(client_);
        }
        mosquitto_lib_cleanup();
    }
    PlainSubscriber(const PlainSubscriber&) = delete;
    PlainSubscriber& operator=(const PlainSubscriber&) = delete;

    // The arrival time of the payload; nothing when it did not come within the bound. The empty payload
    // stands for the subscription's acknowledgement.
    std::optional<Clock::time_point> waitFor(const std::string& payload, Clock::duration bound)
    {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, bound, [&] { return times_.count(payload) != 0; }))
            return std::nullopt;
        return times_[payload];
    }

private:
    void arrived(std::string payload)
    {
        const auto now = Clock::now();
        {
            std::lock_guard lock(mutex_);
            times_.emplace(std::move(payload), now);
        }
        arrived_.notify_all();
    }

    std::string topic_;
    mosquitto* client_ = nullptr;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::map<std::string, Clock::time_point> times_;
};

std::vector<double> brokerFloor(yvtest::LocalDriveService& service, const Session& session, int rounds)
{
    const std::string topic = "bench/floor";
    const auto location = session.cookies.count("PEMRA_RE_LOC") ? session.cookies.at("PEMRA_RE_LOC") : "";
    const auto password = session.cookies.count("QEV_SES") ? session.cookies.at("QEV_SES") : "";
    PlainSubscriber subscriber(service.brokerPort(), service.caPath(), "pemra." + location + "." + session.userIdNo,
                               password, topic);
    std::vector<double> seconds;
    if (!subscriber.waitFor("", 10s)) {
        fmt::print("broker floor: the plain subscriber did not subscribe\n");
        return seconds;
    }
    auto& control = service.control();
    for (int i = 0; i < rounds; ++i) {
        const std::string payload = fmt::format("round {}", i);
        const auto t0 = Clock::now();
        retrying([&] { return control.post("/push", {{"topic", topic}, {"payload", payload}, {"qos", 1}}); });
        if (const auto t1 = subscriber.waitFor(payload, kRoundBound))
            seconds.push_back(std::chrono::duration<double>(*t1 - t0).count());
    }
    return seconds;
}

// curl's total time of single listings of the folder, each a new connection.
std::vector<double> listingFloor(const yvtest::LocalDriveService& service, const Session& session,
                                 const std::string& folderKey, int listings)
{
    std::vector<double> seconds;
    const std::string url =
        fmt::format("https://127.0.0.1:{}/service/sync/resource/list?resourceKey={}", service.port(), folderKey);
    for (int i = 0; i < listings; ++i) {
        platform::ProcessOptions options;
        options.timeout = 30s;
        const auto result = platform::runProcess({"curl", "--silent", "--show-error", "--output", "/dev/null",
                                                  "--write-out", "%{time_total}", "--cacert", service.caPath().string(),
                                                  "--header", "Cookie: " + session.cookieHeader(), url},
                                                 options);
        if (result.end != platform::ProcessResult::End::Exited || result.exitStatus != 0) {
            fmt::print("listing floor: curl failed: {}\n", result.describe());
            break;
        }
        seconds.push_back(std::atof(result.output.c_str()));
    }
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    // The shared threads end before main returns, ahead of the process's exit handlers and statics.
    const platform::SharedWorkEnd sharedWorkEnd;
    // The control client writes to connections the service may have closed while idle.
    ::signal(SIGPIPE, SIG_IGN);
    const int rounds = optionOr(argc, argv, "--rounds", 100);
    const int idleSeconds = optionOr(argc, argv, "--idle-seconds", 60);
    const int listings = optionOr(argc, argv, "--listings", 20);

    yvtest::TestHome home;
    yvtest::TempDir work("yv-bench-push");
    yvtest::LocalDriveServiceOptions serviceOptions{work.path() / "service"};
    serviceOptions.demoAccount = work.path() / "session.json";
    serviceOptions.broker = true;
    yvtest::LocalDriveService service(serviceOptions);
    auto& control = service.control();
    const Session session = readSession(serviceOptions.demoAccount);
    const std::string folderKey = control.makeFolder(control.personalRootKey(), kFolder).at("resourceKey");

    const fs::path parent = work.path() / "Sync";
    fs::create_directories(parent);
    const fs::path folder = parent / kRootName / kMyDrive / kFolder;
    const fs::path output = work.path() / "program.out";
    Program program({"--session", serviceOptions.demoAccount.string(), "--sync-root-parent", parent.string(),
                     "--connect-to", "127.0.0.1:" + std::to_string(service.port()), "--ca", service.caPath().string(),
                     "--mqtt", "localhost:" + std::to_string(service.brokerPort())},
                    output);
    if (program.pid() <= 0) {
        fmt::print("the program did not start\n");
        return 0;
    }
    if (!waitUntil([&] { return readText(output).find("logged in; syncing") != std::string::npos; }, 30s) ||
        !waitUntil([&] { return fs::is_directory(folder); }, 30s)) {
        fmt::print("the program did not log in and sync:\n{}\n", readText(output));
        return 0;
    }
    // The first pass brings the demo's files down as placeholders; let it end.
    std::this_thread::sleep_for(5s);

    // ---- Idle ----
    const auto idleStart = cpuSeconds(program.pid());
    const auto idleBegan = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const auto idleEnd = cpuSeconds(program.pid());
    if (idleStart && idleEnd)
        fmt::print("idle: {:.3f} % of one core over {:.0f} s, connected and without changes (goal: < 0.1 %)\n",
                   (*idleEnd - *idleStart) / secondsSince(idleBegan) * 100, secondsSince(idleBegan));

    // ---- Latency ----
    FolderWatch watch(folder);
    std::vector<double> latencies;
    for (int i = 0; i < rounds; ++i) {
        const std::string name = fmt::format("round{:03}.bin", i);
        const auto t0 = Clock::now();
        retrying([&] {
            return control.post("/store/file", {{"parentKey", folderKey}, {"name", name}, {"size", kFileSize}});
        });
        if (watch.waitForSize(name, kFileSize, kRoundBound))
            latencies.push_back(secondsSince(t0));
        else
            fmt::print("round {}: {} did not appear within {} s\n", i, name, kRoundBound.count());
    }
    printFigures("service change to local placeholder", latencies, rounds);

    // ---- Floors ----
    const auto broker = brokerFloor(service, session, rounds);
    printFigures("floor: broker delivery to a plain libmosquitto subscriber", broker, rounds);
    const auto listing = listingFloor(service, session, folderKey, listings);
    printFigures(fmt::format("floor: one curl HTTPS listing of the folder ({} files)", rounds), listing, listings);
    if (!latencies.empty() && !broker.empty() && !listing.empty()) {
        const double p50 = percentile(latencies, 0.5);
        fmt::print("program p50 / broker floor p50 = {:.1f}; program p50 / listing floor p50 = {:.1f}\n",
                   p50 / percentile(broker, 0.5), p50 / percentile(listing, 0.5));
    }
    fmt::print("proposed target: p50 <= 1000 ms, p99 <= 3000 ms\n");
    return 0;
}
