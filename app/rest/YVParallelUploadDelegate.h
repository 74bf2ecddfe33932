#pragma once

#include "app/foundation/YVError.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>

// How a part upload reports to the manager of its upload.
class YVParallelUploadDelegate
{
public:
    virtual ~YVParallelUploadDelegate() = default;

    // The part's one report: the server's answer (a parsed JSON value) or none, the part's instance id,
    // and the error of a failed part.
    virtual void uploadCallBack(std::shared_ptr<const nlohmann::json> result, std::int64_t withNum,
                                std::optional<YVError> withErorr) = 0;
    // The part moved bytes or got an answer: it is alive.
    virtual void uploadActivity(std::int64_t /*withNum*/) {}
};
