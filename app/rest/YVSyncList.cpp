/*
 * Decodes one client's sync settings, with each list element going through
 * YVSyncListDetail::decode.
 */
#include "app/rest/YVSyncList.h"

#include <nlohmann/json.hpp>

template <class Self, class Visitor> void YVSyncList::describe(Self& self, Visitor& visitor)
{
    visitor("clientHost", self.clientHost_);
    visitor("clientIp", self.clientIp_);
    visitor("clientKey", self.clientKey_);
    // The one optional field: absent or null leaves it empty, but a negative number still fails.
    visitor("updateDate", self.updateDate_);
    visitor("list", self.list_);
}

YVDecoded<YVSyncList> YVSyncList::decode(const nlohmann::json& value, const std::string& path)
{
    YVSyncList record;
    YVRecordDecoder decoder(value, path);
    describe(record, decoder);
    return decoder.finish(std::move(record));
}
