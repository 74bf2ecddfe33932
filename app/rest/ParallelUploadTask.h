#pragma once

// Sends one part of a parallel upload: `partSize` bytes of the file from `startOffSet`, read from the
// file while they are sent, as the part `partNo`. A part that the file no longer holds (it shrank, or the
// part lies outside it) fails without sending anything. Ends by calling its completion once.

#include "app/rest/YVFileSplitInfo.h"
#include "app/rest/YVNetworkError.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class ParallelUploadTask
{
public:
    // The HTTP status of the part's answer and no error; or the error's code and the error.
    using Completion = std::function<void(std::int64_t code, std::optional<YVNetworkError> error)>;

    ParallelUploadTask(std::string uploadPath, std::string uploadUrl, std::string fileName, std::string parallelKey,
                       YVFileSplitInfo spliteInfo, Completion completionInvoke);

    // Runs the work unless the task was cancelled first.
    void start();
    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }
    // The work: sends the part and calls the completion.
    void uploadPart();

    const std::string& uploadPath() const { return uploadPath_; }
    const std::string& uploadUrl() const { return uploadUrl_; }
    const std::string& fileName() const { return fileName_; }
    const std::string& parallelKey() const { return parallelKey_; }
    const YVFileSplitInfo& spliteInfo() const { return spliteInfo_; }

private:
    std::string uploadPath_;
    std::string uploadUrl_;
    std::string fileName_;
    std::string parallelKey_;
    YVFileSplitInfo spliteInfo_;
    Completion completionInvoke_;
    std::atomic<bool> cancelled_{false};
};
