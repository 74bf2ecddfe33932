#pragma once

// The upload server of the legacy parallel upload: the parallel sessions that the parallel check opens,
// and a raw listener (plain and TLS) that takes "PUT /file/parallel-upload.api?…" parts, writes each at
// its offset into the file of its session and stores the file in the drive once every part arrived.
// Fault knobs make parts fail, answer early, close mid-part or stall.

#include "tests/drive-service/DriveService.h"
#include "tests/drive-service/TestCertificates.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace drivesvc {

// One part of a parallel session.
struct PartLayout
{
    std::int64_t instanceId = 0;
    std::int64_t startOffset = 0;
    std::int64_t size = 0;
};

// A scripted misbehaviour of part uploads.
struct PartFault
{
    std::int64_t id = 0;
    // The part's instance id; -1 for any part.
    std::int64_t instance = -1;
    // "fail": answer the part with `code` after its bytes; "early": answer `body` once `afterBytes` body
    // bytes arrived (then close when `thenClose`, else read on and answer as usual); "close": close the
    // connection after `afterBytes`; "stall": stop reading after `afterBytes` for `stallMs`, then close
    // (or read on when `thenClose` is false).
    std::string action;
    std::int64_t afterBytes = 0;
    std::string body;
    std::string contentType = "application/json;charset=UTF-8";
    int status = 200;
    bool thenClose = true;
    int code = 9999;
    int stallMs = 30000;
    // Parts it still applies to; -1 for ever.
    int times = -1;
};

void to_json(nlohmann::json& j, const PartFault& f);
void from_json(const nlohmann::json& j, PartFault& f);

// What a part answers and whether the parallel session is complete with it.
struct PartOutcome
{
    nlohmann::json answer;
    bool stored = false;
};

// The parallel sessions, keyed by their parallel key. Thread-safe.
class ParallelUploadStore
{
public:
    explicit ParallelUploadStore(ServiceContext& context);
    ~ParallelUploadStore();

    // Opens a session for the file (after the same checks as the check-upload); the answer of the
    // parallel check: its "result" holds "server-ip", "parallel-key" and "parallel-info".
    ApiAnswer begin(const ApiRequest& request);
    // Forgets the session and its partial file.
    ApiAnswer release(const ApiRequest& request);

    // The layout of a part, or nothing for an unknown key or instance.
    std::optional<PartLayout> part(const std::string& key, std::int64_t instanceId) const;
    // The file the parts of the session are written into.
    std::filesystem::path assemblyPath(const std::string& key) const;
    // Marks a part received; once all are, the file goes into the drive.
    PartOutcome partReceived(const std::string& key, std::int64_t instanceId);

    nlohmann::json describe() const;

    // Servers that put "result" on every part's answer (an empty one until the file is stored).
    void setResultOnEveryAnswer(bool on) { resultOnEveryAnswer_ = on; }
    bool resultOnEveryAnswer() const { return resultOnEveryAnswer_; }

private:
    struct Upload
    {
        std::string parentKey;
        std::string name;
        std::int64_t size = 0;
        bool overwrite = true;
        std::vector<PartLayout> parts;
        std::set<std::int64_t> received;
        std::filesystem::path file;
        std::string resourceKey;
    };

    ServiceContext& context_;
    mutable std::mutex mutex_;
    std::map<std::string, Upload> uploads_;
    std::uint64_t counter_ = 0;
    std::atomic<bool> resultOnEveryAnswer_{false};
};

// The raw part-upload listener: one plain and one TLS socket on 127.0.0.1.
class PartUploadListener
{
public:
    PartUploadListener(ServiceContext& context, ParallelUploadStore& uploads, const TlsFiles& tls, int plainPort,
                       int tlsPort);
    ~PartUploadListener();
    PartUploadListener(const PartUploadListener&) = delete;
    PartUploadListener& operator=(const PartUploadListener&) = delete;

    int plainPort() const { return plainPort_; }
    int tlsPort() const { return tlsPort_; }

    void start();
    // Closes the sockets, ends every connection and joins the threads.
    void stop();

    std::int64_t addFault(PartFault fault);
    void clearFaults();
    std::vector<PartFault> faults() const;

private:
    struct Connection;
    void acceptLoop(int listenFd, bool tls);
    void serve(std::shared_ptr<Connection> connection);
    // Serves one request of the connection; false when the connection is to end.
    bool serveRequest(Connection& connection);
    std::optional<PartFault> takeFault(std::int64_t instanceId);

    ServiceContext& context_;
    ParallelUploadStore& uploads_;
    void* sslContext_ = nullptr;
    int plainFd_ = -1;
    int tlsFd_ = -1;
    int plainPort_ = 0;
    int tlsPort_ = 0;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> acceptThreads_;
    mutable std::mutex mutex_;
    std::list<std::weak_ptr<Connection>> connections_;
    std::vector<std::thread> connectionThreads_;
    std::vector<PartFault> faults_;
    std::int64_t nextFault_ = 1;
};

// "/file/parallel-checkupload.api", "/file/parallel-release.api" and the control endpoints
// "/_control/part-upload" (ports and sessions), "/_control/part-upload/faults" and
// "/_control/part-upload/knobs" ({"resultOnEveryAnswer": bool}).
void addParallelUploadRoutes(RouteTable& routes, ServiceContext& context, ParallelUploadStore& uploads,
                             PartUploadListener& listener);

} // namespace drivesvc
