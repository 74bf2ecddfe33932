#pragma once

#include "app/rest/YVLoginDevice.h"

#include <functional>
#include <optional>
#include <string>

// One row of the other-clients window: a logged-in client and its log-out button.
class YVAlreadyLoginCell
{
public:
    static constexpr const char* kIdentifier = "YVAlreadyLoginCell";

    YVAlreadyLoginCell(YVLoginDevice device, std::function<void(const YVLoginDevice&)> kickOutBlock)
        : device_(std::move(device)), kickOutBlock_(std::move(kickOutBlock))
    {
    }

    const YVLoginDevice& device() const { return device_; }
    // The label: address and login time one below the other.
    std::string loginIPLabel() const { return device_.clientLoginInfo(); }
    static std::string buttonTitle();
    // The button: the kick-out block with this row's client, when there is one.
    void kickoutClick() const;

private:
    YVLoginDevice device_;
    std::function<void(const YVLoginDevice&)> kickOutBlock_;
};
