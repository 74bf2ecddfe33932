#include "tests/drive-service/DriveService.h"

#include "tests/drive-service/DemoAccount.h"
#include "tests/drive-service/MqttBroker.h"
#include "tests/drive-service/MultipartStream.h"
#include "tests/drive-service/PartUploads.h"
#include "tests/drive-service/PushPublisher.h"
#include "tests/drive-service/StorageServer.h"
#include "tests/drive-service/TestCertificates.h"
#include "tests/drive-service/TlsConnections.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace drivesvc {

namespace {

constexpr const char* kControlPrefix = "/_control/";

// The "clientKey" a control request's JSON body names, if any.
std::optional<std::string> controlClientKey(const ApiRequest& api)
{
    // Only a body that starts like a JSON object is parsed, so body.find below works on an object.
    // Broken JSON counts as naming no key and is left for the handler to judge.
    if (api.body.empty() || api.body.front() != '{')
        return std::nullopt;
    try {
        const auto body = nlohmann::json::parse(api.body);
        const auto key = body.find("clientKey");
        if (key != body.end() && key->is_string())
            return key->get<std::string>();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Raw bodies up to this size stay in memory; larger ones go to a file.
constexpr std::size_t kMemoryBodyLimit = 1 << 20;
// How many leading bytes of a body the request log keeps.
constexpr std::size_t kBodyHeadLength = 256;

// Guesses from the text alone: it has a "=", is on one line and does not start like a JSON object
// or array. "resourceKey=A&resourceKey=B" passes, {"a":"b=c"} does not.
bool isRawFormBody(const std::string& body)
{
    return !body.empty() && body.front() != '{' && body.front() != '[' && body.find('=') != std::string::npos &&
           body.find('\n') == std::string::npos;
}
// A connection occupies one pool thread for as long as it stays open, also while it waits for its
// next request, so this is the number of connections served at the same time.
constexpr int kServerThreads = 32;

// Compares header names, whose case does not matter in HTTP. The sizes are compared first because
// strncasecmp would otherwise accept a mere prefix.
bool sameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// A running SHA-256 over data that arrives in pieces. Call update any number of times and hex once
// at the end: the final step closes the digest, and nothing may be added after it. The class owns
// its OpenSSL context, which is why it cannot be copied.
class Sha256
{
public:
    Sha256() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(context_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const char* data, std::size_t length) { EVP_DigestUpdate(context_, data, length); }
    std::string hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_, digest, &length);
        static constexpr char kHex[] = "0123456789abcdef";
        std::string text;
        for (unsigned int i = 0; i < length; ++i) {
            // High half of the byte first, then the low one: 0xAF becomes "af".
            text.push_back(kHex[digest[i] >> 4]);
            text.push_back(kHex[digest[i] & 0x0F]);
        }
        return text;
    }

private:
    EVP_MD_CTX* context_;
};

// Collects one stream of bytes: in memory up to a limit, then in a file; counts and hashes it.
class Spool
{
public:
    // With `alwaysFile` the file is created at once, so an upload of zero bytes still leaves a
    // file whose path finish() can return.
    Spool(std::filesystem::path spill, bool alwaysFile) : spill_(std::move(spill))
    {
        if (alwaysFile)
            openFile();
    }

    bool append(const char* data, std::size_t length)
    {
        // Size, hash and head are updated before it is decided where the bytes go, so they come
        // out the same for memory and file.
        size_ += static_cast<std::int64_t>(length);
        hash_.update(data, length);
        if (head_.size() < kBodyHeadLength)
            head_.append(data, std::min(length, kBodyHeadLength - head_.size()));
        // The switch to a file happens before the limit would be passed. With 1,048,000 bytes held
        // and 1,000 more coming, the sum exceeds 1,048,576: the held bytes are written first, to
        // keep the order, and the new piece follows in the branch below. Exactly 1 MiB still stays
        // in memory.
        if (!out_.is_open() && memory_.size() + length > kMemoryBodyLimit) {
            openFile();
            out_.write(memory_.data(), static_cast<std::streamsize>(memory_.size()));
            memory_.clear();
        }
        if (out_.is_open()) {
            out_.write(data, static_cast<std::streamsize>(length));
            // A failed write returns false, which makes the reader stop taking in the body.
            return static_cast<bool>(out_);
        }
        memory_.append(data, length);
        return true;
    }

    // Ends the stream; the file's path when it went to a file.
    std::filesystem::path finish()
    {
        if (!out_.is_open())
            return {};
        // Closing flushes the buffered bytes, so whoever opens the path next finds the complete
        // content.
        out_.close();
        return spill_;
    }

    std::int64_t size() const { return size_; }
    // Moves the text out, so it can be taken once, after the last append. It is empty when the
    // content went to a file.
    std::string takeMemory() { return std::move(memory_); }
    const std::string& head() const { return head_; }
    // Ends the running hash; call it once and only after the last append.
    std::string sha256() { return hash_.hex(); }

private:
    void openFile() { out_.open(spill_, std::ios::binary | std::ios::trunc); }

    std::filesystem::path spill_;
    std::ofstream out_;
    std::string memory_;
    std::string head_;
    std::int64_t size_ = 0;
    Sha256 hash_;
};

// The server library adds the connection's addresses as headers; they were not sent.
bool isServerAddedHeader(const std::string& name)
{
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

std::string hostOf(const httplib::Request& request)
{
    return request.get_header_value("Host");
}

// Taken from the raw target and still percent-encoded. parseFields splits before it decodes, so an
// encoded "&" inside a value survives.
std::string queryOf(const httplib::Request& request)
{
    const auto question = request.target.find('?');
    return question == std::string::npos ? std::string() : request.target.substr(question + 1);
}

// Parameters, headers and body of the request into `api` and its log record.
void readRequest(const httplib::Request& request, const httplib::ContentReader* reader, DriveStore& store,
                 ApiRequest& api, LoggedRequest& logged)
{
    api.method = request.method;
    api.host = hostOf(request);
    api.rawPath = request.path;
    // `path` loses the resource location part and is what the routes are matched against; rawPath
    // keeps the form the client sent, for the log and for the control prefix.
    std::tie(api.path, api.rl) = splitResourceLocation(request.path);
    api.query = parseFields(queryOf(request));
    for (const auto& [name, value] : request.headers)
        if (!isServerAddedHeader(name))
            api.headers.emplace_back(name, value);

    if (reader && request.is_multipart_form_data()) {
        // `current` holds the bytes of the part being read, and parts.back() is its description.
        // The two are replaced together in the header callback below.
        std::unique_ptr<Spool> current;
        std::vector<ReceivedPart> parts;
        auto closePart = [&] {
            // Makes the call harmless before the first part and after the last one.
            if (!current)
                return;
            ReceivedPart& part = parts.back();
            part.size = current->size();
            part.sha256 = current->sha256();
            // The sum covers the contents of the parts, not the boundaries and part headers
            // between them.
            api.bodySize += part.size;
            // A part without file name is a form field, unless it grew too large for memory.
            auto spilled = current->finish();
            // An empty file name still counts as one, so such a part is handed over as a file. The
            // part's description is copied here, after its size and hash were filled in.
            if (part.fileName || !spilled.empty())
                api.files.push_back({part, std::move(spilled)});
            else
                api.form.emplace_back(part.name, current->takeMemory());
            current.reset();
        };
        const auto contentType = request.get_header_value("Content-Type");
        const auto boundary = MultipartStream::boundaryOf(contentType);
        MultipartStream stream(
            boundary.value_or(std::string()),
            [&](const ReceivedPart& header) {
                closePart();
                parts.push_back(header);
                current = std::make_unique<Spool>(store.newTempPath(), header.fileName.has_value());
                return true;
            },
            [&](const char* data, std::size_t length) { return current && current->append(data, length); });
        // The server library reads a multipart body only through its own parser, which cannot tell
        // `filename=""` from no file name: the body is read raw under a neutral type and parsed here.
        auto& headers = const_cast<httplib::Request&>(request).headers;
        const auto typeField = headers.find("Content-Type");
        // Holds only while the body is read; the real type is put back on the line after the read,
        // because later steps look at the header again. The field is certain to exist, as the
        // multipart test above depends on it.
        typeField->second = "application/octet-stream";
        (*reader)([&](const char* data, std::size_t length) { return stream.feed(data, length); });
        typeField->second = contentType;
        const bool whole = boundary && stream.finish();
        // A part is otherwise closed by the header of the next one, so the last one is closed
        // here. This must come before the parts are copied to the log, or its size and hash would
        // be missing there.
        closePart();
        // A broken body does not throw here. The text is left in bodyError and `handle` turns it
        // into a 400 answer after the request has been logged.
        if (!whole)
            api.bodyError = boundary ? stream.error() : "the multipart body has no boundary";
        logged.parts = parts;
    } else if (reader) {
        Spool spool(store.newTempPath(), false);
        (*reader)([&](const char* data, std::size_t length) { return spool.append(data, length); });
        // The path is empty when the body stayed in memory. A body that went to a file leaves
        // api.body empty, so a handler finds the content in one of the two places and never in
        // both.
        api.bodyFile = spool.finish();
        api.bodySize = spool.size();
        logged.bodyHead = spool.head();
        logged.bodySha256 = spool.sha256();
        api.body = spool.takeMemory();
        const auto type = request.get_header_value("Content-Type");
        // Form fields are parsed only from a body held in memory; one that went to a file is left
        // to the handler as it is.
        if (type.starts_with("application/x-www-form-urlencoded") && api.bodyFile.empty())
            api.form = parseFields(api.body);
    } else {
        // Without a reader the server library has already put the body, if there is one, into the
        // request.
        api.body = request.body;
        api.bodySize = static_cast<std::int64_t>(request.body.size());
        logged.bodyHead = api.body.substr(0, kBodyHeadLength);
    }

    logged.method = api.method;
    logged.host = api.host;
    logged.rawPath = api.rawPath;
    logged.path = api.path;
    logged.rl = api.rl;
    logged.query = queryOf(request);
    logged.params = api.query;
    // Query fields first, then form fields, the same order in which ApiRequest::param searches.
    // The faults are matched against this list as well.
    logged.params.insert(logged.params.end(), api.form.begin(), api.form.end());
    // A raw body of form fields without the form type ("resourceKey=A&resourceKey=B") counts as a form.
    if (api.form.empty() && api.bodyFile.empty() && isRawFormBody(api.body)) {
        // These fields reach the log and the fault matching only. api.form stays empty, so a
        // handler that wants them parses the text itself, as fileList does.
        const auto bodyFields = parseFields(api.body);
        logged.params.insert(logged.params.end(), bodyFields.begin(), bodyFields.end());
    }
    logged.headers = api.headers;
    logged.bodySize = api.bodySize;
}

// Writes the answer; with `cutAfter` >= 0 the connection is closed once that many body bytes went out.
void writeAnswer(ApiAnswer answer, httplib::Response& response, std::int64_t cutAfter = -1,
                 const std::function<void()>& cut = {},
                 const std::function<bool(std::chrono::milliseconds)>& sleep = {})
{
    // Copied out of the answer because the provider below runs after this function has returned,
    // when the answer is gone.
    const std::int64_t stallAfter = answer.stallAfterBytes;
    const auto stall = std::chrono::milliseconds(answer.stallMs);
    const std::int64_t pace = answer.bytesPerSecond;
    // Status 0 means "not set" and leaves the choice to the server library; `handle` logs it as
    // 200.
    if (answer.status != 0)
        response.status = answer.status;
    for (const auto& [name, value] : answer.headers)
        response.headers.emplace(name, value);
    // The short way for a body in memory that needs no cut, stall or pacing. Everything else goes
    // through the content provider.
    if (answer.file.empty() && cutAfter < 0 && stallAfter < 0 && pace <= 0) {
        response.set_content(answer.body, answer.contentType.c_str());
        return;
    }
    // Reads `want` bytes at `at` of the content into `buffer`.
    std::function<ssize_t(char*, std::size_t, std::size_t)> read;
    std::function<void()> release = [] {};
    std::int64_t length = 0;
    if (answer.file.empty()) {
        // Held by a shared pointer, since the reading function is copied into the provider and the
        // copies need the same text for as long as it is being sent.
        auto body = std::make_shared<std::string>(std::move(answer.body));
        length = static_cast<std::int64_t>(body->size());
        read = [body](char* buffer, std::size_t want, std::size_t at) {
            // The inner min keeps the subtraction from wrapping below zero when `at` lies past the
            // end. A body of 10 bytes read at 8 gives 2 bytes, read at 12 none.
            const auto count = std::min(want, body->size() - std::min(at, body->size()));
            std::memcpy(buffer, body->data() + at, count);
            return static_cast<ssize_t>(count);
        };
    } else {
        // Opened now rather than at the first read, so a missing file can still be answered with a
        // 500. Once open, the content stays readable even if the name is removed before sending
        // ends.
        auto fd = std::make_shared<int>(::open(answer.file.c_str(), O_RDONLY | O_CLOEXEC));
        if (*fd < 0) {
            response.status = 500;
            response.set_content(R"({"code":500,"message":"content missing"})", "application/json");
            return;
        }
        std::error_code error;
        const auto size = static_cast<std::int64_t>(std::filesystem::file_size(answer.file, error));
        const std::int64_t offset = std::min(answer.fileOffset, size);
        // A negative fileLength means "up to the end". The length never goes past the file: size
        // 100, offset 90 and length 50 give 10 bytes.
        length = answer.fileLength < 0 ? size - offset : std::min(answer.fileLength, size - offset);
        read = [fd, offset](char* buffer, std::size_t want, std::size_t at) {
            // `at` counts from the start of the part being sent, so the offset is added. pread
            // takes the position as an argument and depends on no file position.
            return ::pread(*fd, buffer, want, offset + static_cast<off_t>(at));
        };
        release = [fd] { ::close(*fd); };
    }
    // Counts the bytes that went out, which differs from `at` when a range is sent that starts
    // further on. Stall and cut are measured by this count.
    auto sent = std::make_shared<std::int64_t>(0);
    response.set_content_provider(
        static_cast<std::size_t>(length), answer.contentType,
        [read, sent, cutAfter, cut, stallAfter, stall, sleep, pace,
         stalled = std::make_shared<bool>(false)](std::size_t at, std::size_t want, httplib::DataSink& sink) {
            char buffer[64 * 1024];
            std::size_t chunk = std::min(want, sizeof buffer);
            if (pace > 0) {
                // Ten pieces a second.
                chunk = std::min<std::size_t>(chunk, static_cast<std::size_t>(std::max<std::int64_t>(pace / 10, 1)));
                if (sleep && !sleep(std::chrono::milliseconds(static_cast<std::int64_t>(chunk) * 1000 / pace)))
                    return false;
            }
            // The stall happens once. Until then each piece is shortened so that it ends exactly
            // at the stall point; a value of 0 stalls before the first byte.
            if (stallAfter >= 0 && !*stalled) {
                if (*sent >= stallAfter) {
                    *stalled = true;
                    if (sleep && !sleep(stall))
                        return false;
                } else {
                    chunk = std::min<std::size_t>(chunk, static_cast<std::size_t>(stallAfter - *sent));
                }
            }
            if (cutAfter >= 0) {
                // Reached on the call after the limit was used up. For cutAfter = 100,000 the
                // pieces are 65,536 and 34,464 bytes, and the next call closes the connection,
                // provided the content is longer than that.
                if (*sent >= cutAfter) {
                    if (cut)
                        cut();
                    return false;
                }
                chunk = std::min<std::size_t>(chunk, static_cast<std::size_t>(cutAfter - *sent));
            }
            const auto got = read(buffer, chunk, at);
            // Neither an end reached too early nor a read error can fill the promised length, so
            // the transfer is given up instead of being tried again without end.
            if (got <= 0)
                return false;
            *sent += got;
            return sink.write(buffer, static_cast<std::size_t>(got));
        },
        [release](bool) { release(); });
}

// Closes the connection under the request without an answer.
void dropConnection(const httplib::Request& request)
{
    // The socket is shut down beneath the TLS layer, so the client sees the connection end without
    // an HTTP answer. It is not closed here, because the descriptor still belongs to the server
    // library.
    if (request.ssl)
        ::shutdown(SSL_get_fd(request.ssl), SHUT_RDWR);
}

} // namespace

// ---- requests and answers --------------------------------------------------------------------

ApiRequest::~ApiRequest()
{
    // The temporary files live as long as the request. A handler that wants to keep an upload has
    // to move or copy it before it returns; a file that is already gone is no error, thanks to the
    // error_code form of remove.
    std::error_code ignored;
    for (const auto& part : files)
        if (!part.file.empty())
            std::filesystem::remove(part.file, ignored);
    if (!bodyFile.empty())
        std::filesystem::remove(bodyFile, ignored);
}

std::optional<std::string> ApiRequest::param(const std::string& name) const
{
    // The query is searched before the form, and the first match wins: with a=1 in the query and
    // a=2 in the form the result is "1". Names are compared with their case.
    for (const auto* fields : {&query, &form})
        for (const auto& [key, value] : *fields)
            if (key == name)
                return value;
    return std::nullopt;
}

std::string ApiRequest::paramOr(const std::string& name, const std::string& fallback) const
{
    return param(name).value_or(fallback);
}

std::vector<std::string> ApiRequest::params(const std::string& name) const
{
    std::vector<std::string> values;
    for (const auto* fields : {&query, &form})
        for (const auto& [key, value] : *fields)
            if (key == name)
                values.push_back(value);
    return values;
}

std::optional<std::string> ApiRequest::header(const std::string& name) const
{
    for (const auto& [key, value] : headers)
        if (sameText(key, name))
            return value;
    return std::nullopt;
}

std::optional<std::string> ApiRequest::cookie(const std::string& name) const
{
    for (const auto& [key, value] : headers) {
        // Goes through the "Cookie" headers one by one. In "a=1; b=2" the text is cut at ";",
        // leading spaces are taken off, and the name is what stands before the first "=", so a
        // value may itself contain "=".
        if (!sameText(key, "Cookie"))
            continue;
        std::size_t start = 0;
        while (start < value.size()) {
            auto end = value.find(';', start);
            if (end == std::string::npos)
                end = value.size();
            auto pair = value.substr(start, end - start);
            pair.erase(0, pair.find_first_not_of(' '));
            const auto equals = pair.find('=');
            if (equals != std::string::npos && pair.substr(0, equals) == name)
                return pair.substr(equals + 1);
            start = end + 1;
        }
    }
    return std::nullopt;
}

// Returns the first file part of that name, or null. The pointer refers into `files` and is valid
// only while the request exists and that list is not changed.
const ApiRequest::FilePart* ApiRequest::file(const std::string& partName) const
{
    for (const auto& part : files)
        if (part.info.name == partName)
            return &part;
    return nullptr;
}

ApiAnswer ApiAnswer::json(const nlohmann::json& value, int status)
{
    ApiAnswer answer;
    answer.status = status;
    // Logged bodies may hold any bytes: they are shown with replacement characters.
    answer.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return answer;
}

ApiAnswer envelope(const nlohmann::json& result, const nlohmann::json& code, const std::string& message)
{
    // The code is a JSON value so that callers can choose between a number and a text;
    // envelopeText passes "0" for clients that want text.
    return ApiAnswer::json({{"code", code}, {"message", message}, {"result", result}});
}

ApiAnswer envelopeText(const nlohmann::json& result)
{
    return envelope(result, "0");
}

ApiAnswer failure(int code, const std::string& message, bool codeAsText)
{
    // The same code as 3101 or as "3101", depending on what the reader of that API expects. The
    // result is null in both cases, and the HTTP status is not touched.
    return envelope(nullptr, codeAsText ? nlohmann::json(std::to_string(code)) : nlohmann::json(code), message);
}

ApiAnswer failure(const StoreResult& result, bool codeAsText)
{
    return failure(result.code, result.message, codeAsText);
}

void RouteTable::add(std::string api, std::string method, std::string path, RouteHandler handler, bool prefix)
{
    routes_.push_back(Route{std::move(api), std::move(method), std::move(path), prefix, std::move(handler), {}});
}

void RouteTable::addMatching(std::string api, std::string method, std::function<bool(const std::string&)> matches,
                             RouteHandler handler)
{
    // The path stays empty here, because find() asks the predicate first and never looks at the
    // path of such a route.
    routes_.push_back(Route{std::move(api), std::move(method), {}, false, std::move(handler), std::move(matches)});
}

// Returns the first route that fits, so the order of registration decides where two routes
// overlap. Without an `api` the routes of all APIs are searched. The pointer refers into the
// table, so adding a route later may make it invalid.
const RouteHandler* RouteTable::find(const std::optional<std::string>& api, const std::string& method,
                                     const std::string& path) const
{
    for (const auto& route : routes_) {
        if (api && route.api != *api)
            continue;
        if (route.method != "*" && route.method != method)
            continue;
        // A predicate goes before the prefix flag, and the prefix flag before the exact
        // comparison.
        if (route.matches ? route.matches(path) : route.prefix ? path.starts_with(route.path) : path == route.path)
            return &route.handler;
    }
    return nullptr;
}

std::pair<std::string, long> splitResourceLocation(const std::string& path)
{
    // Takes the number out of the path: "/service/rl/12/sync/x" gives "/service/sync/x" and 12,
    // "/rl/3/files" gives "/files" and 3. A path of neither form comes back unchanged with -1. The
    // expressions are static, so they are compiled only once.
    static const std::regex serviceForm(R"(^/service/rl/(\d+)(/.*)$)", std::regex::icase);
    static const std::regex fileForm(R"(^/rl/(\d+)(/.*)$)", std::regex::icase);
    std::smatch match;
    if (std::regex_match(path, match, serviceForm))
        return {"/service" + match[2].str(), std::stol(match[1].str())};
    if (std::regex_match(path, match, fileForm))
        return {match[2].str(), std::stol(match[1].str())};
    return {path, -1};
}

std::string percentDecode(const std::string& text, bool plusIsSpace)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            // "%2F" becomes "/". A "%" without two hex digits after it, as in "%zz" or a closing
            // "%4", is not an error and is copied as it stands by the last branch.
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

Fields parseFields(const std::string& text)
{
    // Splits first and decodes afterwards, so an encoded separator stays inside its value:
    // "a=1&&b&c=x%26y" gives a="1", b="" and c="x&y". Empty pieces are skipped, repeated names are
    // kept, and the order is that of the text.
    Fields fields;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string pair = text.substr(start, end - start);
        start = end + 1;
        if (pair.empty())
            continue;
        const auto equals = pair.find('=');
        if (equals == std::string::npos)
            fields.emplace_back(percentDecode(pair, true), std::string());
        else
            fields.emplace_back(percentDecode(pair.substr(0, equals), true),
                                percentDecode(pair.substr(equals + 1), true));
    }
    return fields;
}

// ---- the server ------------------------------------------------------------------------------

struct DriveService::Impl
{
    // Members are destroyed from the last to the first. The store, state and context therefore
    // have to stand above the routes, listeners and broker parts that are built on them.
    ServiceOptions options;
    TlsFiles tls;
    std::unique_ptr<DriveStore> store;
    ServiceState state;
    std::unique_ptr<ServiceContext> context;
    RouteTable routes;
    std::unique_ptr<httplib::SSLServer> server;
    // After the server: it goes first, while the server's context still exists.
    std::unique_ptr<TlsConnections> connections;
    int port = 0;
    std::unique_ptr<ParallelUploadStore> parallelUploads;
    std::unique_ptr<PartUploadListener> partUploadListener;
    std::unique_ptr<StorageServer> storageServer;
    std::unique_ptr<MqttBroker> broker;
    // After the broker, which it publishes through.
    std::unique_ptr<PushPublisher> publisher;

    // `reader` is null for the methods registered without a streamed body.
    void handle(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader* reader);
    std::optional<ApiAnswer> applyFault(const Fault& fault, const httplib::Request& request);
    std::optional<ApiAnswer> checkSession(const ApiRequest& api);
};

std::optional<ApiAnswer> DriveService::Impl::applyFault(const Fault& fault, const httplib::Request& request)
{
    // The delay comes first and can be combined with each of the cases below. A sleep that ends
    // early means the service is stopping, which is answered with 503.
    if (fault.delayMs > 0 && !state.sleepFor(std::chrono::milliseconds(fault.delayMs)))
        return ApiAnswer::json({{"code", 503}, {"message", "stopping"}}, 503);
    if (fault.drop) {
        // The connection is already shut down at this point. The answer returned next only keeps
        // `handle` from going on to the session check and the handler.
        dropConnection(request);
        return ApiAnswer::json({{"code", 0}}, 500);
    }
    std::optional<ApiAnswer> answer;
    // A given body wins over a status, and a status over a code. If the fault names none of them,
    // the result stays empty and the request is handled as usual, with any delay already served.
    if (fault.body) {
        answer = ApiAnswer{};
        answer->status = fault.httpStatus != 0 ? fault.httpStatus : 200;
        answer->body = *fault.body;
        if (!fault.contentType.empty())
            answer->contentType = fault.contentType;
    } else if (fault.httpStatus != 0) {
        // Without a code of its own the fault shows the HTTP status in the body too: a status of
        // 503 gives code 503.
        answer = failure(fault.code.value_or(fault.httpStatus), fault.message.empty() ? "server error" : fault.message,
                         fault.codeAsText);
        answer->status = fault.httpStatus;
    } else if (fault.code) {
        answer = failure(*fault.code, fault.message, fault.codeAsText);
    }
    return answer;
}

std::optional<ApiAnswer> DriveService::Impl::checkSession(const ApiRequest& api)
{
    // Login and log collection requests are let through before the session is looked at, since a
    // client may send them without a valid one.
    if (isLoginAuthRequest(api) || isLogCollectRequest(api))
        return std::nullopt;
    const auto session = state.session();
    const auto code = sessionRefusalCode(session, api.cookie(session.cookieName), api.path);
    if (!code)
        return std::nullopt;
    // Status 200 with the integer code, as the drive and the storage server answer a refused session.
    return failure(*code, *code == 2001 ? "no session" : "session expired");
}

void DriveService::Impl::handle(const httplib::Request& request, httplib::Response& response,
                                const httplib::ContentReader* reader)
{
    ApiRequest api;
    LoggedRequest logged;
    // The body is taken in before any decision is made, so the log is complete even for requests
    // that are refused or dropped later.
    readRequest(request, reader, *store, api, logged);

    if (api.rawPath.starts_with(kControlPrefix)) {
        // A control change has a maker only when its body names one.
        const DriveStore::ChangeOrigin origin(controlClientKey(api));
        const RouteHandler* handler = routes.find(std::string(Api::Control), api.method, api.rawPath);
        // Control requests end here: they are not logged, use up no fault and need no session, so
        // a test can steer the service without disturbing what it measures.
        writeAnswer(handler ? (*handler)(api) : ApiAnswer::json({{"error", "no such control endpoint"}}, 404),
                    response);
        return;
    }

    // Logged before it is handled. The number ties the answer, which is filled in by setAnswer on
    // each way out, to this record.
    const std::int64_t seq = state.logRequest(logged);
    // Named and kept until the function returns, so that it is in place while the handler changes
    // the store.
    const DriveStore::ChangeOrigin origin(api.header("UniqueKey"));
    if (!api.bodyError.empty()) {
        state.setAnswer(seq, 400, {});
        writeAnswer(ApiAnswer::json({{"code", "BAD_REQUEST"}, {"description", api.bodyError}}, 400), response);
        return;
    }
    const InFlightRequest inFlight(api.path);
    waitServiceLatency(state);
    // For a host without a known API this stays empty, and find() then searches the routes of all
    // APIs.
    const auto hostApi = state.apiOfHost(api.host);
    std::optional<ApiAnswer> answer;
    std::vector<std::string> extraCookies;
    std::string faultText;
    std::int64_t cutAfter = -1;
    std::optional<Fault> pacing;
    // A fault is looked for before the session check and the routes, so it can take the place of
    // either. Fault matching sees the query and the form fields.
    if (const auto fault = state.takeFault(api.method, api.host, api.path, logged.params)) {
        faultText = nlohmann::json(*fault).dump();
        extraCookies = fault->setCookies;
        cutAfter = fault->dropAfterBytes;
        answer = applyFault(*fault, request);
        // Kept beyond the block because the slow-down, stall and drop settings also apply when the
        // fault gave no answer and the handler makes one.
        pacing = fault;
    }
    if (!answer)
        answer = checkSession(api);
    if (!answer) {
        const RouteHandler* handler = routes.find(hostApi, api.method, api.path);
        answer = handler ? (*handler)(api) : failure(404, "no such API: " + api.method + " " + api.path);
        if (!handler)
            answer->status = 404;
        // Only requests that got as far as the routes can receive a renewed session cookie;
        // answers made by a fault or a refused session do not.
        if (auto rotated = rotatedSessionCookie(state, api, hostApi))
            answer->headers.emplace_back("Set-Cookie", std::move(*rotated));
    }
    for (const auto& cookie : extraCookies)
        answer->headers.emplace_back("Set-Cookie", cookie);
    // Values of the fault replace those the handler put into the answer, but only where the fault
    // sets them.
    if (pacing && pacing->stallAfterBytes >= 0) {
        answer->stallAfterBytes = pacing->stallAfterBytes;
        answer->stallMs = pacing->stallMs;
    }
    if (pacing && pacing->bytesPerSecond > 0)
        answer->bytesPerSecond = pacing->bytesPerSecond;
    // The handler has already run by now, so its changes to the store remain while the client
    // never gets to see the answer.
    if (pacing && pacing->actThenDrop)
        answer->drop = true;
    if (answer->drop) {
        // Status 0 in the log marks a request that got no answer at all.
        state.setAnswer(seq, 0, faultText.empty() ? "dropped" : faultText);
        dropConnection(request);
        return;
    }
    // The cut of the fault goes first; the one the handler asked for counts only when the fault
    // has none.
    if (cutAfter < 0)
        cutAfter = answer->cutAfterBytes;
    // The server library cuts the body down to request.ranges on its own after the handler.
    // Clearing them avoids a second cut where the handler has already chosen the range, and sends
    // the whole content where the fault says to ignore it.
    if (answer->rangesHandled || (pacing && pacing->ignoreRange))
        const_cast<httplib::Request&>(request).ranges.clear();
    state.setAnswer(seq, answer->status == 0 ? 200 : answer->status, faultText);
    // Both functions are called while the body is being sent, after `handle` has returned. They
    // may refer to the request because the library keeps it until the answer is out.
    writeAnswer(
        std::move(*answer), response, cutAfter, [&request] { dropConnection(request); },
        [this](std::chrono::milliseconds delay) { return state.sleepFor(delay); });
}

DriveService::DriveService(ServiceOptions options) : impl_(std::make_unique<Impl>())
{
    impl_->options = std::move(options);
    // The folder has to exist before the TLS files and the store, which both work inside it.
    std::filesystem::create_directories(impl_->options.dataFolder);
    impl_->tls = makeTlsFiles(TlsOptions{impl_->options.dataFolder / "tls", impl_->options.certificateNames,
                                         impl_->options.caCert, impl_->options.caKey});
    impl_->store = std::make_unique<DriveStore>(impl_->options.dataFolder);
    impl_->context = std::make_unique<ServiceContext>(ServiceContext{*impl_->store, impl_->state});
    for (const auto& [host, api] : impl_->options.hosts)
        impl_->state.setHost(host, api);
    // Done before the broker is given the session and before the store has a change observer, so
    // the demo content is not passed on as a change.
    if (!impl_->options.demoAccount.empty())
        setUpDemoAccount(*impl_->store, impl_->state, impl_->options.demoAccount);
    // find() takes the first fitting route, so the order of these calls matters wherever two
    // groups register overlapping paths.
    addSyncApiRoutes(impl_->routes, *impl_->context);
    addDriveApiRoutes(impl_->routes, *impl_->context);
    addFileServerRoutes(impl_->routes, *impl_->context);
    addLoginAuthRoutes(impl_->routes, *impl_->context);
    addAccountRoutes(impl_->routes, *impl_->context);
    addNoticeRoutes(impl_->routes, *impl_->context);
    addLogCollectRoutes(impl_->routes, *impl_->context);
    addControlRoutes(impl_->routes, *impl_->context);
    addTypedDriveRoutes(impl_->routes, *impl_->context);
    addKnobRoutes(impl_->routes, *impl_->context);
    impl_->parallelUploads = std::make_unique<ParallelUploadStore>(*impl_->context);
    // Only created here; it is started in run().
    impl_->partUploadListener =
        std::make_unique<PartUploadListener>(*impl_->context, *impl_->parallelUploads, impl_->tls,
                                             impl_->options.partUploadPort, impl_->options.partUploadTlsPort);
    addParallelUploadRoutes(impl_->routes, *impl_->context, *impl_->parallelUploads, *impl_->partUploadListener);
    impl_->storageServer = std::make_unique<StorageServer>(*impl_->context);
    addStorageServerRoutes(impl_->routes, *impl_->context, *impl_->storageServer);
    if (impl_->options.broker) {
        impl_->broker = std::make_unique<MqttBroker>(impl_->options.dataFolder, impl_->tls, impl_->state.session());
        addBrokerRoutes(impl_->routes, *impl_->broker);
        // The observers capture plain pointers. Impl owns both objects, and stop() takes the
        // store's observer away again before it stops the publisher.
        impl_->state.setSessionObserver(
            [broker = impl_->broker.get()](const SessionSettings& session) { broker->sessionChanged(session); });
        impl_->publisher = std::make_unique<PushPublisher>(*impl_->broker, impl_->state);
        impl_->context->push = impl_->publisher.get();
        impl_->store->setChangeObserver(
            [publisher = impl_->publisher.get()](const ChangeNotice& notice) { publisher->storeChanged(notice); });
        addPushPublisherRoutes(impl_->routes, *impl_->publisher);
    }

    impl_->server = std::make_unique<httplib::SSLServer>(impl_->tls.serverCert.c_str(), impl_->tls.serverKey.c_str());
    if (!impl_->server->is_valid())
        throw std::runtime_error("the TLS server could not be set up");
    // Works on the TLS context of the server, so it is created after the server and, by the order
    // of the members, destroyed before it.
    impl_->connections = std::make_unique<TlsConnections>(impl_->server->ssl_context());
    impl_->routes.add(Api::Control, "GET", "/_control/tls", [impl = impl_.get()](const ApiRequest&) {
        const auto counts = impl->connections->handshakes();
        return ApiAnswer::json({{"handshakes", counts.finished}, {"resumed", counts.resumed}});
    });
    auto& server = *impl_->server;
    // Without it every request on a reused connection stalls for the delayed-ACK time.
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(100000);
    server.set_keep_alive_timeout(30);
    server.set_read_timeout(60);
    server.set_write_timeout(60);
    // Puts no limit on the size of a body; large ones do not fill the memory because Spool moves
    // them to a file.
    server.set_payload_max_length(std::numeric_limits<std::size_t>::max());
    // The library takes ownership of the pool that this function returns.
    server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    Impl* impl = impl_.get();
    // The library sees a single pattern that fits each path; the real choice is made by RouteTable
    // in `handle`.
    const std::string any = ".*";
    auto plain = [impl](const httplib::Request& request, httplib::Response& response) {
        impl->handle(request, response, nullptr);
    };
    auto streamed = [impl](const httplib::Request& request, httplib::Response& response,
                           const httplib::ContentReader& reader) { impl->handle(request, response, &reader); };
    server.Get(any, plain);
    server.Delete(any, plain);
    server.Post(any, streamed);
    server.Put(any, streamed);
    server.Patch(any, streamed);

    // Port 0 lets the system pick a free one. Binding here and not in run() makes the number
    // available to port() at once, and both ways report a failure as a value that is not positive.
    impl_->port = impl_->options.port == 0
                      ? server.bind_to_any_port("127.0.0.1")
                      : (server.bind_to_port("127.0.0.1", impl_->options.port) ? impl_->options.port : -1);
    if (impl_->port <= 0)
        throw std::runtime_error("the service could not listen on 127.0.0.1");
    // Possible only now, because the port may have been chosen by the system a moment ago.
    impl_->state.setOrigin("https://127.0.0.1:" + std::to_string(impl_->port));
}

DriveService::~DriveService()
{
    // The connections are closed before the store is written. stop() may have been called already,
    // so its steps have to bear being run twice.
    stop();
    saveStore();
}

int DriveService::port() const
{
    return impl_->port;
}

int DriveService::brokerPort() const
{
    // 0 means the service was set up without a broker.
    return impl_->broker ? impl_->broker->port() : 0;
}

int DriveService::partUploadTlsPort() const
{
    return impl_->partUploadListener->tlsPort();
}

const std::filesystem::path& DriveService::caPath() const
{
    return impl_->tls.caCert;
}

bool DriveService::run()
{
    // Started first, because the next call blocks until stop() is called from another thread.
    impl_->partUploadListener->start();
    return impl_->server->listen_after_bind();
}

void DriveService::stop()
{
    // Goes first so that handlers waiting in sleepFor wake up and end; a delayed fault then
    // answers 503 instead of holding its thread for the rest of its time.
    impl_->state.stop();
    impl_->server->stop();
    // A connection that waits for its next request only looks at the server again after the keep-alive
    // time; closing it lets its thread end now. Requests still running end with their connection.
    impl_->connections->closeAll();
    impl_->partUploadListener->stop();
    if (impl_->publisher) {
        // The observer is removed before the publisher stops, so later changes in the store are no
        // longer passed to it. The broker follows last, as the publisher sends through it.
        impl_->store->setChangeObserver({});
        impl_->publisher->stop();
    }
    if (impl_->broker)
        impl_->broker->stop();
}

void DriveService::saveStore()
{
    // A failure is reported and not thrown, because the destructor calls this too and an exception
    // leaving it would end the program.
    if (!impl_->store->save())
        std::fprintf(stderr, "yv_drive_service: the store could not be saved; it is tried again\n");
}

} // namespace drivesvc
