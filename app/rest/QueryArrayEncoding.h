#pragma once

// The parameter encoding for lists of resource keys: keys in ascending order, a list repeating its key
// once per element (no brackets, no index), booleans as 1 and 0, numbers in decimal, always in the URL
// query whatever the method. Keys and values are percent-encoded outside the unreserved characters of
// RFC 3986, so a key holding "&", "=", "#" or a space cannot change the query's structure.

#include "app/rest/YVApiTargetType.h"
#include "app/rest/YVNetworkError.h"

class QueryArrayEncoding
{
public:
    static YVNetworkResult<platform::HttpRequest> encode(platform::HttpRequest request, const YVParameters& parameters);
};
