#pragma once

#include "platform/time/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

namespace yvtest {

// Wall time of a UTC calendar date.
inline std::chrono::system_clock::time_point utcTime(int year, int month, int day, int hour = 0, int minute = 0,
                                                     int second = 0)
{
    std::tm date{};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_hour = hour;
    date.tm_min = minute;
    date.tm_sec = second;
    return std::chrono::system_clock::from_time_t(timegm(&date));
}

// Local time is UTC and the process clock is a manual one for the length of a test.
class LogClockFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        platform::Clock::setShared(&clock);
    }
    void TearDown() override { platform::Clock::setShared(nullptr); }

    platform::ManualClock clock{utcTime(2024, 3, 5, 9, 7, 2) + std::chrono::milliseconds(45)};
};

} // namespace yvtest
