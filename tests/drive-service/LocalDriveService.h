#pragma once

// The test side of the local drive service: starts the program as a child process on a free port
// with its own data folder, reads its address and CA, stops it, and talks to its control endpoints.

#include "platform/http/HttpTransport.h"
#include "tests/drive-service/RequestLog.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace yvtest {

// The service's own records of a logged request and of a scripted misbehaviour (matched against the path
// without its resource-location segment).
using DriveFields = drivesvc::Fields;
using LoggedPart = drivesvc::ReceivedPart;
using LoggedRequest = drivesvc::LoggedRequest;
using DriveFault = drivesvc::Fault;

struct LocalDriveServiceOptions
{
    // The service's data folder (content, metadata, TLS files); a temp folder of the test.
    std::filesystem::path dataFolder{};
    // Names the server certificate carries besides localhost and 127.0.0.1.
    std::vector<std::string> certificateNames{"*.kaltopemra.example", "kaltopemra.example"};
    // Host -> API ("drive", "file", "auth", "admin", "stats", "log"); unknown hosts reach every API.
    DriveFields hosts{};
    // A CA to sign with instead of a new one.
    std::filesystem::path caCert{};
    std::filesystem::path caKey{};
    std::chrono::milliseconds startTimeout{std::chrono::seconds(20)};
    // Ports of the raw part-upload listener (plain and TLS); 0 picks free ones ("/_control/part-upload" tells).
    int partUploadPort = 0;
    int partUploadTlsPort = 0;
    // Run the push broker ("/_control/broker", "/_control/push"); brokerPort() tells where it listens.
    bool broker = false;
    // Sets up the demo's account and writes its session into this file (the option --demo-account).
    std::filesystem::path demoAccount{};
};

// The control endpoints of a running service ("/_control/…"). Failures throw std::runtime_error.
class DriveServiceControl
{
public:
    DriveServiceControl(int port, std::filesystem::path caPath);
    ~DriveServiceControl();

    nlohmann::json get(const std::string& path);
    nlohmann::json post(const std::string& path, const nlohmann::json& body);
    nlohmann::json del(const std::string& path);

    std::vector<LoggedRequest> requests(std::int64_t afterSeq = 0);
    // The requests whose path (without resource location) is `path`.
    std::vector<LoggedRequest> requestsTo(const std::string& path, std::int64_t afterSeq = 0);
    void clearRequests();
    std::int64_t addFault(const DriveFault& fault);
    void clearFaults();
    void setHost(const std::string& host, const std::string& api);
    // Merges the given fields into the session settings (cookieName, value, enforce, userId, ...).
    nlohmann::json setSession(const nlohmann::json& changes);
    nlohmann::json session();
    // A fixed latency before every API answer (0: none).
    void setLatency(std::chrono::milliseconds latency);
    // The most requests that were in flight at once on `path` (without resource location) since the
    // last reset.
    int highestConcurrency(const std::string& path);
    void resetConcurrency();

    std::string personalRootKey();
    // Store set-up; each returns the item record (with "rootKey", "size").
    nlohmann::json makeFolder(const std::string& parentKey, const std::string& name);
    nlohmann::json makeFile(const std::string& parentKey, const std::string& name, const std::string& content);
    void makeFiles(const std::string& parentKey, int count, const std::string& prefix, bool folders = false,
                   std::int64_t size = 0);
    // kind "shared", "group" or "public"; `extra` sets ownership, groupId, shareId, resourceLocation, ...
    nlohmann::json addRoot(const std::string& kind, const std::string& name, const nlohmann::json& extra);
    nlohmann::json remove(const std::string& resourceKey);
    nlohmann::json move(const std::string& resourceKey, const std::string& toParentKey, const std::string& name);
    std::optional<nlohmann::json> item(const std::string& resourceKey);
    std::optional<nlohmann::json> itemAtPath(const std::string& rootKey, const std::string& path);
    nlohmann::json tree(const std::string& rootKey = {});
    nlohmann::json changes(std::int64_t afterSeq = 0);

private:
    struct Client;
    std::unique_ptr<Client> client_;
};

class LocalDriveService
{
public:
    // Starts the program and waits (bounded) until it serves; throws std::runtime_error otherwise.
    explicit LocalDriveService(LocalDriveServiceOptions options);
    ~LocalDriveService();
    LocalDriveService(const LocalDriveService&) = delete;
    LocalDriveService& operator=(const LocalDriveService&) = delete;

    // Ends the program (SIGTERM, then SIGKILL after a short bound) and reaps it. True when it ended on its
    // own with exit status 0; false when it was not running, failed or had to be killed.
    bool stop();

    int port() const { return port_; }
    // The push broker's TLS port on localhost; 0 without a broker.
    int brokerPort() const { return brokerPort_; }
    // The TLS port of the part-upload listener on 127.0.0.1.
    int partUploadTlsPort() const { return partUploadTlsPort_; }
    pid_t pid() const { return pid_; }
    const std::filesystem::path& caPath() const { return caPath_; }
    const std::filesystem::path& dataFolder() const { return options_.dataFolder; }
    // "https://<host><pathAndQuery>": the host map of httpSettings() takes it to the service.
    static std::string url(const std::string& host, const std::string& pathAndQuery = {});
    // Every host and port connects to the service.
    platform::HttpConnectTo connectTo() const;
    // The test CA and connectTo(): what a transport needs to reach the service under any host name.
    platform::HttpSettings httpSettings() const;

    DriveServiceControl& control() { return *control_; }

private:
    void readStartLines();

    LocalDriveServiceOptions options_;
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    int port_ = 0;
    int brokerPort_ = 0;
    int partUploadTlsPort_ = 0;
    std::filesystem::path caPath_;
    std::unique_ptr<DriveServiceControl> control_;
};

} // namespace yvtest
