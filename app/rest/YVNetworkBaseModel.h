/*
 * The private constructor leaves decode() as the way for outside code to obtain an envelope, so
 * field values reach callers through the decoder's finish().
 */
#pragma once

// An envelope without payload, {"code": .., "message": ..}: the answer of the kick-out (integer code).

#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <string>

template <class Code> class YVNetworkBaseModel
{
public:
    static YVDecoded<YVNetworkBaseModel> decode(const nlohmann::json& value, const std::string& path = {})
    {
        YVNetworkBaseModel envelope;
        YVRecordDecoder decoder(value, path);
        decoder("code", envelope.code_);
        decoder("message", envelope.message_);
        return decoder.finish(std::move(envelope));
    }

    const Code& code() const { return code_; }
    const std::string& message() const { return message_; }

private:
    YVNetworkBaseModel() = default;

    // Value-initialised so that an integer code does not start with an indeterminate value.
    Code code_{};
    std::string message_;
};
