/*
 * Hands the request and its parameters to YVQueryText::encode and supplies platform::percentEncode
 * as the function that escapes their text.
 */
#include "app/rest/QueryArrayEncoding.h"

#include "app/rest/YVQueryText.h"

YVNetworkResult<platform::HttpRequest> QueryArrayEncoding::encode(platform::HttpRequest request,
                                                                  const YVParameters& parameters)
{
    return YVQueryText::encode(std::move(request), parameters,
                               [](std::string_view text) { return platform::percentEncode(text); });
}
