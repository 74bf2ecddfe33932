#pragma once

// The envelope of the drive service's answers: {"code": .., "message": .., "result": ..}. The code is text
// ("0" on success) for most answers and a signed integer for the move answer; "result" holds the payload
// record (or a list of records) and may be absent or null. Only decoded, never encoded.

#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

template <class Code, class Payload> class YVNetworkModel
{
public:
    static YVDecoded<YVNetworkModel> decode(const nlohmann::json& value, const std::string& path = {})
    {
        YVNetworkModel envelope;
        YVRecordDecoder decoder(value, path);
        decoder("code", envelope.code_);
        decoder("message", envelope.message_);
        decoder("result", envelope.result_);
        return decoder.finish(std::move(envelope));
    }

    const Code& code() const { return code_; }
    const std::string& message() const { return message_; }
    const std::optional<Payload>& result() const { return result_; }

private:
    YVNetworkModel() = default;

    Code code_{};
    std::string message_;
    std::optional<Payload> result_;
};
