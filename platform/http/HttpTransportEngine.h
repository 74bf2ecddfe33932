#pragma once

// Internal to platform/http: the engine behind an HttpTransport, shared by the transport's sources only.

#include "platform/http/HttpTransfer.h"
#include "platform/http/HttpTransport.h"
#include "platform/http/HttpTrustStore.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// The thread that drives the asynchronous transfers of one transport through a curl multi handle, and the
// lanes on which blocking requests run on their callers' threads. `mutex` guards the settings, what is
// handed to the thread and the idle lanes; the active transfers and spare handles are the thread's alone.
struct HttpTransport::Engine : std::enable_shared_from_this<Engine>
{
    using Transfer = httpdetail::Transfer;
    using Handle = httpdetail::EasyHandle;

    // One caller at a time drives a blocking request through a lane's own multi handle, which keeps the
    // lane's idle connections for its next callers (curl's connection cache is not safe to share between
    // threads; the TLS sessions are, through the transport's share).
    struct Lane
    {
        CURLM* multi = nullptr;
        std::vector<Handle> spareHandles;
        Lane();
        ~Lane();
        Lane(const Lane&) = delete;
        Lane& operator=(const Lane&) = delete;
    };

    // The locks curl takes around what the share holds, one per kind of data.
    struct ShareLocks
    {
        std::mutex locks[CURL_LOCK_DATA_LAST];
    };

    // The settings with their host-map lines as curl takes them, made once per change, not per request.
    struct Settings
    {
        HttpSettings values;
        std::vector<std::string> connectToLines;
    };
    static std::shared_ptr<const Settings> makeSettings(HttpSettings values);

    mutable std::mutex mutex;
    std::shared_ptr<const Settings> settings;
    bool stopping = false;
    // Set when the thread has left its loop; told through `endedChanged`.
    bool ended = false;
    std::condition_variable endedChanged;
    std::vector<std::unique_ptr<Transfer>> pending;
    std::vector<std::weak_ptr<HttpTask>> tasks;

    // Asked of the thread by closeIdleConnections(): counted when answered, with the answer.
    bool closeIdleAsked = false;
    std::uint64_t closeIdleAnswers = 0;
    bool closedIdle = false;
    std::condition_variable closeIdleAnswered;

    // Replaced only on the engine's thread, under `multiMutex`, which wake() holds to reach it from others.
    CURLM* multi = nullptr;
    std::mutex multiMutex;
    std::thread thread;
    std::thread::id threadId;
    std::atomic<std::size_t> running{0};

    // The TLS sessions of every handle: curl keeps them per handle otherwise, so each new connection of
    // another handle (several start at once, more after idle ones were closed, each lane's own) paid a full
    // handshake with the peer's chain checked again, where it can resume. Declared before the handles, which
    // it outlives; used from every thread that drives a transfer, under its locks.
    ShareLocks shareLocks;
    httpdetail::CurlShare share;
    // Safe from any thread.
    httpdetail::HttpTrustStore trust;
    // Lanes that no blocking request uses now, the last one let go at the end, and the count of those in use;
    // under `mutex`. Declared after the share and the trust store, which their connections use.
    std::vector<std::shared_ptr<Lane>> idleLanes;
    std::size_t lanesInUse = 0;
    std::condition_variable lanesChanged;
    // Only the engine's thread touches these.
    std::map<CURL*, std::unique_ptr<Transfer>> active;
    std::vector<Handle> spareHandles;

    static Handle takeHandle(std::vector<Handle>& spares);
    // Called while the transfer still owns the bodies and lists the handle points at. A handle whose transfer
    // ended well on a connection it found, or on the fresh one it asked for, keeps its set-up; any other is reset
    // (curl keeps a count of retries on dead connections per handle that only a reset clears, and a failed
    // transfer may have left state).
    static void returnHandle(Handle easy, CURLcode code, bool freshConnection, std::vector<Handle>& spares);

    // A multi handle with the transport's connection pool.
    static CURLM* makeMulti();
    // The store of TLS sessions the transport's handles share, locked by `locks`; none when curl gives none.
    static httpdetail::CurlShare makeShare(ShareLocks& locks);

    // Runs a blocking request on the calling thread, on a lane of its own; the result is handed to the
    // transfer's deliver. `deadline` and `idle` bound the wait as perform() describes; true when the
    // request was cancelled because `deadline` passed.
    bool performHere(std::unique_ptr<Transfer> transfer, httpdetail::Clock::time_point deadline,
                     std::chrono::milliseconds idle);
    // A lane for one blocking request, or none once the transport stops.
    std::shared_ptr<Lane> takeLane(const HttpTaskPtr& task);
    void returnLane(std::shared_ptr<Lane> lane);
    // Cancels every request not yet finished, the blocking ones on their callers' threads too.
    void cancelTasks();
    // Waits (at most `bound`) until no lane is in use, then closes the idle ones' connections.
    bool closeLanes(std::chrono::milliseconds bound);
    // On the engine's thread: when asked and no transfer runs or waits, the multi handle with its idle
    // connections (their TLS state and buffers) and the spare handles go, a fresh one takes over.
    void answerCloseIdle();

    void startThread();
    void wake();
    void submit(std::unique_ptr<Transfer> transfer);

    void run();
    // Lists a task for cancelAll() and a stop to reach, dropping those gone (callers hold `mutex`).
    void listTask(const HttpTaskPtr& task);
    // Ends a request that came after the transport stopped, at once, as a cancelled one.
    void finishStopped(Transfer& transfer);
    // Takes a handle from `spares`, configures it and adds it to `on`; the code to finish the transfer with
    // when it could not start.
    std::optional<CURLcode> start(Transfer& transfer, CURLM* on, std::vector<Handle>& spares);
    void begin(std::unique_ptr<Transfer> transfer);
    void cancelEverything();
    void dropCancelled();
    void collectDone();

    bool configure(Transfer& transfer);
    // Sets what every request with this CA bundle shares on a handle not set up for it yet.
    void prepareHandle(Handle& handle, const std::filesystem::path& caBundle);
    bool configureBody(Transfer& transfer);
    bool configureHeaders(Transfer& transfer);
    // Settles the transfer's result and hands it over; its handle goes back to `spares`.
    void finish(Transfer& transfer, CURLcode code, std::vector<Handle>& spares);
    void finish(Transfer& transfer, CURLcode code) { finish(transfer, code, spareHandles); }
    std::optional<NetworkError> settleDownload(Transfer& transfer, bool transferOk);
};

} // namespace platform
