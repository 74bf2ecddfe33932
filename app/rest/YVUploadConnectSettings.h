#pragma once

#include "app/rest/YVMessage.h"
#include "platform/http/HttpRequest.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <vector>

struct addrinfo;

namespace platform {
struct HttpSettings;
}

// A host-name lookup with the form and result of getaddrinfo (the result is freed with freeaddrinfo).
using YVHostLookup = std::function<int(const char* host, const char* service, const addrinfo* hints, addrinfo** found)>;

// How the part-upload connections reach the upload server. The ports in `tlsPorts` speak TLS, which always
// verifies the certificate chain against the CA bundle and the host name; every other port is plain TCP.
struct YVUploadConnectSettings
{
    std::set<std::int64_t> tlsPorts{443, 10443, 20443};
    // A PEM bundle of trusted CAs; the system's CAs when empty.
    std::filesystem::path caBundle;
    // Connect elsewhere than the host and port named (as the HTTP transport's host map: an empty host or a
    // port 0 matches any, an empty target host or a target port 0 keeps the original).
    std::vector<platform::HttpConnectTo> connectTo;
    // Bound of the connection set-up: name lookup, TCP and TLS.
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
    // The host-name lookup; getaddrinfo when empty. It runs on a thread of its own, so a lookup that
    // hangs neither outlasts the connect time-out nor holds up close().
    YVHostLookup lookup;
    // Bound of every wait for the socket to take or give bytes.
    std::chrono::milliseconds ioTimeout{std::chrono::seconds(60)};
    // Bytes a second below which an open connection counts as idle: slower than this for a whole I/O
    // time-out ends it as a time-out (a peer trickling a byte now and then must not hold a part for ever).
    std::int64_t lowSpeedFloor = 1024;
    std::size_t maxResponseBodySize = YVMessage::kDefaultMaxBodySize;

    // The CA bundle and host map of an HTTP transport's settings, with the default ports and time-outs.
    static YVUploadConnectSettings fromHttpSettings(const platform::HttpSettings& settings);
};
