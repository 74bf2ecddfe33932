// The legacy parallel upload end to end: the manager, its part sessions and their sockets against the
// local drive service's part-upload listener (plain and TLS).
#include "app/rest/YVUploadManager.h"
#include "app/engine/seam/YVCoreSyncController.h"
#include "app/rest/YVUploadSession.h"
#include "app/rest/YVUploadSessionConnect.h"
#include "app/session/records/YVAppNotifications.h"
#include "app/session/records/YVLoginCookieManager.h"
#include "app/session/records/YVLoginManager.h"
#include "platform/core/MainQueue.h"
#include "platform/core/NotificationCenter.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/http/HttpTransport.h"
#include "platform/http/NetworkError.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/drive-service/TestCertificates.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace Code = platform::NetworkErrorCode;

constexpr const char* kUploadHost = "upload.kaltopemra.example";
constexpr const char* kFileHost = "files.kaltopemra.example";
// Uneven, and more than one 256 KiB block per part for up to five parts.
constexpr std::int64_t kFileSize = 1'600'003;
// Parts larger than what the socket buffers of both ends hold, so an early answer reaches the client
// while it is still sending.
constexpr std::int64_t kLargeFileSize = 12'000'001;

struct Report
{
    std::shared_ptr<const nlohmann::json> result;
    std::optional<YVError> error;
    bool failed = false;
};

// What is written to standard error while it lives.
class StderrCapture
{
public:
    // The capture is global to the process and gtest allows one at a time, so objects of this
    // class must not overlap.
    StderrCapture() { testing::internal::CaptureStderr(); }
    ~StderrCapture()
    {
        // Ends the capture when an ASSERT left the test before take(); otherwise it would stay
        // active and the next capture would abort the program.
        if (!taken_)
            testing::internal::GetCapturedStderr();
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    std::string take()
    {
        taken_ = true;
        return testing::internal::GetCapturedStderr();
    }

private:
    bool taken_ = false;
};

// Every final report of one manager, in arrival order.
class Reports
{
public:
    // The callback holds a pointer to this object, which must therefore live until the last
    // report. upload() meets this by waiting for the end before its local Reports goes away.
    YVUploadManager::UploadTackCallBack callback()
    {
        return [this](std::shared_ptr<const nlohmann::json> result, std::optional<YVError> error, bool failed) {
            // Reports can come from another thread while the test reads; all() takes the same lock
            // and hands out a copy.
            std::lock_guard lock(mutex_);
            reports_.push_back({std::move(result), std::move(error), failed});
        };
    }
    std::vector<Report> all() const
    {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Report> reports_;
};

std::string resourceKeyOf(const Report& report)
{
    // Gives an empty string for a missing result, a missing "result" member or a missing key, so
    // callers can compare or assert without a check of their own.
    if (!report.result || !report.result->contains("result"))
        return {};
    return report.result->at("result").value("resourceKey", std::string());
}

class YVUploadManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        service_ = std::make_unique<yvtest::LocalDriveService>(yvtest::LocalDriveServiceOptions{temp_ / "service"});
        const auto ports = service_->control().get("/part-upload");
        plainPort_ = ports.at("plainPort").get<int>();
        tlsPort_ = ports.at("tlsPort").get<int>();
        root_ = service_->control().personalRootKey();
        YVLoginCookieManager::setCookies({{"PEMRA_SES", "session-1"}});
        useUploadServer(kUploadHost, plainPort_);
        cookieToken_ = platform::NotificationCenter::defaultCenter().addObserver(
            YVRrefreshCookieErrorNotification, [this](const platform::Notification&) { ++cookieNotifications_; });
        writePattern(file_, kFileSize);
    }

    void TearDown() override
    {
        // The observer captures this fixture, so it is removed before the rest is torn down. The
        // cookies and the login manager are shared by the process and are cleared so that the next
        // test starts without them.
        cookieToken_.reset();
        YVLoginCookieManager::clearCookies();
        YVLoginManager::defaultManager().clear();
    }

    static void useUploadServer(const std::string& host, int port)
    {
        // The manager takes the host and port of the upload server from this shared record, with
        // the port as text, so it must be set before an upload begins.
        YVLoginManager::defaultManager().setCmsInfo({{"serverdomain", host}, {"serverport", std::to_string(port)}});
    }

    static void writePattern(const std::filesystem::path& path, std::int64_t size)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::string block(65536, '\0');
        for (std::int64_t written = 0; written < size;) {
            // The byte at offset n is n * 7919 % 251: 0 at offset 0, 138 at offset 1, 187 at
            // offset 65536. As 251 does not divide the block size, consecutive blocks differ, and
            // parts stored in the wrong place would change the content. The 64-bit product is
            // needed, since 12,000,000 * 7919 does not fit into 32 bits.
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<char>((written + static_cast<std::int64_t>(i)) * 7919 % 251);
            // The last block is cut to the rest: 1,600,003 bytes are 24 full blocks of 65,536 and
            // one of 27,139.
            const auto count = std::min<std::int64_t>(size - written, static_cast<std::int64_t>(block.size()));
            out.write(block.data(), count);
            written += count;
        }
    }

    YVPartUploadSettings settings(bool tls, std::chrono::milliseconds ioTimeout = 10s) const
    {
        YVPartUploadSettings result;
        result.uploadPath = "/rl/3/file/parallel-upload.api";
        result.connect.caBundle = service_->caPath();
        // The entry names no host or port of its own to match, so it sends whatever host name a
        // test uses to the local machine, on the port given to useUploadServer.
        result.connect.connectTo = {{"", 0, "127.0.0.1", 0}};
        // TLS is chosen by port number. -1 is no real port, so the list then matches nothing and
        // the connection stays plain.
        result.connect.tlsPorts = {tls ? tlsPort_ : -1};
        result.connect.connectTimeout = 5s;
        result.connect.ioTimeout = ioTimeout;
        return result;
    }

    // The parallel check of the file server: the session information of `parts` parts.
    nlohmann::json parallelCheck(const std::string& name, int parts, std::int64_t size = kFileSize)
    {
        // The server cuts the parts from the size given here, so it must be the real size of the
        // file that is uploaded afterwards.
        platform::HttpTransport transport(service_->httpSettings());
        platform::HttpRequest request;
        request.url =
            platform::appendQuery(yvtest::LocalDriveService::url(kFileHost, "/rl/3/file/parallel-checkupload.api"),
                                  {{"toParentKey", root_},
                                   {"resourceName", name},
                                   {"resourceSize", std::to_string(size)},
                                   {"lastModified", "2024-05-06T07:08:09+09:00"},
                                   {"writeMode", "overwrite"},
                                   {"concurrency", std::to_string(parts)}});
        request.headers.set("Cookie", "PEMRA_SES=session-1");
        const auto answer = transport.perform(request);
        EXPECT_TRUE(answer.ok());
        const auto body = nlohmann::json::parse(answer.response.body);
        EXPECT_EQ(body.at("code"), 0) << body.dump();
        // The result carries server-ip, parallel-key and the list parallel-info, one entry per
        // part; concurrency asks for that number of parts.
        return body.at("result");
    }

    YVUploadManager::Parameters parameters(const std::string& name, const nlohmann::json& session,
                                           std::int64_t size = kFileSize) const
    {
        // The values are text, numbers and flags included. concurrency stays "4" also for one or
        // five parts, because the number of parts follows from the parallel-info list given to
        // beginCheck.
        return {{"toParentKey", root_},
                {"resourceName", name},
                {"resourceSize", std::to_string(size)},
                {"lastModified", "2024-05-06T07:08:09+09:00"},
                {"writeMode", "overwrite"},
                {"concurrency", "4"},
                {"serverIp", session.at("server-ip").get<std::string>()},
                {"parallelkey", session.at("parallel-key").get<std::string>()},
                {"isRetResourceKey", "true"}};
    }

    // One whole upload as the older drive API client runs it.
    std::vector<Report> upload(const std::shared_ptr<YVUploadManager>& manager, const std::string& name,
                               const nlohmann::json& session, const std::filesystem::path& file)
    {
        Reports reports;
        // The upload starts before the callback is set. That loses nothing, since the manager
        // keeps a report until there is a callback. The wait must come last, so that the report
        // has arrived before the local list is copied.
        manager->beginCheck(parameters(name, session), file.string(), session.at("parallel-info"));
        manager->setUploadTackCallBack(reports.callback());
        manager->waitUploadFinish();
        return reports.all();
    }

    void addPartFault(const nlohmann::json& fault) { service_->control().post("/part-upload/faults", fault); }

    std::vector<yvtest::LoggedRequest> partRequests()
    {
        return service_->control().requestsTo("/file/parallel-upload.api");
    }

    // Runs what the main queue holds so far, so notifications posted before now were delivered.
    static void drainMainQueue()
    {
        // Shared ownership keeps the semaphore alive for the posted task even if the wait gives up
        // after 10 seconds and this function returns.
        auto done = std::make_shared<platform::Semaphore>();
        platform::MainQueue::shared().post([done] { done->signal(); });
        ASSERT_TRUE(done->wait(10s));
    }

    const std::filesystem::path& largeFile()
    {
        if (!std::filesystem::exists(largeFile_))
            writePattern(largeFile_, kLargeFileSize);
        return largeFile_;
    }

    std::string storedContent(const std::string& resourceKey) const
    {
        return yvtest::readFile(temp_ / "service" / "content" / resourceKey);
    }

    // Declared first because the paths below are built from it and the service keeps its files in
    // it; destruction runs in reverse, so the folder goes last.
    yvtest::TempDir temp_{"yvupload"};
    std::filesystem::path file_ = temp_ / "big file.bin";
    std::filesystem::path largeFile_ = temp_ / "larger file.bin";
    std::unique_ptr<yvtest::LocalDriveService> service_;
    int plainPort_ = 0;
    int tlsPort_ = 0;
    std::string root_;
    std::atomic<int> cookieNotifications_{0};
    platform::NotificationToken cookieToken_;
};

TEST_F(YVUploadManagerTest, PartsAssembleExactlyWithOneFinalReportAfterAllParts)
{
    struct Case
    {
        int parts;
        bool tls;
        // The server puts "result" (empty until the file is stored) on every part's answer.
        bool resultOnEveryAnswer = false;
    };
    // The part uploads say what they do through the log functions only.
    StderrCapture console;
    for (const Case c : {Case{1, false}, Case{3, true}, Case{4, false}, Case{5, true}, Case{4, false, true}}) {
        SCOPED_TRACE(testing::Message() << c.parts << " parts, tls " << c.tls << ", result on every answer "
                                        << c.resultOnEveryAnswer);
        service_->control().clearRequests();
        service_->control().post("/part-upload/knobs", {{"resultOnEveryAnswer", c.resultOnEveryAnswer}});
        useUploadServer(kUploadHost, c.tls ? tlsPort_ : plainPort_);
        // The name holds characters that separate or end query items, a literal %20 and a UTF-8
        // letter. It must come back unchanged: encoding too little would cut the name, and
        // decoding twice would turn %20 into a space.
        const std::string name = "a&b #+=c%20 " + std::to_string(c.parts) + " \xC3\xBC.bin";
        const auto session = parallelCheck(name, c.parts);
        ASSERT_EQ(session.at("parallel-info").size(), static_cast<std::size_t>(c.parts));

        const auto manager = YVUploadManager::create(settings(c.tls));
        const auto reports = upload(manager, name, session, file_);

        ASSERT_EQ(reports.size(), 1u);
        EXPECT_FALSE(reports[0].failed);
        EXPECT_FALSE(reports[0].error);
        EXPECT_EQ(manager->num(), c.parts);
        EXPECT_TRUE(manager->isTaskFinished());
        const std::string key = resourceKeyOf(reports[0]);
        ASSERT_FALSE(key.empty());
        EXPECT_EQ(storedContent(key), yvtest::readFile(file_));
        const auto item = service_->control().itemAtPath("root", "/" + name);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->at("resourceKey"), key);

        const auto parts = partRequests();
        ASSERT_EQ(parts.size(), static_cast<std::size_t>(c.parts));
        // With the count of requests checked above, as many different ids as requests means that
        // no part was sent twice in place of another.
        std::set<std::string> instances;
        for (const auto& part : parts) {
            EXPECT_EQ(part.method, "PUT");
            EXPECT_EQ(part.rl, 3);
            EXPECT_EQ(part.param("resourceName"), name);
            EXPECT_EQ(part.param("lastModified"), "2024-05-06T07:08:09+09:00");
            EXPECT_EQ(part.header("Host"), kUploadHost);
            EXPECT_EQ(part.header("Cookie"), "PEMRA_SES=session-1; ");
            EXPECT_EQ(part.status, 200);
            instances.insert(part.param("instanceid").value_or(""));
        }
        EXPECT_EQ(instances.size(), static_cast<std::size_t>(c.parts));
    }
    EXPECT_EQ(console.take(), "");
}

TEST_F(YVUploadManagerTest, TlsVerifiesTheChainAndTheHostName)
{
    yvtest::TempDir otherFolder("yvotherca");
    // A second authority the service does not use, so trusting it alone makes the chain of the
    // real server unknown.
    const auto otherCa = drivesvc::makeTlsFiles(drivesvc::TlsOptions{otherFolder.path(), {"x.example"}, {}, {}});
    struct Case
    {
        const char* name;
        std::string host;
        std::filesystem::path ca;
        bool passes;
        std::optional<std::int64_t> code;
    };
    // The connection goes to the same local server in all rows. The wrong-name row therefore
    // passes the chain check and fails on the name, with a different code than the untrusted root.
    const std::vector<Case> cases = {
        {"trusted CA, name in the certificate", kUploadHost, {}, true, std::nullopt},
        {"loopback address in the certificate", "127.0.0.1", {}, true, std::nullopt},
        {"untrusted CA", kUploadHost, otherCa.caCert, false, Code::ServerCertificateHasUnknownRoot},
        {"wrong host name", "upload.elsewhere.example", {}, false, Code::ServerCertificateUntrusted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_->control().clearRequests();
        useUploadServer(c.host, tlsPort_);
        auto partSettings = settings(true);
        if (!c.ca.empty())
            partSettings.connect.caBundle = c.ca;
        const std::string name = std::string("tls ") + c.name + ".bin";
        const auto session = parallelCheck(name, 2);

        const auto reports = upload(YVUploadManager::create(partSettings), name, session, file_);

        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].failed, !c.passes);
        if (c.code) {
            ASSERT_TRUE(reports[0].error);
            EXPECT_EQ(reports[0].error->code, *c.code);
            // Verification has to end before the request head is sent, so a refused server has no
            // part request in its log.
            EXPECT_TRUE(partRequests().empty()) << "no byte may reach an unverified server";
        } else {
            EXPECT_EQ(storedContent(resourceKeyOf(reports[0])), yvtest::readFile(file_));
        }
    }
}

TEST_F(YVUploadManagerTest, EarlyAnswersEndAPartAndOnlyCookieCodesAskForANewSession)
{
    struct Case
    {
        const char* name;
        nlohmann::json fault;
        bool failed;
        int notifications;
        std::optional<std::int64_t> code;
    };
    // The codes are read from code or resultcode. 2001 and 2002 post the cookie notification, 1500
    // fails without it, and 0 does not end the part. An answer with no usable code, like HTML or
    // the nested text, becomes BadServerResponse; the nested row does contain "code":1, but that
    // number is not reported.
    const std::vector<Case> cases = {
        {"code 0 is only logged", {{"body", R"({"code":0})"}, {"thenClose", false}}, false, 0, std::nullopt},
        {"resultcode 2002", {{"body", R"({"resultcode":2002})"}}, true, 1, 2002},
        {"code 2001", {{"body", R"({"message":"expired","code":2001})"}}, true, 1, 2001},
        {"another code", {{"body", R"({"resultcode":1500})"}}, true, 0, 1500},
        {"JSON without a code", {{"body", R"({"message":"busy"})"}}, true, 0, Code::BadServerResponse},
        // 200 KB of nesting once overflowed the stack of the readers that copied or dumped the answer.
        {"JSON nested 100,000 deep",
         {{"body", "{\"code\":1,\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}"}},
         true,
         0,
         Code::BadServerResponse},
        {"an HTML page",
         {{"body", "<html><body>Bad gateway</body></html>"}, {"contentType", "text/html"}, {"status", 502}},
         true,
         0,
         Code::BadServerResponse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_->control().del("/part-upload/faults");
        auto fault = c.fault;
        fault["action"] = "early";
        // The answer comes from the second of two parts after 64 KiB, while about 6 MB of that
        // part are still to be sent.
        fault["instance"] = 2;
        fault["afterBytes"] = 65536;
        fault["times"] = 1;
        addPartFault(fault);
        cookieNotifications_ = 0;
        const std::string name = std::string("early ") + c.name + ".bin";
        const auto session = parallelCheck(name, 2, kLargeFileSize);

        const auto reports = upload(YVUploadManager::create(settings(false)), name, session, largeFile());
        // The notification goes through the main queue, so the counter is final only after the
        // queue has run up to here.
        drainMainQueue();

        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].failed, c.failed);
        EXPECT_EQ(cookieNotifications_.load(), c.notifications);
        if (c.code) {
            ASSERT_TRUE(reports[0].error);
            EXPECT_EQ(reports[0].error->code, *c.code);
        } else {
            EXPECT_EQ(storedContent(resourceKeyOf(reports[0])), yvtest::readFile(largeFile()));
        }
    }
}

TEST_F(YVUploadManagerTest, AFailingPartFailsTheUploadAfterEveryPartReported)
{
    struct Case
    {
        const char* name;
        nlohmann::json fault;
        // The stalled row uses 1 second, well below its stall of 20 seconds, so the client gives
        // up first; the other rows keep 10.
        std::chrono::milliseconds ioTimeout;
        // More than one code is allowed where timing decides: a closed connection shows up either
        // as lost or as ended by the peer, depending on what the client is doing when it notices.
        std::vector<std::int64_t> codes;
    };
    const std::vector<Case> cases = {
        {"part answers a failure code", {{"action", "fail"}, {"code", 1005}}, 10s, {1005}},
        {"connection closed mid-part",
         {{"action", "close"}, {"afterBytes", 70000}},
         10s,
         {Code::NetworkConnectionLost, YVUploadSessionConnect::kPeerEndedCode}},
        {"server stops reading",
         {{"action", "stall"}, {"afterBytes", 70000}, {"stallMs", 20000}},
         1s,
         {Code::TimedOut}},
    };
    StderrCapture console;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_->control().del("/part-upload/faults");
        auto fault = c.fault;
        fault["instance"] = 3;
        fault["times"] = 1;
        addPartFault(fault);
        const std::string name = std::string("failing ") + c.name + ".bin";
        const auto session = parallelCheck(name, 4);
        const auto manager = YVUploadManager::create(settings(false, c.ioTimeout));

        const auto reports = upload(manager, name, session, file_);

        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(reports[0].failed);
        // The three healthy parts are still counted, so the failure is held back until the last
        // part has reported.
        EXPECT_EQ(manager->num(), 4);
        ASSERT_TRUE(reports[0].error);
        EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), reports[0].error->code), c.codes.end())
            << reports[0].error->description();
        EXPECT_FALSE(service_->control().itemAtPath("root", "/" + name));
    }
    EXPECT_EQ(console.take(), "");
}

TEST_F(YVUploadManagerTest, AFileDeletedBetweenBlocksFailsThePartWithTheReadError)
{
    const auto file = temp_ / "vanishing.bin";
    std::filesystem::copy_file(largeFile(), file);
    // One part; the server stops reading for a while after 1 MB, so the rest waits in the client.
    addPartFault({{"instance", 1},
                  {"action", "stall"},
                  {"afterBytes", 1000000},
                  {"stallMs", 1500},
                  {"thenClose", false},
                  {"times", 1}});
    const auto session = parallelCheck("vanishing.bin", 1, kLargeFileSize);
    // The failed part reads what the server says before it closes; the server says nothing to a part it
    // still reads, so that read ends with the I/O time-out.
    const auto manager = YVUploadManager::create(settings(false, 3s));
    // upload() blocks until the end, so it runs on its own thread while this one deletes the file.
    // The lambda refers to local variables; running.get() below ends it before they go.
    auto running = std::async(std::launch::async, [&] { return upload(manager, "vanishing.bin", session, file); });
    ASSERT_TRUE(yvtest::waitFor([&] { return !partRequests().empty(); }));
    // The 500 ms lie inside the stall of 1500 ms. The client can fill the socket buffers in this
    // time and then waits with blocks it has not read yet.
    std::this_thread::sleep_for(500ms);
    // On POSIX systems an open file stays readable after removal, so the expected read error
    // depends on the session opening the path again for later blocks.
    std::filesystem::remove(file);

    const auto reports = running.get();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].failed);
    EXPECT_FALSE(reports[0].result);
    ASSERT_TRUE(reports[0].error);
    EXPECT_EQ(reports[0].error->domain, YVUploadSession::kReadErrorDomain);
    EXPECT_EQ(reports[0].error->code, YVUploadSession::kReadErrorCode);
    EXPECT_FALSE(service_->control().itemAtPath("root", "/vanishing.bin"));
}

TEST_F(YVUploadManagerTest, PartsLeftUnqueuedWhenTheEngineStopsFailTheUpload)
{
    for (const int queuedBeforeStop : {0, 1}) {
        SCOPED_TRACE(queuedBeforeStop);
        service_->control().clearRequests();
        std::atomic<int> asked{0};
        auto partSettings = settings(false);
        // Answers true from call number queuedBeforeStop on, counted from 0: with 1, the first
        // call gives 0 >= 1, false, and the second 1 >= 1, true. One of the three parts is thus
        // queued and the others are not. The counter is captured by reference and must outlive the
        // manager's calls.
        partSettings.isSyncEngineStoped = [&asked, queuedBeforeStop] { return asked++ >= queuedBeforeStop; };
        const std::string name = "stopped " + std::to_string(queuedBeforeStop) + ".bin";
        const auto session = parallelCheck(name, 3);
        const auto manager = YVUploadManager::create(partSettings);

        const auto reports = upload(manager, name, session, file_);

        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(reports[0].failed);
        ASSERT_TRUE(reports[0].error);
        EXPECT_EQ(reports[0].error->domain, YVUploadManager::kCancelErrorDomain);
        EXPECT_EQ(reports[0].error->code, YVUploadManager::kCancelErrorCode);
        EXPECT_EQ(manager->queuedCount(), queuedBeforeStop);
        EXPECT_EQ(partRequests().size(), static_cast<std::size_t>(queuedBeforeStop));
    }
}

TEST_F(YVUploadManagerTest, DefaultSettingsAskTheSyncController)
{
    const auto session = parallelCheck("engine stopped.bin", 2);
    YVCoreSyncController::sharedInstance().setSyncEngineStoped(true);
    const auto manager = YVUploadManager::create();
    Reports reports;
    manager->beginCheck(parameters("engine stopped.bin", session), file_.string(), session.at("parallel-info"));
    manager->setUploadTackCallBack(reports.callback());
    // Put back before the checks, because the controller is shared by the process and a failing
    // ASSERT would leave the engine stopped for the following tests.
    YVCoreSyncController::sharedInstance().setSyncEngineStoped(false);

    // No wait is needed: no part was queued, so the cancel report is expected as soon as the
    // callback is set.
    const auto all = reports.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].failed);
    EXPECT_EQ(all[0].error->code, YVUploadManager::kCancelErrorCode);
    EXPECT_EQ(manager->queuedCount(), 0);
    EXPECT_TRUE(partRequests().empty());
}

TEST_F(YVUploadManagerTest, CancelGivesOneCancelReportAndSilencesLaterParts)
{
    // Without an instance the stall applies to all four parts, and 20 seconds leave time to cancel
    // while they run.
    addPartFault({{"action", "stall"}, {"afterBytes", 50000}, {"stallMs", 20000}});
    const auto session = parallelCheck("cancelled.bin", 4);
    const auto manager = YVUploadManager::create(settings(false));
    Reports reports;
    manager->beginCheck(parameters("cancelled.bin", session), file_.string(), session.at("parallel-info"));
    manager->setUploadTackCallBack(reports.callback());
    // All four requests must have reached the server first, so that the cancel meets running parts
    // and not queued ones.
    ASSERT_TRUE(yvtest::waitFor([this] { return partRequests().size() == 4; }));
    EXPECT_FALSE(manager->isTaskFinished());

    manager->cancelUploadTask();
    // false tells a cancelled upload from a finished one, which gives true in the next test. Parts
    // that end after the cancel must add no report.
    EXPECT_FALSE(manager->waitUploadFinish());

    const auto all = reports.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].failed);
    EXPECT_FALSE(all[0].result);
    ASSERT_TRUE(all[0].error);
    EXPECT_EQ(all[0].error->domain, YVUploadManager::kCancelErrorDomain);
    EXPECT_EQ(all[0].error->code, YVUploadManager::kCancelErrorCode);
    EXPECT_TRUE(manager->isTaskFinished());
}

TEST_F(YVUploadManagerTest, ReportsThatComeBeforeTheCallbackAreDeliveredWhenItIsSet)
{
    const auto session = parallelCheck("early callback.bin", 2);
    const auto manager = YVUploadManager::create(settings(false));
    manager->beginCheck(parameters("early callback.bin", session), file_.string(), session.at("parallel-info"));
    // Waiting works without a callback. The final report exists by now and is delivered inside
    // setUploadTackCallBack, as the list is read right after it.
    EXPECT_TRUE(manager->waitUploadFinish());
    Reports reports;
    manager->setUploadTackCallBack(reports.callback());
    const auto all = reports.all();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_FALSE(all[0].failed);
    EXPECT_FALSE(resourceKeyOf(all[0]).empty());
}

TEST_F(YVUploadManagerTest, UnusableInputFailsAtOnce)
{
    struct Case
    {
        const char* name;
        std::filesystem::path file;
        nlohmann::json parts;
        std::int64_t code;
    };
    // A valid session, so that a row fails for its own file or part list and not for the keys.
    const auto session = parallelCheck("input.bin", 2);
    const std::vector<Case> cases = {
        {"missing file", temp_ / "missing.bin", session.at("parallel-info"), YVUploadSession::kReadErrorCode},
        {"empty part list", file_, nlohmann::json::array(), Code::BadServerResponse},
        {"part without offset", file_, nlohmann::json::parse(R"([{"instance-id":1,"size-to-write":5}])"),
         Code::BadServerResponse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service_->control().clearRequests();
        Reports reports;
        const auto manager = YVUploadManager::create(settings(false));
        manager->beginCheck(parameters("input.bin", session), c.file.string(), c.parts);
        manager->setUploadTackCallBack(reports.callback());
        manager->waitUploadFinish();
        const auto all = reports.all();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_TRUE(all[0].failed);
        ASSERT_TRUE(all[0].error);
        EXPECT_EQ(all[0].error->code, c.code);
        // The input is refused before a connection carries a request.
        EXPECT_TRUE(partRequests().empty());
    }
}

} // namespace
