#pragma once

// The query text shared by the two parameter encodings: keys in ascending order, each as key=value
// joined by "&", a list repeating its key once per element, booleans as 1 and 0, numbers in decimal.

#include "app/rest/YVApiTargetType.h"
#include "app/rest/YVNetworkError.h"

#include <functional>
#include <string>
#include <string_view>

class YVQueryText
{
public:
    using Escape = std::function<std::string(std::string_view)>;

    // "k=v&k=v" with keys and values passed through `escape`.
    static std::string build(const YVParameters& parameters, const Escape& escape);
    // The request with `parameters` added to its URL query ("&" after a query already there, before a
    // fragment). Unchanged without parameters; fails without URL; unchanged when the URL cannot be split.
    static YVNetworkResult<platform::HttpRequest> encode(platform::HttpRequest request, const YVParameters& parameters,
                                                         const Escape& escape);
};
