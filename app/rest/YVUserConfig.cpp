/*
 * Turns one JSON object into the user's configuration record and back again through a single list
 * of keys. decode() runs describe() with a decoder that fills a fresh record, and finish() then
 * yields the record or the error. dictionary() runs the same list with an encoder that only reads
 * the record.
 */
#include "app/rest/YVUserConfig.h"

#include <nlohmann/json.hpp>

// Self is YVUserConfig when decoding and const YVUserConfig when encoding, so a key added, renamed
// or dropped here changes both directions at once.
template <class Self, class Visitor> void YVUserConfig::describe(Self& self, Visitor& visitor)
{
    visitor("userId", self.userId_);
    visitor("userIdx", self.userIdx_);
    visitor("cmsDomain", self.cmsDomain_);
    visitor("usePrivateFolder", self.usePrivateFolder_);
    visitor("isReadOnly", self.isReadOnly_);
    visitor("useDocIndex", self.useDocIndex_);
    visitor("useDocViewer", self.useDocViewer_);
    visitor("useMobileDownload", self.useMobileDownload_);
    visitor("yorviSkin", self.yorviSkin_);
    visitor("startPage", self.startPage_);
    visitor("isDormant", self.isDormant_);
    visitor("isPaidUser", self.isPaidUser_);
    visitor("usePemra", self.usePemra_);
    visitor("useVarnel", self.useVarnel_);
    visitor("isShareAgreed", self.isShareAgreed_);
    visitor("useVersion", self.useVersion_);
    visitor("cmsPort", self.cmsPort_);
    visitor("useExtGroupFileTransfer", self.useExtGroupFileTransfer_);
    visitor("resourceLocation", self.resourceLocation_);
    visitor("share", self.share_);
    visitor("serviceUse", self.serviceUse_);
    visitor("storage", self.storage_);
}

YVDecoded<YVUserConfig> YVUserConfig::decode(const nlohmann::json& value, const std::string& path)
{
    YVUserConfig record;
    YVRecordDecoder decoder(value, path);
    describe(record, decoder);
    return decoder.finish(std::move(record));
}

nlohmann::json YVUserConfig::dictionary() const
{
    YVRecordEncoder encoder;
    describe(*this, encoder);
    return encoder.take();
}
