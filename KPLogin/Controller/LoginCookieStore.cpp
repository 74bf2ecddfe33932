/*
 * Holds the process-wide choice of cookie store for the login web views, with a store in memory as
 * the fallback. shared() reads the installed pointer on each call, so a change of store takes
 * effect at the next call; cookies aren't carried over.
 */
#include "KPLogin/Controller/LoginCookieStore.h"

#include "platform/core/MainQueue.h"
#include "platform/core/NoDestructor.h"

#include <atomic>
#include <mutex>

namespace {

// Stands in until the host installs its browser's store: the cookies of this process only.
class MemoryLoginCookieStore final : public LoginCookieStore
{
public:
    void getAllCookies(std::function<void(std::vector<platform::HttpCookie>)> completion) override
    {
        // Copied under the lock and handed over later, so the completion runs without the lock and
        // may call the store again.
        std::vector<platform::HttpCookie> cookies;
        {
            const std::lock_guard lock(mutex_);
            cookies = cookies_;
        }
        platform::MainQueue::shared().post(
            [completion = std::move(completion), cookies = std::move(cookies)] { completion(cookies); });
    }
    void setCookie(const platform::HttpCookie& cookie, std::function<void()> completion) override
    {
        {
            const std::lock_guard lock(mutex_);
            // Name, domain and path together identify a cookie: a second one with the same three
            // replaces the first, while another path adds an entry.
            std::erase_if(cookies_, [&](const platform::HttpCookie& kept) {
                return kept.name() == cookie.name() && kept.domain() == cookie.domain() && kept.path() == cookie.path();
            });
            cookies_.push_back(cookie);
        }
        finish(std::move(completion));
    }
    void deleteAllCookies(std::function<void()> completion) override
    {
        {
            const std::lock_guard lock(mutex_);
            cookies_.clear();
        }
        finish(std::move(completion));
    }

private:
    static void finish(std::function<void()> completion)
    {
        // An empty completion is allowed for setting and deleting; getAllCookies needs a real one.
        if (completion)
            platform::MainQueue::shared().post(std::move(completion));
    }

    std::mutex mutex_;
    std::vector<platform::HttpCookie> cookies_;
};

std::atomic<LoginCookieStore*> installed{nullptr};

} // namespace

LoginCookieStore& LoginCookieStore::shared()
{
    static platform::NoDestructor<MemoryLoginCookieStore> memory;
    LoginCookieStore* store = installed.load();
    return store ? *store : memory.get();
}

void LoginCookieStore::setShared(LoginCookieStore* store)
{
    installed.store(store);
}
