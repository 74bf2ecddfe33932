/*
 * Converts a drive item's link share from and to JSON through one key list.
 */
#include "app/rest/YVListLinkShare.h"

#include <nlohmann/json.hpp>

template <class Self, class Visitor> void YVListLinkShare::describe(Self& self, Visitor& visitor)
{
    // The keys match those of YVLinkShareResult, but here all three are required and the number is
    // unsigned.
    visitor("shareNo", self.shareNo_);
    visitor("linkType", self.linkType_);
    visitor("isSecurity", self.isSecurity_);
}

YVDecoded<YVListLinkShare> YVListLinkShare::decode(const nlohmann::json& value, const std::string& path)
{
    YVListLinkShare record;
    YVRecordDecoder decoder(value, path);
    describe(record, decoder);
    return decoder.finish(std::move(record));
}

nlohmann::json YVListLinkShare::dictionary() const
{
    YVRecordEncoder encoder;
    describe(*this, encoder);
    return encoder.take();
}
