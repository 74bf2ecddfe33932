/*
 * Maps the three sharing limits between JSON and a record, with describe() as the one key list
 * that decode() fills the record from and dictionary() writes out, so the two directions use the
 * same key names.
 */
#include "app/rest/YVUserConfigShare.h"

#include <nlohmann/json.hpp>

template <class Self, class Visitor> void YVUserConfigShare::describe(Self& self, Visitor& visitor)
{
    visitor("maxShareFolderCount", self.maxShareFolderCount_);
    visitor("maxShareUrlCount", self.maxShareUrlCount_);
    visitor("maxShareUserCount", self.maxShareUserCount_);
}

YVDecoded<YVUserConfigShare> YVUserConfigShare::decode(const nlohmann::json& value, const std::string& path)
{
    YVUserConfigShare record;
    YVRecordDecoder decoder(value, path);
    describe(record, decoder);
    return decoder.finish(std::move(record));
}

nlohmann::json YVUserConfigShare::dictionary() const
{
    YVRecordEncoder encoder;
    describe(*this, encoder);
    return encoder.take();
}
