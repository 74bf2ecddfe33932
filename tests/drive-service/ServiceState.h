#pragma once

#include "tests/drive-service/RequestLog.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace drivesvc {

// The session the service hands out and, like a real server, requires on every API by default.
struct SessionSettings
{
    std::string cookieName = "PEMRA_SES";
    std::string value = "session-1";
    bool enforce = true;
    // Paths (prefixes, without the resource-location segment) a test wants served without the session.
    std::vector<std::string> openPaths;
    std::string userId = "user1";
    std::string userIdNo = "100001";
    std::string email = "user1@example.invalid";
    std::string domainId = "10000";
    std::string accessDomain = "access.example.invalid";
    std::vector<std::string> blockedExtensions{"exe"};
    std::vector<std::string> services{"drive"};
    // Every drive answer sets a new session value (Set-Cookie) and later requests must carry it.
    bool rotate = false;
    // The session's other cookies: the push broker's password and the user's region.
    std::string qevSes = "qev-session-1";
    std::string pemraReLoc = "KR";
    // The user's storage is being moved: the user configuration says "isReadOnly".
    bool readOnly = false;
    // The password of the login pages for `email`; empty: the session's user cannot log in there. Never
    // answered back.
    std::string loginPassword;
    // Tests of a whole program: the login page fills in the password of `email` and posts itself, as a user
    // at the login window would.
    bool fillLoginForm = false;
};

// An upload the check before an upload announced: the storage server takes the content for `fileId`
// (the key the file has or will get) and puts it in the store as described here.
struct UploadTicket
{
    std::string fileId;
    std::string parentKey;
    std::string fileName;
    std::int64_t fileSize = 0;
    // Milliseconds since 1970, when the check named a readable time.
    std::optional<std::int64_t> modified;
    bool overwrite = false;
    std::string userId;
};

// The server's session code for a request to `path` carrying `cookie` (the session cookie's value):
// nothing when it may pass, 2001 when it carries no session, 2002 when its session is not the current one.
std::optional<int> sessionRefusalCode(const SessionSettings& session, const std::optional<std::string>& cookie,
                                      const std::string& path);

void to_json(nlohmann::json& j, const SessionSettings& s);
void from_json(const nlohmann::json& j, SessionSettings& s);

// What the control endpoints change and the request handlers read: the request log, the faults,
// the host table and the session. Thread-safe.
class ServiceState
{
public:
    std::int64_t logRequest(LoggedRequest request);
    void setAnswer(std::int64_t seq, int status, const std::string& fault);
    std::vector<LoggedRequest> requests(std::int64_t afterSeq) const;
    void clearRequests();

    std::int64_t addFault(Fault fault);
    // The first fault for the request, counted as used.
    // The first fault that matches the request (its parameters: the query, then the form or raw form body).
    std::optional<Fault> takeFault(const std::string& method, const std::string& host, const std::string& path,
                                   const Fields& params = {});
    std::vector<Fault> faults() const;
    void clearFaults();

    // API names ("drive", "file", "auth", "admin", "stats", "log") a host serves; none known: any.
    void setHost(const std::string& host, const std::string& api);
    std::optional<std::string> apiOfHost(const std::string& host) const;

    SessionSettings session() const;
    void setSession(SessionSettings session);
    // Called with the new session after every change, outside the lock (the push broker's users).
    void setSessionObserver(std::function<void(const SessionSettings&)> observer);
    // A new session value (cookie rotation); returns it.
    std::string rotateSession();

    // "https://127.0.0.1:<port>": the address of the service itself, where the storage server's upload
    // and download addresses point.
    void setOrigin(std::string origin);
    std::string origin() const;

    void addUploadTicket(UploadTicket ticket);
    std::optional<UploadTicket> uploadTicket(const std::string& fileId) const;
    void dropUploadTicket(const std::string& fileId);

    // Waits up to `delay`; false when the service stops meanwhile.
    bool sleepFor(std::chrono::milliseconds delay);
    void stop();
    bool stopping() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::deque<LoggedRequest> log_;
    std::int64_t nextSeq_ = 1;
    std::vector<Fault> faults_;
    std::int64_t nextFault_ = 1;
    std::map<std::string, std::string> hosts_;
    SessionSettings session_;
    std::function<void(const SessionSettings&)> sessionObserver_;
    std::int64_t rotations_ = 1;
    std::string origin_;
    std::map<std::string, UploadTicket> uploadTickets_;
};

} // namespace drivesvc
