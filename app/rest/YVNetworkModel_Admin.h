#pragma once

// The envelope of the domain-lookup service's admin-configuration answer:
// {"returnCode": "..", "returnMessage": "..", "data": <payload>}, every key required.

#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

template <class Payload> class YVNetworkModel_Admin
{
public:
    static YVDecoded<YVNetworkModel_Admin> decode(const nlohmann::json& value, const std::string& path = {})
    {
        YVNetworkModel_Admin envelope;
        YVRecordDecoder decoder(value, path);
        decoder("returnCode", envelope.returnCode_);
        decoder("returnMessage", envelope.returnMessage_);
        decoder.required("data", envelope.data_);
        return decoder.finish(std::move(envelope));
    }

    const std::string& returnCode() const { return returnCode_; }
    const std::string& returnMessage() const { return returnMessage_; }
    const Payload& data() const { return *data_; }

private:
    YVNetworkModel_Admin() = default;

    std::string returnCode_;
    std::string returnMessage_;
    // Always set once decoded; optional only because a payload record has no empty state.
    std::optional<Payload> data_;
};
