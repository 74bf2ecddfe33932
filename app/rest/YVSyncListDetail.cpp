/*
 * Decodes one element of the list in YVSyncList; the path passed in then ends with the element's
 * index, "[2]" for the third, so errors point to it.
 */
#include "app/rest/YVSyncListDetail.h"

#include <nlohmann/json.hpp>

template <class Self, class Visitor> void YVSyncListDetail::describe(Self& self, Visitor& visitor)
{
    visitor("syncNo", self.syncNo_);
    visitor("localPathKey", self.localPathKey_);
    visitor("resourceKey", self.resourceKey_);
    visitor("autoSync", self.autoSync_);
    // Required here, though optional in YVSyncList.
    visitor("updateDate", self.updateDate_);
    visitor("resourceLocation", self.resourceLocation_);
}

YVDecoded<YVSyncListDetail> YVSyncListDetail::decode(const nlohmann::json& value, const std::string& path)
{
    YVSyncListDetail record;
    YVRecordDecoder decoder(value, path);
    describe(record, decoder);
    return decoder.finish(std::move(record));
}
