/*
 * Carries a link share between a drive record's dictionary, an archive object and a line of text.
 * Archive keys start with an underscore and dictionary keys don't, so the two readers can't stand
 * in for each other. The encoder, the decoder and the shape check name the same three keys and
 * must change together.
 */
#include "app/synctree/YVFileLinkShare.h"

#include "app/synctree/YVArchiveShape.h"
#include "app/synctree/YVServerValue.h"

#include <nlohmann/json.hpp>

YVFileLinkShare YVFileLinkShare::initWithDictionary(const nlohmann::json& dictionary)
{
    using namespace YVServerValue;
    YVFileLinkShare share;
    share.shareNo_ = integerValue(find(dictionary, "shareNo"));
    share.isSecurity_ = boolValue(find(dictionary, "isSecurity"));
    share.linkType_ = text(find(dictionary, "linkType"));
    return share;
}

std::string YVFileLinkShare::description() const
{
    // A secured share with number 7 and no link type reads
    // "shareNo=7&isSecurity=1&linkType=(null)".
    return "shareNo=" + std::to_string(shareNo_) + "&isSecurity=" + (isSecurity_ ? "1" : "0") +
           "&linkType=" + (linkType_ ? *linkType_ : "(null)");
}

void YVFileLinkShare::encodeWithCoder(nlohmann::json& coder) const
{
    encodeValue(coder, "_isSecurity", isSecurity_);
    encodeValue(coder, "_shareNo", shareNo_);
    encodeValue(coder, "_linkType", linkType_);
}

void YVFileLinkShare::initWithCoder(const nlohmann::json& coder)
{
    decodeValue(coder, "_isSecurity", isSecurity_);
    decodeValue(coder, "_shareNo", shareNo_);
    decodeValue(coder, "_linkType", linkType_);
}

bool YVFileLinkShare::hasShape(const nlohmann::json& coder)
{
    using YVArchiveShape::Kind;
    return YVArchiveShape::matches(
        coder, {{"_isSecurity", Kind::Boolean}, {"_shareNo", Kind::Integer}, {"_linkType", Kind::Text}});
}
