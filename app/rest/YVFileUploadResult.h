#pragma once

// The storage server's answer to the upload of a whole file: the whole body, no envelope. Immutable: made
// only by decoding one JSON object (rules in YVRecordCoding.h).

#include "app/rest/YVRecordCoding.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

class YVFileUploadResult
{
public:
    // The record decoded from `value`, or the decoding error; `path` names the value in errors.
    static YVDecoded<YVFileUploadResult> decode(const nlohmann::json& value, const std::string& path = {});

    const std::string& resourceCid() const { return resourceCid_; }
    const std::string& InjectionUploaded() const { return InjectionUploaded_; }
    const std::string& accessKey() const { return accessKey_; }
    std::int64_t streamLength() const { return streamLength_; }
    std::int64_t resourceSize() const { return resourceSize_; }
    // The content revision the upload made, where the server gives one.
    const std::optional<std::int64_t>& revision() const { return revision_; }

private:
    YVFileUploadResult() = default;

    template <class Self, class Visitor> static void describe(Self& self, Visitor& visitor);

    std::string resourceCid_;
    std::string InjectionUploaded_;
    std::string accessKey_;
    std::int64_t streamLength_{};
    std::int64_t resourceSize_{};
    std::optional<std::int64_t> revision_;
};
