#pragma once

// The request target of the notice service: the notices that concern this client, before or after login.
// The path and the "Cookie" header follow the login state; the query always names this platform and the
// notice format version, whatever the caller passes.

#include "app/rest/YVApiTargetType.h"

#include <cstdint>
#include <string>

class NoticeApi final : public YVApiTargetType
{
public:
    struct noticeList
    {
        bool isLogin = false;
        std::string appName{};
        std::string osVersion{};
        std::string appVersion{};
        std::string language{};
        // Sent as "x-request-id".
        std::string guid{};
        std::string domainId{};
    };

    static constexpr const char* kBeforeLoginPath = "/drive/api/before/getnotices";
    static constexpr const char* kAfterLoginPath = "/drive/api/after/getnotices";

    static YVApiTargetPtr make(noticeList value);
    explicit NoticeApi(noticeList value) : value_(std::move(value)) {}

    YVApiTargetKind targetKind() const override { return YVApiTargetKind::NoticeApi; }
    std::string baseURL() const override;
    std::string path() const override;
    platform::HttpMethod method() const override { return platform::HttpMethod::Get; }
    YVTargetTask task() const override;
    platform::HttpHeaders headers() const override;
    std::int64_t apiRetryTimes() const override { return 0; }

private:
    noticeList value_;
};
