/*
 * Small helpers that read typed parameters from a request and build common error answers. Bad
 * numbers fall back to the caller's default instead of failing the request.
 */
#include "tests/drive-service/RouteHelpers.h"

#include <charconv>

namespace drivesvc {

std::int64_t numberParam(const ApiRequest& request, const std::string& name, std::int64_t fallback)
{
    const auto text = request.param(name);
    if (!text || text->empty())
        return fallback;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole text must be a number in range: "-3" gives -3, but "12x", "+5" and an overflowing
    // value give the fallback.
    if (error != std::errc() || end != text->data() + text->size())
        return fallback;
    return value;
}

bool flagParam(const ApiRequest& request, const std::string& name, bool fallback)
{
    const auto text = request.param(name);
    if (!text)
        return fallback;
    // The fallback covers absence alone; a present "" or "yes" is false.
    return *text == "true" || *text == "1" || *text == "TRUE" || *text == "True";
}

ApiAnswer missingKey(bool codeAsText)
{
    return failure(ResultCode::ResourceNotFound, "the resource does not exist", codeAsText);
}

ApiAnswer restError(int status, const std::string& code, const std::string& description)
{
    return ApiAnswer::json({{"code", code}, {"description", description}}, status);
}

} // namespace drivesvc
