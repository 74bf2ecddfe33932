#pragma once

#include "platform/http/HttpCookie.h"

#include <functional>
#include <vector>

// The cookies of the login web views, one store per process, installed by the host (the window's browser
// profile) or a test driver. Until one is installed a store in memory stands in. Answers come later, on the
// main queue.
class LoginCookieStore
{
public:
    virtual ~LoginCookieStore() = default;
    virtual void getAllCookies(std::function<void(std::vector<platform::HttpCookie>)> completion) = 0;
    virtual void setCookie(const platform::HttpCookie& cookie, std::function<void()> completion) = 0;
    virtual void deleteAllCookies(std::function<void()> completion) = 0;

    static LoginCookieStore& shared();
    // Not owned; nullptr restores the store in memory.
    static void setShared(LoginCookieStore* store);
};
