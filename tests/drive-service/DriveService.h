#pragma once

#include "tests/drive-service/DriveStore.h"
#include "tests/drive-service/ServiceState.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace drivesvc {

// API names: the set of routes a host serves.
namespace Api {
inline constexpr const char* Drive = "drive";
inline constexpr const char* File = "file";
inline constexpr const char* Auth = "auth";
inline constexpr const char* Admin = "admin";
inline constexpr const char* Stats = "stats";
inline constexpr const char* Log = "log";
// The notice service and the document viewer.
inline constexpr const char* Notice = "notice";
inline constexpr const char* Viewer = "viewer";
inline constexpr const char* Control = "control";
// The storage server (uploads and downloads of file content).
inline constexpr const char* Storage = "storage";
} // namespace Api

// A request as the route handlers see it: the path without its resource-location segment, the
// parameters of the query and of a form body, and the body itself (multipart files and large raw
// bodies are on disk under the data folder, removed after the answer unless a handler moved them).
struct ApiRequest
{
    struct FilePart
    {
        ReceivedPart info;
        std::filesystem::path file;
    };

    std::string method;
    std::string host;
    std::string rawPath;
    std::string path;
    long rl = -1;
    Fields query;
    Fields form;
    Fields headers;
    std::vector<FilePart> files;
    std::string body;
    std::filesystem::path bodyFile;
    std::int64_t bodySize = 0;
    // Why the body could not be read (a malformed multipart body); empty when it was.
    std::string bodyError;

    ApiRequest() = default;
    ApiRequest(const ApiRequest&) = delete;
    ApiRequest& operator=(const ApiRequest&) = delete;
    ~ApiRequest();

    // The first value of a query or form parameter.
    std::optional<std::string> param(const std::string& name) const;
    std::string paramOr(const std::string& name, const std::string& fallback = {}) const;
    std::vector<std::string> params(const std::string& name) const;
    std::optional<std::string> header(const std::string& name) const;
    std::optional<std::string> cookie(const std::string& name) const;
    const FilePart* file(const std::string& partName) const;
    // The raw body as text (small bodies only).
    const std::string& text() const { return body; }
};

struct ApiAnswer
{
    // 0 leaves the status to the server library (200, or 206 for a Range request).
    int status = 200;
    std::string body;
    std::string contentType = "application/json; charset=utf-8";
    Fields headers;
    // Streams this file (from offset, length bytes; -1 to its end) instead of `body`.
    std::filesystem::path file;
    std::int64_t fileOffset = 0;
    std::int64_t fileLength = -1;
    // Close the connection instead of answering.
    bool drop = false;
    // Close the connection once this many body bytes went out (-1: never).
    std::int64_t cutAfterBytes = -1;
    // Send nothing for `stallMs` once this many body bytes went out (-1: never).
    std::int64_t stallAfterBytes = -1;
    int stallMs = 0;
    // Send the body at about this many bytes a second (0: as fast as it goes).
    std::int64_t bytesPerSecond = 0;
    // The handler answered the Range header itself: the server library must not apply it again.
    bool rangesHandled = false;

    static ApiAnswer json(const nlohmann::json& value, int status = 200);
};

// The older drive API envelope: {"code": .., "message": .., "result": ..}; "code" 0 is success.
ApiAnswer envelope(const nlohmann::json& result, const nlohmann::json& code = 0,
                   const std::string& message = "success");
// The same with "code" as the text "0" (answers the client compares as text).
ApiAnswer envelopeText(const nlohmann::json& result);
ApiAnswer failure(int code, const std::string& message, bool codeAsText = false);
ApiAnswer failure(const StoreResult& result, bool codeAsText = false);

using RouteHandler = std::function<ApiAnswer(const ApiRequest&)>;

class RouteTable
{
public:
    // `method` "*" matches any method; `prefix` matches paths that begin with `path`.
    void add(std::string api, std::string method, std::string path, RouteHandler handler, bool prefix = false);
    // A route for the paths `matches` accepts (paths with an id in the middle).
    void addMatching(std::string api, std::string method, std::function<bool(const std::string&)> matches,
                     RouteHandler handler);
    // A route of `api` (any API when none) for the request.
    const RouteHandler* find(const std::optional<std::string>& api, const std::string& method,
                             const std::string& path) const;

private:
    struct Route
    {
        std::string api;
        std::string method;
        std::string path;
        bool prefix;
        RouteHandler handler;
        std::function<bool(const std::string&)> matches;
    };
    std::vector<Route> routes_;
};

class PushPublisher;

struct ServiceContext
{
    DriveStore& store;
    ServiceState& state;
    // The service's own push; none without a broker.
    PushPublisher* push = nullptr;
};

// Each API's routes live in their own file.
void addDriveApiRoutes(RouteTable& routes, ServiceContext& context);
void addFileServerRoutes(RouteTable& routes, ServiceContext& context);
void addAccountRoutes(RouteTable& routes, ServiceContext& context);
void addNoticeRoutes(RouteTable& routes, ServiceContext& context);
void addControlRoutes(RouteTable& routes, ServiceContext& context);
// The log library's collection service ("POST /_store", "/_control/logstore").
void addLogCollectRoutes(RouteTable& routes, ServiceContext& context);
// Whether a request is an upload to the collection service, which knows no drive session.
bool isLogCollectRequest(const ApiRequest& api);
// The login framework's auth service ("/_control/auth" sets its tokens and access-list verdict).
void addLoginAuthRoutes(RouteTable& routes, ServiceContext& context);
// Whether a request is one of the login framework's auth calls, which carry their own session.
bool isLoginAuthRequest(const ApiRequest& api);
// The typed drive target's answers ("code" as the text "0").
void addTypedDriveRoutes(RouteTable& routes, ServiceContext& context);
// The rest of the typed drive target's calls. Added before the older API's routes: where both APIs use
// one path, the typed answer (which the older client reads as well) is the one served.
void addSyncApiRoutes(RouteTable& routes, ServiceContext& context);

// Whether a request reaches the drive API (whose requests need the session cookie).
bool isDriveApiRequest(const ApiRequest& api, const std::optional<std::string>& hostApi);
// With session rotation on: a new session value for a drive answer, as its Set-Cookie field.
std::optional<std::string> rotatedSessionCookie(ServiceState& state, const ApiRequest& api,
                                                const std::optional<std::string>& hostApi);

// The service-wide knobs ("/_control/knobs"): latency and the per-path concurrency gauge.
void addKnobRoutes(RouteTable& routes, ServiceContext& context);
// The knob "subtreeOmitsSelf": the sub-tree folder list leaves out the asked folder.
bool subtreeOmitsSelf();
// Counts a request in flight on its path while it lives.
class InFlightRequest
{
public:
    explicit InFlightRequest(std::string path);
    ~InFlightRequest();
    InFlightRequest(const InFlightRequest&) = delete;
    InFlightRequest& operator=(const InFlightRequest&) = delete;

private:
    std::string path_;
};
// Waits the service-wide latency; false when the service stops meanwhile.
bool waitServiceLatency(ServiceState& state);

// Splits "/service/rl/3/sync/folder/list" into "/service/sync/folder/list" and 3 (and
// "/rl/3/file/x" into "/file/x"); other paths come back unchanged with -1.
std::pair<std::string, long> splitResourceLocation(const std::string& path);
// Name/value pairs of a query or form text, decoded.
Fields parseFields(const std::string& text);
std::string percentDecode(const std::string& text, bool plusIsSpace);

struct ServiceOptions
{
    std::filesystem::path dataFolder;
    int port = 0;
    std::vector<std::string> certificateNames;
    std::filesystem::path caCert;
    std::filesystem::path caKey;
    // "host=api" entries.
    std::vector<std::pair<std::string, std::string>> hosts;
    // Ports of the raw part-upload listener (plain and TLS) on 127.0.0.1; 0 picks a free one.
    int partUploadPort = 0;
    int partUploadTlsPort = 0;
    // Run the push broker as a child of the service.
    bool broker = false;
    // The demo's account (DemoAccount.h): its tree on an empty store, and the session written here.
    std::filesystem::path demoAccount;
};

// The HTTPS server on 127.0.0.1 with the store, the state and every route.
class DriveService
{
public:
    explicit DriveService(ServiceOptions options);
    ~DriveService();

    int port() const;
    // The push broker's port (on localhost), 0 without a broker.
    int brokerPort() const;
    // The TLS port of the part-upload listener on 127.0.0.1 (where the upload server's name leads).
    int partUploadTlsPort() const;
    const std::filesystem::path& caPath() const;
    // Serves until stop(); returns false when the server could not run.
    bool run();
    void stop();
    void saveStore();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace drivesvc
