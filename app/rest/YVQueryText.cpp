/*
 * Writes parameters as query text and splices it into a request's URL. encode takes the fragment
 * off, lets build write the pairs and joins the pieces again. The caller's escape function sees
 * one key or value at a time, so the joining "=" and "&" stay unescaped.
 */
#include "app/rest/YVQueryText.h"

#include <type_traits>

namespace {

std::string textOf(const YVParameterValue& value)
{
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>)
                return v ? "1" : "0";
            else if constexpr (std::is_same_v<T, std::string>)
                return v;
            else if constexpr (std::is_same_v<T, std::vector<std::string>>)
                return {}; // lists are expanded by the caller
            else
                return std::to_string(v);
        },
        value);
}

// Whether `url` has the form scheme "://" something: the only form the request core builds.
bool splittable(const std::string& url)
{
    const auto scheme = url.find("://");
    return scheme != std::string::npos && scheme > 0 && scheme + 3 < url.size();
}

} // namespace

std::string YVQueryText::build(const YVParameters& parameters, const Escape& escape)
{
    std::string query;
    auto append = [&](const std::string& key, const std::string& value) {
        if (!query.empty())
            query += '&';
        query += escape(key);
        query += '=';
        query += escape(value);
    };
    // A list under "id" with "1" and "2" gives "id=1&id=2"; an empty list adds no pair.
    for (const auto& [key, value] : parameters) {
        if (const auto* list = std::get_if<std::vector<std::string>>(&value)) {
            for (const auto& element : *list)
                append(key, element);
        } else {
            append(key, textOf(value));
        }
    }
    return query;
}

YVNetworkResult<platform::HttpRequest> YVQueryText::encode(platform::HttpRequest request,
                                                           const YVParameters& parameters, const Escape& escape)
{
    // Tested before the URL, so a request without parameters passes even when its URL is empty.
    if (parameters.empty())
        return request;
    if (request.url.empty())
        return YVNetworkError::requestBuilding("parameter encoding failed: the request has no URL");
    if (!splittable(request.url))
        return request;

    std::string url = request.url;
    std::string fragment;
    // The fragment comes off first; otherwise a "?" inside it would be taken for the start of the
    // query.
    if (const auto hash = url.find('#'); hash != std::string::npos) {
        fragment = url.substr(hash);
        url.erase(hash);
    }
    const std::string query = build(parameters, escape);
    // "p?x=1#f" with k=v becomes "p?x=1&k=v#f"; after a bare trailing "?" no "&" is added.
    if (const auto question = url.find('?'); question != std::string::npos)
        url += (question + 1 < url.size() ? "&" : "") + query;
    else
        url += "?" + query;
    request.url = url + fragment;
    return request;
}
