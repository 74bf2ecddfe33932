/*
 * Runs the flush timer against a collector in the local service, with records in an on-disk store,
 * and checks what is sent, in which order, and what stays behind. The tests insert records, start
 * a pass by hand or let the store or the timer start one, then compare what the collector holds
 * under /logstore with what the store still has. A pass run through flushAllRecords is judged as
 * soon as the call returns; passes started in other ways are awaited with waitFor. The restart
 * test stands apart from the fixture because it replaces both the service and the store halfway.
 */
#include "VantorSDK/Core/VantorFlushTimer.h"
#include "VantorSDK/Core/VantorConstants.h"
#include "VantorSDK/Network/VantorDataHelper.h"
#include "platform/dispatch/SharedWorkEnd.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/http/Reachability.h"
#include "tests/VantorSDK/VantorTestSupport.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/foundation/FreshProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// Passed by address to setShared, so a test must put the default back before its instance goes out
// of scope.
class NoNetwork final : public platform::Reachability
{
public:
    Status status() const override { return Status::NotReachable; }
};

// A store on a temp folder, its flush timer and the local service's collector.
class VantorFlushTimerTest : public ::testing::Test
{
protected:
    // Members are initialised in declaration order, which this relies on: the service needs the
    // path of data_, and the transport needs the settings of the running service.
    VantorFlushTimerTest() : service_({data_.path() / "service"}), transport_(service_.httpSettings()) {}

    // Kept out of the constructor so that a test can set options, the clock or global settings
    // first. The session in the given options is always replaced by the fixture's own.
    void makeTimer(VantorFlushTimer::Options options = {})
    {
        options.session = &session_;
        timer_ = VantorFlushTimer::create(store_, options);
    }
    static std::string server(const std::string& host = "log.kaltopemra.example")
    {
        return yvtest::LocalDriveService::url(host, "/_store");
    }
    // The running number makes each body different, while install and session id stay fixed so
    // that a test can compute a record's log id again. The type is set before the insert, so that
    // the store is handed the finished record.
    VantorLogRecordPtr insert(int64_t type = 0, const std::string& to = server())
    {
        auto record = std::make_shared<VantorLogRecord>(VantorLogRecord::generateRecordId(), to,
                                                        json{{VANTOR_BODY, "line " + std::to_string(++made_)},
                                                             {VANTOR_INSTALL_ID, "install-1"},
                                                             {VANTOR_SESSION_ID, "session-1"},
                                                             {VANTOR_LOG_LEVEL, "INFO"}});
        record->setType(type);
        EXPECT_TRUE(store_->insertRecord(record));
        return record;
    }
    // Adds up the selections for both values of the flag, so a record counts whichever of the two
    // it falls under.
    size_t waiting(const std::string& to = server())
    {
        return store_->selectRecords(1000, to, false, 1e15).size() + store_->selectRecords(1000, to, true, 1e15).size();
    }
    json logstore() { return service_.control().get("/logstore"); }
    // Sets the collector's answer for the next `count` uploads. After those it answers normally
    // again, which the tests use to let a second pass deliver.
    void script(int status, const std::string& body, int count = 1)
    {
        service_.control().post("/logstore", {{"status", status}, {"body", body}, {"count", count}});
    }

    // Declared first and so destroyed last: it is still in place while the members below are torn
    // down.
    vantortest::DiagnosticTap tap_;
    yvtest::TempDir data_{"vantor-flush"};
    yvtest::LocalDriveService service_;
    platform::HttpTransport transport_;
    VantorSessionManager session_{transport_};
    std::shared_ptr<VantorLogStorage> store_ = std::make_shared<VantorLogStorage>(
        VantorStorageFolders((data_.path() / "vantor").string()), vantortest::keyedStore());
    // Declared after session_, whose address its options carry, so the fixture lets go of the
    // timer before the session is destroyed.
    std::shared_ptr<VantorFlushTimer> timer_;
    int made_ = 0;
};

TEST_F(VantorFlushTimerTest, OnePassSendsCrashRecordsFirstThenBatchesOfFiftyAndDeletesWhatWasTaken)
{
    makeTimer();
    store_->setFlushRequest({}); // one pass by hand, none asked for by the store past 100 records
    std::map<std::string, VantorLogRecordPtr> stored;
    for (int i = 0; i < 120; ++i) {
        const auto record = insert();
        stored[record->recordId()] = record;
    }
    // Inserted last, so its place at the head of the upload cannot come from the order of
    // insertion.
    const auto crash = insert(VantorLogRecord::Crash);
    stored[crash->recordId()] = crash;
    // The report text lies beside the database, in a file named after the record id; the upload is
    // expected to bring it along as DmpData.
    yvtest::writeFile(data_.path() / "vantor" / "crash" / VantorLogRecord::crashFileName(crash->recordId()),
                      "Thread 0 crashed");

    timer_->flushAllRecords(false);

    const auto collected = logstore();
    std::vector<size_t> counts;
    for (const auto& request : collected["requests"])
        counts.push_back(request["count"]);
    // The crash record travels in a request of its own; the other 120 records make 50 + 50 + 20.
    EXPECT_EQ(counts, (std::vector<size_t>{1, 50, 50, 20}));
    ASSERT_EQ(collected["objects"].size(), 121u);
    EXPECT_EQ(collected["objects"][0]["object"].value("DmpData", ""), "Thread 0 crashed");
    for (const auto& entry : collected["objects"]) {
        const auto& object = entry["object"];
        const auto& headers = entry["headers"];
        EXPECT_EQ(headers.value("Content-Encoding", ""), "gzip");
        EXPECT_FALSE(headers.contains("Cookie"));
        ASSERT_TRUE(object.contains(VANTOR_SEND_TIME));
        // The log id is the MD5 of install id, session id and record id: find the record by it.
        const auto match = std::find_if(stored.begin(), stored.end(), [&](const auto& candidate) {
            return VantorDataHelper::md5Text("install-1:session-1:" + candidate.first) == object[VANTOR_LOG_ID];
        });
        ASSERT_NE(match, stored.end()) << object.dump();
        // Starts from the stored record and takes over only the three keys that the upload may
        // add, so a lost, changed or additional key fails the comparison.
        json expected = match->second->dictionary();
        for (const char* added : {VANTOR_SEND_TIME, VANTOR_LOG_ID, VANTOR_DMP_DATA})
            if (object.contains(added))
                expected[added] = object[added];
        EXPECT_EQ(object, expected);
    }
    // Delivery has to clear both places: the rows in the database and the crash text in its
    // folder.
    EXPECT_EQ(waiting(), 0u);
    EXPECT_FALSE(
        std::filesystem::exists(data_.path() / "vantor" / "crash" / VantorLogRecord::crashFileName(crash->recordId())));
}

TEST_F(VantorFlushTimerTest, AnswersThatDoNotDeliverKeepTheRecordsWaiting)
{
    makeTimer();
    struct Case
    {
        const char* name;
        int status; // 0: the connection is dropped
        const char* body;
        bool deleted;
    };
    // A 200 deletes the records only with a JSON body; 302 and 404 delete them as well. Other
    // outcomes in the table, including a 200 whose body is empty, blank or HTML, keep both records
    // for a later pass.
    const Case cases[] = {
        {"200", 200, "{}", true},       {"302", 302, "{}", true},
        {"404", 404, "{}", true},       {"403", 403, "{}", false},
        {"408", 408, "{}", false},      {"429", 429, "{}", false},
        {"503", 503, "{}", false},      {"200 empty", 200, "", false},
        {"200 blank", 200, " ", false}, {"200 not JSON", 200, "<html>", false},
        {"dropped", 0, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        insert();
        insert();
        // A dropped connection has no status or body to script, so it is set up as a fault for one
        // request.
        if (c.status == 0) {
            yvtest::DriveFault drop;
            drop.path = "/_store";
            drop.drop = true;
            drop.times = 1;
            service_.control().addFault(drop);
        } else {
            script(c.status, c.body);
        }
        timer_->flushAllRecords(false);
        EXPECT_EQ(waiting(), c.deleted ? 0u : 2u);
        // Kept records wait with status 0 and go out with the next pass.
        timer_->flushAllRecords(false);
        // The scripted answer or fault was good for one request, so kept records are now
        // delivered. Where the first pass had already deleted them, this one has nothing left to
        // send.
        EXPECT_EQ(waiting(), 0u);
        service_.control().clearFaults();
    }
}

TEST_F(VantorFlushTimerTest, AStalledServerEndsByItsOwnBoundWhileTheOtherIsDelivered)
{
    VantorFlushTimer::Options options;
    // The bound of 1.5 s is well under the 5 s stall, and the 4 s limit checked below lies between
    // them: a pass that sat out the stall would fail.
    options.serverBound = std::chrono::milliseconds(1500);
    makeTimer(options);
    // The message about the missed bound has level 3, which is put out only with debug output on.
    VantorAppLoggerSettings::setEnableDebug(true);
    const std::string stalled = server("log-a.kaltopemra.example");
    const std::string healthy = server("log-b.kaltopemra.example");
    const auto slow = insert(0, stalled);
    insert(0, healthy);
    insert(0, healthy);
    yvtest::DriveFault stall;
    stall.path = "/_store";
    stall.host = "log-a.kaltopemra.example";
    stall.delayMs = 5000;
    stall.times = 1;
    service_.control().addFault(stall);

    const auto start = std::chrono::steady_clock::now();
    timer_->flushAllRecords(false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(waiting(healthy), 0u);
    // No answer had come when the pass gave up on this server, so the record is neither deleted
    // nor set back.
    EXPECT_EQ(store_->selectRecordByRecordId(slow->recordId())->status(), VantorLogRecord::Sending);
    EXPECT_GE(tap_.count("did not end within", 3), 1u);
}

// A pass that waits for an answer when the process ends (its shared work ends: the request in flight is
// cancelled, then the pool shuts down) lets the process end at once. The record stays for the next start.
TEST_F(VantorFlushTimerTest, APassWaitingForAnAnswerLetsTheProcessEnd)
{
    // The shared pool ends once per process: in a process of its own.
    if (yvtest::handedToFreshProcess())
        return;
    makeTimer();
    // Takes away the store's own upload request, so the pass under test comes from
    // flushImmediately alone.
    store_->setFlushRequest({});
    const auto record = insert();
    yvtest::DriveFault stall;
    stall.path = "/_store";
    // Far longer than the 5 s allowed for the end, so waiting for the answer cannot pass the test.
    stall.delayMs = 20000;
    stall.times = 1;
    service_.control().addFault(stall);
    timer_->flushImmediately();
    // Ending the shared work before the pass has taken up the record would not test a pass in
    // flight.
    ASSERT_TRUE(yvtest::waitFor(
        [&] { return store_->selectRecordByRecordId(record->recordId())->status() == VantorLogRecord::Sending; }));
    const auto ending = std::chrono::steady_clock::now();
    EXPECT_TRUE(platform::SharedWorkEnd::endNow(std::chrono::seconds(5)));
    EXPECT_LT(std::chrono::steady_clock::now() - ending, std::chrono::seconds(5)) << "the pass let the end through";
    EXPECT_EQ(store_->selectRecordByRecordId(record->recordId())->status(), VantorLogRecord::Sending);
}

TEST_F(VantorFlushTimerTest, TheStoreAsksForAnUploadPastAHundredRecords)
{
    makeTimer(); // the timer chain is not started: only the store's request sends
    // Exactly 100 records must not trigger an upload; the next insert is the 101st and does, and
    // the pass then sends all 101.
    for (int i = 0; i < 100; ++i)
        insert();
    EXPECT_TRUE(logstore()["requests"].empty());
    insert();
    ASSERT_TRUE(yvtest::waitFor([&] { return logstore()["objects"].size() == 101u; }));
    // Records are deleted after the collector has taken them, so the store may empty slightly
    // later than the objects appear.
    EXPECT_TRUE(yvtest::waitFor([&] { return store_->getServerIPArray().empty(); }));
}

TEST_F(VantorFlushTimerTest, WithoutNetworkNothingIsSent)
{
    makeTimer();
    NoNetwork offline;
    platform::Reachability::setShared(&offline);
    insert();
    timer_->flushAllRecords(false);
    // Must come before `offline` is destroyed at the end of the test, or the shared slot would
    // refer to an object that is gone.
    platform::Reachability::useDefault();
    EXPECT_EQ(tap_.count("Network Unavailable!", 4), 1u);
    EXPECT_TRUE(logstore()["requests"].empty());
    EXPECT_EQ(waiting(), 1u);
}

TEST_F(VantorFlushTimerTest, ALargeBatchGoesThroughOneBodyFileThatARetryReusesAndDeliveryRemoves)
{
    vantortest::InstalledClock frozen; // the same send time makes the retry's body the same
    frozen.clock.setNow(std::chrono::system_clock::now());
    VantorFlushTimer::Options options;
    // Set low enough that the body of ten records exceeds it and goes through a file.
    options.bodyFileLimit = 500;
    makeTimer(options);
    for (int i = 0; i < 10; ++i)
        insert();
    const auto fileFolder = data_.path() / "vantor" / "file";
    const auto bodyFiles = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(fileFolder))
            names.push_back(entry.path().filename().string());
        return names;
    };
    // One refusal keeps the records and leaves the body file in place for the retry.
    script(503, "{}");
    timer_->flushAllRecords(false);
    const auto first = bodyFiles();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(first[0].starts_with("gz_"));
    timer_->flushAllRecords(false);
    // Also shows the reuse: a retry that wrote a file under another name would leave the first one
    // lying here.
    EXPECT_TRUE(bodyFiles().empty());
    EXPECT_EQ(waiting(), 0u);
    ASSERT_EQ(logstore()["objects"].size(), 10u);
}

TEST_F(VantorFlushTimerTest, TheTimerRunsPassesByItselfAndFlushRequestsAreSpaced)
{
    VantorAppLoggerSettings::setFlushTimeInterval(30);
    makeTimer();
    insert();
    timer_->startTimer();
    ASSERT_TRUE(yvtest::waitFor([&] { return waiting() == 0; }));
    // A second request within 0.5 s of the last is dropped; the record waits for the next pass. The gap is
    // measured from before the first request: a machine too slow to make the second within it tries again.
    using Clock = std::chrono::steady_clock;
    bool dropped = false;
    for (int attempt = 0; attempt < 5 && !dropped; ++attempt) {
        // Lets the spacing since the previous accepted request run out, so that the first flush of
        // this attempt is not itself dropped.
        std::this_thread::sleep_for(VantorFlushTimer::kForcedFlushSpacing);
        insert();
        const auto first = Clock::now();
        timer_->flush();
        ASSERT_TRUE(yvtest::waitFor([&] { return waiting() == 0; }));
        insert();
        timer_->flush();
        // With a spacing of 500 ms the attempt counts only if both requests fell within 400 ms.
        // One that took 450 ms is repeated, as the second request may have come too close to the
        // limit to be surely dropped.
        if (Clock::now() - first >= VantorFlushTimer::kForcedFlushSpacing - std::chrono::milliseconds(100))
            continue;
        dropped = true;
        // Gives a wrongly accepted request time to deliver the record before the count is taken.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(waiting(), 1u);
    }
    EXPECT_TRUE(dropped) << "no two requests within 0.5 s in five tries";
    // Once the spacing has passed, a request is accepted again and takes the record that the
    // dropped one left.
    std::this_thread::sleep_for(VantorFlushTimer::kForcedFlushSpacing);
    timer_->flush();
    ASSERT_TRUE(yvtest::waitFor([&] { return waiting() == 0; }));
    EXPECT_EQ(VantorFlushTimer::statusFromHTTPURLResponse(99), 6);
    // The path is appended only where it is not already there, so applying storeUrl twice does no
    // harm.
    EXPECT_EQ(VantorFlushTimer::storeUrl("https://h/x"), "https://h/x/_store");
    EXPECT_EQ(VantorFlushTimer::storeUrl("https://h/_store"), "https://h/_store");
}

} // namespace

namespace {

// While the collection service is down the records wait in the database; a later process (a new store on the
// same folder) delivers them once the service is back.
TEST(VantorFlushTimerRestart, RecordsWaitOnDiskWhileTheServiceIsDownAndArriveWhenItIsBack)
{
    vantortest::DiagnosticTap tap;
    yvtest::TempDir data("vantor-restart");
    // Used for both services, so the second one works on the same folder as the first.
    const yvtest::LocalDriveServiceOptions serviceOptions{data.path() / "service"};
    auto service = std::make_unique<yvtest::LocalDriveService>(serviceOptions);
    platform::HttpTransport transport(service->httpSettings());
    VantorSessionManager session(transport);
    VantorFlushTimer::Options options;
    options.session = &session;
    const std::string to = yvtest::LocalDriveService::url("log.kaltopemra.example", "/_store");
    const VantorStorageFolders folders((data.path() / "vantor").string());
    const auto waitingIn = [&](VantorLogStorage& store) { return store.selectRecords(1000, to, false, 1e15).size(); };
    // The transport already has this service's settings, so the upload below goes to an endpoint
    // that no longer answers.
    service.reset();
    {
        // Store and timer live in this block only, so the first process's handles are released
        // before the same folder is opened again below.
        auto store = std::make_shared<VantorLogStorage>(folders, vantortest::keyedStore());
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(store->insertRecord(std::make_shared<VantorLogRecord>(
                VantorLogRecord::generateRecordId(), to, json{{VANTOR_BODY, "while down " + std::to_string(i)}})));
        auto timer = VantorFlushTimer::create(store, options);
        timer->flushAllRecords(false);
        EXPECT_EQ(waitingIn(*store), 3u);
    }

    service = std::make_unique<yvtest::LocalDriveService>(serviceOptions);
    // The transport still carries the settings of the service that was shut down.
    transport.setSettings(service->httpSettings());
    auto store = std::make_shared<VantorLogStorage>(folders, vantortest::keyedStore());
    // Checked before any upload: the new store must find the three records on disk by itself.
    EXPECT_EQ(waitingIn(*store), 3u);
    auto timer = VantorFlushTimer::create(store, options);
    timer->flushAllRecords(false);
    EXPECT_EQ(waitingIn(*store), 0u);
    EXPECT_EQ(service->control().get("/logstore").at("objects").size(), 3u);
}

} // namespace
