#pragma once

#include "app/foundation/YVError.h"
#include "app/rest/YVPartUploadSettings.h"
#include "app/rest/YVRequest.h"
#include "app/rest/YVUploadSessionResponseDelegate.h"
#include "platform/files/UniqueFd.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class YVParallelUploadDelegate;
class YVUploadSessionConnect;

// Uploads one part of a file over its own connection to the upload server of the login session: a PUT
// head, then exactly the part's bytes read from the file in blocks of 256 KiB (one block in memory at a
// time), then the server's answer. It reports once to its delegate, on the global background queue:
// the parsed answer, or no answer and the error. An answer that arrives before the last byte ends the
// part unless its code is 0; codes 2001 and 2002 also post the cookie-refresh notification.
//
// process() runs on the thread of the operation that owns the session and returns when the part has
// ended; stop() may come from any thread and ends the part without a report.
class YVUploadSession : public YVUploadSessionResponseDelegate
{
public:
    using Parameters = std::map<std::string, std::string>;

    static constexpr std::uint64_t kSocketWriteSize = 262144;
    static constexpr const char* kReadErrorDomain = "read upload flile data is null";
    static constexpr std::int64_t kReadErrorCode = 11002;
    // Login-session keys of the upload server.
    static constexpr const char* kServerDomainKey = "serverdomain";
    static constexpr const char* kServerPortKey = "serverport";

    explicit YVUploadSession(YVPartUploadSettings settings = {});
    ~YVUploadSession() override;
    YVUploadSession(const YVUploadSession&) = delete;
    YVUploadSession& operator=(const YVUploadSession&) = delete;

    // Set by the manager before the part starts.
    std::weak_ptr<YVParallelUploadDelegate> uploadDelegate;
    std::int64_t taskNumber = 0;
    // Query parameters of the request; without them the part sends nothing and fails.
    std::optional<Parameters> headerParams;
    std::uint64_t startPos = 0;
    // Length of the part in bytes.
    std::uint64_t offset = 0;
    std::string filePath;

    void process();
    void stop();
    void close() { stop(); }

    // The request head of this part for the given upload-server host.
    YVRequest uploadRequest(const std::string& host) const;

    void parallelUploadResponse(const YVMessage& message) override;
    void parallelUploadConnectionFailed(const YVError& error) override;

private:
    bool start(YVError* error);
    void runLoop();
    void handleSpaceAvailable();
    bool loadBlock();
    void advance(std::uint64_t length);
    void uploadFinish();
    void failWrite(const YVError& error);
    void fail(std::shared_ptr<const nlohmann::json> result, std::optional<YVError> error);
    void callbackUpload(std::shared_ptr<const nlohmann::json> result, std::optional<YVError> error);
    void noteActivity();
    void closeConnection();

    const YVPartUploadSettings settings_;
    std::atomic<bool> bStart{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> reported_{false};
    std::string mainHost;
    std::mutex connectMutex_;
    std::unique_ptr<YVUploadSessionConnect> uploadConnect;
    platform::UniqueFd mFileHandle;
    std::vector<char> mFileData;
    std::uint64_t mOffset = 0;
    std::uint64_t mUploadedSize = 0;
    std::uint64_t mFileSize = 0;
};
