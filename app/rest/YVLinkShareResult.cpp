/*
 * Converts a link share from and to JSON through one list of optional keys.
 */
#include "app/rest/YVLinkShareResult.h"

#include <nlohmann/json.hpp>

template <class Self, class Visitor> void YVLinkShareResult::describe(Self& self, Visitor& visitor)
{
    visitor("shareNo", self.shareNo_);
    // Three states: absent, false and true. Testing the optional itself tells only whether the key
    // held a value, not whether it was true.
    visitor("isSecurity", self.isSecurity_);
    visitor("linkType", self.linkType_);
}

YVDecoded<YVLinkShareResult> YVLinkShareResult::decode(const nlohmann::json& value, const std::string& path)
{
    YVLinkShareResult record;
    YVRecordDecoder decoder(value, path);
    describe(record, decoder);
    return decoder.finish(std::move(record));
}

nlohmann::json YVLinkShareResult::dictionary() const
{
    YVRecordEncoder encoder;
    describe(*this, encoder);
    return encoder.take();
}
