// Names that cannot stand in the sync root, on every path by which they enter the tree: the start's full
// build, a later pass's incremental build and a folder reloaded after a push. Each is refused as it is, with
// the same failed item, and never sanitised into another name that would take a sibling's place.
#include "tests/e2e/FileTaskE2EFixture.h"

#include "app/engine/seam/YVJobInfo.h"

#include <thread>

namespace {

using namespace e2etest;

class NameChecks : public FileTaskE2E
{
protected:
    // Items the service holds under names a real service may hand out raw.
    void makeHostileItems(const std::string& folderKey)
    {
        for (const char* raw : {"../evil", "a/b", "/evil-abs", "../../evil-up2", "../x"}) {
            const std::string key = control()
                                        .makeFile(folderKey, std::string("hostile-") + std::to_string(made_++),
                                                  std::string("content of ") + raw)
                                        .at("resourceKey");
            control().post("/store/item", {{"resourceKey", key}, {"rawName", raw}});
        }
    }
    // Nothing of the hostile items here or beside the sync root, and "x" kept its own content; each
    // hostile item is a failed item with code 35, as at a start.
    void expectNothingSanitised()
    {
        const auto failed = failures();
        for (const char* raw : {"../evil", "a/b", "/evil-abs", "../../evil-up2", "../x"})
            EXPECT_TRUE(std::any_of(
                failed.begin(), failed.end(),
                [&](const std::string& item) { return item.find(raw) != std::string::npos && item.ends_with(" 35"); }))
                << raw << " in " << ::testing::PrintToString(failed);
        for (const char* name : {"evil", "b", "evil-abs", "evil-up2"}) {
            EXPECT_FALSE(fs::exists(myDrive() / "Docs" / name)) << name;
            EXPECT_FALSE(fs::exists(myDrive() / name)) << name;
            EXPECT_FALSE(fs::exists(syncRoot() / name)) << name;
            EXPECT_FALSE(fs::exists(syncRoot().parent_path() / name)) << name;
        }
        EXPECT_TRUE(fs::exists(myDrive() / "Docs" / "x"));
        EXPECT_EQ(serverContent("/Docs/x"), "the real x");
    }

    int made_ = 0;
};

TEST_F(NameChecks, HostileNamesAreRefusedAtStartAndOnLaterPasses)
{
    const std::string docs = control().makeFolder(control().personalRootKey(), "Docs").at("resourceKey");
    control().makeFile(docs, "x", "the real x");
    startProgram();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(yvtest::waitFor([&] { return fs::exists(myDrive() / "Docs" / "x"); }, kE2EWait));
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));

    // A later pass: the incremental build of the change lists.
    makeHostileItems(docs);
    restartProgram();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    expectNothingSanitised();

    // The folder reloaded as a push about it makes the engine do.
    makeHostileItems(docs);
    auto job = std::make_shared<YVJobInfo>();
    job->eventType = YVChangeEvent::ServerFolderUpdate;
    job->serverPath = std::string("/") + kMyDriveName + "/Docs/";
    job->resourceKey = docs;
    job->syncType = YVSyncTarget::Personal;
    job->isFolder = true;
    YVCoreSyncController::sharedInstance().addJobToSyncEngine(job);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    expectNothingSanitised();

    // A pass with no change on either side: the refusals stay true, and so do their failed items.
    syncAgain();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    expectNothingSanitised();
}

// Two spellings of one name (composed and decomposed) cannot both stand on the service: the second is a
// failed item with its reason, and the first syncs; later passes and a restart keep both as they are.
TEST_F(NameChecks, ADecomposedTwinOfAComposedNameIsAFailedItem)
{
    startProgram();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    const std::string composed = "caf\xC3\xA9.txt";
    const std::string decomposed = "cafe\xCC\x81.txt";
    yvtest::writeFile(myDrive() / composed, "composed");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    yvtest::writeFile(myDrive() / decomposed, "decomposed twin");
    ASSERT_TRUE(yvtest::waitFor(
        [&] { return serverContent("/" + composed) == "composed" || serverContent("/" + decomposed) == "composed"; },
        kE2EWait));
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    const auto twinFailed = [&] {
        const auto failed = failures();
        return std::any_of(failed.begin(), failed.end(),
                           [&](const std::string& item) { return item.starts_with("/" + decomposed + " "); });
    };
    EXPECT_TRUE(yvtest::waitFor(twinFailed, kE2EWait)) << ::testing::PrintToString(failures());
    // A new pass keeps saying so.
    syncAgain();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    EXPECT_TRUE(twinFailed()) << ::testing::PrintToString(failures());
    EXPECT_EQ(readWhole(myDrive() / decomposed), "decomposed twin");

    // A restart lists the folder afresh: the synced spelling keeps its name and content, the twin stays a
    // failed item, whichever of the two the folder lists first.
    restartProgram();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    EXPECT_TRUE(twinFailed()) << ::testing::PrintToString(failures());
    EXPECT_EQ(readWhole(myDrive() / composed), "composed");
    EXPECT_EQ(readWhole(myDrive() / decomposed), "decomposed twin");
    EXPECT_TRUE(serverContent("/" + composed) == "composed" || serverContent("/" + decomposed) == "composed");
}

} // namespace
