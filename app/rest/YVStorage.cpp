/*
 * Decodes the quota numbers and the nested waste object in one describe pass.
 */
#include "app/rest/YVStorage.h"

#include <nlohmann/json.hpp>

template <class Self, class Visitor> void YVStorage::describe(Self& self, Visitor& visitor)
{
    visitor("totalQuota", self.totalQuota_);
    visitor("usedQuota", self.usedQuota_);
    // Read as sent, not computed from totalQuota and usedQuota.
    visitor("unusedQuota", self.unusedQuota_);
    visitor("fileMaxSize", self.fileMaxSize_);
    visitor("waste", self.waste_);
}

YVDecoded<YVStorage> YVStorage::decode(const nlohmann::json& value, const std::string& path)
{
    YVStorage record;
    YVRecordDecoder decoder(value, path);
    describe(record, decoder);
    return decoder.finish(std::move(record));
}
