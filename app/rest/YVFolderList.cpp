/*
 * Decodes a page of sub-folders and encodes it again from one shared key list.
 */
#include "app/rest/YVFolderList.h"

#include <nlohmann/json.hpp>

template <class Self, class Visitor> void YVFolderList::describe(Self& self, Visitor& visitor)
{
    visitor("count", self.count_);
    // An optional vector keeps a page without this key distinct from one with an empty list.
    visitor("folderList", self.folderList_);
    visitor("storage", self.storage_);
}

YVDecoded<YVFolderList> YVFolderList::decode(const nlohmann::json& value, const std::string& path)
{
    YVFolderList record;
    YVRecordDecoder decoder(value, path);
    describe(record, decoder);
    return decoder.finish(std::move(record));
}

nlohmann::json YVFolderList::dictionary() const
{
    YVRecordEncoder encoder;
    describe(*this, encoder);
    return encoder.take();
}
