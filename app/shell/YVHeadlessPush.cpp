/*
 * Takes a session file's login to the push broker and keeps track of how that ends. The
 * constructor observes four notifications of the login session, whose callbacks all report to
 * settle(); outcome() and detail() read the result under the same mutex. start() gives the login
 * manager the broker first and then the login, and end() logs out. installNeighbours() works apart
 * from an instance: it connects the login manager with the code that turns push messages into jobs
 * and notices.
 */
#include "app/shell/YVHeadlessPush.h"
#include "app/shell/YVNoticeManager.h"

#include "app/engine/seam/YVJobInfo.h"
#include "app/foundation/YVDevice.h"
#include "app/logging/YVLog.h"
#include "app/session/YVDriveMqttMessage.h"
#include "app/session/YVLoginNeighbours.h"
#include "app/session/YVServerNotifyAdapter.h"
#include "app/session/records/YVAppNotifications.h"
#include "app/session/records/YVLoginManager.h"
#include "platform/core/TextEscape.h"

#include <any>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace {

constexpr const char* kWebSessionCookie = "QEV_SES";
// The login manager's state while the application is logged in.
constexpr std::int64_t kLoggedIn = 2;

// The pointer form of any_cast gives null on another type instead of throwing, so a value of the
// wrong type counts as absent. The type must match exactly: an int64 stored under the key is not
// found as an int32.
template <typename T> std::optional<T> valueOf(const platform::UserInfo& info, const char* key)
{
    const auto found = info.find(key);
    if (found == info.end())
        return std::nullopt;
    if (const auto* value = std::any_cast<T>(&found->second))
        return *value;
    return std::nullopt;
}

// The engine's intake, with one line on standard output for every job push hands it: the program has no
// window, and its encrypted log cannot be read from outside.
std::function<void(const std::shared_ptr<YVJobInfo>&)>
reportingIntake(std::function<void(const std::shared_ptr<YVJobInfo>&)> intake)
{
    // A null job is not printed but still handed on, and an empty intake is allowed, in which case
    // the line is all that happens.
    return [intake = std::move(intake)](const std::shared_ptr<YVJobInfo>& job) {
        if (job) {
            // One write per line: jobs may come from several threads at once.
            const std::string line = "push job: event " + std::to_string(static_cast<int>(job->eventType)) + ", " +
                                     platform::text::escapeControls(job->serverPath) + "\n";
            std::fputs(line.c_str(), stdout);
            std::fflush(stdout);
        }
        if (intake)
            intake(job);
    };
}

// Leaves a login field unset instead of setting it to an empty text.
std::optional<std::string> nonEmpty(const std::string& text)
{
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

} // namespace

YVHeadlessPush::YVHeadlessPush()
{
    auto& center = platform::NotificationCenter::defaultCenter();
    // The callbacks use this object's mutex and outcome. `tokens_` is declared last in the class
    // and so destroyed first, while those members still exist.
    tokens_.push_back(center.addObserver(YVCMSLoginDidFinishedNotification, [this](const platform::Notification&) {
        // What the application does once logged in: its state, then the administrator's auto-login permission.
        if (const auto now = outcome(); now == Outcome::Waiting || now == Outcome::Unreachable) {
            // Runs only when this finish will count, not for a repeated one or after a failure. It
            // comes before settle(), so whoever reads Finished finds the login state already set.
            auto& manager = YVLoginManager::defaultManager();
            manager.setLoginState(kLoggedIn);
            manager.getAdminConfig();
        }
        // settle() checks the outcome again under its lock, since a failure may have come in after
        // the look above.
        settle(Outcome::Finished, {});
    }));
    tokens_.push_back(center.addObserver(YVCMSLoginDidFailedNotification, [this](const platform::Notification& note) {
        const auto code = valueOf<std::int32_t>(note.userInfo, "resultCode");
        // The clients window's NO carries no code.
        settle(Outcome::Failed, code ? "result code " + std::to_string(*code) : "the login was given up");
    }));
    tokens_.push_back(center.addObserver(YVPushBrokerUnreachableNotification, [this](const platform::Notification& note) {
        const auto error = valueOf<YVError>(note.userInfo, "error");
        // The failure reason is preferred, then the error's description; "no answer" stands when
        // the notification carries no error.
        std::string reason = error ? error->localizedFailureReason() : std::string();
        if (reason.empty())
            reason = error ? error->localizedDescription() : std::string("no answer");
        settle(Outcome::Unreachable, reason);
    }));
    tokens_.push_back(center.addObserver(YVCMSDidDisconnectedNotification, [this](const platform::Notification& note) {
        settle(Outcome::Disconnected,
               valueOf<std::string>(note.userInfo, YVCMSDidDisconnectedErrorKey).value_or("ended by the server"));
    }));
}

YVHeadlessPush::~YVHeadlessPush() = default;

// Cookies A=1 and B=2 become the header "A=1; B=2". The values are joined without escaping, which
// relies on YVHeadlessSession::fromJson() having refused semicolons and control characters. If the
// web-session cookie is listed twice, the last one's value is kept.
YVLogin YVHeadlessPush::loginOf(const YVHeadlessSession& session)
{
    YVLogin login;
    std::string header;
    for (const auto& [name, value] : session.cookies) {
        if (!header.empty())
            header.append("; ");
        header.append(name).append("=").append(value);
        if (name == kWebSessionCookie)
            login.setQevSes(value);
    }
    login.setCookie(nonEmpty(header));
    login.setUserID(nonEmpty(session.userId));
    login.setUserIDNo(nonEmpty(session.userIdNo));
    login.setDomainID(nonEmpty(session.domainId));
    return login;
}

void YVHeadlessPush::installNeighbours(ShowLoginList showLoginList)
{
    // Starts from the defaults and replaces single entries, so those not named here keep their
    // default behaviour.
    auto neighbours = YVLoginNeighbours::defaults();
    if (showLoginList)
        neighbours.showLoginList = std::move(showLoginList);
    neighbours.getMqttMessageJob = YVServerNotifyAdapter::getMqttMessageJob;
    neighbours.tooltipsHandleWithDriveMessage = [](const YVDriveMqttMessage& message) {
        YVLoginManager::defaultManager().tooltipsHandleWithDriveMessage(message);
    };
    // The old intake is moved into the wrapper before the wrapper takes its place, so jobs are
    // printed first and then reach the same intake as before.
    neighbours.addJobToSyncEngine = reportingIntake(std::move(neighbours.addJobToSyncEngine));
    // A push notice message asks for the notice list now.
    neighbours.requestNoticeList = [] { YVNoticeManager::shareNoticeManager().requestNoticeList(); };
    YVLoginManager::defaultManager().setNeighbours(neighbours);
}

// The order matters: the GUID and the broker must be in place before ssoLoginFinished(), which
// hands over the login.
void YVHeadlessPush::start(const YVHeadlessOptions::ConnectTo& broker, const YVHeadlessSession& session)
{
    YVDevice::resetGuid();
    YVLogInfo(YVLogCategoryLogin, "generate UniqueKey: {}", YVDevice::guid());
    auto& manager = YVLoginManager::defaultManager();
    // Works on a copy: "[::1]" becomes "::1" for the client library, while the log line below
    // shows the address as it was given.
    std::string host = broker.host;
    // The client library takes an IPv6 address without its brackets.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // The cast loses nothing for a port from parseConnectTo(), which lets only 1 to 65535 through.
    manager.setPushBroker(std::move(host), static_cast<std::uint16_t>(broker.port));
    YVLogInfo(YVLogCategoryLogin, "push login at {}:{}", broker.host, broker.port);
    manager.ssoLoginFinished(loginOf(session));
}

void YVHeadlessPush::end()
{
    auto& manager = YVLoginManager::defaultManager();
    manager.setLoginState(0);
    manager.logOut();
}

YVHeadlessPush::Outcome YVHeadlessPush::outcome() const
{
    std::lock_guard lock(mutex_);
    return outcome_;
}

// outcome() and detail() lock separately, so a change between the two calls can pair an old
// outcome with a new text. Once Failed or Disconnected has been read, neither changes any more and
// the detail belongs to it.
std::string YVHeadlessPush::detail() const
{
    std::lock_guard lock(mutex_);
    return detail_;
}

// Waiting may become anything, Unreachable may become Finished, Failed or Disconnected, and
// Finished may still become Failed or Disconnected. Other reports are dropped together with their
// text, so callbacks can report without regard to their order.
void YVHeadlessPush::settle(Outcome outcome, std::string detail)
{
    std::lock_guard lock(mutex_);
    // A failure or a disconnect is final; a finish only ends the wait.
    if (outcome_ == Outcome::Failed || outcome_ == Outcome::Disconnected)
        return;
    // A broker out of reach may still come: only a finish follows it.
    if (outcome == Outcome::Finished && outcome_ != Outcome::Waiting && outcome_ != Outcome::Unreachable)
        return;
    // A repeated report keeps the first reason, and a late one cannot take back a finished login.
    if (outcome == Outcome::Unreachable && outcome_ != Outcome::Waiting)
        return;
    outcome_ = outcome;
    detail_ = std::move(detail);
}
