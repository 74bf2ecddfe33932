#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

// A one-way switch that work of one run carries: once fired it stays fired, and every callback
// registered on it runs once (at once when registered after the firing). A thread carries at most one
// token (Scope), so that code deep in a call chain can ask for the run's token without new parameters.
class CancelToken : public std::enable_shared_from_this<CancelToken>
{
public:
    using CallbackId = std::uint64_t;

    static std::shared_ptr<CancelToken> create();

    // Fires the token; the callbacks run on the caller's thread, outside the token's lock.
    void fire();
    bool isFired() const;

    // Registers a callback for the firing; it runs at once (and 0 is answered) when already fired.
    CallbackId onFire(std::function<void()> callback);
    void removeCallback(CallbackId id);

    // The token of this thread, or null.
    static std::shared_ptr<CancelToken> current();
    // True when this thread carries a fired token.
    static bool isCurrentFired();

    // Installs a token on this thread for the scope's life (the outer one comes back after it).
    class Scope
    {
    public:
        explicit Scope(std::shared_ptr<CancelToken> token);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<CancelToken> outer_;
    };

    struct Key
    {
    };
    explicit CancelToken(Key) {}

private:
    mutable std::mutex mutex_;
    bool fired_ = false;
    CallbackId nextId_ = 1;
    std::map<CallbackId, std::function<void()>> callbacks_;
};

using CancelTokenPtr = std::shared_ptr<CancelToken>;

} // namespace platform
