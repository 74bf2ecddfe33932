#pragma once

#include "app/database/YVSyncFailCode.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// Failed items of a passing kind (a server error, a time-out, a dropped connection, an answer that does not
// decode, a full disk, an expired session) are tried again without a restart: the folder that holds the item
// is synced again, as the Finder menu's resync does, after a delay that doubles with every failure in that
// folder, from the setting "SyncRetryFirstDelay" (seconds, 5) up to "SyncRetryMaxDelay" (300), less up to a
// fifth of jitter so that many clients do not come back at once. Lasting kinds (no permission, a refused
// name, a locked file) stay failed items until something changes. A new pass retries every failed item
// anyway. State behind one mutex; retries run on a serial queue of their own.
class YVFailedItemRetry
{
public:
    using Retry = std::function<void(const std::string& folderPath)>;

    // Whether a failure of this code may pass by itself.
    static bool isTransient(YVSyncFailCode code);
    // The delay before the retry that follows `failures` failures in a row (1 for the first), before jitter.
    static std::chrono::milliseconds backoff(int failures);

    // A failed item was recorded at the local path: a transient one schedules its folder's retry, unless
    // one waits already.
    void failed(const std::string& localPath, YVSyncFailCode code);
    // Schedules a resync of the folder itself (its listing failed), unless one waits already.
    void retryFolder(const std::string& folderPath);
    // Forgets every waiting retry and every count (logout, a new account).
    void cancelAll();
    // How many retries wait (tests).
    std::size_t waiting() const;
    // What a retry does; the default resyncs the folder through the controller.
    void setRetry(Retry retry);

    YVFailedItemRetry();
    ~YVFailedItemRetry();

private:
    struct Folder;
    struct State;

    std::shared_ptr<State> state_;
};
