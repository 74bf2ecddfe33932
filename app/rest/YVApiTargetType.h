#pragma once

// What every typed request target gives the request core: where the request goes, how it is sent, its
// own headers and how often a blocking caller may re-send it after a transport failure. A target is an
// immutable value; the core keeps it for the attempts of one request.

#include "platform/http/HttpRequest.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The concrete kind of a target. The request plugin chooses the time-out by it, and the cookie step
// takes rotated session cookies only from the answers of the drive and transfer targets.
enum class YVApiTargetKind {
    SyncApi,       // the drive service
    StorageApi,    // the storage server
    CmsApi,        // the transfer target
    NoticeApi,     // notices
    DocViewerApi,  // the document viewer
    QuivenApi,     // the domain lookup
    StatisticsApi, // usage statistics
};

// A URL parameter: text, a number, a boolean (written 1 or 0), or a list of texts (the key is repeated
// once for each element, in order).
using YVParameterValue = std::variant<std::string, std::int64_t, std::uint64_t, bool, std::vector<std::string>>;
// Parameters by key; the query lists them in ascending key order.
using YVParameters = std::map<std::string, YVParameterValue>;

enum class YVParameterEncoding {
    // The query form (URLQueryEncoding): keys and values percent-escaped for a query component.
    URLQuery,
    // QueryArrayEncoding: the form for lists of resource keys.
    QueryArray,
};

// How the request carries its data. URL parameters always go into the query, whatever the method.
struct YVTargetTask
{
    YVParameters parameters;
    YVParameterEncoding encoding = YVParameterEncoding::URLQuery;
    platform::HttpBody body;
    // Set: the answer's content goes to this file.
    std::optional<platform::HttpDownload> download;
    // Never on a pooled connection: the transport re-sends a request unasked when a reused connection
    // dies unanswered, and this one must not act twice.
    bool freshConnection = false;

    // No parameters, no body.
    static YVTargetTask plain() { return {}; }
    static YVTargetTask query(YVParameters parameters, YVParameterEncoding encoding = YVParameterEncoding::URLQuery)
    {
        YVTargetTask task;
        task.parameters = std::move(parameters);
        task.encoding = encoding;
        return task;
    }
    static YVTargetTask withBody(platform::HttpBody body, YVParameters parameters = {})
    {
        YVTargetTask task;
        task.body = std::move(body);
        task.parameters = std::move(parameters);
        return task;
    }
};

// Where and how one request goes: its method, its path below the base URL and how it carries its data.
struct YVTargetRoute
{
    platform::HttpMethod method = platform::HttpMethod::Get;
    std::string path;
    YVTargetTask task;
};

// The interface of every typed target. No target validates HTTP statuses itself (the core's status rule
// applies) and none has sample data (nothing is stubbed).
class YVApiTargetType
{
public:
    virtual ~YVApiTargetType() = default;

    virtual YVApiTargetKind targetKind() const = 0;
    // An absolute http(s) URL without path, e.g. "https://api.example.com".
    virtual std::string baseURL() const = 0;
    // Appended to the base URL with exactly one "/" between them; empty keeps the base URL.
    virtual std::string path() const = 0;
    virtual platform::HttpMethod method() const = 0;
    virtual YVTargetTask task() const = 0;
    // The three above at once, as the request core takes them; a target that works them out together
    // (a body it builds, say) answers here without doing that work three times.
    virtual YVTargetRoute route() const { return {method(), path(), task()}; }
    // The target's own headers; the session headers are added to those it does not set.
    virtual platform::HttpHeaders headers() const = 0;
    // Extra attempts a blocking caller makes after a transport failure.
    virtual std::int64_t apiRetryTimes() const = 0;
};

using YVApiTargetPtr = std::shared_ptr<const YVApiTargetType>;
