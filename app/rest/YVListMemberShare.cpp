/*
 * Converts a drive item's member share from and to JSON; describe() serves both the decoder and
 * the encoder.
 */
#include "app/rest/YVListMemberShare.h"

#include <nlohmann/json.hpp>

template <class Self, class Visitor> void YVListMemberShare::describe(Self& self, Visitor& visitor)
{
    // Four fields are required: "shareNo", "ownership", "ownerId" and "shareUserCount". The other
    // five may be absent, and dictionary() then leaves them out.
    visitor("shareNo", self.shareNo_);
    visitor("ownership", self.ownership_);
    visitor("ownerId", self.ownerId_);
    visitor("commentCount", self.commentCount_);
    visitor("shareUserCount", self.shareUserCount_);
    // Optional here, so an absent flag stays distinct from false.
    visitor("isRoot", self.isRoot_);
    visitor("permissionId", self.permissionId_);
    visitor("groupFolderType", self.groupFolderType_);
    visitor("permissionFolderNo", self.permissionFolderNo_);
}

YVDecoded<YVListMemberShare> YVListMemberShare::decode(const nlohmann::json& value, const std::string& path)
{
    YVListMemberShare record;
    YVRecordDecoder decoder(value, path);
    describe(record, decoder);
    return decoder.finish(std::move(record));
}

nlohmann::json YVListMemberShare::dictionary() const
{
    YVRecordEncoder encoder;
    describe(*this, encoder);
    return encoder.take();
}
