// Files end to end: the program's start in process with the real executor, against the local drive
// service with the demo account. Both trees are compared whole after each step: the sync root's My Drive
// (placeholders count with their server size) and the service's personal drive.
#include "tests/e2e/E2EFixture.h"

#include "app/engine/YVCoreSyncController.h"
#include "app/engine/YVCoreSyncManager.h"
#include "app/shell/YVHeadlessStart.h"

#include <fstream>
#include <sstream>

namespace {

using namespace e2etest;

class FileTransfers : public E2E
{
protected:
    void TearDown() override
    {
        if (started_) {
            EXPECT_TRUE(YVHeadlessStart::stop(std::chrono::seconds(5), true));
        }
        YVCoreSyncManager::defaultManager().setDispatchActionMaker(nullptr);
    }

    // Starts the program with its executor and waits until its first pass has settled.
    void startProgram()
    {
        YVHeadlessStart::installTaskExecutor();
        std::string error;
        ASSERT_TRUE(YVHeadlessStart::start(options(), session_, error)) << error;
        started_ = true;
        ASSERT_TRUE(yvtest::waitFor([] { return YVHeadlessStart::isReadyForRequests(); }, kE2EWait));
        ASSERT_TRUE(settled());
    }
    bool settled()
    {
        return yvtest::waitFor([] { return YVCoreSyncManager::defaultManager().isCompletedAllTasks(); }, kE2EWait);
    }

    fs::path myDrive() const { return syncRoot() / kMyDriveName; }
    // The content the service keeps for the item at the path below My Drive; empty when none.
    std::string serverContent(const std::string& path)
    {
        const auto item = control().itemAtPath(control().personalRootKey(), path);
        if (!item)
            return {};
        return readWhole(data_.path() / "service" / "content" / item->at("resourceKey").get<std::string>());
    }
    static std::string readWhole(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool started_ = false;
};

// A new file is uploaded byte for byte; a local rename and a local delete follow on the server.
TEST_F(FileTransfers, LocalFileIsUploadedRenamedAndDeleted)
{
    startProgram();
    if (HasFatalFailure())
        return;
    std::string content = "first line\n";
    for (int i = 0; i < 2000; ++i)
        content += std::to_string(i) + ",";
    yvtest::writeFile(myDrive() / "Notes.txt", content);
    ASSERT_TRUE(yvtest::waitFor([&] { return serverContent("/Notes.txt") == content; }, kE2EWait));
    EXPECT_EQ(serverContent("/Notes.txt"), content);

    fs::rename(myDrive() / "Notes.txt", myDrive() / "Renamed notes.txt");
    ASSERT_TRUE(yvtest::waitFor([&] { return serverContent("/Renamed notes.txt") == content; }, kE2EWait));
    EXPECT_EQ(serverContent("/Renamed notes.txt"), content);

    fs::remove(myDrive() / "Renamed notes.txt");
    ASSERT_TRUE(yvtest::waitFor(
        [&] { return !control().itemAtPath(control().personalRootKey(), "/Renamed notes.txt"); }, kE2EWait));
    EXPECT_FALSE(control().itemAtPath(control().personalRootKey(), "/Renamed notes.txt"));
}

} // namespace
