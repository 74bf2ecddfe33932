/*
 * Keeps the state that control endpoints and request handlers share behind one mutex, and hands
 * out copies so that no caller reads a member after the lock is gone. A request is logged first,
 * which gives it a number, and setAnswer later finds the entry by that number. Faults wait in a
 * list until a matching request takes one. Host names are brought to one spelling both when stored
 * and when looked up. The stop flag and its condition variable let a delayed answer end early.
 */
#include "tests/drive-service/ServiceState.h"

#include <algorithm>
#include <chrono>

namespace drivesvc {

namespace {

// The log keeps the newest requests only, so a long run cannot grow without bound.
constexpr std::size_t kMaxLoggedRequests = 200000;

// Cuts the port and folds case, so "Drive.Test:8443" and "drive.test" are one key. A host with a
// bracket, such as "[::1]:8443", keeps its port because its colons are ambiguous.
std::string lowerHost(std::string host)
{
    if (const auto colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos)
        host.erase(colon);
    // The unsigned char matters: tolower is undefined for a negative char.
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    return host;
}

// An absent or null key leaves the target as it was; a value of the wrong type throws.
template <typename T> void readOptional(const nlohmann::json& j, const char* key, T& target)
{
    if (const auto it = j.find(key); it != j.end() && !it->is_null())
        it->get_to(target);
}

// The first logged request numbered after `seq`: the log is in the order of its numbers.
template <typename Log> auto firstAfter(Log& log, std::int64_t seq)
{
    // A binary search, valid only while numbers rise along the log. With entries 5 to 9 and seq 7
    // it lands on 8.
    return std::partition_point(log.begin(), log.end(), [&](const LoggedRequest& r) { return r.seq <= seq; });
}

} // namespace

// loginPassword is left out on purpose, although from_json reads it; keep it so when adding
// fields.
void to_json(nlohmann::json& j, const SessionSettings& s)
{
    j = {{"cookieName", s.cookieName},
         {"value", s.value},
         {"enforce", s.enforce},
         {"openPaths", s.openPaths},
         {"userId", s.userId},
         {"userIdNo", s.userIdNo},
         {"email", s.email},
         {"domainId", s.domainId},
         {"accessDomain", s.accessDomain},
         {"blockedExtensions", s.blockedExtensions},
         {"services", s.services},
         {"rotate", s.rotate},
         {"qevSes", s.qevSes},
         {"pemraReLoc", s.pemraReLoc},
         {"readOnly", s.readOnly},
         {"fillLoginForm", s.fillLoginForm}};
}

// Only the keys present change `s`, so the caller's starting value decides between a partial
// update and a fresh session.
void from_json(const nlohmann::json& j, SessionSettings& s)
{
    readOptional(j, "cookieName", s.cookieName);
    readOptional(j, "value", s.value);
    readOptional(j, "enforce", s.enforce);
    readOptional(j, "openPaths", s.openPaths);
    readOptional(j, "userId", s.userId);
    readOptional(j, "userIdNo", s.userIdNo);
    readOptional(j, "email", s.email);
    readOptional(j, "domainId", s.domainId);
    readOptional(j, "accessDomain", s.accessDomain);
    readOptional(j, "blockedExtensions", s.blockedExtensions);
    readOptional(j, "services", s.services);
    readOptional(j, "rotate", s.rotate);
    readOptional(j, "qevSes", s.qevSes);
    readOptional(j, "pemraReLoc", s.pemraReLoc);
    readOptional(j, "readOnly", s.readOnly);
    readOptional(j, "loginPassword", s.loginPassword);
    readOptional(j, "fillLoginForm", s.fillLoginForm);
}

std::int64_t ServiceState::logRequest(LoggedRequest request)
{
    std::lock_guard lock(mutex_);
    // Number and time are set under the same lock as the append, so log order equals number order,
    // which firstAfter relies on.
    request.seq = nextSeq_++;
    request.receivedAtMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    log_.push_back(std::move(request));
    // One entry is added per call, so dropping one from the front is enough to hold the limit.
    if (log_.size() > kMaxLoggedRequests)
        log_.pop_front();
    return log_.back().seq;
}

void ServiceState::setAnswer(std::int64_t seq, int status, const std::string& fault)
{
    std::lock_guard lock(mutex_);
    // Searching after seq - 1 finds the entry itself if it is still there. It may have been pushed
    // out or cleared, in which case the answer is ignored.
    const auto it = firstAfter(log_, seq - 1);
    if (it == log_.end() || it->seq != seq)
        return;
    it->status = status;
    it->fault = fault;
    it->answeredAtMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
}

std::vector<LoggedRequest> ServiceState::requests(std::int64_t afterSeq) const
{
    std::lock_guard lock(mutex_);
    // Numbers start at 1, so an afterSeq of 0 returns the whole log.
    return {firstAfter(log_, afterSeq), log_.end()};
}

void ServiceState::clearRequests()
{
    std::lock_guard lock(mutex_);
    // nextSeq_ runs on, so a late answer to a cleared request cannot land on a newer one.
    log_.clear();
}

std::int64_t ServiceState::addFault(Fault fault)
{
    std::lock_guard lock(mutex_);
    fault.id = nextFault_++;
    faults_.push_back(fault);
    return fault.id;
}

// Faults are tried in the order they were added. An empty method, host or parameter list matches
// any request; otherwise each wanted name and value must occur among the parameters.
std::optional<Fault> ServiceState::takeFault(const std::string& method, const std::string& host,
                                             const std::string& path, const Fields& params)
{
    const auto hasParam = [&params](const std::pair<std::string, std::string>& wanted) {
        return std::find(params.begin(), params.end(), wanted) != params.end();
    };
    std::lock_guard lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        Fault& fault = *it;
        const bool pathMatches = fault.prefix ? path.starts_with(fault.path) : path == fault.path;
        if (!pathMatches || (!fault.method.empty() && fault.method != method) ||
            (!fault.host.empty() && lowerHost(fault.host) != lowerHost(host)) ||
            !std::all_of(fault.param.begin(), fault.param.end(), hasParam))
            continue;
        // Copied before the count-down, because erasing the entry would invalidate `fault`.
        Fault taken = fault;
        // With times 2 the first match leaves 1 and the second removes the fault. A count of 0 is
        // never lowered, so that fault stays until clearFaults.
        if (fault.times > 0 && --fault.times == 0)
            faults_.erase(it);
        return taken;
    }
    return std::nullopt;
}

std::vector<Fault> ServiceState::faults() const
{
    std::lock_guard lock(mutex_);
    return faults_;
}

void ServiceState::clearFaults()
{
    std::lock_guard lock(mutex_);
    faults_.clear();
}

void ServiceState::setHost(const std::string& host, const std::string& api)
{
    std::lock_guard lock(mutex_);
    hosts_[lowerHost(host)] = api;
}

std::optional<std::string> ServiceState::apiOfHost(const std::string& host) const
{
    std::lock_guard lock(mutex_);
    const auto it = hosts_.find(lowerHost(host));
    if (it == hosts_.end())
        return std::nullopt;
    return it->second;
}

SessionSettings ServiceState::session() const
{
    std::lock_guard lock(mutex_);
    return session_;
}

void ServiceState::setSession(SessionSettings session)
{
    // The observer is copied under the lock and called after it, so it may call back into this
    // class without a deadlock.
    std::function<void(const SessionSettings&)> observer;
    {
        std::lock_guard lock(mutex_);
        session_ = std::move(session);
        observer = sessionObserver_;
        // The parameter was moved from above, so it is filled again for the observer.
        session = session_;
    }
    if (observer)
        observer(session);
}

void ServiceState::setSessionObserver(std::function<void(const SessionSettings&)> observer)
{
    std::lock_guard lock(mutex_);
    sessionObserver_ = std::move(observer);
}

std::string ServiceState::rotateSession()
{
    std::lock_guard lock(mutex_);
    // The counter starts at 1 and is raised first, so the first rotation gives "session-2", unlike
    // the default "session-1".
    session_.value = "session-" + std::to_string(++rotations_);
    return session_.value;
}

void ServiceState::setOrigin(std::string origin)
{
    std::lock_guard lock(mutex_);
    origin_ = std::move(origin);
}

std::string ServiceState::origin() const
{
    std::lock_guard lock(mutex_);
    return origin_;
}

void ServiceState::addUploadTicket(UploadTicket ticket)
{
    std::lock_guard lock(mutex_);
    auto fileId = ticket.fileId;
    uploadTickets_[fileId] = std::move(ticket);
}

std::optional<UploadTicket> ServiceState::uploadTicket(const std::string& fileId) const
{
    std::lock_guard lock(mutex_);
    const auto found = uploadTickets_.find(fileId);
    return found == uploadTickets_.end() ? std::nullopt : std::optional<UploadTicket>(found->second);
}

void ServiceState::dropUploadTicket(const std::string& fileId)
{
    std::lock_guard lock(mutex_);
    uploadTickets_.erase(fileId);
}

bool ServiceState::sleepFor(std::chrono::milliseconds delay)
{
    std::unique_lock lock(mutex_);
    // The wait releases the mutex, so other requests go on. The predicate absorbs spurious
    // wake-ups and returns at once if stop came first.
    return !stopped_.wait_for(lock, delay, [this] { return stopping_; });
}

void ServiceState::stop()
{
    std::lock_guard lock(mutex_);
    // Set under the lock, so a sleeper cannot miss it between its check and its wait.
    stopping_ = true;
    stopped_.notify_all();
}

bool ServiceState::stopping() const
{
    std::lock_guard lock(mutex_);
    return stopping_;
}

} // namespace drivesvc
