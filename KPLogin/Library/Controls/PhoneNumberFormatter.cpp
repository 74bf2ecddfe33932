/*
 * Accepts partial phone text by the pattern isPhoneType uses, but sets no minimum length.
 */
#include "KPLogin/Library/Controls/PhoneNumberFormatter.h"

#include "KPLogin/Library/CocoaExtension/KPStringExtension.h"

bool PhoneNumberFormatter::isPartialStringValid(std::string_view partialString)
{
    return partialString.empty() || _isValidateByRegex(partialString, "([0-9]-?)*");
}
