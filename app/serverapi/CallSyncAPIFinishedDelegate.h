#pragma once

// The finish delegate of server file operations: the transfers report each outcome to it once, with the
// sync fail code (0 success), the tree's file node and the API path of the finished call (the upload,
// check-upload or download path of YVAPIFactory), by which the delegate tells the kinds of call apart.

#include "app/synctree/YVMergeBase.h"

#include <cstdint>
#include <memory>
#include <string>

class CallSyncAPIFinishedDelegate
{
public:
    virtual ~CallSyncAPIFinishedDelegate() = default;
    virtual void callAPIFinishedReturnStatus(std::int64_t status, const std::shared_ptr<YVMergeBase>& fileInfo,
                                             const std::string& CallMethod) = 0;
    // Optional: a download has just replaced the placeholder at the local path with the file's content.
    virtual void updateParentFolderForSparseFileDownload(const std::string& /*localPath*/) {}
};
