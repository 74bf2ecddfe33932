#pragma once

// The waits between push reconnect attempts: 1 s, doubling to 60 s, each within ±20 % so that many
// clients dropped at once do not return at once.

#include <chrono>
#include <cstdint>
#include <random>

class YVMqttReconnectBackoff
{
public:
    static constexpr std::chrono::milliseconds kFirst{1000};
    static constexpr std::chrono::milliseconds kCap{60000};
    static constexpr double kJitter = 0.2;

    explicit YVMqttReconnectBackoff(std::uint32_t seed = std::random_device{}());

    // The wait before the next attempt; every call doubles the base up to the cap.
    std::chrono::milliseconds next();
    // Back to the first wait (after a connect succeeded).
    void reset() { attempts_ = 0; }
    int attempts() const { return attempts_; }

private:
    int attempts_ = 0;
    std::mt19937 random_;
};
