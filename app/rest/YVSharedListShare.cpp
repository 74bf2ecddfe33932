/*
 * Decodes the nested share object that YVSharedListDetail holds; an error here is copied into the
 * outer decoder, so one bad field fails the outer record too.
 */
#include "app/rest/YVSharedListShare.h"

#include <nlohmann/json.hpp>

template <class Self, class Visitor> void YVSharedListShare::describe(Self& self, Visitor& visitor)
{
    visitor("shareNo", self.shareNo_);
    visitor("ownership", self.ownership_);
    visitor("ownerId", self.ownerId_);
    visitor("commentCount", self.commentCount_);
    visitor("ownerName", self.ownerName_);
    visitor("isRoot", self.isRoot_);
}

YVDecoded<YVSharedListShare> YVSharedListShare::decode(const nlohmann::json& value, const std::string& path)
{
    YVSharedListShare record;
    YVRecordDecoder decoder(value, path);
    describe(record, decoder);
    return decoder.finish(std::move(record));
}
