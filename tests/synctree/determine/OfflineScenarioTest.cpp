// Changes made while the client did not run, found by a full build against the local drive service and
// decided by the pass. A first pass brings a synced tree into step (equal bytes and dates on both sides,
// rows saved by the pass); the test then changes the disk or the service and compares the hand-overs of
// the second pass.

#include "tests/synctree/build/ServerLoadFixture.h"
#include "tests/synctree/determine/DecisionFixture.h"

namespace {

namespace fs = std::filesystem;
using serverloadtest::kMyDrive;

// Both sides start from this date in whole seconds: stamp() puts it on the local file and
// serverDate() sends it as updateDate. The tests mark later edits with offsets such as + 30 or +
// 60.
constexpr std::int64_t kOfflineSeconds = 1700000000;

// A pass has two halves: build() leaves a finished tree in engine_->completed, and
// startDetermineNode() decides it while determineEngine_ records the hand-overs. A test prepares
// both sides, calls syncInStep() so that the rows exist, changes one side and compares the lines
// of pass(). What an answered delete question sets off runs in runEngineBlocks().
class OfflineScenario : public serverloadtest::ServerLoad
{
protected:
    void SetUp() override
    {
        // The base fixture goes first because the lines below use its root_.
        ServerLoad::SetUp();
        YVPreferences::setUrlFormatRootDirectory(root_.string());
        YVDeleteAlertManager::setShared(&confirmation_);
        determineEngine_ = std::make_shared<yvtest::RecordingDetermineDelegate>(root_.string());
        YVTreeNodeDetermine::shareManager().setDelegate(determineEngine_);
    }
    void TearDown() override
    {
        YVTreeNodeDetermine::shareManager().setDelegate(nullptr);
        // setShared() was given a plain pointer to the member confirmation_, so it is taken back
        // while the fixture still lives; otherwise it would dangle into the next test.
        YVDeleteAlertManager::setShared(nullptr);
        ServerLoad::TearDown();
    }

    void selectDrive() { select(YVSyncTarget::Personal, std::string("/") + kMyDrive); }

    // The relative path must have no leading slash: joining an absolute path would drop root_ and
    // the drive name.
    fs::path local(const std::string& relative) const { return root_ / kMyDrive / relative; }
    static void stamp(const fs::path& path, std::int64_t seconds = kOfflineSeconds)
    {
        // The two entries are access and modification time. Zero nanoseconds keep the local date
        // exactly equal to a server date made from whole seconds.
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }

    // A file on both sides with the same bytes and date; its key.
    std::string both(const std::string& parentKey, const std::string& relative, const std::string& content = "same")
    {
        // The stream below is a temporary that closes at the end of its statement, so the stamp
        // comes after the last write and stays. It creates no folders: for a nested file,
        // bothFolder() has to run first.
        const auto key = file(parentKey, fs::path(relative).filename().string(), content);
        serverDate(key);
        std::ofstream(local(relative)) << content;
        stamp(local(relative));
        return key;
    }
    // The same, with a placeholder of the server size standing locally.
    std::string bothAsPlaceholder(const std::string& parentKey, const std::string& relative)
    {
        const auto key = file(parentKey, fs::path(relative).filename().string(), "server bytes");
        serverDate(key);
        // 12 is the length of "server bytes" (6 + 1 + 5), so placeholder and server item agree in
        // size. Change both together.
        EXPECT_TRUE(YVSparseFileManager::createSparseFileWith(local(relative).string(), 12));
        stamp(local(relative));
        return key;
    }
    std::string bothFolder(const std::string& parentKey, const std::string& relative)
    {
        const auto key = folder(parentKey, fs::path(relative).filename().string());
        fs::create_directories(local(relative));
        return key;
    }
    void serverDate(const std::string& key, std::int64_t seconds = kOfflineSeconds)
    {
        // The service takes milliseconds: 1700000000 is sent as 1700000000000.
        setItem({{"resourceKey", key}, {"updateDate", seconds * 1000}});
    }
    // Goes through file() with a name the folder already has, then dates the key it answers, so
    // content and date change together as one newer version.
    void serverEdit(const std::string& parentKey, const std::string& name, const std::string& content,
                    std::int64_t seconds)
    {
        serverDate(file(parentKey, name, content), seconds);
    }

    // One full build and its decision pass; the hand-overs, sorted.
    std::vector<std::string> pass()
    {
        // Both records are emptied first, so that the hand-overs and the tree taken with back()
        // belong to this pass and not to an earlier one.
        determineEngine_->clearHandOvers();
        engine_->completed.clear();
        build();
        EXPECT_TRUE(engine_->failures.empty());
        // Tells a build that finished no tree from a pass that decided nothing: the latter answers
        // an empty list, so a test expecting {} still fails here. It also keeps back() off an
        // empty list.
        if (engine_->completed.empty())
            return {"no tree"};
        YVTreeNodeDetermine::shareManager().startDetermineNode(engine_->completed.back());
        std::vector<std::string> lines;
        for (const auto& handOver : determineEngine_->handOvers())
            lines.push_back(lineOf(handOver));
        // The order of hand-overs is not part of the expectation. Sorting is by byte, so capitals
        // come first: "/F 21" stands before "/f.txt 21".
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    // The first pass: everything is in step and stays so.
    void syncInStep()
    {
        // The first pass saves the rows, the second is decided with those rows in place; both must
        // hand over nothing, or a later line could not be put down to the change the test makes.
        ASSERT_EQ(pass(), std::vector<std::string>{});
        ASSERT_EQ(pass(), std::vector<std::string>{});
    }
    std::vector<std::string> runEngineBlocks()
    {
        // Cleared so that the lines show just what the blocks hand over, without those of the pass
        // that asked the questions.
        determineEngine_->clearHandOvers();
        determineEngine_->runEngineBlocks();
        std::vector<std::string> lines;
        for (const auto& handOver : determineEngine_->handOvers())
            lines.push_back(lineOf(handOver));
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    // Builds "path job", with a p before the number for a placeholder hand-over, then the old name
    // and the destination where they apply. A file a.txt renamed to b.txt reads "/b.txt 7 from
    // a.txt" after the drive name.
    static std::string lineOf(const yvtest::RecordingDetermineDelegate::HandOver& handOver)
    {
        std::string line = handOver.node->getRelativePath();
        line += handOver.kind == yvtest::RecordingDetermineDelegate::Kind::Placeholder ? " p" : " ";
        line += std::to_string(handOver.job);
        // A copy-and-delete leaves its old name out, so its line is path and number alone.
        if (handOver.orgName && handOver.job != static_cast<std::int64_t>(YVSyncJob::CopyAndDeleteServer))
            line += " from " + *handOver.orgName;
        // Here destParent may be null; the line then simply ends without a destination.
        if (handOver.job == static_cast<std::int64_t>(YVSyncJob::MoveServer) && handOver.destParent)
            line += " to " + handOver.destParent->getRelativePath();
        return line;
    }

    std::shared_ptr<yvtest::RecordingDetermineDelegate> determineEngine_;
    decisiontest::ScriptedDeleteConfirmation confirmation_;
    yvtest::RecordingTreeServices recorder_;
};

const std::string kOfflineDrive = std::string("/") + kMyDrive;

TEST_F(OfflineScenario, ARenameInPlaceIsOneServerRenameOfTheOldPlace)
{
    selectDrive();
    both(rootKey_, "a.txt");
    syncInStep();
    fs::rename(local("a.txt"), local("b.txt"));

    // The rename keeps inode, date and bytes, so one job covers it, not a deletion of a.txt and an
    // upload of b.txt. The node already has the new name and carries the old one.
    EXPECT_EQ(pass(), std::vector<std::string>{kOfflineDrive + "/b.txt 7 from a.txt"});
}

TEST_F(OfflineScenario, AMoveToAnotherFolderIsOneServerMoveIntoIt)
{
    selectDrive();
    const auto a = bothFolder(rootKey_, "A");
    bothFolder(rootKey_, "B");
    both(a, "A/f.txt");
    syncInStep();
    fs::rename(local("A/f.txt"), local("B/f.txt"));

    // Unlike a rename, the node of a move is reported at its old place, A/f.txt; the new place
    // shows only as the destination folder. The old name is listed although it did not change.
    EXPECT_EQ(pass(), std::vector<std::string>{kOfflineDrive + "/A/f.txt 10 from f.txt to " + kOfflineDrive + "/B"});
}

TEST_F(OfflineScenario, AFolderMovedWithAFileRenamedInsideIsOneMoveAndOneRename)
{
    selectDrive();
    const auto a = bothFolder(rootKey_, "A");
    bothFolder(rootKey_, "B");
    const auto f = bothFolder(a, "A/F");
    for (const char* name : {"x.txt", "y.txt", "z.txt"})
        both(f, std::string("A/F/") + name);
    syncInStep();
    fs::rename(local("A/F"), local("B/F"));
    fs::rename(local("B/F/z.txt"), local("B/F/w.txt"));

    // On disk the renamed file is B/F/w.txt, but its line says A/F/w.txt because the node of F is
    // still reported under A. The files x.txt and y.txt need no line: the move of F takes them
    // along.
    EXPECT_EQ(pass(), (std::vector<std::string>{
                          kOfflineDrive + "/A/F 10 from F to " + kOfflineDrive + "/B",
                          kOfflineDrive + "/A/F/w.txt 7 from z.txt",
                      }));
}

TEST_F(OfflineScenario, AFileAndAFolderMovedIntoAShareAreEachCopiedAndDeletedOnceFromTheirNewPlace)
{
    control().addRoot("shared", "Plans", {{"shareId", "s7"}});
    const std::string shareFolder = std::string("/") + serverloadtest::kShared + "/Plans@s7.localized";
    // substr(1) drops the leading slash, since joining an absolute path would discard root_.
    fs::create_directories(root_ / shareFolder.substr(1));
    selectDrive();
    select(YVSyncTarget::Share, shareFolder);
    both(rootKey_, "f.txt");
    const auto f = bothFolder(rootKey_, "F");
    both(f, "F/a.txt");
    syncInStep();
    fs::rename(local("f.txt"), root_ / shareFolder.substr(1) / "f.txt");
    fs::rename(local("F"), root_ / shareFolder.substr(1) / "F");

    // Across two sync targets the lines name the new place in the share, where a move within the
    // drive names the old one. F/a.txt has no line of its own, so the job of F stands for its
    // content.
    EXPECT_EQ(pass(), (std::vector<std::string>{shareFolder + "/F 21", shareFolder + "/f.txt 21"}));
}

TEST_F(OfflineScenario, ADeletionIsAskedFirstAndGoesToTheServerOnlyAfterYes)
{
    selectDrive();
    for (const char* name : {"yes.txt", "changed.txt", "no.txt", "silent.txt"})
        both(rootKey_, name);
    syncInStep();
    for (const char* name : {"yes.txt", "changed.txt", "no.txt", "silent.txt"})
        fs::remove(local(name));
    // With this edit changed.txt is both deleted here and newer on the server; the other three are
    // only deleted here.
    serverEdit(rootKey_, "changed.txt", "newer on the server", kOfflineSeconds + 60);

    // The server's newer version of a file deleted here comes down without a question.
    EXPECT_EQ(pass(), std::vector<std::string>{kOfflineDrive + "/changed.txt 2"});
    const auto questions = confirmation_.questions();
    // Four files were removed, but changed.txt is downloaded instead of asked about, which leaves
    // three questions.
    ASSERT_EQ(questions.size(), 3u);
    for (const auto& question : questions) {
        EXPECT_TRUE(question.isLogoutDel);
        EXPECT_EQ(question.fileNO, 0);
        const std::string name = fs::path(question.path).filename().string();
        EXPECT_NE(name, "changed.txt");
        // The question for silent.txt matches neither branch and stays open, so the check below
        // also covers a question nobody answers.
        if (name == "yes.txt")
            question.complete(true);
        else if (name == "no.txt")
            question.complete(false);
    }
    // Only the yes leads to a server deletion; the no and the open question hand over nothing.
    EXPECT_EQ(runEngineBlocks(), (std::vector<std::string>{kOfflineDrive + "/yes.txt 3"}));
}

TEST_F(OfflineScenario, ARowWithoutAFileNumberIsAskedBeforeAnyDeletion)
{
    selectDrive();
    both(rootKey_, "a.txt");
    syncInStep();
    auto row = facade_->getAllFileInformationDB().value_or(std::vector<YVFileInformationDB>());
    const auto found = std::find_if(row.begin(), row.end(), [](const YVFileInformationDB& info) {
        return info.relativePath() == kOfflineDrive + "/a.txt";
    });
    ASSERT_NE(found, row.end());
    // This changes the copy in the list; the stored row follows with updateFileInfoToDB(). Zero
    // stands for a row with no file number.
    found->systemFileNumber = 0;
    ASSERT_TRUE(facade_->updateFileInfoToDB(*found));
    fs::remove(local("a.txt"));

    // No hand-over yet: the missing number must not let the deletion pass without its question.
    EXPECT_EQ(pass(), std::vector<std::string>{});
    ASSERT_EQ(confirmation_.questions().size(), 1u);
    EXPECT_EQ(confirmation_.questions().front().path, local("a.txt").string());
}

TEST_F(OfflineScenario, EditsAreUploadedEqualEditsOnBothSidesNeedNothingAndDifferentOnesConflict)
{
    selectDrive();
    for (const char* name : {"edited.txt", "equal.txt", "differ.txt"})
        both(rootKey_, name);
    syncInStep();
    // All three files get the same local text and date. What the server holds then decides:
    // nothing new for edited.txt, the same bytes and date for equal.txt, other bytes and a later
    // date for differ.txt.
    for (const char* name : {"edited.txt", "equal.txt", "differ.txt"}) {
        std::ofstream(local(name)) << "edited locally";
        stamp(local(name), kOfflineSeconds + 30);
    }
    serverEdit(rootKey_, "equal.txt", "edited locally", kOfflineSeconds + 30);
    serverEdit(rootKey_, "differ.txt", "edited on the server", kOfflineSeconds + 40);

    // Job 5 is the conflict and 1 the upload. The fixture only records hand-overs and carries none
    // out, so both come back in the next pass.
    EXPECT_EQ(pass(), (std::vector<std::string>{
                          kOfflineDrive + "/differ.txt 5",
                          kOfflineDrive + "/edited.txt 1",
                      }));
    // The equal edit's row was saved by the pass: a third pass has nothing for it.
    EXPECT_EQ(pass(), (std::vector<std::string>{
                          kOfflineDrive + "/differ.txt 5",
                          kOfflineDrive + "/edited.txt 1",
                      }));
}

TEST_F(OfflineScenario, PlaceholdersAreNeverUploaded)
{
    selectDrive();
    for (const char* name : {"touched.txt", "written.txt", "original.txt"})
        bothAsPlaceholder(rootKey_, name);
    syncInStep();
    // Only the date moves; the file still holds no content, so no line may appear for it.
    stamp(local("touched.txt"), kOfflineSeconds + 30);
    {
        // Opening for both reading and writing does not truncate: the file keeps its 12 bytes and
        // the first four become real data. A plain output stream would cut it to zero first.
        std::fstream written(local("written.txt"), std::ios::in | std::ios::out | std::ios::binary);
        written.write("data", 4);
    }
    // A copy that kept the marker: a new item holding nothing.
    ASSERT_TRUE(YVSparseFileManager::createSparseFileWith(local("copy.txt").string(), 12));

    // The written placeholder becomes a conflict, not an upload, as its remaining bytes were never
    // fetched.
    EXPECT_EQ(pass(), std::vector<std::string>{kOfflineDrive + "/written.txt 5"});
    // The copy has no server item to fetch from, so it ends up among the failed items instead of
    // being uploaded empty.
    EXPECT_EQ(failedItems(), std::vector<std::string>{"/" + std::string(kMyDrive) + "/copy.txt 103"});
}

TEST_F(OfflineScenario, AFolderDeletedOnTheServerWithANewFileInsideKeepsTheNewFile)
{
    selectDrive();
    const auto f = bothFolder(rootKey_, "F");
    both(f, "F/a.txt");
    both(f, "F/b.txt");
    syncInStep();
    control().remove(f);
    std::ofstream(local("F/new.txt")) << "new";

    // The new file needs its parent on the server, so F is uploaded again instead of being deleted
    // here. The unchanged a.txt and b.txt still follow the server's deletion with job 4.
    EXPECT_EQ(pass(), (std::vector<std::string>{
                          kOfflineDrive + "/F 1",
                          kOfflineDrive + "/F/a.txt 4",
                          kOfflineDrive + "/F/b.txt 4",
                          kOfflineDrive + "/F/new.txt 1",
                      }));
}

TEST_F(OfflineScenario, ANewLocalFolderIsUploadedAndFlaggedForPlaceholders)
{
    selectDrive();
    both(rootKey_, "a.txt");
    syncInStep();
    fs::create_directories(local("N"));
    std::ofstream(local("N/n.txt")) << "n";

    EXPECT_EQ(pass(), (std::vector<std::string>{kOfflineDrive + "/N 1", kOfflineDrive + "/N/n.txt 1"}));
    std::size_t length = 0;
    // Asking for the size is enough: success means that the attribute is present on N, and its
    // value is not compared.
    EXPECT_TRUE(platform::xattr::size(local("N").string(), SystemExtensionSupports::placeholderTargetKey, length).ok());
}

TEST_F(OfflineScenario, NothingIsDecidedBelowASelectedFolderTheServerRefuses)
{
    const auto a = bothFolder(rootKey_, "A");
    both(a, "A/kept.txt");
    both(a, "A/deleted.txt");
    select(YVSyncTarget::Personal, kOfflineDrive + "/A");
    syncInStep();
    fs::remove(local("A/deleted.txt"));
    std::ofstream(local("A/new.txt")) << "new";
    // The fault is bound to the key of A, so it is the listing of this folder that fails.
    control().addFault(
        {.path = serverloadtest::kFolderListPath, .param = {{"resourceKey", a}}, .code = 4101, .codeAsText = true});

    // A refused listing is not an empty one. Read as empty, it would make kept.txt look deleted on
    // the server; instead the local deletion and the new file wait too, and A is reported as
    // failed.
    EXPECT_EQ(pass(), std::vector<std::string>{});
    EXPECT_TRUE(confirmation_.questions().empty());
    EXPECT_EQ(failedItems(), std::vector<std::string>{kOfflineDrive + "/A 111"});
}

} // namespace
