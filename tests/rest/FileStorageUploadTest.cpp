// The storage-server upload against the local drive service: the single upload below 50 MiB and the
// parallel part upload from 50 MiB on, the failure paths of the parallel run, the saved upload address
// across attempts, cancellation, and the storage target's wire form.

#include "app/rest/FileStorageRequest.h"
#include "app/rest/ParallelUploadManager.h"
#include "app/rest/StorageApi.h"
#include "app/serverapi/YVAPIFactory.h"
#include "tests/rest/StorageTransferSupport.h"

#include <future>
#include <thread>

using nlohmann::json;
using namespace storagetest;

namespace {

// Drives uploads from files in the test's home and checks them from both ends: the code and
// reports the caller gets, and the requests, events and sessions the service saw. An upload first
// asks the drive with a check request, then sends to a storage address, either in one form or as
// init, parts and complete. The address of a parallel upload is saved in the preferences under the
// local path while the upload is open, and tests read it to tell a finished or reset upload from
// one left behind. Knobs and faults must be set before upload() is called.
class FileStorageUploadTest : public StorageFixture
{
protected:
    FileStorageUploadTest() { parentKey_ = control().personalRootKey(); }

    struct Upload
    {
        std::int64_t code;
        std::vector<RecordingDelegate::Report> reports;
        std::string resourceKey;
        // The server revision the upload left on the node.
        std::int64_t revision;
    };

    // A fresh node and delegate for each call, so the reports and the resource key can come from
    // this attempt alone. The size is read from disk here and throws for a missing file, which is
    // why the missing-file test calls the request directly.
    Upload upload(const std::filesystem::path& path, const std::string& name, bool resetable = true)
    {
        auto node = std::make_shared<TestFile>();
        auto delegate = std::make_shared<RecordingDelegate>();
        const auto code = FileStorageRequest::uploadMergeFileWithFile(
            node, parentKey_, path.string(), name, static_cast<std::int64_t>(std::filesystem::file_size(path)),
            "2024-05-06T07:08:09+09:00", 0, delegate, resetable);
        return {code, delegate->reports(), node->resourceKey(), node->revision(YVExistPosition::Server)};
    }

    // With no suffix this returns every storage upload request. The suffix tells the steps apart:
    // a single upload's path ends with the resource key, while the parallel steps end with their
    // .api names.
    std::vector<yvtest::LoggedRequest> storageRequests(const std::string& suffix = {})
    {
        std::vector<yvtest::LoggedRequest> found;
        for (auto& request : control().requests())
            if (request.path.starts_with("/storage/u/") && request.path.ends_with(suffix))
                found.push_back(std::move(request));
        return found;
    }

    std::string parentKey_;
};

const std::string kUploadPath = YVAPIFactory::putCommandPath();

} // namespace

TEST_F(FileStorageUploadTest, SizesChooseSingleOrPartsAndTheServiceHoldsExactlyTheBytes)
{
    struct Case
    {
        std::int64_t size;
        bool parallel;
    };
    // 52428800 is 50 MiB, so the second and third cases sit on either side of the threshold. The
    // last one adds 12345 bytes so that its final part is a short one.
    const Case cases[] = {
        {0, false},
        {52428799, false},
        {52428800, true},
        {300 * 1024 * 1024 + 12345, true},
    };
    // Parts wait a little at the server, so that the client's limit of five in flight is reached.
    setKnobs({{"partDelayMs", 150}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        control().clearRequests();
        // Done in each round, so that the concurrency figures read further down belong to this
        // file.
        control().del("/knobs");
        const auto local = home_.home() / ("Sync/file-" + std::to_string(c.size) + ".bin");
        writePatterned(local, c.size, 7);
        // A decomposed name goes to the server precomposed.
        const auto result = upload(local, "Cafe\xCC\x81-" + std::to_string(c.size) + ".bin");
        ASSERT_EQ(result.code, 0);
        ASSERT_EQ(result.reports.size(), 1u);
        EXPECT_EQ(result.reports[0].status, 0);
        EXPECT_EQ(result.reports[0].method, kUploadPath);
        ASSERT_FALSE(result.resourceKey.empty());

        const auto item = control().item(result.resourceKey);
        ASSERT_TRUE(item);
        // The name was given as "e" followed by the combining accent, bytes CC 81, and is stored
        // as the single character with bytes C3 A9.
        EXPECT_EQ((*item)["resourceName"], "Caf\xC3\xA9-" + std::to_string(c.size) + ".bin");
        EXPECT_EQ((*item)["size"], c.size);
        EXPECT_TRUE(sameContent(local, storedContent(result.resourceKey)));
        // A finished upload must not leave its address behind, or the next attempt would take it
        // for an interrupted one.
        EXPECT_EQ(YVPreferences::uploadUrlForFile(local.string()), std::nullopt);

        const auto parts = storageRequests("/parallel-upload.api");
        const auto inits = storageRequests("/parallel-upload-init.api");
        if (!c.parallel) {
            EXPECT_TRUE(parts.empty());
            const auto single = storageRequests(result.resourceKey);
            ASSERT_EQ(single.size(), 1u);
            EXPECT_EQ(single[0].param("writeMode"), "overwrite");
            EXPECT_EQ(single[0].header("cookie"), "PEMRA_SES=session-1;");
            ASSERT_EQ(single[0].parts.size(), 1u);
            EXPECT_EQ(single[0].parts[0].name, "file");
            // `filename=""` and no type, as the storage server's form wants them.
            EXPECT_EQ(single[0].parts[0].fileName, "");
            EXPECT_EQ(single[0].parts[0].contentType, "");
            continue;
        }
        ASSERT_EQ(inits.size(), 1u);
        EXPECT_EQ(inits[0].header("x-upload-content-length"), std::to_string(c.size));
        EXPECT_EQ(inits[0].param("parallel-part-size"), "10485760");
        // Rounded up to whole parts of 10 MiB: 52428800 bytes give exactly 5, and 314585145 bytes
        // give 30 full parts and one of 12345 bytes, so 31.
        const auto expectedParts = (c.size + 10485759) / 10485760;
        ASSERT_EQ(static_cast<std::int64_t>(parts.size()), expectedParts);
        for (const auto& part : parts) {
            // The client announces the body and waits for the server's go-ahead, so a part the
            // server turns down need not be sent in full.
            EXPECT_EQ(part.header("Expect"), "100-continue");
            EXPECT_EQ(part.param("writeMode"), "overwrite");
            ASSERT_EQ(part.parts.size(), 1u);
            // The part form carries the precomposed file name both as field name and as file name,
            // unlike the single upload with its fixed field "file" and empty file name.
            EXPECT_EQ(part.parts[0].name, "Caf\xC3\xA9-" + std::to_string(c.size) + ".bin");
            EXPECT_EQ(part.parts[0].fileName, "Caf\xC3\xA9-" + std::to_string(c.size) + ".bin");
            EXPECT_EQ(part.parts[0].contentType, "");
        }
        EXPECT_EQ(storageRequests("/parallel-upload-complete.api").size(), 1u);
        const auto gauge = control().get("/knobs")["concurrency"];
        const auto partRoute = "/storage/u/" + result.resourceKey + "/parallel-upload.api";
        ASSERT_TRUE(gauge.contains(partRoute));
        // The upper bound is a firm rule of the client, so it is checked against the client's own
        // constant.
        EXPECT_LE(gauge[partRoute].get<int>(), ParallelUploadManager::kPartsInFlight);
        // Parts travel side by side (how many the service sees at once depends on the machine's speed).
        EXPECT_GE(gauge[partRoute].get<int>(), 2);
        std::filesystem::remove(local);
    }
}

// Either way of sending leaves the revision the stored file's answer names on the node, which the engine keeps
// as the synced one: a later version of the same size and second is then still told apart.
TEST_F(FileStorageUploadTest, BothWaysOfSendingKeepTheRevisionTheUploadMade)
{
    // One size for each way of sending: 13 bytes go as a single upload, and the threshold itself
    // is the smallest size sent in parts.
    for (const std::int64_t size : {std::int64_t{13}, FileStorageRequest::kParallelUploadThreshold}) {
        SCOPED_TRACE(size);
        const auto local = home_.home() / "Sync/revised.bin";
        // The size is part of the name so that the second round makes a new file and starts again
        // at revision 1.
        const std::string name = "revised-" + std::to_string(size) + ".bin";
        writePatterned(local, size, 1);
        const auto first = upload(local, name);
        ASSERT_EQ(first.code, 0);
        EXPECT_EQ(first.revision, 1);

        // The same size with other bytes: a new revision of the same file.
        writePatterned(local, size, 2);
        const auto second = upload(local, name);
        ASSERT_EQ(second.code, 0);
        EXPECT_EQ(second.resourceKey, first.resourceKey);
        const auto item = control().item(second.resourceKey);
        ASSERT_TRUE(item);
        // Checked against the service as well as against the number 2, so the node's value is
        // known to be the stored one.
        EXPECT_EQ(second.revision, (*item)["revision"].get<std::int64_t>());
        EXPECT_EQ(second.revision, 2);
        std::filesystem::remove(local);
    }
}

TEST_F(FileStorageUploadTest, AFailingPartStopsTheRunAndResetsAfterThePartsInFlight)
{
    const auto local = home_.home() / "Sync/big.bin";
    // 100 MiB make ten parts. With five in flight, parts 1 to 5 start together and 6 to 10 show
    // whether the run stopped.
    writePatterned(local, 100 * 1024 * 1024);
    // Part 3 fails at once while the other parts wait at the server long enough that even a loaded machine
    // sees the failure before any of them is answered; a dropped connection is re-sent once.
    const json failures[] = {{{"3", {{"status", 500}}}}, {{"3", {{"drop", true}, {"times", 2}}}}};
    for (const auto& failParts : failures) {
        SCOPED_TRACE(failParts.dump());
        control().clearRequests();
        setKnobs({{"reset", true}, {"partDelayMs", 2000}, {"failParts", failParts}});
        // Events are looked at from this point on, which keeps the earlier case's entries out of
        // the order check.
        const auto eventsBefore = storage()["events"].size();
        const auto result = upload(local, "big.bin");

        EXPECT_EQ(result.code, 1);
        ASSERT_EQ(result.reports.size(), 1u);
        EXPECT_EQ(result.reports[0].status, 1);
        EXPECT_EQ(result.reports[0].method, kUploadPath);
        EXPECT_TRUE(storageRequests("/parallel-upload-complete.api").empty());
        // No part after the fifth started, and every part in flight was answered before the reset.
        for (const auto& part : storageRequests("/parallel-upload.api"))
            EXPECT_LE(std::stoi(part.param("parallel-part-no").value_or("0")), 5);
        const auto events = storage()["events"];
        ASSERT_GT(events.size(), eventsBefore);
        EXPECT_EQ(events.back()["event"], "reset");
        // The last event is left out of the loop, as it is the reset checked above. A part
        // recorded after the reset would make that check fail.
        for (std::size_t i = eventsBefore; i + 1 < events.size(); ++i)
            EXPECT_EQ(events[i]["event"], "part");
        EXPECT_TRUE(storage()["sessions"].empty());
        // Since the reset went through, the address no longer leads to an open upload and is
        // forgotten.
        EXPECT_EQ(YVPreferences::uploadUrlForFile(local.string()), std::nullopt);
    }
}

TEST_F(FileStorageUploadTest, UnsoundPartListsFailCleanlyWithoutSendingAPart)
{
    const auto local = home_.home() / "Sync/listed.bin";
    // 60 MiB is above the threshold, so each variant is reached through a parallel init.
    writePatterned(local, 60 * 1024 * 1024);
    // An answer that does not decode names no parallel upload, so there is nothing to reset.
    const std::pair<const char*, std::size_t> variants[] = {
        {"overlap", 1}, {"gap", 1},         {"pastEnd", 1},       {"empty", 1},
        {"zeroSize", 1}, {"negative", 1},   {"noPartCount", 0},   {"noSizeToWrite", 0},
    };
    for (const auto& [variant, resets] : variants) {
        SCOPED_TRACE(variant);
        control().clearRequests();
        setKnobs({{"partList", variant}});
        const auto result = upload(local, "listed.bin");
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.reports.size(), 1u);
        EXPECT_TRUE(storageRequests("/parallel-upload.api").empty());
        EXPECT_EQ(storageRequests("/parallel-reset.api").size(), resets);
        EXPECT_EQ(YVPreferences::uploadUrlForFile(local.string()), std::nullopt);
    }
}

TEST_F(FileStorageUploadTest, AnUploadAnswerThatDoesNotDecodeIsAFailure)
{
    const auto local = home_.home() / "Sync/answer.txt";
    yvtest::writeFile(local, "hello");
    setKnobs({{"uploadResult", "streamLengthText"}});
    const auto result = upload(local, "answer.txt");
    EXPECT_NE(result.code, 0);
    ASSERT_EQ(result.reports.size(), 1u);
    EXPECT_EQ(result.reports[0].method, kUploadPath);
    // The service's answer is what gives the node its key, so an unreadable answer leaves the node
    // as it was.
    EXPECT_TRUE(result.resourceKey.empty());
}

TEST_F(FileStorageUploadTest, ASavedAddressOutlivesARefusedCompletionAndIsResetByTheNextAttempt)
{
    const auto local = home_.home() / "Sync/kept.bin";
    // Exactly the threshold, the smallest file that goes in parts and so saves an upload address.
    writePatterned(local, 52428800);
    setKnobs({{"refuseComplete", 1}});
    const auto refused = upload(local, "kept.bin");
    // A refused completion is treated unlike a failed part: there is no reset, and both the saved
    // address and the server's session stay for the next attempt.
    EXPECT_EQ(refused.code, 115);
    ASSERT_EQ(refused.reports.size(), 1u);
    EXPECT_EQ(refused.reports[0].method, kUploadPath);
    const auto saved = YVPreferences::uploadUrlForFile(local.string());
    ASSERT_TRUE(saved);
    ASSERT_EQ(storage()["sessions"].size(), 1u);

    // The next attempt's check fails once: the left-behind upload is reset by its address alone, the
    // address is forgotten and the whole upload runs once more, with one report.
    const auto checkPath = "/v1/files/" + parentKey_;
    // With one failure the first check is refused and the check of the repeated run passes.
    control().addFault({.path = checkPath,
                        .httpStatus = 409,
                        .times = 1,
                        .body = R"({"code":"RESOURCE_ALREADY_EXIST","description":"Resource already exists."})"});
    const auto retried = upload(local, "kept.bin");
    EXPECT_EQ(retried.code, 0);
    ASSERT_EQ(retried.reports.size(), 1u);
    EXPECT_EQ(retried.reports[0].status, 0);
    const auto resets = storage()["resets"];
    ASSERT_EQ(resets.size(), 1u);
    EXPECT_EQ(resets[0]["key"], "");
    EXPECT_TRUE(storage()["sessions"].empty());
    EXPECT_EQ(YVPreferences::uploadUrlForFile(local.string()), std::nullopt);
    EXPECT_TRUE(sameContent(local, storedContent(retried.resourceKey)));

    // A check that fails in the repeated run too reports its own code once, without a second reset.
    setKnobs({{"refuseComplete", 1}});
    ASSERT_EQ(upload(local, "kept.bin").code, 115);
    // Two failures cover the check of the first run and that of the repeated one, which must not
    // start a third run.
    control().addFault({.path = checkPath,
                        .httpStatus = 409,
                        .times = 2,
                        .body = R"({"code":"RESOURCE_ALREADY_EXIST","description":"Resource already exists."})"});
    const auto twice = upload(local, "kept.bin");
    EXPECT_EQ(twice.code, 4);
    ASSERT_EQ(twice.reports.size(), 1u);
    // The report names the check and not the upload, so the caller can tell which step failed.
    EXPECT_EQ(twice.reports[0].method, YVAPIFactory::getCheckUploadPath());
    // The list keeps growing through the test: one reset from the retry above and one from this
    // attempt.
    EXPECT_EQ(storage()["resets"].size(), 2u);

    // Without resetable the check's failure is reported as it is and the saved address stays.
    setKnobs({{"refuseComplete", 1}});
    ASSERT_EQ(upload(local, "kept.bin").code, 115);
    control().addFault({.path = checkPath,
                        .httpStatus = 409,
                        .times = 1,
                        .body = R"({"code":"RESOURCE_ALREADY_EXIST","description":"Resource already exists."})"});
    // With resetable false the same failed check causes no reset and no second run, so the reset
    // count stays at 2.
    EXPECT_EQ(upload(local, "kept.bin", false).code, 4);
    EXPECT_EQ(storage()["resets"].size(), 2u);
    EXPECT_TRUE(YVPreferences::uploadUrlForFile(local.string()));
}

TEST_F(FileStorageUploadTest, CancelAllEndsAParallelUploadThroughItsFailurePath)
{
    const auto local = home_.home() / "Sync/cancelled.bin";
    writePatterned(local, 80 * 1024 * 1024);
    // Each part would be held for 5 seconds, longer than the 4 seconds allowed below, so an upload
    // that waited for its answers would be noticed.
    setKnobs({{"partDelayMs", 5000}});
    auto running = std::async(std::launch::async, [&] { return upload(local, "cancelled.bin"); });
    // Cancelling before a part has arrived would not exercise the parallel failure path.
    ASSERT_TRUE(yvtest::waitFor([&] { return !storageRequests("/parallel-upload.api").empty(); }));
    const auto cancelledAt = std::chrono::steady_clock::now();
    FileStorageRequest::cancleAllRequests();
    ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(4));
    const auto result = running.get();
    EXPECT_NE(result.code, 0);
    EXPECT_EQ(result.reports.size(), 1u);
    EXPECT_TRUE(storageRequests("/parallel-upload-complete.api").empty());
    // The reset is sent after the cancellation and must get through, or the service would keep the
    // upload open.
    EXPECT_EQ(storageRequests("/parallel-reset.api").size(), 1u);
}

TEST_F(FileStorageUploadTest, MissingFileAndFailingCheckReportOnce)
{
    auto node = std::make_shared<TestFile>();
    auto delegate = std::make_shared<RecordingDelegate>();
    // The file is missing, so the size of 1 is just a claim by the caller. The upload finds this
    // out locally and returns 2 before it sends even the check.
    EXPECT_EQ(FileStorageRequest::uploadMergeFileWithFile(node, parentKey_, (home_.home() / "gone").string(), "gone", 1,
                                                          "", 0, delegate, true),
              2);
    ASSERT_EQ(delegate->reports().size(), 1u);
    EXPECT_EQ(delegate->reports()[0].method, kUploadPath);
    EXPECT_TRUE(control().requests().empty());

    const auto local = home_.home() / "Sync/small.txt";
    yvtest::writeFile(local, "hello");
    // Replaces the parent folder for this upload, so the drive's check fails and nothing is sent
    // to storage.
    parentKey_ = "no-such-folder";
    const auto result = upload(local, "small.txt");
    EXPECT_EQ(result.code, 29);
    ASSERT_EQ(result.reports.size(), 1u);
    EXPECT_EQ(result.reports[0].method, YVAPIFactory::getCheckUploadPath());
    EXPECT_TRUE(result.resourceKey.empty());
}

TEST_F(FileStorageUploadTest, APartTheFileNoLongerHoldsFailsWithoutBeingSent)
{
    const auto local = home_.home() / "Sync/shrunk.bin";
    writePatterned(local, 30 * 1024 * 1024);
    // End offsets are inclusive: part 1 covers 0 to 10485759, which is 10485760 bytes, and the
    // three parts add up to 31457280, exactly 30 MiB.
    const auto listed = YVParallelInitResult::decode(json::parse(R"({"parallel-key":"k","part-count":3,"part-info":[
        {"part-no":1,"start-offset":0,"end-offset":10485759,"size-to-write":10485760},
        {"part-no":2,"start-offset":10485760,"end-offset":20971519,"size-to-write":10485760},
        {"part-no":3,"start-offset":20971520,"end-offset":31457279,"size-to-write":10485760}]})"));
    ASSERT_TRUE(listed.ok());
    // An empty result means that the list fits the size, so the later failure cannot come from the
    // list.
    ASSERT_FALSE(ParallelUploadManager::checkPartList(listed->partInfo(), 30 * 1024 * 1024));
    // The file shrank after the list was made.
    std::filesystem::resize_file(local, 25 * 1024 * 1024);
    // Part 3 starts at 20971520 and should hold 10485760 bytes, but a file of 26214400 bytes has
    // just 5242880 left there. Parts 1 and 2 are still complete.
    const auto run = ParallelUploadManager::uploadParts("https://storage.kaltopemra.example/storage/u/none",
                                                        local.string(), "shrunk.bin", *listed);
    EXPECT_EQ(run.status, 0);
    ASSERT_TRUE(run.lastError);
    // The error is the local one for a body that ran out, so the failure comes from reading the
    // file and not from an answer.
    EXPECT_EQ(run.lastError->error.code, platform::NetworkErrorCode::RequestBodyStreamExhausted);
}

TEST(StorageApiTest, CookieOnlyToSecureOrLoopbackAddressesAndTheCasesWireForm)
{
    // This test has no fixture, so it sets the login cookie itself and has to clear it again for
    // the tests that follow.
    YVLoginCookieManager::setCookies({{"PEMRA_SES", "s"}});
    const std::pair<const char*, bool> addresses[] = {
        {"https://up.example/storage/u/1", true},
        {"HTTPS://up.example/x", true},
        {"http://up.example/storage/u/1", false},
        {"http://127.0.0.1:8080/u", true},
        {"http://127.1.2.3/u", true},
        {"http://[::1]:80/u", true},
        {"http://localhost/u", true},
        {"http://127.0.0.1.evil.example/u", false},
        {"http://user@127.0.0.1@evil.example/", false},
        {"ftp://127.0.0.1/u", false},
        {"not a url", false},
    };
    for (const auto& [url, carries] : addresses) {
        SCOPED_TRACE(url);
        EXPECT_EQ(StorageApi::mayCarryCookie(url), carries);
        // Asks a built request as well, so the rule is shown to be applied and not just available.
        EXPECT_EQ(StorageApi::parallelComplete(url, "k", true)->headers().contains("cookie"), carries);
    }
    YVLoginCookieManager::clearCookies();

    const auto reset = StorageApi::parallelReset("https://up.example/storage/u/1?t=a", "");
    // The step's name goes at the end of the path and ahead of the query, so the address's own t=a
    // is kept.
    EXPECT_EQ(reset->baseURL(), "https://up.example/storage/u/1/parallel-reset.api?t=a");
    EXPECT_EQ(reset->task().parameters.at("writeMode"), YVParameterValue(std::string("overwrite")));
    // A reset is not tried again, whereas the single upload below allows one retry.
    EXPECT_EQ(reset->apiRetryTimes(), 0);
    const auto complete = StorageApi::parallelComplete("https://up.example/u/", "k", false);
    // The address already ends with a slash, and no second one is added.
    EXPECT_EQ(complete->baseURL(), "https://up.example/u/parallel-upload-complete.api");
    EXPECT_EQ(complete->task().parameters.at("writeMode"), YVParameterValue(std::string("none")));
    // Leaving the overwrite choice out gives the same writeMode, none, as an explicit false.
    const auto single = StorageApi::uploadFile("https://up.example/u", "/tmp/x", "x", std::nullopt);
    EXPECT_EQ(single->task().parameters.at("writeMode"), YVParameterValue(std::string("none")));
    EXPECT_EQ(single->apiRetryTimes(), 1);
    EXPECT_EQ(single->baseURL(), "https://up.example/u");
    const auto status = StorageApi::parallelStatus("https://up.example/u", "k", "10", "5", "bytes=0-4");
    EXPECT_EQ(status->headers().value("X-Upload-Content-Length"), "10");
    EXPECT_EQ(
        StorageApi::parallelInit("https://up.example/u", "10", 5, true)->headers().value("x-upload-content-length"),
        "10");
    EXPECT_EQ(StorageApi::downloadFile("https://up.example/d", "/tmp/d")->method(), platform::HttpMethod::Get);
}
