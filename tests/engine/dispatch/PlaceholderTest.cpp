// Placeholders of server-only files and folders: what lands on disk, in the node, the row, the badge
// and the failed items; a user's file where a placeholder goes is never touched.
#include "app/foundation/YVPathFacts.h"
#include "app/localfolder/YVFileExtraTool.h"
#include "app/localfolder/YVOpenWithAttribute.h"
#include "app/localfolder/YVSparseFileManager.h"
#include "tests/engine/dispatch/NodesFixture.h"

using namespace nodestest;

namespace {

class PlaceholderTest : public NodesTest
{
};

TEST_F(PlaceholderTest, ServerFileBecomesAPlaceholderWithServerSizeDateAndKey)
{
    // Made on disk as well, so the placeholder has a folder to go into.
    auto docs = addFolder(myDrive(), "Docs", true);
    auto file = addServerFile(docs, "report.pdf", 5'000'000);
    const std::string path = pathOf(*file);

    ASSERT_TRUE(action.handleSparseFile(file));

    const auto info = statOf(path);
    EXPECT_EQ(info.st_size, 5'000'000);
    // The file reports its full 5,000,000 bytes but holds no content, which is what makes it a
    // placeholder.
    EXPECT_TRUE(holdsNoData(path));
    EXPECT_EQ(info.st_mtim.tv_sec, kServerSeconds);
    EXPECT_TRUE(YVSparseFileManager::isSparseFile(path));
    EXPECT_EQ(YVSharePropertyHelper::getResourcekeyByPath(path), "key-report.pdf");
    EXPECT_TRUE(hasAttribute(path, YVOpenWithAttribute::kAttributeName));
    EXPECT_EQ(file->syncJob(), jobOf(YVSyncJob::NoJob));
    EXPECT_EQ(file->fileSyncState(), stateOf(YVSyncState::Success));
    // The node remembers the inode number of the new file.
    EXPECT_EQ(file->fileNO(), static_cast<std::int64_t>(info.st_ino));
    EXPECT_EQ(file->getSize(YVExistPosition::Local), 5'000'000);
    EXPECT_EQ(file->getDate(YVExistPosition::DB), serverDate());
    EXPECT_EQ(rows(), (std::vector<std::string>{"/My Drive.localized/Docs/report.pdf 5000000"}));
    // The order counts too: the open-with attribute is set before the badge is sent.
    EXPECT_EQ(recorder.calls(), (std::vector<std::string>{"openwith set " + path, "badge 4 " + path}));
    EXPECT_TRUE(failures().empty());

    // A new server size updates the placeholder in place.
    file->setFileInfo("report.pdf", 7, serverDate(), static_cast<std::int64_t>(YVExistPosition::Server));
    // The first pass cleared the job, so it is set again for the second. The row for the same path
    // then changes from 5000000 to 7, and no second row appears.
    file->setSyncJob(jobOf(YVSyncJob::CreatePlacheHolder));
    ASSERT_TRUE(action.createAndUpdateSparseFile(file));
    EXPECT_EQ(statOf(path).st_size, 7);
    EXPECT_TRUE(holdsNoData(path));
    EXPECT_EQ(rows(), (std::vector<std::string>{"/My Drive.localized/Docs/report.pdf 7"}));

    EXPECT_FALSE(action.handleSparseFile(nullptr));
}

TEST_F(PlaceholderTest, UserFileWherePlaceholderGoesIsKeptAndFailsWithCode4)
{
    auto file = addServerFile(myDrive(), "notes.txt", 100);
    const std::string path = pathOf(*file);
    writeText(path, "the user's own words");
    // The inode is kept for comparison: a file that was deleted and written again with the same
    // words would pass the text check but not this one.
    const auto before = statOf(path);

    EXPECT_FALSE(action.createAndUpdateSparseFile(file));

    EXPECT_EQ(readText(path), "the user's own words");
    EXPECT_EQ(statOf(path).st_ino, before.st_ino);
    EXPECT_FALSE(YVSparseFileManager::isSparseFile(path));
    EXPECT_EQ(file->fileSyncState(), stateOf(YVSyncState::Fail));
    EXPECT_EQ(file->syncJob(), jobOf(YVSyncJob::NoJob));
    // The failed item names job 22 with code 4, although the node's own job has already been
    // cleared.
    EXPECT_EQ(failures(), (std::vector<std::string>{path + " 22 4"}));
    EXPECT_TRUE(rows().empty());
    const auto badges = recorder.callsStarting("badge");
    // Stops the test here if no badge came, as front() on an empty vector is undefined.
    ASSERT_FALSE(badges.empty());
    EXPECT_EQ(badges.front(), "badge 16 " + path);
}

TEST_F(PlaceholderTest, FileWithoutServerDateStaysDueWithoutRowOrBadge)
{
    auto file = addServerFile(myDrive(), "undated.bin", 64, false);
    const std::string path = pathOf(*file);

    // The call returns false although the file is made and the local size filled in. The missing
    // date stops the steps after that: no key on the file, no row and no badge, and the job stays
    // set so that the file is still due.
    EXPECT_FALSE(action.createAndUpdateSparseFile(file));

    EXPECT_EQ(statOf(path).st_size, 64);
    EXPECT_EQ(file->getSize(YVExistPosition::Local), 64) << "the local entry is filled";
    EXPECT_EQ(file->syncJob(), jobOf(YVSyncJob::CreatePlacheHolder));
    EXPECT_EQ(file->fileSyncState(), stateOf(YVSyncState::Success));
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(recorder.callsStarting("badge").empty());
    EXPECT_FALSE(YVSharePropertyHelper::getResourcekeyByPath(path));
}

TEST_F(PlaceholderTest, ReadOnlyPlaceholderCarriesTheReadOnlyMark)
{
    auto team = addFolder(rootFolder(kGroupRoot), "Team", true);
    // Only the folder is marked. The file's node is left alone, so the mark on disk has to come
    // from its parent.
    team->setReadOnly(true);
    auto file = addServerFile(team, "plan.txt", 10);
    ASSERT_TRUE(action.createAndUpdateSparseFile(file));
    EXPECT_TRUE(YVFileTypeManager::isSetReadOnlyAttrForPath(pathOf(*file)));
}

TEST_F(PlaceholderTest, ServerFolders)
{
    struct Case
    {
        const char* name;
        std::shared_ptr<YVMergeFolder> parent;
        bool displayNameFolder;
        bool openWith;
    };
    // A folder directly under the group root gets a .localized folder inside, and a name ending in
    // .rtfd gets the open-with attribute. Projects is the plain case with neither.
    const Case cases[] = {
        {"Projects", myDrive(), false, false},
        {"Team", rootFolder(kGroupRoot), true, false},
        {"Notes.rtfd", myDrive(), false, true},
    };
    for (const auto& c : cases) {
        auto folder = addFolder(c.parent, c.name, false);
        folder->setSyncJob(jobOf(YVSyncJob::CreatePlacheHolder));
        // Cleared for each case, so that the badge list below holds only this folder's line.
        recorder.clear();
        action.handleCloudFolder(folder);

        const std::string path = pathOf(*folder);
        ASSERT_TRUE(fs::is_directory(path)) << c.name;
        EXPECT_EQ(folder->syncJob(), jobOf(YVSyncJob::NoJob)) << c.name;
        EXPECT_EQ(folder->fileSyncState(), stateOf(YVSyncState::Success)) << c.name;
        EXPECT_TRUE(folder->isExist(YVExistPosition::Local) && folder->isExist(YVExistPosition::DB)) << c.name;
        EXPECT_EQ(folder->fileNO(), static_cast<std::int64_t>(statOf(path).st_ino)) << c.name;
        EXPECT_TRUE(YVFileExtraTool::getSparsefileFlagForFolder(path)) << c.name;
        EXPECT_EQ(fs::is_directory(path + "/.localized"), c.displayNameFolder) << c.name;
        EXPECT_EQ(hasAttribute(path, YVOpenWithAttribute::kAttributeName), c.openWith) << c.name;
        EXPECT_EQ(recorder.callsStarting("badge"), (std::vector<std::string>{"badge 4 " + path})) << c.name;
        EXPECT_TRUE(database->queryItemRelativePathFromFileInformationDB(folder->getRelativePath())) << c.name;
    }
    EXPECT_TRUE(failures().empty());
    // A null folder is ignored; the test only needs the call to return.
    action.handleCloudFolder(nullptr);
}

TEST_F(PlaceholderTest, FolderThatCannotBeMadeFailsAndKeepsWhatStandsThere)
{
    auto folder = addFolder(myDrive(), "Taken", false);
    folder->setSyncJob(jobOf(YVSyncJob::CreatePlacheHolder));
    const std::string path = pathOf(*folder);
    // A plain file takes the name the folder needs. addFolder made nothing on disk, so the path is
    // still free at this point.
    writeText(path, "a file by that name");

    action.handleCloudFolder(folder);

    EXPECT_EQ(readText(path), "a file by that name");
    EXPECT_EQ(folder->fileSyncState(), stateOf(YVSyncState::Fail));
    EXPECT_EQ(folder->syncJob(), jobOf(YVSyncJob::NoJob));
    // The size is checked first because the next line reads the first entry.
    ASSERT_EQ(failures().size(), 1u);
    // Only the path and the job number are compared, and the error code after them is left open.
    // The space after 22 keeps a longer number from matching.
    EXPECT_TRUE(failures()[0].starts_with(path + " 22 "));
    EXPECT_EQ(recorder.callsStarting("badge").back(), "badge 16 " + path);
}

} // namespace
