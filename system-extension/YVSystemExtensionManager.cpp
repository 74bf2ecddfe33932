#include "system-extension/YVSystemExtensionManager.h"

#include "app/localfolder/constants/SystemExtensionSupports.h"
#include "system-extension/SESystemLog.h"
#include "system-extension/YVESController.h"
#include "system-extension/YVHeldOpens.h"
#include "system-extension/YVSocketListener.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <sys/stat.h>

namespace {

bool readsAsTrue(const nlohmann::json& value)
{
    if (value.is_boolean())
        return value.get<bool>();
    return value.is_number_integer() && value.get<long long>() == 1;
}

// A peer may only guard its own folders: a path it does not own is dropped with a log line.
bool ownedBy(const std::string& path, uid_t uid)
{
    struct stat info
    {
    };
    if (::stat(path.c_str(), &info) == 0 && info.st_uid == uid)
        return true;
    SESystemLog::writeWarning("path not owned by the peer (uid " + std::to_string(uid) + "), ignored: " + path);
    return false;
}

} // namespace

YVSystemExtensionManager::YVSystemExtensionManager() = default;

YVSystemExtensionManager::~YVSystemExtensionManager()
{
    stop();
}

bool YVSystemExtensionManager::start(const Options& options, std::string& error)
{
    const YVAllowedExecutables allowed = YVAllowedExecutables::load(options.configPath);
    YVSocketListener::Questions questions{
        [this] {
            YVESController* es = running_.load();
            return es && es->checkFullDiskAccessPrivilege();
        },
        [this] {
            YVESController* es = running_.load();
            return es && es->checkEndpointSecurityLaunched();
        },
    };
    socket_ = YVSocketListener::create(
        options.socketPath, allowed,
        [this](const platform::PeerMessageSource& source, const std::optional<std::string>& text, std::int64_t msgId) {
            handleSystemExtensionMessage(source, text, msgId);
        },
        std::move(questions), error, options.user,
        [this](uid_t user) {
            if (YVESController* es = running_.load())
                es->applicationGone(user);
        });
    if (!socket_) {
        error = "cannot listen on " + options.socketPath + ": " + error;
        return false;
    }
    YVESController::Link link{
        [this](uid_t owner, const std::string& path, const std::string& program) {
            return requestFetch(owner, path, program);
        },
        [this](uid_t owner, const std::string& path, const std::string& program, const std::string& reason) {
            tellRefused(owner, path, program, reason);
        },
    };
    auto es = std::make_unique<YVESController>(allowed, 4, std::move(link), options.fetchBound);
    int failure = 0;
    if (!es->setupES(failure)) {
        error = std::string("fanotify is not available: ") + std::strerror(failure);
        socket_.reset();
        return false;
    }
    es_ = std::move(es);
    running_ = es_.get();
    SESystemLog::writeContent("Endpoint Security started successfully!");
    socket_->esDidLaunch();
    return true;
}

void YVSystemExtensionManager::stop()
{
    // The held opens are answered before the socket goes: nothing is asked of an application any more.
    if (es_)
        es_->stop();
    running_ = nullptr;
    socket_.reset();
}

void YVSystemExtensionManager::handleSystemExtensionMessage(const platform::PeerMessageSource& source,
                                                            const std::optional<std::string>& text, std::int64_t msgId)
{
    if (!text || !running_.load())
        return;
    if (msgId == static_cast<std::int64_t>(XPCCommunicationType::syncInfo))
        handleSyncInfo(source.peer.uid, *text);
    else if (msgId == SystemExtensionSupports::GUARD_MESSAGE_FETCH_RESULT)
        handleFetchResult(source.peer.uid, *text);
}

// The paths a user's application guards: only that user's registration changes.
void YVSystemExtensionManager::handleSyncInfo(uid_t user, const std::string& text)
{
    YVESController* es = running_.load();
    const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_discarded()) {
        SESystemLog::writeWarning("message 100 is no JSON, ignored");
        return;
    }
    if (!message.is_object())
        return;
    const auto login = message.find("loginStatus");
    if (login == message.end() || !readsAsTrue(*login)) {
        es->setMonitorPath(user, {});
        return;
    }
    // "logPath" is not read: the log stays in root's own folder whatever a peer names.
    const auto result = message.find("result");
    if (result == message.end() || !result->is_object())
        return;
    for (const auto& [key, value] : result->items()) {
        if (!value.is_string())
            return;
    }
    std::vector<std::string> paths;
    bool dropped = false;
    for (const char* key : {"grouppath", "syncPath"}) {
        const std::string path = result->value(key, std::string());
        if (path.empty())
            continue;
        if (ownedBy(path, user))
            paths.push_back(path);
        else
            dropped = true;
    }
    // Naming only folders of others is no logout: nothing changes.
    if (paths.empty() && dropped)
        return;
    es->setMonitorPath(user, paths);
}

// {"path": the path as the guard asked for it, "local": whether it holds its content now, "reason": why not}.
void YVSystemExtensionManager::handleFetchResult(uid_t user, const std::string& text)
{
    const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object() || !message.contains("path") || !message["path"].is_string()) {
        SESystemLog::writeWarning("message 104 without a path, ignored");
        return;
    }
    const auto local = message.find("local");
    const bool isLocal = local != message.end() && local->is_boolean() && local->get<bool>();
    const auto reason = message.find("reason");
    const std::string why = reason != message.end() && reason->is_string() ? reason->get<std::string>()
                                                                           : std::string("the download failed");
    running_.load()->fetchFinished(user, message["path"].get<std::string>(), isLocal, why);
}

bool YVSystemExtensionManager::requestFetch(uid_t owner, const std::string& path, const std::string& program)
{
    const nlohmann::json request = {{"path", path}, {"program", program}};
    const auto status = socket_->post(owner, request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                                      SystemExtensionSupports::GUARD_MESSAGE_FETCH_FOR_OPEN);
    if (status != platform::ChannelStatus::Ok)
        return false;
    SESystemLog::writeContent("asked the application of user " + std::to_string(owner) + " to download " + path +
                              ", opened by " + program);
    return true;
}

void YVSystemExtensionManager::tellRefused(uid_t owner, const std::string& path, const std::string& program,
                                           const std::string& reason)
{
    // The application words the notice itself; the code says which refusal it was.
    const char* code = reason == YVHeldOpens::kTimedOut      ? "timeout"
                       : reason == YVHeldOpens::kStillOnline ? "still-online"
                                                             : "refused";
    const nlohmann::json refused = {{"path", path}, {"program", program}, {"reason", reason}, {"code", code}};
    socket_->post(owner, refused.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  SystemExtensionSupports::GUARD_MESSAGE_OPEN_REFUSED);
}
