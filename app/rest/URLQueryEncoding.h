#pragma once

// The query form of the typed targets: keys in ascending order, key=value joined by "&", booleans as 1
// and 0, numbers in decimal, a list repeating its key, always in the URL query whatever the method. Keys
// and values are escaped for a query component: letters, digits, "-", ".", "_", "~", "?" and "/" stay,
// every other byte of the UTF-8 text becomes "%" and two upper-case hexadecimal digits.

#include "app/rest/YVApiTargetType.h"
#include "app/rest/YVNetworkError.h"

#include <string>
#include <string_view>

class URLQueryEncoding
{
public:
    static YVNetworkResult<platform::HttpRequest> encode(platform::HttpRequest request, const YVParameters& parameters);
    static std::string escape(std::string_view text);
};
