#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

enum class HttpMethod { Get, Head, Post, Put, Patch, Delete };
const char* httpMethodName(HttpMethod method);

// Header fields in the order they were added. Names compare without regard to case and may repeat
// (several Set-Cookie fields of one answer stay separate).
class HttpHeaders
{
public:
    using Field = std::pair<std::string, std::string>;

    void add(std::string name, std::string value);
    // Replaces every field of that name by one field.
    void set(const std::string& name, std::string value);
    void remove(std::string_view name);
    bool contains(std::string_view name) const;
    // The first value of that name.
    std::optional<std::string> value(std::string_view name) const;
    std::vector<std::string> values(std::string_view name) const;
    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    void clear() { fields_.clear(); }

private:
    std::vector<Field> fields_;
};

// Name/value pairs in order; a name may repeat ("resourceKey=A&resourceKey=B").
using HttpFields = std::vector<std::pair<std::string, std::string>>;

// The unreserved characters of RFC 3986: A-Z a-z 0-9 - . _ ~
bool isUnreservedCharacter(unsigned char c);
// Percent-encodes everything except the unreserved characters.
std::string percentEncode(std::string_view text);
// Percent-encodes every byte for which `keep` is false, as "%" and two upper-case hexadecimal digits.
std::string percentEncode(std::string_view text, bool (*keep)(unsigned char));
// "name=value&name=value", names and values percent-encoded: a query or a form body.
std::string encodeFields(const HttpFields& fields);
// The URL with the fields appended as its query ("?" or "&" as the URL needs); unchanged when empty.
std::string appendQuery(std::string url, const HttpFields& fields);

// One part of a multipart form: a text field, or a file streamed from disk.
struct MultipartPart
{
    std::string name;
    std::string value;          // text fields
    std::filesystem::path file; // file parts: read while sending, never loaded whole
    std::string fileName;       // file parts: the file name sent; the file's own name when empty
    std::string contentType;    // file parts: "application/octet-stream" when empty
    // Range parts: `length` bytes of the file from `offset` (to its end when negative), read while
    // sending; the file name is sent only when given. A file that turns out shorter fails the request.
    bool range = false;
    std::int64_t offset = 0;
    std::int64_t length = -1;
    // File parts: an empty `fileName` is sent as `filename=""` instead of the default above.
    bool emptyFileName = false;
    // File parts: no Content-Type line at all instead of "application/octet-stream".
    bool noContentType = false;

    static MultipartPart field(std::string name, std::string value);
    static MultipartPart filePart(std::string name, std::filesystem::path file, std::string fileName = {},
                                  std::string contentType = {});
    static MultipartPart fileRange(std::string name, std::filesystem::path file, std::int64_t offset,
                                   std::int64_t length, std::string fileName = {}, std::string contentType = {});
    bool isFile() const { return !file.empty(); }
};

class HttpBody
{
public:
    enum class Kind { None, Bytes, Form, Multipart, File };

    static HttpBody none() { return {}; }
    static HttpBody bytes(std::string data, std::string contentType = {});
    // application/x-www-form-urlencoded.
    static HttpBody form(HttpFields fields);
    static HttpBody multipart(std::vector<MultipartPart> parts);
    // The file's bytes from `offset`, `length` of them (all to the end when negative), streamed from disk.
    static HttpBody file(std::filesystem::path path, std::string contentType = {}, std::int64_t offset = 0,
                         std::int64_t length = -1);

    Kind kind() const { return kind_; }
    const std::string& data() const { return data_; }
    const std::string& contentType() const { return contentType_; }
    const HttpFields& formFields() const { return fields_; }
    const std::vector<MultipartPart>& parts() const { return parts_; }
    const std::filesystem::path& filePath() const { return file_; }
    std::int64_t fileOffset() const { return offset_; }
    std::int64_t fileLength() const { return length_; }

private:
    Kind kind_ = Kind::None;
    std::string data_;
    std::string contentType_;
    HttpFields fields_;
    std::vector<MultipartPart> parts_;
    std::filesystem::path file_;
    std::int64_t offset_ = 0;
    std::int64_t length_ = -1;
};

// Where a download's content goes. The content of a 2xx answer is written to "<destination>.yvpart"
// and renamed onto the destination when the transfer has ended well; an answer outside 2xx leaves
// the destination alone and its body stays in memory. The parent folder must exist.
struct HttpDownload
{
    std::filesystem::path destination;
    // Continue the partial file of an earlier try (asks for the rest with a Range header; a 200 answer
    // starts over) and keep the partial file when this try fails too.
    bool resume = false;

    std::filesystem::path partialPath() const;
};

// Connects a host (and port) to another address without changing the URL, the Host header or the
// certificate check: "host:port" -> "toHost:toPort". An empty host or a port of 0 matches any.
struct HttpConnectTo
{
    std::string host;
    unsigned port = 0;
    std::string toHost;
    unsigned toPort = 0;
};

// Bytes done and the total (-1 when unknown) of one direction of a transfer.
using HttpProgress = std::function<void(std::int64_t done, std::int64_t total)>;

constexpr std::chrono::milliseconds kDefaultHttpIdleTimeout{60000};

struct HttpRequest
{
    HttpMethod method = HttpMethod::Get;
    std::string url;
    // Sent as given. Without an "Expect" header none is sent (no 100-continue wait).
    HttpHeaders headers;
    HttpBody body;
    // Set: the answer's content goes to a file instead of memory.
    std::optional<HttpDownload> download;
    // An idle time-out, never a total one: connecting may take this long, and a transfer fails
    // when no byte moved for this long. Whole seconds, at least one.
    std::chrono::milliseconds idleTimeout = kDefaultHttpIdleTimeout;
    // Replaces the transport's CA bundle for this request.
    std::optional<std::filesystem::path> caBundle;
    // Tried before the transport's own host map.
    std::vector<HttpConnectTo> connectTo;
    bool followRedirects = true;
    // Opens a new connection instead of a pooled one. libcurl re-sends a request once, unasked, when a
    // reused connection dies before any answer byte; on a fresh connection it never does. Set it where
    // a repeat would act twice (copies, deletes, uploads that keep the old file, ...).
    bool freshConnection = false;
    // The task description (cancelAll can spare tasks by it).
    std::string description;
    // Called on the transport's thread while bytes move; keep them short and never block in them.
    HttpProgress uploadProgress;
    HttpProgress downloadProgress;
    // An answer body held in memory beyond this size fails the request (DataLengthExceedsMaximum).
    std::int64_t maxMemoryBody = 256LL * 1024 * 1024;
};

} // namespace platform
