#pragma once

// The request target of the document viewer: the file formats it can show. One case without values.

#include "app/rest/YVApiTargetType.h"

#include <cstdint>
#include <string>

class DocViewerApi final : public YVApiTargetType
{
public:
    struct list
    {
    };

    static constexpr const char* kFormatsPath = "/api/v1/document-formats";

    static YVApiTargetPtr make(list value = {});
    explicit DocViewerApi(list) {}

    YVApiTargetKind targetKind() const override { return YVApiTargetKind::DocViewerApi; }
    std::string baseURL() const override;
    std::string path() const override { return kFormatsPath; }
    platform::HttpMethod method() const override { return platform::HttpMethod::Get; }
    YVTargetTask task() const override { return YVTargetTask::plain(); }
    // "cookie": the login session's cookies, empty without any.
    platform::HttpHeaders headers() const override;
    std::int64_t apiRetryTimes() const override { return 0; }
};
