#pragma once

// The envelope of the notice service's answer: {"code": <integer>, "message": "..", "data": <payload>},
// every key required. Only decoded.

#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

template <class Payload> class YVNetworkModel_Notice
{
public:
    static YVDecoded<YVNetworkModel_Notice> decode(const nlohmann::json& value, const std::string& path = {})
    {
        YVNetworkModel_Notice envelope;
        YVRecordDecoder decoder(value, path);
        decoder("code", envelope.code_);
        decoder("message", envelope.message_);
        decoder.required("data", envelope.data_);
        return decoder.finish(std::move(envelope));
    }

    std::int64_t code() const { return code_; }
    const std::string& message() const { return message_; }
    const Payload& data() const { return *data_; }

private:
    YVNetworkModel_Notice() = default;

    std::int64_t code_{};
    std::string message_;
    // Always set once decoded; optional only because a payload record has no empty state.
    std::optional<Payload> data_;
};
