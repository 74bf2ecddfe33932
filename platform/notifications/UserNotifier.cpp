#include "platform/notifications/UserNotifier.h"

#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kObject = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kNotify = "Notify";
constexpr const char* kCloseNotification = "CloseNotification";
constexpr const char* kGetCapabilities = "GetCapabilities";
constexpr const char* kBodyMarkup = "body-markup";
constexpr const char* kActionInvoked = "ActionInvoked";
constexpr const char* kNotificationClosed = "NotificationClosed";

// Expiry times of Notify, in milliseconds.
constexpr std::int32_t kNeverExpires = 0;
constexpr std::int32_t kServerDefault = -1;

// The bus answered, but no notification service runs or can be started: the connection stays good.
bool isMissingService(const sdbus::Error& error)
{
    const auto& name = error.getName();
    return name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
           name.rfind("org.freedesktop.DBus.Error.Spawn.", 0) == 0;
}

// A server that reads markup in the body would take "<", ">" and "&" of a name as markup (or reject it):
// they go as entities.
std::string escapedMarkup(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped.append("&amp;");
            break;
        case '<':
            escaped.append("&lt;");
            break;
        case '>':
            escaped.append("&gt;");
            break;
        default:
            escaped.push_back(c);
        }
    }
    return escaped;
}

} // namespace

struct UserNotifier::Impl
{
    Settings settings;
    std::mutex mutex;
    std::unique_ptr<sdbus::IConnection> connection;
    std::unique_ptr<sdbus::IProxy> proxy;
    // A warning was given and no call has succeeded since.
    bool warned = false;
    ActionInvoked actionInvoked;
    NotificationClosed notificationClosed;
    // Whether the server reads markup in the body; asked once per connection.
    std::optional<bool> bodyMarkup;

    explicit Impl(Settings given) : settings(std::move(given)) {}
    ~Impl() { stopListening(); }

    void stopListening()
    {
        if (connection && (actionInvoked || notificationClosed))
            connection->leaveEventLoop();
    }

    // Under `mutex`, on a new proxy: the signals are heard on the connection's own thread.
    void listen(sdbus::IProxy& on)
    {
        if (!actionInvoked && !notificationClosed)
            return;
        on.uponSignal(kActionInvoked).onInterface(kInterface).call([this](std::uint32_t id, const std::string& key) {
            if (actionInvoked)
                actionInvoked(id, key);
        });
        on.uponSignal(kNotificationClosed).onInterface(kInterface).call([this](std::uint32_t id, std::uint32_t reason) {
            if (notificationClosed)
                notificationClosed(id, reason);
        });
        on.finishRegistration();
        connection->enterEventLoopAsync();
    }

    // The proxy, connecting first when needed; throws sdbus::Error without a bus. Under `mutex`.
    sdbus::IProxy& proxyLocked()
    {
        if (!proxy) {
            connection = settings.busAddress.empty()
                             ? sdbus::createSessionBusConnection()
                             : sdbus::createSessionBusConnectionWithAddress(settings.busAddress);
            proxy = sdbus::createProxy(*connection, kService, kObject);
            bodyMarkup.reset();
            listen(*proxy);
        }
        return *proxy;
    }

    // Under `mutex`. A server without the capabilities call reads no markup; any other failure is asked
    // again next time.
    bool readsBodyMarkup(sdbus::IProxy& on)
    {
        if (bodyMarkup)
            return *bodyMarkup;
        try {
            std::vector<std::string> capabilities;
            on.callMethod(kGetCapabilities)
                .onInterface(kInterface)
                .withTimeout(settings.callTimeout)
                .storeResultsTo(capabilities);
            bodyMarkup = std::find(capabilities.begin(), capabilities.end(), kBodyMarkup) != capabilities.end();
        } catch (const sdbus::Error& error) {
            if (error.getName() == "org.freedesktop.DBus.Error.UnknownMethod")
                bodyMarkup = false;
            else
                throw;
        }
        return *bodyMarkup;
    }

    // Runs one call on the bus in turn with the others; the warning (at most one per spell of failures)
    // goes out after the bus is let go. A call that does not `report` its failure leaves connection and
    // warning alone.
    template <typename Call> bool run(const char* what, bool report, Call&& call)
    {
        std::string warning;
        {
            const std::lock_guard lock(mutex);
            try {
                call(proxyLocked());
                warned = false;
                return true;
            } catch (const sdbus::Error& error) {
                if (!report)
                    return false;
                const char* cause = !proxy                    ? "the session bus cannot be reached"
                                    : isMissingService(error) ? "no notification service on the session bus"
                                                              : "the call failed";
                if (proxy && !isMissingService(error)) {
                    // A lost or unusable connection: the next call starts a fresh one.
                    stopListening();
                    proxy.reset();
                    connection.reset();
                }
                if (!warned) {
                    warned = true;
                    warning = std::string(what) + ": " + cause + " (" + error.getName() + ": " + error.getMessage() +
                              "); notifications are not shown";
                }
            }
        }
        if (!warning.empty() && settings.warning)
            settings.warning(warning);
        return false;
    }
};

UserNotifier::UserNotifier(Settings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}

UserNotifier::~UserNotifier() = default;

std::optional<std::uint32_t> UserNotifier::notify(const std::string& summary, const std::string& body, bool persistent,
                                                  const std::vector<std::string>& actions)
{
    std::uint32_t id = 0;
    const auto& settings = impl_->settings;
    const bool shown = impl_->run(kNotify, true, [&](sdbus::IProxy& proxy) {
        const std::string text = impl_->readsBodyMarkup(proxy) ? escapedMarkup(body) : body;
        proxy.callMethod(kNotify)
            .onInterface(kInterface)
            .withTimeout(settings.callTimeout)
            .withArguments(settings.appName, std::uint32_t{0}, std::string(), summary, text, actions,
                           std::map<std::string, sdbus::Variant>(), persistent ? kNeverExpires : kServerDefault)
            .storeResultsTo(id);
    });
    return shown ? std::optional<std::uint32_t>(id) : std::nullopt;
}

void UserNotifier::listen(ActionInvoked actionInvoked, NotificationClosed notificationClosed)
{
    const std::lock_guard lock(impl_->mutex);
    impl_->actionInvoked = std::move(actionInvoked);
    impl_->notificationClosed = std::move(notificationClosed);
}

std::vector<std::string> UserNotifier::capabilities()
{
    std::vector<std::string> offered;
    const auto& settings = impl_->settings;
    impl_->run(kGetCapabilities, true, [&](sdbus::IProxy& proxy) {
        proxy.callMethod(kGetCapabilities)
            .onInterface(kInterface)
            .withTimeout(settings.callTimeout)
            .storeResultsTo(offered);
    });
    return offered;
}

bool UserNotifier::close(std::uint32_t id)
{
    const auto& settings = impl_->settings;
    // The server answers an error for a notification that is gone already (expired or closed by the user).
    return impl_->run(kCloseNotification, false, [&](sdbus::IProxy& proxy) {
        proxy.callMethod(kCloseNotification)
            .onInterface(kInterface)
            .withTimeout(settings.callTimeout)
            .withArguments(id);
    });
}

} // namespace platform
