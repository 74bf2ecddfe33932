/*
 * Decodes one folder entry and writes it back as a dictionary, with describe() as the single key
 * list for both.
 */
#include "app/rest/YVFolderInfo.h"

#include <nlohmann/json.hpp>

// Do not add a "resourceSize" key here: dictionary() would emit it, and readers would then take
// the folder for a file.
template <class Self, class Visitor> void YVFolderInfo::describe(Self& self, Visitor& visitor)
{
    visitor("copyright", self.copyright_);
    visitor("resourcePath", self.resourcePath_);
    visitor("resourceKey", self.resourceKey_);
    visitor("parentResourceKey", self.parentResourceKey_);
    visitor("updateDate", self.updateDate_);
    visitor("createDate", self.createDate_);
    visitor("accessDate", self.accessDate_);
    visitor("resourceNo", self.resourceNo_);
    visitor("resourceLocation", self.resourceLocation_);
    // Both shares are optional nested records with key lists of their own.
    visitor("memberShare", self.memberShare_);
    visitor("linkShare", self.linkShare_);
}

YVDecoded<YVFolderInfo> YVFolderInfo::decode(const nlohmann::json& value, const std::string& path)
{
    YVFolderInfo record;
    YVRecordDecoder decoder(value, path);
    describe(record, decoder);
    return decoder.finish(std::move(record));
}

nlohmann::json YVFolderInfo::dictionary() const
{
    YVRecordEncoder encoder;
    describe(*this, encoder);
    return encoder.take();
}
