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
#include <thread>
#include <vector>

namespace platform {

// The thread that drives every transfer of one transport through a curl multi handle. `mutex` guards the
// settings and what is handed to the thread; the active transfers and spare handles are the thread's alone.
struct HttpTransport::Engine : std::enable_shared_from_this<Engine>
{
    using Transfer = httpdetail::Transfer;
    using CurlEasy = httpdetail::CurlEasy;

    mutable std::mutex mutex;
    HttpSettings settings;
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

    // Only the engine's thread touches these.
    // The TLS sessions of every handle: curl keeps them per handle otherwise, so each new connection of
    // another handle (several start at once, more after idle ones were closed) paid a full handshake with
    // the peer's chain checked again, where it can resume. Declared before the handles, which it outlives.
    httpdetail::CurlShare share;
    std::map<CURL*, std::unique_ptr<Transfer>> active;
    std::vector<CurlEasy> spareHandles;
    httpdetail::HttpTrustStore trust;

    CurlEasy takeHandle();
    // Called while the transfer still owns the bodies and lists the handle points at.
    void returnHandle(CurlEasy easy);

    // A multi handle with the transport's connection pool.
    static CURLM* makeMulti();
    // The store of TLS sessions the transport's handles share; none when curl gives none.
    static httpdetail::CurlShare makeShare();
    // On the engine's thread: when asked and no transfer runs or waits, the multi handle with its idle
    // connections (their TLS state and buffers) and the spare handles go, a fresh one takes over.
    void answerCloseIdle();

    void startThread();
    void wake();
    void submit(std::unique_ptr<Transfer> transfer);

    void run();
    void begin(std::unique_ptr<Transfer> transfer);
    void cancelEverything();
    void dropCancelled();
    void collectDone();

    bool configure(Transfer& transfer);
    bool configureBody(Transfer& transfer);
    bool configureHeaders(Transfer& transfer);
    void finish(Transfer& transfer, CURLcode code);
    std::optional<NetworkError> settleDownload(Transfer& transfer, bool transferOk);
};

} // namespace platform
