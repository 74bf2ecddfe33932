#pragma once

#include "app/rest/YVMessage.h"

// A response message: what the upload server answers. It adds nothing to the message.
class YVResponse : public YVMessage
{
public:
    explicit YVResponse(YVMessageType type = YVMessageTypeResponse,
                        std::size_t maxBodySize = YVMessage::kDefaultMaxBodySize)
        : YVMessage(type, maxBodySize)
    {
    }

protected:
    const char* className() const override { return "YVResponse"; }
};
