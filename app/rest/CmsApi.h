#pragma once

// The transfer target: the settings of a drive request (drive API host, session cookie, JSON content)
// but no cases, so no request is ever built from it. No instance can be made; its settings are readable
// as class operations.

#include "app/rest/YVApiTargetType.h"

#include <cstdint>
#include <string>

class CmsApi final : public YVApiTargetType
{
public:
    // The drive API's https origin for the current deploy environment.
    static std::string defaultBaseURL();
    // "YorviSvcType", "Accept-Language", "Content-Type", "Cookie" and "Host" (the base URL's text).
    static platform::HttpHeaders defaultHeaders();

    YVApiTargetKind targetKind() const override { return YVApiTargetKind::CmsApi; }
    std::string baseURL() const override { return defaultBaseURL(); }
    std::string path() const override { return {}; }
    platform::HttpMethod method() const override { return platform::HttpMethod::Get; }
    YVTargetTask task() const override { return YVTargetTask::plain(); }
    platform::HttpHeaders headers() const override { return defaultHeaders(); }
    std::int64_t apiRetryTimes() const override { return 0; }

private:
    CmsApi() = default;
};
