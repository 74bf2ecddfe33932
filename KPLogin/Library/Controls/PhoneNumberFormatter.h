#pragma once

#include <string_view>

// The phone-number input's rule: digits with single dashes between or after them.
class PhoneNumberFormatter
{
public:
    // True for the empty text and for digit groups joined by single dashes (a trailing dash included); a
    // refused edit beeps in the view.
    static bool isPartialStringValid(std::string_view partialString);
};
