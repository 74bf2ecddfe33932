/*
 * Starts the drive service as a child process and gives tests a client for its control interface.
 * The constructor builds the command line, spawns the program with pipes on its standard input and
 * output, and reads the lines it prints until "ready"; the port and CA path found there are what
 * the control client and the HTTP settings use. Control calls are JSON exchanges over one kept
 * curl connection, one at a time. Stopping drops that client first, then closes the child's input
 * and signals it, and reaps it in any case.
 */
#include "tests/drive-service/LocalDriveService.h"

#include "platform/http/HttpRequest.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program. It is handed to posix_spawn so the service runs
// with the test's environment.
extern char** environ;

namespace yvtest {

namespace {

using Clock = std::chrono::steady_clock;
// The service closes its connections and saves its store when told to stop; it is killed when that takes
// longer than this.
constexpr std::chrono::seconds kStopBound{5};
// The service closes a connection that waited 30 s for its next request; a kept connection idle for longer
// than this is dropped before the next request rather than written to after the service closed it.
constexpr std::chrono::seconds kControlIdleBound{20};

// Takes the descriptor by reference and sets it to -1, so closing it a second time does nothing.
// stop() relies on that.
void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

// ---- control client ----------------------------------------------------------------------------

struct DriveServiceControl::Client
{
    // One easy handle keeps its connection between requests; curl drops one idle for longer than the bound.
    Client(int port, const std::filesystem::path& ca)
        : base("https://127.0.0.1:" + std::to_string(port) + "/_control"), handle(curl_easy_init())
    {
        if (!handle)
            throw std::runtime_error("drive service control: no curl handle");
        // curl copies string options such as this path, so it need not outlive the constructor.
        curl_easy_setopt(handle.get(), CURLOPT_CAINFO, ca.c_str());
        // Turns proxies off for every host, so proxy variables in the environment cannot divert
        // the loopback calls.
        curl_easy_setopt(handle.get(), CURLOPT_NOPROXY, "*");
        // Keeps curl from using signals for its time-outs, which is required when several threads
        // are running.
        curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle.get(), CURLOPT_CONNECTTIMEOUT, 5L);
        // Large fixtures (thousands of folders) take minutes in the sanitizer builds; the test's own
        // time-out still bounds the wait.
        curl_easy_setopt(handle.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
        // Together with the limit of 1 byte per second, a transfer that stands still for 300
        // seconds is given up. There is no limit on the total time.
        curl_easy_setopt(handle.get(), CURLOPT_LOW_SPEED_TIME, 300L);
        curl_easy_setopt(handle.get(), CURLOPT_MAXAGE_CONN, static_cast<long>(kControlIdleBound.count()));
        // curl writes into this member during a transfer, so the Client must stay at one address
        // as long as the handle is in use.
        curl_easy_setopt(handle.get(), CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &Client::collect);
    }

    // One request and its answer (method "GET", "POST" with a JSON body, or "DELETE"). With notFoundIsNone a
    // 404 is no answer rather than an error.
    std::optional<nlohmann::json> exchange(const std::string& what, const char* method, const std::string& path,
                                           const std::string* body = nullptr, bool notFoundIsNone = false)
    {
        // Tests ask from several threads at once: one exchange at a time on the kept connection.
        const std::lock_guard lock(exchangeLock);
        CURL* const curl = handle.get();
        const auto url = base + path;
        std::string answer;
        // Clears the text of an earlier failure, which would otherwise be reported for this one if
        // curl leaves the buffer alone.
        error[0] = '\0';
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
        // The handle keeps its options between calls, so method and headers are put back first:
        // without this, a GET after a POST would still be a POST. A body switches to POST further
        // down, and DELETE is the only method passed on by name.
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, std::strcmp(method, "DELETE") == 0 ? method : nullptr);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
        if (body) {
            // Large bodies go at once, without waiting for the service's "continue". Appending keeps the
            // list's head.
            headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
            if (!headers || !curl_slist_append(headers.get(), "Expect:"))
                throw std::runtime_error("drive service control " + what + ": out of memory");
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
            // Given before the data, so curl takes the length from here and does not look for a
            // terminating zero. curl does not copy the body; the caller's string has to live until
            // the transfer is done.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
        }
        const CURLcode code = curl_easy_perform(curl);
        // The header list is freed when this function ends but the handle lives on, so the pointer
        // is taken out before any of the throws below.
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
        if (code != CURLE_OK)
            throw std::runtime_error("drive service control " + what + ": " +
                                     (error[0] ? std::string(error) : curl_easy_strerror(code)));
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (notFoundIsNone && status == 404)
            return std::nullopt;
        // Other statuses are handed back for the caller to judge. A 409, for example, returns its
        // parsed body with `_status` 409.
        if (status >= 500 || status == 400 || status == 404)
            throw std::runtime_error("drive service control " + what + ": HTTP " + std::to_string(status) + " " +
                                     answer);
        // An empty body becomes an object so `_status` can be added. The service's answers must be
        // JSON objects, as adding a key to an array would throw.
        auto parsed = answer.empty() ? nlohmann::json::object() : nlohmann::json::parse(answer);
        parsed["_status"] = status;
        return parsed;
    }

private:
    struct HandleDeleter
    {
        void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    };

    // curl may call this many times for one answer, so it appends. Returning anything but the full
    // number of bytes would make curl abort the transfer.
    static size_t collect(char* data, size_t size, size_t count, void* answer)
    {
        static_cast<std::string*>(answer)->append(data, size * count);
        return size * count;
    }

    const std::string base;
    std::unique_ptr<CURL, HandleDeleter> handle;
    char error[CURL_ERROR_SIZE] = {};
    // Guards the handle and the error buffer for the whole of an exchange.
    std::mutex exchangeLock;
};

DriveServiceControl::DriveServiceControl(int port, std::filesystem::path caPath)
    : client_(std::make_unique<Client>(port, caPath))
{
}

// Defined here, where Client is a complete type, as the unique_ptr needs for deleting it.
DriveServiceControl::~DriveServiceControl() = default;

// The result always holds a value, because an exchange gives none only when it was asked to take a
// 404 that way. The same goes for post and del.
nlohmann::json DriveServiceControl::get(const std::string& path)
{
    return *client_->exchange(path, "GET", path);
}

nlohmann::json DriveServiceControl::post(const std::string& path, const nlohmann::json& body)
{
    // Kept in a variable, since curl reads the text from here while it sends.
    const auto text = body.dump();
    return *client_->exchange(path, "POST", path, &text);
}

nlohmann::json DriveServiceControl::del(const std::string& path)
{
    return *client_->exchange(path, "DELETE", path);
}

std::vector<LoggedRequest> DriveServiceControl::requests(std::int64_t afterSeq)
{
    std::vector<LoggedRequest> result;
    // Held in a variable because the loop walks over a part of it.
    const auto answer = get("/requests?since=" + std::to_string(afterSeq));
    for (const auto& entry : answer.at("requests"))
        result.push_back(entry.get<LoggedRequest>());
    return result;
}

std::vector<LoggedRequest> DriveServiceControl::requestsTo(const std::string& path, std::int64_t afterSeq)
{
    std::vector<LoggedRequest> result;
    // Filters on this side, after fetching the whole log from `afterSeq` on. The path must match
    // the logged one exactly.
    for (auto& request : requests(afterSeq))
        if (request.path == path)
            result.push_back(std::move(request));
    return result;
}

void DriveServiceControl::clearRequests()
{
    del("/requests");
}

std::int64_t DriveServiceControl::addFault(const DriveFault& fault)
{
    // Returns the id the service gave to the fault.
    return post("/faults", fault).at("id").get<std::int64_t>();
}

void DriveServiceControl::setLatency(std::chrono::milliseconds latency)
{
    post("/knobs", {{"latencyMs", latency.count()}});
}

int DriveServiceControl::highestConcurrency(const std::string& path)
{
    const auto gauge = get("/knobs").at("concurrency");
    // A path the service has no gauge for counts as 0, not as an error.
    return gauge.contains(path) ? gauge.at(path).get<int>() : 0;
}

void DriveServiceControl::resetConcurrency()
{
    del("/knobs");
}

void DriveServiceControl::clearFaults()
{
    del("/faults");
}

void DriveServiceControl::setHost(const std::string& host, const std::string& api)
{
    post("/hosts", {{"host", host}, {"api", api}});
}

nlohmann::json DriveServiceControl::setSession(const nlohmann::json& changes)
{
    return post("/session", changes);
}

nlohmann::json DriveServiceControl::session()
{
    return get("/session");
}

std::string DriveServiceControl::personalRootKey()
{
    return get("/store/roots").at("personalRootKey").get<std::string>();
}

namespace {

// Checks the result inside the answer, since a failure can also arrive with a status that exchange
// lets through. A missing code reads as -1 and so counts as a failure, and the message carries the
// whole answer.
nlohmann::json itemOf(const nlohmann::json& answer, const std::string& what)
{
    if (answer.value("code", -1) != 0 || !answer.contains("item"))
        throw std::runtime_error("drive service control " + what + ": " + answer.dump());
    return answer.at("item");
}

} // namespace

nlohmann::json DriveServiceControl::makeFolder(const std::string& parentKey, const std::string& name)
{
    return itemOf(post("/store/folder", {{"parentKey", parentKey}, {"name", name}}), "folder " + name);
}

nlohmann::json DriveServiceControl::makeFile(const std::string& parentKey, const std::string& name,
                                             const std::string& content)
{
    // Hex, so any bytes travel inside the JSON text.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(content.size() * 2);
    // Unsigned, because a byte above 0x7F would otherwise give a negative index. The high half
    // goes first: 0xE9 becomes "e9" and a line feed "0a".
    for (unsigned char c : content) {
        hex.push_back(kHex[c >> 4]);
        hex.push_back(kHex[c & 0x0F]);
    }
    return itemOf(post("/store/file", {{"parentKey", parentKey}, {"name", name}, {"contentHex", hex}}), "file " + name);
}

void DriveServiceControl::makeFiles(const std::string& parentKey, int count, const std::string& prefix, bool folders,
                                    std::int64_t size)
{
    // One request makes all the entries, however many. No items come back, so only the code is
    // checked.
    const auto answer =
        post("/store/files",
             {{"parentKey", parentKey}, {"count", count}, {"prefix", prefix}, {"folders", folders}, {"size", size}});
    if (answer.value("code", -1) != 0)
        throw std::runtime_error("drive service control files: " + answer.dump());
}

nlohmann::json DriveServiceControl::addRoot(const std::string& kind, const std::string& name,
                                            const nlohmann::json& extra)
{
    // Anything but an object, null included, counts as no extras. Kind and name are set last and
    // so replace fields of the same name in `extra`.
    nlohmann::json body = extra.is_object() ? extra : nlohmann::json::object();
    body["kind"] = kind;
    body["name"] = name;
    // Handed back unchecked, as in remove and move: a refusal shows in the answer's code or
    // `_status` and does not throw.
    return post("/store/root", body);
}

nlohmann::json DriveServiceControl::remove(const std::string& resourceKey)
{
    return post("/store/remove", {{"resourceKey", resourceKey}});
}

nlohmann::json DriveServiceControl::move(const std::string& resourceKey, const std::string& toParentKey,
                                         const std::string& name)
{
    return post("/store/move", {{"resourceKey", resourceKey}, {"toParentKey", toParentKey}, {"name", name}});
}

// An unknown key gives no value rather than an exception, so tests can ask whether an item is
// gone. Other errors still throw.
std::optional<nlohmann::json> DriveServiceControl::item(const std::string& resourceKey)
{
    const auto query = platform::appendQuery("/store/item", {{"resourceKey", resourceKey}});
    return client_->exchange("item", "GET", query, nullptr, true);
}

std::optional<nlohmann::json> DriveServiceControl::itemAtPath(const std::string& rootKey, const std::string& path)
{
    const auto query = platform::appendQuery("/store/item", {{"rootKey", rootKey}, {"path", path}});
    return client_->exchange("item at path", "GET", query, nullptr, true);
}

nlohmann::json DriveServiceControl::tree(const std::string& rootKey)
{
    // An empty key leaves the parameter out. A key goes into the query as it is, so it has to be
    // usable in a URL already.
    return get(rootKey.empty() ? "/store/tree" : "/store/tree?rootKey=" + rootKey).at("items");
}

nlohmann::json DriveServiceControl::changes(std::int64_t afterSeq)
{
    return get("/store/changes?since=" + std::to_string(afterSeq)).at("changes");
}

// ---- the process -------------------------------------------------------------------------------

LocalDriveService::LocalDriveService(LocalDriveServiceOptions options) : options_(std::move(options))
{
    if (options_.dataFolder.empty())
        throw std::runtime_error("the local drive service needs a data folder");
    // Port 0 is passed on the command line; the real port is learned from the service's "address"
    // line. The optional arguments below are added only when their option is set.
    std::vector<std::string> arguments{YV_DRIVE_SERVICE_PATH, "--data", options_.dataFolder.string(), "--port", "0",
                                       "--watch-stdin"};
    for (const auto& name : options_.certificateNames)
        arguments.insert(arguments.end(), {"--cert-name", name});
    for (const auto& [host, api] : options_.hosts)
        arguments.insert(arguments.end(), {"--host", host + "=" + api});
    if (!options_.caCert.empty())
        arguments.insert(arguments.end(), {"--ca-cert", options_.caCert.string(), "--ca-key", options_.caKey.string()});
    if (options_.partUploadPort != 0)
        arguments.insert(arguments.end(), {"--part-upload-port", std::to_string(options_.partUploadPort)});
    if (options_.partUploadTlsPort != 0)
        arguments.insert(arguments.end(), {"--part-upload-tls-port", std::to_string(options_.partUploadTlsPort)});
    if (options_.broker)
        arguments.emplace_back("--broker");
    if (!options_.demoAccount.empty())
        arguments.insert(arguments.end(), {"--demo-account", options_.demoAccount.string()});

    // The test holds the write end of `input` and the read end of `output`. Close-on-exec keeps
    // those ends out of the child; if it held its own input's write end, closing ours would never
    // show it an end of input.
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lose the close-on-exec mark, so the child keeps just these as its
    // standard input and output.
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    // These pointers lead into the strings of `arguments`, which must not change from here until
    // the spawn. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    // With the child's ends closed here, reading its output reports the end once the child is
    // gone.
    stdinFd_ = input[1];
    stdoutFd_ = output[0];
    // posix_spawn returns the error number itself rather than setting errno. The pid is set to -1
    // so that nothing is signalled or waited for later.
    if (spawned != 0) {
        pid_ = -1;
        closeFd(stdinFd_);
        closeFd(stdoutFd_);
        throw std::runtime_error(std::string("cannot start the drive service: ") + std::strerror(spawned));
    }
    // The destructor does not run when a constructor throws, so a child that started but did not
    // get ready is ended here. The control client comes second, as it needs the port and CA path
    // just read.
    try {
        readStartLines();
        control_ = std::make_unique<DriveServiceControl>(port_, caPath_);
    } catch (...) {
        stop();
        throw;
    }
}

LocalDriveService::~LocalDriveService()
{
    stop();
}

void LocalDriveService::readStartLines()
{
    // One deadline covers the whole start, however many lines and reads it takes.
    const auto deadline = Clock::now() + options_.startTimeout;
    std::string text;
    for (;;) {
        std::size_t newline;
        // A read can bring several lines or only part of one. Whole lines are taken off the front
        // and the rest waits in `text` for the next read.
        while ((newline = text.find('\n')) != std::string::npos) {
            const std::string line = text.substr(0, newline);
            text.erase(0, newline + 1);
            if (line.starts_with("address ")) {
                const auto colon = line.rfind(':');
                port_ = std::stoi(line.substr(colon + 1));
            } else if (line.starts_with("ca ")) {
                caPath_ = line.substr(3);
            } else if (line.starts_with("mqtt ")) {
                brokerPort_ = std::stoi(line.substr(line.rfind(':') + 1));
            } else if (line.starts_with("parts ")) {
                partUploadTlsPort_ = std::stoi(line.substr(line.rfind(':') + 1));
            } else if (line == "ready") {
                // Nothing after "ready" is read, so the address and the CA must have come before
                // it.
                if (port_ <= 0 || caPath_.empty())
                    throw std::runtime_error("the drive service did not name its address and CA");
                return;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            throw std::runtime_error("the drive service did not start in time");
        pollfd watch{stdoutFd_, POLLIN, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        // A time-out goes round once more, and the deadline test above then throws.
        if (ready <= 0)
            continue;
        char buffer[512];
        const ssize_t got = ::read(stdoutFd_, buffer, sizeof buffer);
        // The end of the output before "ready" means the service gave up, so this fails at once
        // instead of waiting for the deadline.
        if (got <= 0)
            throw std::runtime_error("the drive service ended before it was ready");
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// Can be called again: the pid and both descriptors are -1 afterwards, so a second call does
// nothing and returns false. True means that the service exited by itself with status 0 within the
// bound.
bool LocalDriveService::stop()
{
    // Closes the kept control connection first, so the service does not have to deal with it while
    // stopping. References to the control client end here.
    control_.reset();
    bool endedOnItsOwn = false;
    if (pid_ > 0) {
        // Closing its standard input alone ends it; the signal makes sure.
        closeFd(stdinFd_);
        ::kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + kStopBound;
        int status = 0;
        pid_t reaped = 0;
        // Looks every 5 ms without blocking, so a quick exit is noticed soon and a stuck service
        // cannot hold the test beyond the bound.
        while ((reaped = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Still running after 5 seconds. The kill is followed by a blocking wait, so no zombie
        // process is left.
        if (reaped == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        } else {
            // Death by a signal is not a normal exit, so a service that SIGTERM simply killed
            // gives false.
            endedOnItsOwn = reaped == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        pid_ = -1;
    }
    // The input is already closed if a child was running; the output is closed only here.
    closeFd(stdinFd_);
    closeFd(stdoutFd_);
    return endedOnItsOwn;
}

// Keeps the host name the test wants to reach. The connection itself is led to the local service
// by the entry from connectTo.
std::string LocalDriveService::url(const std::string& host, const std::string& pathAndQuery)
{
    return "https://" + host + pathAndQuery;
}

platform::HttpConnectTo LocalDriveService::connectTo() const
{
    return platform::HttpConnectTo{"", 0, "127.0.0.1", static_cast<unsigned>(port_)};
}

// Ready-made settings for a client under test: they carry the service's own CA and lead
// connections to its port. Both values come from the start lines, so they hold for this one run of
// the service.
platform::HttpSettings LocalDriveService::httpSettings() const
{
    platform::HttpSettings settings;
    settings.caBundle = caPath_;
    settings.connectTo.push_back(connectTo());
    return settings;
}

} // namespace yvtest
