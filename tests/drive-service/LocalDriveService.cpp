#include "tests/drive-service/LocalDriveService.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace yvtest {

namespace {

using Clock = std::chrono::steady_clock;
// The service closes its connections and saves its store when told to stop; it is killed when that takes
// longer than this.
constexpr std::chrono::seconds kStopBound{5};
// The service closes a connection that waited 30 s for its next request; a kept connection idle for longer
// than this is dropped before the next request rather than written to after the service closed it.
constexpr std::chrono::seconds kControlIdleBound{20};

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

// ---- control client ----------------------------------------------------------------------------

struct DriveServiceControl::Client
{
    Client(int port, const std::filesystem::path& ca) : http("127.0.0.1", port)
    {
        http.set_ca_cert_path(ca.c_str());
        http.enable_server_certificate_verification(true);
        http.set_connection_timeout(std::chrono::seconds(5));
        // Large fixtures (thousands of folders) take minutes in the sanitizer builds; the test's own
        // time-out still bounds the wait.
        http.set_read_timeout(std::chrono::seconds(300));
        http.set_write_timeout(std::chrono::seconds(60));
        http.set_keep_alive(true);
        // Without it every request on the kept connection waits for a delayed acknowledgement.
        http.set_tcp_nodelay(true);
    }

    httplib::SSLClient http;
    // Tests ask from several threads at once: one exchange at a time on the kept connection.
    std::mutex exchangeLock;
    Clock::time_point lastUse = Clock::now();

    // One request and its answer: `send` makes the request on the client. With notFoundIsNone a 404 is no
    // answer rather than an error.
    template <class Send>
    std::optional<nlohmann::json> exchange(const std::string& what, Send send, bool notFoundIsNone = false)
    {
        const std::lock_guard lock(exchangeLock);
        const auto result = send(ready());
        lastUse = Clock::now();
        if (notFoundIsNone && result && result->status == 404)
            return std::nullopt;
        return check(result, what);
    }

private:
    // The client for the next request: on a fresh connection when the kept one waited too long (the time
    // counts from the start and from the answer of the last request).
    httplib::SSLClient& ready()
    {
        if (Clock::now() - lastUse > kControlIdleBound)
            http.stop();
        lastUse = Clock::now();
        return http;
    }

    static nlohmann::json check(const httplib::Result& result, const std::string& what)
    {
        if (!result)
            throw std::runtime_error("drive service control " + what + ": " + httplib::to_string(result.error()));
        if (result->status >= 500 || result->status == 400 || result->status == 404)
            throw std::runtime_error("drive service control " + what + ": HTTP " + std::to_string(result->status) +
                                     " " + result->body);
        auto body = result->body.empty() ? nlohmann::json::object() : nlohmann::json::parse(result->body);
        body["_status"] = result->status;
        return body;
    }
};

DriveServiceControl::DriveServiceControl(int port, std::filesystem::path caPath)
    : client_(std::make_unique<Client>(port, caPath))
{
}

DriveServiceControl::~DriveServiceControl() = default;

nlohmann::json DriveServiceControl::get(const std::string& path)
{
    return *client_->exchange(path, [&](httplib::SSLClient& http) { return http.Get(("/_control" + path).c_str()); });
}

nlohmann::json DriveServiceControl::post(const std::string& path, const nlohmann::json& body)
{
    return *client_->exchange(path, [&](httplib::SSLClient& http) {
        return http.Post(("/_control" + path).c_str(), body.dump(), "application/json");
    });
}

nlohmann::json DriveServiceControl::del(const std::string& path)
{
    return *client_->exchange(path, [&](httplib::SSLClient& http) { return http.Delete(("/_control" + path).c_str()); });
}

std::vector<LoggedRequest> DriveServiceControl::requests(std::int64_t afterSeq)
{
    std::vector<LoggedRequest> result;
    const auto answer = get("/requests?since=" + std::to_string(afterSeq));
    for (const auto& entry : answer.at("requests"))
        result.push_back(entry.get<LoggedRequest>());
    return result;
}

std::vector<LoggedRequest> DriveServiceControl::requestsTo(const std::string& path, std::int64_t afterSeq)
{
    std::vector<LoggedRequest> result;
    for (auto& request : requests(afterSeq))
        if (request.path == path)
            result.push_back(std::move(request));
    return result;
}

void DriveServiceControl::clearRequests()
{
    del("/requests");
}

std::int64_t DriveServiceControl::addFault(const DriveFault& fault)
{
    return post("/faults", fault).at("id").get<std::int64_t>();
}

void DriveServiceControl::setLatency(std::chrono::milliseconds latency)
{
    post("/knobs", {{"latencyMs", latency.count()}});
}

int DriveServiceControl::highestConcurrency(const std::string& path)
{
    const auto gauge = get("/knobs").at("concurrency");
    return gauge.contains(path) ? gauge.at(path).get<int>() : 0;
}

void DriveServiceControl::resetConcurrency()
{
    del("/knobs");
}

void DriveServiceControl::clearFaults()
{
    del("/faults");
}

void DriveServiceControl::setHost(const std::string& host, const std::string& api)
{
    post("/hosts", {{"host", host}, {"api", api}});
}

nlohmann::json DriveServiceControl::setSession(const nlohmann::json& changes)
{
    return post("/session", changes);
}

nlohmann::json DriveServiceControl::session()
{
    return get("/session");
}

std::string DriveServiceControl::personalRootKey()
{
    return get("/store/roots").at("personalRootKey").get<std::string>();
}

namespace {

nlohmann::json itemOf(const nlohmann::json& answer, const std::string& what)
{
    if (answer.value("code", -1) != 0 || !answer.contains("item"))
        throw std::runtime_error("drive service control " + what + ": " + answer.dump());
    return answer.at("item");
}

} // namespace

nlohmann::json DriveServiceControl::makeFolder(const std::string& parentKey, const std::string& name)
{
    return itemOf(post("/store/folder", {{"parentKey", parentKey}, {"name", name}}), "folder " + name);
}

nlohmann::json DriveServiceControl::makeFile(const std::string& parentKey, const std::string& name,
                                             const std::string& content)
{
    // Hex, so any bytes travel inside the JSON text.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(content.size() * 2);
    for (unsigned char c : content) {
        hex.push_back(kHex[c >> 4]);
        hex.push_back(kHex[c & 0x0F]);
    }
    return itemOf(post("/store/file", {{"parentKey", parentKey}, {"name", name}, {"contentHex", hex}}), "file " + name);
}

void DriveServiceControl::makeFiles(const std::string& parentKey, int count, const std::string& prefix, bool folders,
                                    std::int64_t size)
{
    const auto answer =
        post("/store/files",
             {{"parentKey", parentKey}, {"count", count}, {"prefix", prefix}, {"folders", folders}, {"size", size}});
    if (answer.value("code", -1) != 0)
        throw std::runtime_error("drive service control files: " + answer.dump());
}

nlohmann::json DriveServiceControl::addRoot(const std::string& kind, const std::string& name,
                                            const nlohmann::json& extra)
{
    nlohmann::json body = extra.is_object() ? extra : nlohmann::json::object();
    body["kind"] = kind;
    body["name"] = name;
    return post("/store/root", body);
}

nlohmann::json DriveServiceControl::remove(const std::string& resourceKey)
{
    return post("/store/remove", {{"resourceKey", resourceKey}});
}

nlohmann::json DriveServiceControl::move(const std::string& resourceKey, const std::string& toParentKey,
                                         const std::string& name)
{
    return post("/store/move", {{"resourceKey", resourceKey}, {"toParentKey", toParentKey}, {"name", name}});
}

std::optional<nlohmann::json> DriveServiceControl::item(const std::string& resourceKey)
{
    const auto path = "/_control/store/item?resourceKey=" + httplib::detail::encode_query_param(resourceKey);
    return client_->exchange("item", [&](httplib::SSLClient& http) { return http.Get(path.c_str()); }, true);
}

std::optional<nlohmann::json> DriveServiceControl::itemAtPath(const std::string& rootKey, const std::string& path)
{
    const auto query = "/_control/store/item?rootKey=" + httplib::detail::encode_query_param(rootKey) +
                       "&path=" + httplib::detail::encode_query_param(path);
    return client_->exchange("item at path", [&](httplib::SSLClient& http) { return http.Get(query.c_str()); }, true);
}

nlohmann::json DriveServiceControl::tree(const std::string& rootKey)
{
    return get(rootKey.empty() ? "/store/tree" : "/store/tree?rootKey=" + rootKey).at("items");
}

nlohmann::json DriveServiceControl::changes(std::int64_t afterSeq)
{
    return get("/store/changes?since=" + std::to_string(afterSeq)).at("changes");
}

// ---- the process -------------------------------------------------------------------------------

LocalDriveService::LocalDriveService(LocalDriveServiceOptions options) : options_(std::move(options))
{
    if (options_.dataFolder.empty())
        throw std::runtime_error("the local drive service needs a data folder");
    std::vector<std::string> arguments{YV_DRIVE_SERVICE_PATH, "--data", options_.dataFolder.string(), "--port", "0",
                                       "--watch-stdin"};
    for (const auto& name : options_.certificateNames)
        arguments.insert(arguments.end(), {"--cert-name", name});
    for (const auto& [host, api] : options_.hosts)
        arguments.insert(arguments.end(), {"--host", host + "=" + api});
    if (!options_.caCert.empty())
        arguments.insert(arguments.end(), {"--ca-cert", options_.caCert.string(), "--ca-key", options_.caKey.string()});
    if (options_.partUploadPort != 0)
        arguments.insert(arguments.end(), {"--part-upload-port", std::to_string(options_.partUploadPort)});
    if (options_.partUploadTlsPort != 0)
        arguments.insert(arguments.end(), {"--part-upload-tls-port", std::to_string(options_.partUploadTlsPort)});
    if (options_.broker)
        arguments.emplace_back("--broker");
    if (!options_.demoAccount.empty())
        arguments.insert(arguments.end(), {"--demo-account", options_.demoAccount.string()});

    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    stdinFd_ = input[1];
    stdoutFd_ = output[0];
    if (spawned != 0) {
        pid_ = -1;
        closeFd(stdinFd_);
        closeFd(stdoutFd_);
        throw std::runtime_error(std::string("cannot start the drive service: ") + std::strerror(spawned));
    }
    try {
        readStartLines();
        control_ = std::make_unique<DriveServiceControl>(port_, caPath_);
    } catch (...) {
        stop();
        throw;
    }
}

LocalDriveService::~LocalDriveService()
{
    stop();
}

void LocalDriveService::readStartLines()
{
    const auto deadline = Clock::now() + options_.startTimeout;
    std::string text;
    for (;;) {
        std::size_t newline;
        while ((newline = text.find('\n')) != std::string::npos) {
            const std::string line = text.substr(0, newline);
            text.erase(0, newline + 1);
            if (line.starts_with("address ")) {
                const auto colon = line.rfind(':');
                port_ = std::stoi(line.substr(colon + 1));
            } else if (line.starts_with("ca ")) {
                caPath_ = line.substr(3);
            } else if (line.starts_with("mqtt ")) {
                brokerPort_ = std::stoi(line.substr(line.rfind(':') + 1));
            } else if (line.starts_with("parts ")) {
                partUploadTlsPort_ = std::stoi(line.substr(line.rfind(':') + 1));
            } else if (line == "ready") {
                if (port_ <= 0 || caPath_.empty())
                    throw std::runtime_error("the drive service did not name its address and CA");
                return;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            throw std::runtime_error("the drive service did not start in time");
        pollfd watch{stdoutFd_, POLLIN, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char buffer[512];
        const ssize_t got = ::read(stdoutFd_, buffer, sizeof buffer);
        if (got <= 0)
            throw std::runtime_error("the drive service ended before it was ready");
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

bool LocalDriveService::stop()
{
    control_.reset();
    bool endedOnItsOwn = false;
    if (pid_ > 0) {
        // Closing its standard input alone ends it; the signal makes sure.
        closeFd(stdinFd_);
        ::kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + kStopBound;
        int status = 0;
        pid_t reaped = 0;
        while ((reaped = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (reaped == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        } else {
            endedOnItsOwn = reaped == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        pid_ = -1;
    }
    closeFd(stdinFd_);
    closeFd(stdoutFd_);
    return endedOnItsOwn;
}

std::string LocalDriveService::url(const std::string& host, const std::string& pathAndQuery)
{
    return "https://" + host + pathAndQuery;
}

platform::HttpConnectTo LocalDriveService::connectTo() const
{
    return platform::HttpConnectTo{"", 0, "127.0.0.1", static_cast<unsigned>(port_)};
}

platform::HttpSettings LocalDriveService::httpSettings() const
{
    platform::HttpSettings settings;
    settings.caBundle = caPath_;
    settings.connectTo.push_back(connectTo());
    return settings;
}

} // namespace yvtest
