// The transport against the local drive service: TLS checks, the host map, bodies, downloads,
// time-outs, dropped connections and cancellation, with real HTTPS on loopback.
#include "platform/http/HttpTransport.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/support/TempDir.h"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace {

using platform::HttpBody;
using platform::HttpMethod;
using platform::HttpRequest;
using platform::HttpTransport;
using platform::MultipartPart;
namespace Code = platform::NetworkErrorCode;

// Requests carry these names while the host map leads the connections to the local service, so the
// certificate is checked against the name in the URL.
constexpr const char* kDriveHost = "drive-api.kaltopemra.example";
constexpr const char* kFileHost = "files.kaltopemra.example";

// Gives lowercase hex with two digits for each byte, 64 characters for SHA-256, the form in which
// the service's digests are compared below.
std::string sha256(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// The standard fixes the output of mt19937, so a seed gives the same bytes on every run and a
// failure can be repeated.
std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string data(size, '\0');
    for (auto& byte : data)
        byte = static_cast<char>(generator() & 0xFF);
    return data;
}

// This process's established TCP connections to `port` on loopback (from /proc: its socket descriptors matched
// against the kernel's connection tables).
std::size_t connectionsTo(int port)
{
    std::set<std::string> sockets;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code failure;
        // The error code form is used because a descriptor may be closed between listing and
        // reading. Such an entry is skipped instead of throwing.
        const auto target = std::filesystem::read_symlink(entry.path(), failure).string();
        // For "socket:[12345]", 14 characters long, dropping the first 8 and keeping 14 - 9 = 5
        // leaves the inode "12345".
        if (!failure && target.starts_with("socket:["))
            sockets.insert(target.substr(8, target.size() - 9));
    }
    std::size_t count = 0;
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // The first line of each table holds the column titles.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeouts, inode;
            // Only the remote address, the state and the inode are used. The others are read to
            // reach the tenth column.
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeouts >> inode;
            const auto colon = remote.rfind(':');
            // State 01 is an established connection, and the port is hexadecimal after the last
            // colon: "0100007F:01BB" is port 443. Comparing the remote port leaves out the
            // accepting end of a connection, and the inode leaves out other processes.
            if (state == "01" && colon != std::string::npos &&
                std::stoi(remote.substr(colon + 1), nullptr, 16) == port && sockets.contains(inode))
                ++count;
        }
    }
    return count;
}

class HttpTransportTest : public ::testing::Test
{
protected:
    HttpTransportTest()
        : service_(yvtest::LocalDriveServiceOptions{data_.path() / "service"}), transport_(service_.httpSettings())
    {
        // The transport's own tests: the session is the login's business, and these requests carry their
        // own cookies or none.
        control().setSession({{"enforce", false}});
    }

    // A plain GET that the tests then extend with a method, a body or a download. The 10s idle
    // limit keeps a stuck service from hanging a test.
    HttpRequest get(const std::string& host, const std::string& pathAndQuery)
    {
        HttpRequest request;
        request.url = yvtest::LocalDriveService::url(host, pathAndQuery);
        request.idleTimeout = std::chrono::seconds(10);
        return request;
    }

    yvtest::DriveServiceControl& control() { return service_.control(); }

    // The order of these three matters: the service is built from the folder's path and the
    // transport from the service's settings. Destruction runs the other way, so the transport ends
    // before the service it talks to.
    yvtest::TempDir data_{"yv-http"};
    yvtest::LocalDriveService service_;
    HttpTransport transport_;
};

TEST_F(HttpTransportTest, AnswersCarryStatusHeadersAndBodyAndRequestsArriveAsSent)
{
    auto request = get(kDriveHost, "/service/rl/4/sync/getServerTime?a=1&b=x%20y");
    request.headers.add("UniqueKey", "ABC");
    request.headers.add("Cookie", "PEMRA_SES=s1");
    const auto result = transport_.perform(request);
    ASSERT_TRUE(result.ok()) << result.error->description;
    EXPECT_EQ(result.response.status, 200);
    EXPECT_EQ(result.response.headers.value("Content-Type").value_or("").rfind("application/json", 0), 0u);
    EXPECT_TRUE(nlohmann::json::parse(result.response.body)["result"].contains("serverTime"));

    // The service logs the path without its "rl/4" part and gives that number separately, so the
    // lookup uses the shorter path.
    const auto logged = control().requestsTo("/service/sync/getServerTime");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].host, kDriveHost);
    EXPECT_EQ(logged[0].rl, 4);
    // Sent as "x%20y": the service shows it decoded, which proves that it was not escaped a second
    // time on the way.
    EXPECT_EQ(logged[0].param("b"), "x y");
    EXPECT_EQ(logged[0].header("UniqueKey"), "ABC");
    EXPECT_EQ(logged[0].header("Cookie"), "PEMRA_SES=s1");
    // No 100-continue handshake unless a caller asks for it.
    EXPECT_FALSE(logged[0].header("Expect"));
}

TEST_F(HttpTransportTest, RefusesPeersItCannotVerify)
{
    struct Case
    {
        const char* name;
        std::string host;
        bool trustTestCa;
        int expected;
    };
    const Case cases[] = {
        {"trusted", kDriveHost, true, 0},
        {"CA not trusted", kDriveHost, false, Code::ServerCertificateUntrusted},
        {"name not in the certificate", "wrong.example.org", true, Code::ServerCertificateUntrusted},
    };
    for (const auto& c : cases) {
        platform::HttpSettings settings;
        // Set in every case, so that the wrong host name reaches the service as well and fails
        // over its certificate, not over name lookup.
        settings.connectTo.push_back(service_.connectTo());
        if (c.trustTestCa)
            settings.caBundle = service_.caPath();
        // A transport for each case, since a connection kept from the trusted case would not be
        // verified again.
        HttpTransport transport(settings);
        const auto result = transport.perform(get(c.host, "/service/sync/getServerTime"));
        EXPECT_EQ(result.ok() ? 0 : result.error->code, c.expected) << c.name;
        // Verification fails during the handshake, before any request is sent, so there must be no
        // trace of an answer.
        EXPECT_EQ(result.response.hasAnswer(), c.expected == 0) << c.name;
    }
}

// The CA file is read once for all new connections, yet a replaced file is read again: one without
// certificates fails as it always did, the right one holds again; a request's own bundle is checked with that.
TEST_F(HttpTransportTest, NewConnectionsTrustTheCaFileAsItIsNow)
{
    namespace fs = std::filesystem;
    const fs::path ca = data_.path() / "ca.pem";
    // Copied beside the target and then renamed over it, so the file changes in one step and is
    // never seen half written.
    const auto replaceCa = [&](const fs::path& from) {
        fs::copy_file(from, data_.path() / "ca.next", fs::copy_options::overwrite_existing);
        fs::rename(data_.path() / "ca.next", ca);
    };
    replaceCa(service_.caPath());
    platform::HttpSettings settings;
    settings.connectTo.push_back(service_.connectTo());
    settings.caBundle = ca;
    HttpTransport transport(settings);
    // Returns 0 or the error code. freshConnection is essential: a kept connection would answer
    // without looking at the CA file. A bundle given here applies to that one request.
    const auto fresh = [&](std::optional<fs::path> bundle = std::nullopt) {
        auto request = get(kDriveHost, "/service/sync/getServerTime");
        request.freshConnection = true;
        request.caBundle = std::move(bundle);
        const auto result = transport.perform(request);
        return result.ok() ? 0 : result.error->code;
    };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(fresh(), 0) << i;
    {
        // Read once: bytes changed in place with the file's size and time kept are not read again.
        const auto modified = fs::last_write_time(ca);
        const auto size = fs::file_size(ca);
        // The file now holds no certificate at all, so the requests below could not succeed if it
        // were read again. The first of them brings its own bundle, and the second shows that the
        // transport's copy still holds after another bundle was used.
        yvtest::writeFile(ca, std::string(size, '#'));
        fs::last_write_time(ca, modified);
        EXPECT_EQ(fresh(service_.caPath()), 0);
        EXPECT_EQ(fresh(), 0);
    }

    // (A connection to the same peer with the same settings resumes its TLS session: that one is not checked
    // against a replaced file again, by curl's design.)
    const fs::path systemBundle = "/etc/ssl/certs/ca-certificates.crt";
    yvtest::writeFile(data_.path() / "empty.pem", "no certificate here\n");
    // This replacement differs in size, so it is noticed, and the next new connection must fail.
    replaceCa(data_.path() / "empty.pem");
    EXPECT_NE(fresh(), 0);
    replaceCa(service_.caPath());
    EXPECT_EQ(fresh(), 0);

    EXPECT_EQ(fresh(service_.caPath()), 0);
    // A bundle that cannot be read fails the request. It does not fall back to the transport's own
    // CA file.
    EXPECT_NE(fresh(data_.path() / "missing.pem"), 0);
    // Not every machine has this bundle, so the check is conditional. The authority that signed
    // the test certificate is not in it, which is why the peer is refused.
    if (fs::exists(systemBundle)) {
        EXPECT_EQ(fresh(systemBundle), Code::ServerCertificateUntrusted);
    }
    // The bundles that failed above belonged to single requests, so the transport's own trust must
    // be as before.
    EXPECT_EQ(fresh(), 0);
}

// A new connection resumes the TLS session of an earlier one, also from another transfer's handle (closing the
// kept connections lets their handles go as well); a request that trusts another CA file checks the peer anew.
TEST_F(HttpTransportTest, NewConnectionsResumeTheTlsSessionOfAnEarlierOne)
{
    namespace fs = std::filesystem;
    // The service counts the handshakes that resumed a session. The tests compare differences, not
    // absolute numbers.
    const auto resumed = [&] { return control().get("/tls").at("resumed").get<int>(); };
    const auto connectAnew = [&](std::optional<fs::path> bundle = std::nullopt) {
        // Without closing the kept connection the request would reuse it, and there would be no
        // handshake to resume.
        EXPECT_TRUE(transport_.closeIdleConnections(std::chrono::seconds(5)));
        auto request = get(kDriveHost, "/service/sync/getServerTime");
        request.caBundle = std::move(bundle);
        const auto result = transport_.perform(request);
        return result.ok() ? 0 : result.error->code;
    };
    EXPECT_EQ(connectAnew(), 0);
    // Taken after the first connection, which has no earlier session to rely on. The two that
    // follow must each add one.
    const int before = resumed();
    EXPECT_EQ(connectAnew(), 0);
    EXPECT_EQ(connectAnew(), 0);
    EXPECT_EQ(resumed(), before + 2);

    // The content is the same and only the path differs, yet the count stays at before + 2: a
    // session is not carried over to a request that names another CA file.
    const fs::path sameCertificates = data_.path() / "same-ca.pem";
    fs::copy_file(service_.caPath(), sameCertificates);
    EXPECT_EQ(connectAnew(sameCertificates), 0);
    EXPECT_EQ(resumed(), before + 2);
    // Back on the transport's own CA file, the earlier session is still usable and the count goes
    // to before + 3.
    EXPECT_EQ(connectAnew(), 0);
    EXPECT_EQ(resumed(), before + 3);
}

TEST_F(HttpTransportTest, HostMapAndCaApplyPerRequestToo)
{
    // Built without settings, so both the trust and the route to the service can only come from
    // the request.
    HttpTransport bare;
    auto request = get(kDriveHost, "/service/sync/getServerTime");
    request.caBundle = service_.caPath();
    request.connectTo.push_back({kDriveHost, 443, "127.0.0.1", static_cast<unsigned>(service_.port())});
    const auto result = bare.perform(request);
    ASSERT_TRUE(result.ok()) << result.error->description;
    EXPECT_EQ(result.response.status, 200);
}

TEST_F(HttpTransportTest, ReportsServerErrorsAsStatusesAndTransportFailuresAsCodes)
{
    // Each fault is tied to a path of its own, so the four requests below do not disturb one
    // another.
    control().addFault({.path = "/service/sync/getServerTime", .httpStatus = 500});
    control().addFault({.path = "/service/shared/list", .drop = true});
    control().addFault({.path = "/service/share/list", .delayMs = 4000});
    control().addFault(
        {.path = "/stats/api/app", .code = 0, .setCookies = {"PEMRA_SES=new; Path=/", "PEMRA_RE_LOC=jp; Path=/"}});

    const auto status500 = transport_.perform(get(kDriveHost, "/service/sync/getServerTime"));
    // An HTTP error status is still a complete answer: ok() speaks of the transport only, and the
    // caller has to look at the status.
    ASSERT_TRUE(status500.ok());
    EXPECT_EQ(status500.response.status, 500);
    EXPECT_EQ(nlohmann::json::parse(status500.response.body)["code"], 500);

    const auto dropped = transport_.perform(get(kDriveHost, "/service/shared/list"));
    ASSERT_FALSE(dropped.ok());
    EXPECT_EQ(dropped.error->code, Code::NetworkConnectionLost);

    auto slow = get(kDriveHost, "/service/share/list");
    // One second without data against a delay of four, so the limit is reached well before the
    // service answers.
    slow.idleTimeout = std::chrono::seconds(1);
    const auto timedOut = transport_.perform(slow);
    ASSERT_FALSE(timedOut.ok());
    EXPECT_EQ(timedOut.error->code, Code::TimedOut);

    const auto cookies = transport_.perform(get("stats.kaltopemra.example", "/stats/api/app"));
    ASSERT_TRUE(cookies.ok());
    // The two cookies stay separate values in the order sent. They are not joined into one field,
    // and the lower-case name finds them.
    EXPECT_EQ(cookies.response.headers.values("set-cookie"),
              (std::vector<std::string>{"PEMRA_SES=new; Path=/", "PEMRA_RE_LOC=jp; Path=/"}));
}

TEST_F(HttpTransportTest, CancelEndsARequestAtOnceAndCancelAllSparesWhatItIsTold)
{
    // The delay is far longer than the 5s waits below, so a future that becomes ready in time was
    // ended by a cancellation and not by an answer.
    control().addFault({.path = "/service/share/list", .delayMs = 20000});
    auto queue = platform::DispatchQueue::create("test.http.cancel");
    std::promise<platform::HttpResult> first;
    std::promise<platform::HttpResult> spared;
    std::promise<platform::HttpResult> third;
    auto slow = get(kDriveHost, "/service/share/list");
    auto task = transport_.start(slow, queue, [&](platform::HttpResult r) { first.set_value(std::move(r)); });
    auto keep = slow;
    // The description is what the filter of cancelAll() reads further down to tell this request
    // from the others.
    keep.description = "keep";
    auto kept = transport_.start(keep, queue, [&](platform::HttpResult r) { spared.set_value(std::move(r)); });
    transport_.start(slow, queue, [&](platform::HttpResult r) { third.set_value(std::move(r)); });
    // Waits until all three have reached the service, so that the cancellations meet requests in
    // flight and not ones still to be started.
    ASSERT_TRUE(yvtest::waitFor([&] { return control().requestsTo("/service/share/list").size() == 3; }));

    task->cancel();
    auto firstFuture = first.get_future();
    ASSERT_EQ(firstFuture.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(firstFuture.get().error->code, Code::Cancelled);

    // The filter returns true for what is to be cancelled, so only the request described as "keep"
    // goes on.
    transport_.cancelAll([](const platform::HttpTask& t) { return t.description() != "keep"; });
    auto thirdFuture = third.get_future();
    ASSERT_EQ(thirdFuture.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(thirdFuture.get().error->code, Code::Cancelled);
    EXPECT_FALSE(kept->isFinished());

    // The callbacks refer to promises on this stack, so the spared request also has to end before
    // the test returns.
    kept->cancel();
    auto sparedFuture = spared.get_future();
    ASSERT_EQ(sparedFuture.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(transport_.runningCount(), 0u);
}

// The process's end: a request in flight ends cancelled, the thread ends, and a later request ends at once
// as cancelled instead of waiting for a thread that is gone.
TEST_F(HttpTransportTest, StopCancelsWhatRunsAndEndsLaterRequestsAtOnce)
{
    control().addFault({.path = "/service/share/list", .delayMs = 20000});
    auto queue = platform::DispatchQueue::create("test.http.stop");
    std::promise<platform::HttpResult> slow;
    transport_.start(get(kDriveHost, "/service/share/list"), queue,
                     [&](platform::HttpResult r) { slow.set_value(std::move(r)); });
    // The request must be in flight before stop() is called, or the test would only show that
    // later requests are refused.
    ASSERT_TRUE(yvtest::waitFor([&] { return control().requestsTo("/service/share/list").size() == 1; }));

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(transport_.stop(std::chrono::seconds(10)));
    auto slowFuture = slow.get_future();
    ASSERT_EQ(slowFuture.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(slowFuture.get().error->code, Code::Cancelled);

    const auto late = transport_.perform(get(kDriveHost, "/service/share/list"));
    ASSERT_TRUE(late.error);
    EXPECT_EQ(late.error->code, Code::Cancelled);
    // stop() and the late request together stay below 10s, while the service would have taken 20s
    // to answer the first one.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // The count is still 1: the late request was refused without reaching the service.
    EXPECT_EQ(control().requestsTo("/service/share/list").size(), 1u);
    // Stopping a second time is allowed and reports success as well.
    EXPECT_TRUE(transport_.stop(std::chrono::seconds(1)));
}

TEST_F(HttpTransportTest, AnIdleTransportClosesItsKeptConnectionsOnlyWhenNothingRuns)
{
    // The 300ms delay makes the three requests overlap. If one ended before the next began, its
    // connection would be reused and fewer than three would be open.
    control().addFault({.path = "/service/share/list", .delayMs = 300});
    // The counts below are relative to this one, in case the process already holds connections to
    // the service.
    const std::size_t before = connectionsTo(service_.port());
    // Three requests at once leave three connections kept for reuse.
    auto queue = platform::DispatchQueue::create("test.http.idle");
    std::vector<std::future<platform::HttpResult>> answers;
    std::vector<std::shared_ptr<std::promise<platform::HttpResult>>> promises;
    for (int i = 0; i < 3; ++i) {
        // The promise is held through a shared pointer because a promise can only be moved, while
        // a callback kept in a std::function must be copyable.
        promises.push_back(std::make_shared<std::promise<platform::HttpResult>>());
        answers.push_back(promises.back()->get_future());
        transport_.start(get(kDriveHost, "/service/share/list"), queue,
                         [promise = promises.back()](platform::HttpResult r) { promise->set_value(std::move(r)); });
    }
    for (auto& answer : answers) {
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_FALSE(answer.get().error);
    }
    EXPECT_EQ(connectionsTo(service_.port()), before + 3);

    // While a request runs nothing is closed, and that request ends as it would have.
    std::promise<platform::HttpResult> running;
    transport_.start(get(kDriveHost, "/service/share/list"), queue,
                     [&](platform::HttpResult r) { running.set_value(std::move(r)); });
    // False says that nothing was closed, because a request was running. Its answer still arrives
    // and the count stays at three, since it ran on one of the kept connections.
    EXPECT_FALSE(transport_.closeIdleConnections(std::chrono::seconds(5)));
    auto runningAnswer = running.get_future();
    ASSERT_EQ(runningAnswer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(runningAnswer.get().error);
    EXPECT_EQ(connectionsTo(service_.port()), before + 3);

    // Idle: they close, and the next request connects anew.
    EXPECT_TRUE(transport_.closeIdleConnections(std::chrono::seconds(5)));
    EXPECT_EQ(connectionsTo(service_.port()), before);
    const auto after = transport_.perform(get(kDriveHost, "/service/rl/4/sync/getServerTime"));
    EXPECT_FALSE(after.error);
    EXPECT_EQ(after.response.status, 200);
    EXPECT_EQ(connectionsTo(service_.port()), before + 1);

    ASSERT_TRUE(transport_.stop(std::chrono::seconds(5)));
    // After stop() there is nothing left to close the connections, so the call reports false.
    EXPECT_FALSE(transport_.closeIdleConnections(std::chrono::seconds(1)));
}

// A blocking request runs on its caller's thread: several callers at once each keep their connection for their
// next request, and each ends at once when cancelled, past its bound, or when the transport stops.
TEST_F(HttpTransportTest, BlockingRequestsRunOnTheirCallersThreadsAndEndWhenTold)
{
    const std::size_t before = connectionsTo(service_.port());
    // Starts `count` threads and joins them all before it returns, so the calls may refer to
    // locals of the test.
    const auto callers = [&](int count, const std::function<void(int)>& call) {
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i)
            threads.emplace_back(call, i);
        for (auto& thread : threads)
            thread.join();
    };
    // The progress callbacks run where curl drives the transfer: on the caller's thread.
    std::atomic<int> elsewhere{0};
    std::atomic<int> answered{0};
    callers(3, [&](int) {
        for (int round = 0; round < 4; ++round) {
            auto request = get(kDriveHost, "/service/rl/4/sync/getServerTime");
            const auto caller = std::this_thread::get_id();
            // Runs during the transfer and notes if it is ever on another thread than the one that
            // called perform(). The caller's id is captured by value, since the comparison needs
            // the id taken outside the callback.
            request.downloadProgress = [&elsewhere, caller](std::int64_t, std::int64_t) {
                if (std::this_thread::get_id() != caller)
                    ++elsewhere;
            };
            const auto result = transport_.perform(request);
            if (result.ok() && result.response.status == 200)
                ++answered;
        }
    });
    // Three callers with four rounds each make twelve answers.
    EXPECT_EQ(answered.load(), 12);
    EXPECT_EQ(elsewhere.load(), 0);
    // Three callers at once needed three connections at most, kept for the next ones.
    EXPECT_GE(connectionsTo(service_.port()), before + 1);
    // Callers that did not overlap may have shared a connection, so anything from one to three is
    // right.
    EXPECT_LE(connectionsTo(service_.port()), before + 3);
    EXPECT_EQ(transport_.runningCount(), 0u);

    control().addFault({.path = "/service/share/list", .delayMs = 20000});
    struct Case
    {
        const char* name;
        std::chrono::milliseconds bound;
        // What ends the request while it waits for its answer: its task cancelled, or the transport stopped.
        std::function<void(const platform::HttpTaskPtr&)> end;
        int code;
    };
    // "stopped" has to be the last row, because it ends the transport that all rows share. A null
    // `end` leaves the request to its own bound, 300ms in the second row.
    const std::vector<Case> cases{
        {"cancelled", std::chrono::milliseconds::max(), [](const platform::HttpTaskPtr& task) { task->cancel(); },
         Code::Cancelled},
        {"past its bound", std::chrono::milliseconds(300), nullptr, Code::TimedOut},
        {"stopped", std::chrono::milliseconds::max(),
         [&](const platform::HttpTaskPtr&) { EXPECT_TRUE(transport_.stop(std::chrono::seconds(10))); },
         Code::Cancelled},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // The service's log grows from case to case, so each one waits for one request more than
        // there were before it.
        const std::size_t asked = control().requestsTo("/service/share/list").size();
        auto task = platform::HttpTask::create();
        // perform() blocks, so it runs on a thread of its own while this one waits for the request
        // to arrive and then ends it.
        auto answer = std::async(std::launch::async, [&] {
            return transport_.perform(get(kDriveHost, "/service/share/list"), task, entry.bound);
        });
        ASSERT_TRUE(yvtest::waitFor([&] { return control().requestsTo("/service/share/list").size() == asked + 1; }));
        if (entry.end)
            entry.end(task);
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const auto result = answer.get();
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->code, entry.code);
        // The task counts as finished however the request ended, by cancellation, time-out or
        // stop.
        EXPECT_TRUE(task->isFinished());
    }
    EXPECT_EQ(transport_.runningCount(), 0u);
    // Stopped: its connections are closed and a later request ends at once.
    EXPECT_EQ(connectionsTo(service_.port()), before);
    const auto late = transport_.perform(get(kDriveHost, "/service/rl/4/sync/getServerTime"));
    ASSERT_TRUE(late.error);
    EXPECT_EQ(late.error->code, Code::Cancelled);
}

TEST_F(HttpTransportTest, ARequestCountsAsRunningUntilItsCompletionStarts)
{
    // The completion's queue is held busy: the answer is in, the completion waits its turn.
    auto queue = platform::DispatchQueue::create("test.http.held");
    std::promise<void> release;
    // Shared so that the queued function can be copied: a plain future can only be moved.
    auto held = release.get_future().share();
    // Queued before the request, so the completion on the same queue has to wait until `release`
    // is set.
    queue->async([held] { held.wait(); });
    std::promise<std::size_t> seenInside;
    auto task = transport_.start(get(kDriveHost, "/service/rl/4/sync/getServerTime"), queue,
                                 [&](platform::HttpResult) { seenInside.set_value(transport_.runningCount()); });
    // Finished here means that the transfer is over. The completion has not run yet, and so the
    // request still counts as running on the next line.
    ASSERT_TRUE(task->waitFinished(std::chrono::seconds(10)));
    EXPECT_EQ(transport_.runningCount(), 1u);
    release.set_value();
    auto inside = seenInside.get_future();
    ASSERT_EQ(inside.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The count drops before the completion's own code runs, so a completion that asks whether the
    // transport is idle does not count itself.
    EXPECT_EQ(inside.get(), 0u);
    EXPECT_EQ(transport_.runningCount(), 0u);
}

TEST_F(HttpTransportTest, MultipartAndFileBodiesArriveByteExact)
{
    // The 17 extra bytes keep the size from being a multiple of a usual buffer size, so a lost or
    // repeated tail would change the digest.
    const std::string content = randomBytes(3 * 1024 * 1024 + 17, 7);
    const auto file = data_ / "upload.bin";
    yvtest::writeFile(file, content);

    HttpRequest upload = get(kFileHost, "/file/upload.api");
    upload.method = HttpMethod::Post;
    std::int64_t lastUpload = 0;
    std::int64_t uploadTotal = 0;
    upload.uploadProgress = [&](std::int64_t done, std::int64_t total) {
        lastUpload = done;
        uploadTotal = total;
    };
    upload.body = HttpBody::multipart({MultipartPart::field("toParentKey", "root"),
                                       MultipartPart::field("resourceName", "a%20b.bin"),
                                       MultipartPart::field("writeMode", "overwrite"),
                                       MultipartPart::filePart("file", file, "a b.bin", "application/octet-stream")});
    const auto uploaded = transport_.perform(upload);
    ASSERT_TRUE(uploaded.ok()) << uploaded.error->description;
    ASSERT_EQ(nlohmann::json::parse(uploaded.response.body)["code"], 0) << uploaded.response.body;
    // The last progress call must report everything as sent. The total exceeds the file's size
    // because the other parts and the boundaries count as well.
    EXPECT_EQ(lastUpload, uploadTotal);
    EXPECT_GT(uploadTotal, static_cast<std::int64_t>(content.size()));

    const auto logged = control().requestsTo("/file/upload.api");
    ASSERT_EQ(logged.size(), 1u);
    ASSERT_EQ(logged[0].parts.size(), 4u);
    EXPECT_EQ(logged[0].parts[3].fileName, "a b.bin");
    EXPECT_EQ(logged[0].parts[3].size, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(logged[0].parts[3].sha256, sha256(content));
    // The name was sent as "a%20b.bin" and is stored decoded, so the item is looked up with a
    // space.
    const auto stored = control().itemAtPath("root", "/a b.bin");
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["size"], content.size());

    // A raw file body, whole and as a slice.
    for (const auto& [offset, length] : {std::pair<std::int64_t, std::int64_t>{0, -1}, {1000, 4096}}) {
        HttpRequest put = get("logs.kaltopemra.example", "/k/wvantor/r/kp-x/MacDrive-PC/log.zip");
        put.method = HttpMethod::Put;
        put.body = HttpBody::file(file, "application/json", offset, length);
        const auto putResult = transport_.perform(put);
        ASSERT_TRUE(putResult.ok());
        EXPECT_EQ(putResult.response.status, 200);
        // A negative length must become npos by hand, since substr() takes an unsigned count.
        const auto expected = content.substr(static_cast<std::size_t>(offset),
                                             length < 0 ? std::string::npos : static_cast<std::size_t>(length));
        const auto putLogged = control().requests().back();
        EXPECT_EQ(putLogged.method, "PUT");
        EXPECT_EQ(putLogged.header("Content-Type"), "application/json");
        EXPECT_EQ(putLogged.bodySize, static_cast<std::int64_t>(expected.size()));
        EXPECT_EQ(putLogged.bodySha256, sha256(expected));
    }
}

// Requests one after another on one thread run on the same lane and curl handle, which keeps what every request
// shares between them: nothing one request sets (its method, body, header fields, its wait for a body) reaches
// the next. The connection is kept throughout, so each request after the first finds the handle as the one
// before left it.
TEST_F(HttpTransportTest, ConsecutiveRequestsOnOneHandleCarryNothingOfTheOneBefore)
{
    const std::string content = randomBytes(64 * 1024 + 5, 3);
    const auto file = data_ / "body.bin";
    yvtest::writeFile(file, content);
    struct Case
    {
        const char* name;
        HttpMethod method;
        const char* path;
        HttpBody body;
        std::vector<std::pair<std::string, std::string>> headers;
        const char* sent;
        // The body bytes that arrive (of a multipart body: the sum of its parts' sizes), the parts and the start
        // of the Content-Type field ("" for none).
        std::string arrived;
        std::size_t parts;
        std::string contentType;
        // On a connection of its own (one more TLS handshake); the requests after it use that one.
        bool fresh = false;
    };
    // The order is part of the test: each row follows one whose leftovers would show, such as a
    // GET after a HEAD or raw bytes after a file. For the multipart row only the size of `arrived`
    // counts, the 4 bytes of "root" plus the file, hence the filler characters.
    const std::vector<Case> cases = {
        {"multipart",
         HttpMethod::Post,
         "/file/upload.api",
         HttpBody::multipart({MultipartPart::field("toParentKey", "root"),
                              MultipartPart::filePart("file", file, "body.bin", "application/octet-stream")}),
         {{"X-First", "1"}},
         "POST",
         std::string(content.size() + 4, '?'),
         2,
         "multipart/form-data; boundary="},
        {"head after multipart",
         HttpMethod::Head,
         "/service/sync/getServerTime",
         HttpBody::none(),
         {},
         "HEAD",
         "",
         0,
         ""},
        {"get after head", HttpMethod::Get, "/service/sync/getServerTime", HttpBody::none(), {}, "GET", "", 0, ""},
        {"file slice",
         HttpMethod::Put,
         "/reuse/put",
         HttpBody::file(file, "application/json", 1000, 4096),
         {},
         "PUT",
         content.substr(1000, 4096),
         0,
         "application/json"},
        {"bytes after file",
         HttpMethod::Post,
         "/reuse/post",
         HttpBody::bytes("k=v"),
         {{"X-Second", "2"}},
         "POST",
         "k=v",
         0,
         ""},
        {"delete", HttpMethod::Delete, "/reuse/delete", HttpBody::none(), {}, "DELETE", "", 0, ""},
        {"form after delete",
         HttpMethod::Post,
         "/reuse/form",
         HttpBody::form({{"a", "b c"}}),
         {},
         "POST",
         "a=b%20c",
         0,
         "application/x-www-form-urlencoded"},
        {"patch",
         HttpMethod::Patch,
         "/reuse/patch",
         HttpBody::bytes("{}", "application/json"),
         {},
         "PATCH",
         "{}",
         0,
         "application/json"},
        {"empty put", HttpMethod::Put, "/reuse/empty", HttpBody::none(), {}, "PUT", "", 0, ""},
        {"plain get", HttpMethod::Get, "/service/sync/getServerTime", HttpBody::none(), {}, "GET", "", 0, ""},
        {"bytes on a fresh connection",
         HttpMethod::Post,
         "/reuse/fresh",
         HttpBody::bytes("f=1"),
         {{"X-First", "1"}},
         "POST",
         "f=1",
         0,
         "",
         true},
        {"get after the fresh one",
         HttpMethod::Get,
         "/service/sync/getServerTime",
         HttpBody::none(),
         {},
         "GET",
         "",
         0,
         ""},
    };
    // Empty until the first request has set the base, because the first one has to open the
    // connection in any case.
    std::optional<int> handshakes;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request = get(kDriveHost, c.path);
        request.method = c.method;
        request.body = c.body;
        request.freshConnection = c.fresh;
        for (const auto& [name, value] : c.headers)
            request.headers.add(name, value);
        const auto result = transport_.perform(request);
        ASSERT_TRUE(result.ok()) << result.error->description;
        // A HEAD answer has no body, every other one has.
        EXPECT_EQ(result.response.body.empty(), c.method == HttpMethod::Head);
        const auto logged = control().requests().back();
        EXPECT_EQ(logged.method, c.sent);
        EXPECT_EQ(logged.bodySize, static_cast<std::int64_t>(c.arrived.size()));
        EXPECT_EQ(logged.parts.size(), c.parts);
        // Skipped for multipart bodies, whose `arrived` is filler of the right length and not the
        // bytes sent.
        if (c.parts == 0 && !c.arrived.empty()) {
            EXPECT_EQ(logged.bodySha256, sha256(c.arrived));
        }
        // Only the start is compared, because a multipart type ends in a boundary that is not
        // known beforehand. With an empty expectation this line always holds, so the next one
        // checks that the field is absent.
        EXPECT_EQ(logged.header("Content-Type").value_or("").substr(0, c.contentType.size()), c.contentType);
        EXPECT_EQ(logged.header("Content-Type").has_value(), !c.contentType.empty());
        // Both names are looked for in every request, so a header that stayed from an earlier row
        // is found where it was not asked for.
        for (const char* name : {"X-First", "X-Second"}) {
            const bool asked = std::ranges::any_of(c.headers, [&](const auto& field) { return field.first == name; });
            EXPECT_EQ(logged.header(name).has_value(), asked) << name;
        }
        // An unchanged number of handshakes proves that the connection was reused. Only the row
        // marked fresh may add one, and the row after it must run on that new connection.
        const int now = control().get("/tls").at("handshakes").get<int>();
        if (handshakes) {
            EXPECT_EQ(now, *handshakes + (c.fresh ? 1 : 0)) << "the connection was not kept";
        }
        handshakes = now;
    }
}

TEST_F(HttpTransportTest, FormAndRawBodiesArriveAsSent)
{
    HttpRequest form = get(kDriveHost, "/service/share/cancel");
    form.method = HttpMethod::Post;
    // The values hold a space and an "&", which arrive intact only if they are escaped in the
    // body.
    form.body = HttpBody::form({{"userid", "u 1"}, {"shareNo", "7&8"}, {"shareType", "N"}});
    ASSERT_TRUE(transport_.perform(form).ok());
    auto logged = control().requests().back();
    EXPECT_EQ(logged.param("userid"), "u 1");
    EXPECT_EQ(logged.param("shareNo"), "7&8");
    EXPECT_EQ(logged.header("Content-Type"), "application/x-www-form-urlencoded");

    HttpRequest raw = get(kDriveHost, "/service/sync/file/list?startNum=0&pagingRow=1000");
    raw.method = HttpMethod::Post;
    raw.body = HttpBody::bytes("resourceKey=A&resourceKey=B");
    const auto rawResult = transport_.perform(raw);
    ASSERT_TRUE(rawResult.ok());
    logged = control().requests().back();
    EXPECT_EQ(logged.bodyHead, "resourceKey=A&resourceKey=B");
    // The body is 13 + 1 + 13 = 27 characters. It was given without a type, so no Content-Type may
    // be sent, although curl adds a form type to a POST by default.
    EXPECT_EQ(logged.header("Content-Length"), "27");
    EXPECT_FALSE(logged.header("Content-Type"));
}

TEST_F(HttpTransportTest, DownloadsStreamIntoAFileAndResumeAPartialOne)
{
    const std::string content = randomBytes(2 * 1024 * 1024 + 3, 11);
    // The service chooses the key under which the new file is downloaded, so it is taken from its
    // answer.
    const auto key = control().makeFile("root", "big.bin", content)["resourceKey"].get<std::string>();
    const auto destination = data_ / "big.bin";

    auto request = get(kFileHost, "/file/download.api?resourceKey=" + key);
    std::int64_t received = 0;
    request.downloadProgress = [&](std::int64_t done, std::int64_t) { received = done; };
    request.download = platform::HttpDownload{destination};
    auto result = transport_.perform(request);
    ASSERT_TRUE(result.ok()) << result.error->description;
    EXPECT_EQ(result.response.status, 200);
    EXPECT_EQ(result.response.file, destination);
    EXPECT_EQ(result.response.fileBytes, static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(received, static_cast<std::int64_t>(content.size()));
    // The bytes went to the file and must not be held in memory as well.
    EXPECT_TRUE(result.response.body.empty());
    EXPECT_EQ(sha256(yvtest::readFile(destination)), sha256(content));
    // The data is first collected under the partial path, and after a success nothing may be left
    // there.
    EXPECT_FALSE(std::filesystem::exists(request.download->partialPath()));

    // A partial file from an interrupted try: only the rest is asked for.
    std::filesystem::remove(destination);
    // The first 1000000 bytes, offsets 0 to 999999, are in place, so the request has to ask from
    // offset 1000000 on. The digest then shows that the rest was joined without a gap or overlap.
    yvtest::writeFile(request.download->partialPath(), content.substr(0, 1000000));
    request.download->resume = true;
    result = transport_.perform(request);
    ASSERT_TRUE(result.ok()) << result.error->description;
    // 206 shows that the service sent a part. A 200 would carry the whole file from its start.
    EXPECT_EQ(result.response.status, 206);
    EXPECT_EQ(sha256(yvtest::readFile(destination)), sha256(content));
    EXPECT_EQ(control().requests().back().header("Range"), "bytes=1000000-");

    // An error answer never lands in the destination.
    std::filesystem::remove(destination);
    auto missing = get(kFileHost, "/file/download.api?resourceKey=nope");
    missing.download = platform::HttpDownload{destination};
    result = transport_.perform(missing);
    // The transfer itself succeeded, so ok() holds with status 404. The error text is delivered in
    // the body instead of the file, where the caller can read its code.
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.response.status, 404);
    EXPECT_FALSE(std::filesystem::exists(destination));
    EXPECT_EQ(nlohmann::json::parse(result.response.body)["code"], 1101);
}

TEST_F(HttpTransportTest, ADownloadCutOffMidwayKeepsItsPartialFileOnlyWhenAskedTo)
{
    const std::string content = randomBytes(1500000, 3);
    const auto key = control().makeFile("root", "f.bin", content)["resourceKey"].get<std::string>();
    const auto destination = data_ / "f.bin";
    auto request = get(kFileHost, "/file/download.api?resourceKey=" + key);
    // Resume is on from the start although no partial file exists yet, so the first try begins at
    // offset 0.
    request.download = platform::HttpDownload{destination, true};

    // With times = 1 only the next download is cut off, so the same request can succeed when it is
    // sent again.
    control().addFault({.path = "/file/download.api", .dropAfterBytes = 500000, .times = 1});
    auto result = transport_.perform(request);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error->code, Code::NetworkConnectionLost);
    EXPECT_FALSE(std::filesystem::exists(destination));
    // After the failure the response names the partial file, not the destination, and its size
    // tells how much can be kept: the 500000 bytes sent before the drop.
    EXPECT_EQ(result.response.file, request.download->partialPath());
    EXPECT_EQ(result.response.fileBytes, 500000);

    result = transport_.perform(request);
    ASSERT_TRUE(result.ok()) << result.error->description;
    // The retry continued from the partial file: a fresh download would have answered 200.
    EXPECT_EQ(result.response.status, 206);
    EXPECT_EQ(sha256(yvtest::readFile(destination)), sha256(content));

    // Without resume a failed try leaves nothing behind.
    std::filesystem::remove(destination);
    request.download->resume = false;
    // The destination was removed just before, so both checks below speak of this try alone.
    control().addFault({.path = "/file/download.api", .dropAfterBytes = 1000, .times = 1});
    result = transport_.perform(request);
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(std::filesystem::exists(destination));
    EXPECT_FALSE(std::filesystem::exists(request.download->partialPath()));
}

} // namespace
