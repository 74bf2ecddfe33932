#pragma once

#include <string>

// The user agent of the login framework's requests and web pages; each text is fixed at first use.
class UserAgent
{
public:
    static const std::string& appVersion();
    static const std::string& buildVersion();
    static const std::string& systemVersion();
    static const std::string& deviceModelName();
    // The configuration's custom agent when not empty; else "PemraMobile-QOB/v.b (OSX sys; model)" for
    // pemra and "PemraMobile/v.b (OSX sys; model; brand)" for the other flavours.
    static const std::string& userAgent();
};
