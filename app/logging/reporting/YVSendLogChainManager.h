#pragma once

// Sends the current user's logs, database and configuration to the service's log storage: packed into
// one zip archive beside the data folder and stored with one HTTP PUT, or, when no archive can be made,
// each ".log" file of the user's folder on its own. Uploads run one file at a time on the serial queue
// "drive.logchain.uploadqueue"; the outcome is reported once, on that queue, to the callbacks stored
// last. A request while an upload runs starts nothing.

#include "platform/dispatch/DispatchQueue.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace platform {
template <typename T> class NoDestructor;
}

class YVSendLogChainManager
{
public:
    using Block = std::function<void()>;

    static constexpr const char* kUploadQueueLabel = "drive.logchain.uploadqueue";
    static constexpr const char* kArchiveName = "DriveLogs.zip";
    // A silent server ends the request after this long without a byte moving.
    static constexpr std::chrono::seconds kRequestTimeout{30};
    // The longest one file's upload may take in all.
    static constexpr std::chrono::minutes kUploadBound{30};

    static YVSendLogChainManager& shareLogChain();

    // Starts one upload of `userFolder`, a folder below `logRoot` (the folder of all per-user folders),
    // whose parent is the data folder. Nothing happens while an upload runs or without a log root.
    void beginUploadLogs(const std::filesystem::path& logRoot, const std::filesystem::path& userFolder);

    // "DriveLogs.zip" in the parent of `folder`.
    static std::filesystem::path getTempUploadPath(const std::filesystem::path& folder);
    // Packs every file below `userFolder` except the databases' "-wal" and "-shm" files, each under its
    // path relative to `dataFolder`. True when the archive was written and closed without error.
    static bool zipLogFolder(const std::filesystem::path& dataFolder, const std::filesystem::path& userFolder,
                             const std::filesystem::path& archive);
    // The object name "Mac_<yyyyMMddHHmmss>_<device id>_<encoded name>" and the request URL of one file.
    static std::string objectName(const std::string& fileName, const std::string& uuid, std::tm localTime);
    static std::string requestUrl(const std::string& fileName, const std::string& uuid, const std::string& region,
                                  std::tm localTime);

    void setSendSuucessBlock(Block block);
    void setSendFailBlock(Block block);
    const std::string& UUID() const { return uuid_; }
    bool isUploading() const;

private:
    friend class platform::NoDestructor<YVSendLogChainManager>;
    YVSendLogChainManager();

    void startUpload(const std::filesystem::path& path, bool isFolder);
    void uploadFile(const std::filesystem::path& path);
    void finishUpload(const std::filesystem::path& path, bool isFolder);

    mutable std::mutex mutex_;
    bool isUploading_ = false;
    bool isUploadFailed_ = false;
    Block sendSuucessBlock_;
    Block sendFailBlock_;
    platform::DispatchQueuePtr uploadQueue_;
    std::string uuid_;
};
