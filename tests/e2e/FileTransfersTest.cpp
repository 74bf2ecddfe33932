// Files end to end: the program's start in process with the real executor, against the local drive
// service with the demo account, in a temp folder that keeps `user.` attributes. Both trees are compared
// whole after each step: the sync root's My Drive (a placeholder counts with its server size) and the
// service's personal drive.
#include "tests/e2e/E2EFixture.h"

#include "app/engine/YVCoreSyncController.h"
#include "app/engine/YVCoreSyncManager.h"
#include "app/shell/YVHeadlessStart.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace e2etest;

constexpr std::int64_t kFileTransfersFree = 1;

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
    }

    fs::path myDrive() const { return syncRoot() / kMyDriveName; }
    // The content the service keeps for the item at the path below My Drive; "(none)" when there is none.
    std::string serverContent(const std::string& path)
    {
        const auto item = control().itemAtPath(control().personalRootKey(), path);
        if (!item)
            return "(none)";
        return readWhole(data_.path() / "service" / "content" / item->at("resourceKey").get<std::string>());
    }
    static std::string readWhole(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // A file that holds no data range (a placeholder).
    static bool holdsNoData(const fs::path& path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool none = ::lseek(fd, 0, SEEK_DATA) < 0 && errno == ENXIO;
        ::close(fd);
        return none;
    }

    // The modification time in whole seconds.
    static std::int64_t secondOf(const fs::path& path)
    {
        struct stat info
        {
        };
        return ::stat(path.c_str(), &info) == 0 ? info.st_mtim.tv_sec : -1;
    }

    bool started_ = false;
};

// Server-only files arrive as placeholders; one asked for gets its content and can be freed again.
TEST_F(FileTransfers, PlaceholdersComeDownAndAreFreedAgain)
{
    startProgram();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(treesMatch());
    const fs::path welcome = myDrive() / "Welcome.txt";
    EXPECT_TRUE(holdsNoData(welcome));
    const auto date = secondOf(welcome);

    YVHeadlessStart::keepLocal("/My Drive.localized/Welcome.txt");
    ASSERT_TRUE(yvtest::waitFor([&] { return readWhole(welcome) == serverContent("/Welcome.txt"); }, kE2EWait));
    EXPECT_TRUE(treesMatch());
    EXPECT_EQ(secondOf(welcome), date);

    YVCoreSyncController::finderMenuTask(welcome.string(), kFileTransfersFree);
    ASSERT_TRUE(yvtest::waitFor([&] { return holdsNoData(welcome); }, kE2EWait));
    EXPECT_TRUE(treesMatch());
    EXPECT_EQ(secondOf(welcome), date);
}

// What the README's run command asks: My Drive kept local comes down with the content of every file.
TEST_F(FileTransfers, KeptLocalDriveComesDownWithItsContent)
{
    startProgram();
    if (HasFatalFailure())
        return;
    // As the program does: once the first pass's tasks have ended.
    ASSERT_TRUE(yvtest::waitFor([] { return YVCoreSyncManager::defaultManager().isCompletedAllTasks(); }, kE2EWait));
    YVHeadlessStart::keepLocal(std::string("/") + kMyDriveName);
    const auto allLocal = [&] {
        for (const auto& line : serverTreeLines()) {
            if (line.ends_with("/"))
                continue;
            const std::string path = line.substr(0, line.rfind(' '));
            if (readWhole(myDrive() / path.substr(1)) != serverContent(path))
                return false;
        }
        return true;
    };
    ASSERT_TRUE(yvtest::waitFor(allLocal, kE2EWait));
    EXPECT_TRUE(treesMatch());
    EXPECT_FALSE(holdsNoData(myDrive() / "Welcome.txt"));
    // What the downloads wrote is not taken for local changes: nothing goes back up.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(yvtest::waitFor([] { return YVCoreSyncManager::defaultManager().isCompletedAllTasks(); }, kE2EWait));
    EXPECT_TRUE(control().requestsTo("/file/checkupload.api").empty());
    EXPECT_TRUE(control().requestsTo("/file/upload.api").empty());
}

// A new file is uploaded byte for byte; a local rename and a local delete follow on the server.
TEST_F(FileTransfers, LocalFileIsUploadedRenamedAndDeleted)
{
    startProgram();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(treesMatch());
    std::string content = "first line\n";
    for (int i = 0; i < 2000; ++i)
        content += std::to_string(i) + ",";
    yvtest::writeFile(myDrive() / "Notes.txt", content);
    ASSERT_TRUE(yvtest::waitFor([&] { return serverContent("/Notes.txt") == content; }, kE2EWait));
    EXPECT_TRUE(treesMatch());

    fs::rename(myDrive() / "Notes.txt", myDrive() / "Renamed notes.txt");
    ASSERT_TRUE(yvtest::waitFor([&] { return serverContent("/Renamed notes.txt") == content; }, kE2EWait));
    EXPECT_TRUE(treesMatch());

    fs::remove(myDrive() / "Renamed notes.txt");
    ASSERT_TRUE(yvtest::waitFor([&] { return serverContent("/Renamed notes.txt") == "(none)"; }, kE2EWait));
    EXPECT_TRUE(treesMatch());
}

} // namespace
