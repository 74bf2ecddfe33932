#pragma once

// The application's side of the companion log-collection application. The companion exists only on
// another platform, so there is never a link: requests are dropped and their completions never called,
// the service start only notes that there is no companion, and nothing is ever opened or launched. The
// callbacks a companion would make are answered as the protocol says, without acting on peer paths.

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
template <typename T> class NoDestructor;
}

class ZEPManager
{
public:
    using Reply = std::function<void(const std::string&)>;
    using ObjectBlock = std::function<void(const nlohmann::json* object)>;
    using CommandBlock = std::function<void(const nlohmann::json* first, const nlohmann::json* second)>;

    static ZEPManager& shared();

    // Once per process.
    void startZEPService();
    void setupConfigWithApiConfig(const nlohmann::json& apiConfig, const nlohmann::json& appConfig);
    void getCommandOnFinished(CommandBlock completion);
    void download();
    void handleMqttMessageWithPayload(const nlohmann::json& payload, ObjectBlock completion);
    void getTicketIdWithUserNo(const std::string& userNo, Reply completion);
    // Opens nothing: there is no companion application to open.
    void launchZEPWithCommand(const nlohmann::json* command);
    // The device id as "8-4-4-4-12" upper-case hex digits (the device's keyed identifier, never the raw
    // machine id); empty when there is none.
    std::string platformUUID() const;

    // Called by a companion.
    void callbackForUploadingLogWithStorageUrl(const std::string& storageUrl, const Reply& reply);
    // Never copies or launches anything a peer names; logs and sends no reply.
    void callbackForReopenZEPWithPath(const std::string& path, const std::string& source, const Reply& reply);

    bool didSetup() const;

private:
    friend class platform::NoDestructor<ZEPManager>;
    ZEPManager() = default;

    mutable std::mutex mutex_;
    bool didSetup_ = false;
};
