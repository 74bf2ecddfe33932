#pragma once

#include "app/foundation/YVLogin.h"
#include "app/shell/YVHeadlessOptions.h"
#include "app/shell/YVHeadlessSession.h"

#include "platform/core/NotificationCenter.h"

class YVLoginDevice;

#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The push login of the headless program (--mqtt): the program logs in as the login window's success
// would, with the session file's login, and the login session connects to the broker, reads the user's
// details and subscribes the session topics. Its notifications decide what the program does: finished
// starts sync (and, as the application does, asks for the administrator's auto-login permission), failed
// ends the program naming the result code, a kick-out stops it as SIGTERM does.
class YVHeadlessPush
{
public:
    // Unreachable: the first connect found no broker; the login goes on trying and may still finish.
    enum class Outcome { Waiting, Unreachable, Finished, Failed, Disconnected };

    // Observes the login session's notifications while it lives.
    YVHeadlessPush();
    ~YVHeadlessPush();
    YVHeadlessPush(const YVHeadlessPush&) = delete;
    YVHeadlessPush& operator=(const YVHeadlessPush&) = delete;

    // The login result the session file stands for: its ids, the cookie header of its cookies and the
    // web-session cookie's value.
    static YVLogin loginOf(const YVHeadlessSession& session);
    // Makes the login session turn push file messages into the engine's jobs and toasts. The windows'
    // program gives its other-clients window; without one the session's default answers NO.
    using ShowLoginList = std::function<void(const std::vector<YVLoginDevice>&, std::function<void(bool)>)>;
    static void installNeighbours(ShowLoginList showLoginList = {});
    // Points the session at the broker, renews the device GUID and hands the login to the login session.
    void start(const YVHeadlessOptions::ConnectTo& broker, const YVHeadlessSession& session);
    // Closes the push session and forgets the login.
    static void end();

    Outcome outcome() const;
    // What the program tells: the result code of a failure, the reason of a disconnect.
    std::string detail() const;

private:
    void settle(Outcome outcome, std::string detail);

    mutable std::mutex mutex_;
    Outcome outcome_ = Outcome::Waiting;
    std::string detail_;
    std::vector<platform::NotificationToken> tokens_;
};
