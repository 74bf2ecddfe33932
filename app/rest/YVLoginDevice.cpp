/*
 * Decodes one logged-in client from three required keys.
 */
#include "app/rest/YVLoginDevice.h"

#include <nlohmann/json.hpp>

template <class Self, class Visitor> void YVLoginDevice::describe(Self& self, Visitor& visitor)
{
    visitor("clientKey", self.clientKey_);
    visitor("clientIp", self.clientIp_);
    // Kept as the raw millisecond count, so 1000 means one second after the start of 1970 UTC.
    visitor("loginDate", self.loginDate_);
}

YVDecoded<YVLoginDevice> YVLoginDevice::decode(const nlohmann::json& value, const std::string& path)
{
    YVLoginDevice record;
    YVRecordDecoder decoder(value, path);
    describe(record, decoder);
    return decoder.finish(std::move(record));
}
