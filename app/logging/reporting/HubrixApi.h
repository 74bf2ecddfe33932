#pragma once

// The request target of the usage-statistics service: one click as a GET whose whole address, query
// included, is its base URL. The query keeps the service's key order; blanks are dropped and every byte
// but A-Z a-z 0-9 "-._~&=?/:" is escaped, a "%" already in a value included.

#include "app/rest/YVApiTargetType.h"

#include <cstdint>
#include <string>

struct HubrixEventParams;

class HubrixApi final : public YVApiTargetType
{
public:
    struct click
    {
        std::string sn;
        std::string t;
        std::string app;
        std::string ni;
        std::string nt;
        std::string cat;
        std::string act;
        std::string ln;
        std::string va;
    };

    static click clickOf(const HubrixEventParams& params);
    static YVApiTargetPtr make(click value);
    explicit HubrixApi(click value) : value_(std::move(value)) {}

    // The service's root for the deploy environment, without any "stage-" in it.
    static std::string statisticsRoot();
    // The escaped request address of a click.
    static std::string requestURL(const click& value);
    // "zuqApps(macOS <OS version>;<model>;<product>;<version>)" from the device's facts.
    static std::string userAgent();

    YVApiTargetKind targetKind() const override { return YVApiTargetKind::StatisticsApi; }
    std::string baseURL() const override { return requestURL(value_); }
    std::string path() const override { return {}; }
    platform::HttpMethod method() const override { return platform::HttpMethod::Get; }
    YVTargetTask task() const override { return YVTargetTask::plain(); }
    platform::HttpHeaders headers() const override;
    std::int64_t apiRetryTimes() const override { return 0; }

private:
    click value_;
};
