/*
 * Decodes a JSON object into a count and a list, each element passing through
 * YVSharedListDetail::decode; one bad element fails the whole list.
 */
#include "app/rest/YVSharedList.h"

#include <nlohmann/json.hpp>

template <class Self, class Visitor> void YVSharedList::describe(Self& self, Visitor& visitor)
{
    visitor("totalCount", self.totalCount_);
    visitor("list", self.list_);
}

YVDecoded<YVSharedList> YVSharedList::decode(const nlohmann::json& value, const std::string& path)
{
    YVSharedList record;
    YVRecordDecoder decoder(value, path);
    describe(record, decoder);
    return decoder.finish(std::move(record));
}
