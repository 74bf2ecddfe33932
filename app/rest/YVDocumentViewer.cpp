/*
 * Decodes the single "items" list and encodes it back; both sides spell the key themselves, so a
 * rename has to touch both.
 */
#include "app/rest/YVDocumentViewer.h"

#include <nlohmann/json.hpp>

YVDecoded<YVDocumentViewer> YVDocumentViewer::decode(const nlohmann::json& value, const std::string& path)
{
    YVDocumentViewer record;
    YVRecordDecoder decoder(value, path);
    decoder("items", record.items_);
    return decoder.finish(std::move(record));
}

nlohmann::json YVDocumentViewer::encode() const
{
    return nlohmann::json{{"items", items_}};
}
