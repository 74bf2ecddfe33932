/*
 * Converts a folder entry's member share from and to JSON through one key list.
 */
#include "app/rest/YVFolderMemberShare.h"

#include <nlohmann/json.hpp>

template <class Self, class Visitor> void YVFolderMemberShare::describe(Self& self, Visitor& visitor)
{
    visitor("ownership", self.ownership_);
    visitor("permissionId", self.permissionId_);
    visitor("shareNo", self.shareNo_);
    // The only required field of the four: a share holding just "isRoot" decodes, while {} does
    // not.
    visitor("isRoot", self.isRoot_);
}

YVDecoded<YVFolderMemberShare> YVFolderMemberShare::decode(const nlohmann::json& value, const std::string& path)
{
    YVFolderMemberShare record;
    YVRecordDecoder decoder(value, path);
    describe(record, decoder);
    return decoder.finish(std::move(record));
}

nlohmann::json YVFolderMemberShare::dictionary() const
{
    YVRecordEncoder encoder;
    describe(*this, encoder);
    return encoder.take();
}
