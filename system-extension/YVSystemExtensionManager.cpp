#include "system-extension/YVSystemExtensionManager.h"

#include "system-extension/SESystemLog.h"
#include "system-extension/YVESController.h"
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
    struct stat info {};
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
        std::move(questions), error, options.user);
    if (!socket_) {
        error = "cannot listen on " + options.socketPath + ": " + error;
        return false;
    }
    auto es = std::make_unique<YVESController>(allowed);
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
    if (es_)
        es_->stop();
    socket_.reset();
    running_ = nullptr;
}

void YVSystemExtensionManager::handleSystemExtensionMessage(const platform::PeerMessageSource& source,
                                                            const std::optional<std::string>& text, std::int64_t msgId)
{
    YVESController* es = running_.load();
    if (msgId != static_cast<std::int64_t>(XPCCommunicationType::syncInfo) || !text || !es)
        return;
    const nlohmann::json message = nlohmann::json::parse(*text, nullptr, false);
    if (message.is_discarded()) {
        SESystemLog::writeWarning("message 100 is no JSON, ignored");
        return;
    }
    if (!message.is_object())
        return;
    const auto login = message.find("loginStatus");
    if (login == message.end() || !readsAsTrue(*login)) {
        es->setMonitorPath({});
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
        if (ownedBy(path, source.peer.uid))
            paths.push_back(path);
        else
            dropped = true;
    }
    // Naming only folders of others is no logout: nothing changes.
    if (paths.empty() && dropped)
        return;
    es->setMonitorPath(paths);
}
