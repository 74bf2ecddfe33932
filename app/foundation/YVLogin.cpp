/*
 * Ties each property name of a login record to its getter and setter, so that YVObjectAnnotation
 * can write the record as a dictionary and fill it again through the same table.
 */
#include "app/foundation/YVLogin.h"

#include "app/foundation/YVObjectAnnotation.h"

namespace {

using Annotation = YVObjectAnnotation;
// Values are written through the getters: an unset cookie is null and left out, while an unset
// domain is written as an empty string and comes back as a set one.
const YVRecordProperty<YVLogin> kLoginProperties[] = {
    Annotation::property<YVLogin, &YVLogin::resultCode, &YVLogin::setResultCode>("resultCode"),
    Annotation::property<YVLogin, &YVLogin::cookie, &YVLogin::setCookie>("cookie"),
    Annotation::property<YVLogin, &YVLogin::qevSes, &YVLogin::setQevSes>("qevSes"),
    Annotation::property<YVLogin, &YVLogin::domain, &YVLogin::setDomain>("domain"),
    Annotation::property<YVLogin, &YVLogin::domainID, &YVLogin::setDomainID>("domainID"),
    Annotation::property<YVLogin, &YVLogin::userID, &YVLogin::setUserID>("userID"),
    Annotation::property<YVLogin, &YVLogin::userIDNo, &YVLogin::setUserIDNo>("userIDNo"),
};

} // namespace

std::span<const YVRecordProperty<YVLogin>> YVLogin::declaredProperties()
{
    return kLoginProperties;
}
