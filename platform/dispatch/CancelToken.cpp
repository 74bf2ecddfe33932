/*
 * Keeps a fired flag and its callbacks under one mutex, and the current token in a thread-local
 * pointer. fire() sets the flag and takes the callbacks out in one locked step, then runs them
 * unlocked, so a callback may use the token again. Scopes must end on the thread that began them,
 * innermost first.
 */
#include "platform/dispatch/CancelToken.h"

#include <vector>

namespace platform {

namespace {
thread_local std::shared_ptr<CancelToken> threadToken;
} // namespace

std::shared_ptr<CancelToken> CancelToken::create()
{
    return std::make_shared<CancelToken>(Key{});
}

void CancelToken::fire()
{
    std::map<CallbackId, std::function<void()>> callbacks;
    {
        std::lock_guard lock(mutex_);
        if (fired_)
            return;
        fired_ = true;
        callbacks.swap(callbacks_);
    }
    for (auto& [id, callback] : callbacks)
        if (callback)
            callback();
}

bool CancelToken::isFired() const
{
    std::lock_guard lock(mutex_);
    return fired_;
}

CancelToken::CallbackId CancelToken::onFire(std::function<void()> callback)
{
    {
        std::lock_guard lock(mutex_);
        // Checked under the lock fire() takes: a callback is either in the map before the swap or
        // sees the flag and runs below, so none is lost.
        if (!fired_) {
            const auto id = nextId_++;
            callbacks_.emplace(id, std::move(callback));
            return id;
        }
    }
    if (callback)
        callback();
    return 0;
}

void CancelToken::removeCallback(CallbackId id)
{
    std::lock_guard lock(mutex_);
    callbacks_.erase(id);
}

std::shared_ptr<CancelToken> CancelToken::current()
{
    return threadToken;
}

bool CancelToken::isCurrentFired()
{
    return threadToken && threadToken->isFired();
}

CancelToken::Scope::Scope(std::shared_ptr<CancelToken> token) : outer_(std::move(threadToken))
{
    threadToken = std::move(token);
}

CancelToken::Scope::~Scope()
{
    threadToken = std::move(outer_);
}

} // namespace platform
