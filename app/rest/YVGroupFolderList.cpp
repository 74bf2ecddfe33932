/*
 * Decodes a list of group folders from its total and its entries.
 */
#include "app/rest/YVGroupFolderList.h"

#include <nlohmann/json.hpp>

template <class Self, class Visitor> void YVGroupFolderList::describe(Self& self, Visitor& visitor)
{
    visitor("totalCount", self.totalCount_);
    // Each element is a YVGroupFolderListDetail, whose own describe() sets the keys it needs.
    visitor("list", self.list_);
}

YVDecoded<YVGroupFolderList> YVGroupFolderList::decode(const nlohmann::json& value, const std::string& path)
{
    YVGroupFolderList record;
    YVRecordDecoder decoder(value, path);
    describe(record, decoder);
    return decoder.finish(std::move(record));
}
