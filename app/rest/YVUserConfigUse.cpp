/*
 * Maps the mail flag between JSON and a record; decode() and dictionary() both go through
 * describe(), so the key is spelled in one place.
 */
#include "app/rest/YVUserConfigUse.h"

#include <nlohmann/json.hpp>

template <class Self, class Visitor> void YVUserConfigUse::describe(Self& self, Visitor& visitor)
{
    visitor("mail", self.mail_);
}

YVDecoded<YVUserConfigUse> YVUserConfigUse::decode(const nlohmann::json& value, const std::string& path)
{
    YVUserConfigUse record;
    YVRecordDecoder decoder(value, path);
    describe(record, decoder);
    return decoder.finish(std::move(record));
}

nlohmann::json YVUserConfigUse::dictionary() const
{
    YVRecordEncoder encoder;
    describe(*this, encoder);
    return encoder.take();
}
