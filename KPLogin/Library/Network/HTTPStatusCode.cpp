/*
 * Classifies HTTP status codes by fixed ranges and words them in short English texts. The
 * functions are independent: a code that isKnownHTTPStatus rejects still gets a text.
 */
#include "KPLogin/Library/Network/HTTPStatusCode.h"

bool isKnownHTTPStatus(long status)
{
    // Both ends count, and codes between the ranges are unknown: 419 is known, 420 and 421 are
    // not.
    auto in = [status](long low, long high) { return status >= low && status <= high; };
    return in(100, 102) || in(200, 208) || status == 226 || in(300, 308) || in(400, 419) || in(422, 424) ||
           status == 426 || status == 428 || status == 429 || status == 431 || status == 440 || status == 444 ||
           status == 449 || status == 451 || in(494, 499) || in(500, 511) || status == 599;
}

bool isSuccessHTTPStatus(long status)
{
    return (status >= 200 && status <= 208) || status == 226;
}

std::string localizedHTTPStatusText(long status)
{
    switch (status) {
    case 204:
        return "no content";
    case 304:
        return "not modified";
    case 400:
        return "bad request";
    case 401:
        return "unauthorized";
    case 403:
        return "forbidden";
    case 404:
        return "not found";
    case 405:
        return "method not allowed";
    case 408:
        return "request timed out";
    case 429:
        return "too many requests";
    case 500:
        return "internal server error";
    case 501:
        return "unimplemented";
    case 502:
        return "bad gateway";
    case 503:
        return "service unavailable";
    case 504:
        return "gateway timed out";
    default:
        // The bounds rise, so each test needs only an upper one: 418 fails the first three and is
        // below 500, giving "client error". Anything under 200, zero and negatives included, is
        // "informational", and 599 falls through to "server error".
        if (status < 200)
            return "informational";
        if (status < 300)
            return "success";
        if (status < 400)
            return "redirected";
        if (status < 500)
            return "client error";
        return "server error";
    }
}
