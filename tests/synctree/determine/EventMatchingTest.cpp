/*
 * Checks how two places of one item are joined through the events recorded under its file number,
 * and what happens when there is only one place. Each test builds the nodes, records the events as
 * the local load would, runs a decision and reads the lines handed to the engine. A rename or move
 * becomes one job on one of the two nodes, while the other is only linked to it. A lone old place
 * is a deletion, which may need the user's answer and then a block on the engine thread.
 */
#include "tests/synctree/determine/DecisionFixture.h"

#include <optional>

namespace {

using decisiontest::DecisionTest;

class EventMatching : public DecisionTest
{
protected:
    // The events the local load records for an item that moved: its row's old place and its new place,
    // which carries the row's resource key.
    static void recordMove(const std::shared_ptr<YVMergeBase>& origin, const std::shared_ptr<YVMergeBase>& current,
                           std::int64_t fileNumber)
    {
        // Both nodes get the same file number, but that alone does not make a move: the new place
        // also has to carry the key of the old one. The event for the old place is given the key
        // as an argument, the event for the new place is not. The old place is recorded first.
        origin->setFileNO(fileNumber);
        current->setFileNO(fileNumber);
        current->setResourceKey(origin->resourceKey());
        auto& events = YVEventsManager::shareManager();
        events.addMapEvent(YVEventClass::eventWithFileNO(
            std::to_string(fileNumber), origin, *origin->getFullPath(YVExistPosition::Local), origin->resourceKey()));
        events.addMapEvent(YVEventClass::eventWithFileNO(std::to_string(fileNumber), current,
                                                         *current->getFullPath(YVExistPosition::Local)));
    }
    // Records the old place alone, which is how a deleted item looks: there is no second event
    // under the number to lead to a new place.
    static void recordMoveOut(const std::shared_ptr<YVMergeBase>& origin, std::int64_t fileNumber)
    {
        origin->setFileNO(fileNumber);
        YVEventsManager::shareManager().addMapEvent(YVEventClass::eventWithFileNO(
            std::to_string(fileNumber), origin, *origin->getFullPath(YVExistPosition::Local), origin->resourceKey()));
    }
};

} // namespace

TEST_F(EventMatching, ARenameInPlaceGoesToTheOriginAndTheNewPlaceIsOnlyLinked)
{
    // The origin has sizes -1, 10, 10 and the new place 10, -1, -1. Read separately they would be
    // a deletion and an upload; joined they are one item with a new name.
    auto origin = addFile(myDrive(), "a.txt", -1, 10, 10);
    auto current = addFile(myDrive(), "b.txt", 10, -1, -1);
    recordMove(asBase(origin), asBase(current), 501);

    decider().startDetermineNode(rootNode_);

    // The line names the origin, which already carries the new name, then job 7, the old name and
    // the folder it goes to.
    EXPECT_EQ(handOvers(), std::vector<std::string>{"/My Drive.localized/b.txt 7 from a.txt to /My Drive.localized"});
    // The origin takes over the local side of the new place, so its local size goes from -1 to 10
    // and it no longer looks deleted. The new node gets no job, or the file would be uploaded a
    // second time.
    EXPECT_TRUE(origin->isExist(YVExistPosition::Local));
    EXPECT_EQ(origin->getSize(YVExistPosition::Local), 10);
    EXPECT_EQ(origin->orgNode(), asBase(current));
    EXPECT_EQ(current->orgNode(), asBase(origin));
    EXPECT_EQ(current->syncJob(), 0);
    // The pass clears the events it used.
    EXPECT_EQ(YVEventsManager::shareManager().findEventByFileNumber(501), nullptr);
}

TEST_F(EventMatching, AMoveToAnotherFolderGoesToTheNewFolder)
{
    auto from = addFolder(myDrive(), "A", "LSD");
    auto to = addFolder(myDrive(), "B", "LSD");
    auto origin = addFile(from, "f.txt", -1, 10, 10);
    auto current = addFile(to, "g.txt", 10, -1, -1);
    recordMove(asBase(origin), asBase(current), 502);

    decider().startDetermineNode(rootNode_);

    // The path still lies in A because the job belongs to the origin; the end of the line gives B
    // as the target. A change of folder is job 10, even with a new name as well, where a rename in
    // place is job 7.
    EXPECT_EQ(handOvers(),
              std::vector<std::string>{"/My Drive.localized/A/g.txt 10 from f.txt to /My Drive.localized/B"});
    EXPECT_EQ(current->orgNode(), asBase(origin));
}

TEST_F(EventMatching, AMovedFolderIsOneMoveAndOnlyTheFileRenamedInsideGetsItsOwnRename)
{
    auto from = addFolder(myDrive(), "A", "LSD");
    auto to = addFolder(myDrive(), "B", "LSD");
    auto origin = addFolder(from, "F", "SD");
    auto current = addFolder(to, "F", "L");
    recordMove(asBase(origin), asBase(current), 600);
    std::int64_t number = 601;
    // The folder has number 600, x.txt and y.txt get 601 and 602, and z.txt gets 603. Names that
    // stay the same inside F move along with it and need no job, while z.txt, now w.txt, needs
    // one.
    for (const char* name : {"x.txt", "y.txt"})
        recordMove(asBase(addFile(origin, name, -1, 10, 10)), asBase(addFile(current, name, 10, -1, -1)), number++);
    recordMove(asBase(addFile(origin, "z.txt", -1, 10, 10)), asBase(addFile(current, "w.txt", 10, -1, -1)), number);

    decider().startDetermineNode(rootNode_);

    // The rename inside F gives B/F as its target, the place of the folder after its move, though
    // its path is still printed below A/F.
    EXPECT_EQ(sortedHandOvers(), (std::vector<std::string>{
                                     "/My Drive.localized/A/F 10 from F to /My Drive.localized/B",
                                     "/My Drive.localized/A/F/w.txt 7 from z.txt to /My Drive.localized/B/F",
                                 }));
}

TEST_F(EventMatching, AFileOrAFolderMovedIntoAShareIsCopiedAndDeletedOnceFromItsNewPlace)
{
    auto share = addFolder(rootFolder(decisiontest::kSharedRoot), "S", "LSD");
    auto originFile = addFile(myDrive(), "f.txt", -1, 10, 10);
    auto currentFile = addFile(share, "f.txt", 10, -1, -1);
    recordMove(asBase(originFile), asBase(currentFile), 700);
    auto originFolder = addFolder(myDrive(), "F", "SD");
    auto currentFolder = addFolder(share, "F", "L");
    recordMove(asBase(originFolder), asBase(currentFolder), 701);
    recordMove(asBase(addFile(originFolder, "a.txt", -1, 10, 10)), asBase(addFile(currentFolder, "a.txt", 10, -1, -1)),
               702);

    decider().startDetermineNode(rootNode_);

    // Here the jobs belong to the new places, unlike a move within My Drive: the paths lie in the
    // share and the origins keep job 0. Job 21 covers both the copy and the deletion, so the
    // origins must not be asked about or deleted again. The a.txt inside F has no line of its own,
    // since the job of F includes it.
    EXPECT_EQ(sortedHandOvers(), (std::vector<std::string>{
                                     "/Shared folder.localized/S/F 21",
                                     "/Shared folder.localized/S/f.txt 21",
                                 }));
    EXPECT_EQ(currentFile->orgNode(), asBase(originFile));
    EXPECT_EQ(originFile->syncJob(), 0);
    EXPECT_EQ(originFolder->syncJob(), 0);
}

TEST_F(EventMatching, ADeletionWhileNothingWatchedIsAskedFirstAndDecidedOnTheEngineThreadAfterYes)
{
    // An answer of true leads to job 3, false ends the matter without a job, and an empty optional
    // leaves the question open.
    const struct
    {
        const char* name;
        bool withEvent;
        std::int64_t server;
        std::optional<bool> answer;
        std::vector<std::string> after;
    } cases[] = {
        {"yes.txt", true, 10, true, {"/My Drive.localized/yes.txt 3"}},
        {"no.txt", true, 10, false, {}},
        {"unanswered.txt", true, 10, std::nullopt, {}},
        // A row without a file number has no event: asked all the same.
        {"no-number.txt", false, 10, true, {"/My Drive.localized/no-number.txt 3"}},
    };
    std::int64_t number = 800;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine_->clearHandOvers();
        const auto asked = confirmation_.questions().size();
        auto file = addFile(myDrive(), c.name, -1, c.server, 10);
        if (c.withEvent)
            recordMoveOut(asBase(file), number++);

        decider().determineNode(file);

        const auto questions = confirmation_.questions();
        ASSERT_EQ(questions.size(), asked + 1);
        const auto& question = questions.back();
        EXPECT_EQ(question.path, root_.string() + "/My Drive.localized/" + c.name);
        // The question carries 0 even for the files that were given a number such as 800.
        EXPECT_EQ(question.fileNO, 0);
        EXPECT_FALSE(question.isFolder);
        EXPECT_TRUE(question.isLogoutDel);
        EXPECT_TRUE(file->isIgnoreDeleteEvent());
        EXPECT_EQ(handOvers(), std::vector<std::string>{});

        if (c.answer)
            question.complete(*c.answer);
        // Nothing is decided on the answering thread.
        EXPECT_EQ(handOvers(), std::vector<std::string>{});
        // A yes only queues a block, and the decision is made when the engine runs it. A no queues
        // nothing, so the count is 1 for the first and 0 for the others.
        EXPECT_EQ(engine_->runEngineBlocks(), c.answer.value_or(false) ? 1 : 0);
        EXPECT_EQ(handOvers(), c.after);
        // The mark is lifted only by a yes. After a no, or with no answer yet, it stays on the
        // node.
        EXPECT_EQ(file->isIgnoreDeleteEvent(), !c.answer.value_or(false));
        YVEventsManager::shareManager().clear();
    }
}

// The sizes are -1, 12, 10: the server's 12 differs from the synced 10, so deleting there would
// lose a change the user has not seen. The file comes down again with job 2, and there is nothing
// to ask or to run later.
TEST_F(EventMatching, ALocalDeletionOfAFileTheServerChangedSinceBringsTheServersVersionDownWithoutAsking)
{
    auto file = addFile(myDrive(), "changed.txt", -1, 12, 10);
    recordMoveOut(asBase(file), 900);

    decider().determineNode(file);

    EXPECT_EQ(confirmation_.questions().size(), 0u);
    EXPECT_EQ(engine_->runEngineBlocks(), 0);
    EXPECT_EQ(handOvers(), std::vector<std::string>{"/My Drive.localized/changed.txt 2"});
    YVEventsManager::shareManager().clear();
}

TEST_F(EventMatching, AConfirmationForANodeOfAnEarlierTreeIsLeftAlone)
{
    auto file = addFile(myDrive(), "gone.txt", -1, 10, 10);
    decider().startDetermineNode(rootNode_);
    ASSERT_EQ(confirmation_.questions().size(), 1u);

    // A new build replaced the tree before the user answered.
    YVTreeNodeManger::shareManager().setTree(std::make_shared<YVMergeRootFolder>(), root_.string());
    confirmation_.answerAll(true);
    EXPECT_EQ(engine_->runEngineBlocks(), 1);
    EXPECT_EQ(handOvers(), std::vector<std::string>{});
    EXPECT_EQ(file->syncJob(), 0);
}

TEST_F(EventMatching, ALocalItemWhoseOriginIsUnknownIsUploaded)
{
    auto current = addFile(myDrive(), "new.txt", 10, -1, -1);
    current->setFileNO(900);
    // There is an event for the new place but none for an old one under 900, so nothing can be
    // joined and the file counts as new.
    YVEventsManager::shareManager().addMapEvent(
        YVEventClass::eventWithFileNO("900", asBase(current), localPath(*current)));
    decider().startDetermineNode(rootNode_);
    EXPECT_EQ(handOvers(), std::vector<std::string>{"/My Drive.localized/new.txt 1"});
}

// The system gives the number of a deleted file to the next file made: the old item's event is not the
// new item's, which is uploaded like any new item (the old one still waits for its delete confirmation).
TEST_F(EventMatching, ANewLocalItemWithTheFileNumberOfADeletedOneIsUploaded)
{
    auto deleted = addFile(myDrive(), "deleted.txt", -1, 10, 10);
    recordMoveOut(asBase(deleted), 910);
    auto made = addFile(myDrive(), "made.txt", 16, -1, -1);
    // Only the number is shared. The key of deleted.txt is not copied as recordMove does for a
    // real move, so the two must stay apart: made.txt gets job 1 and deleted.txt its question.
    made->setFileNO(910);

    decider().startDetermineNode(rootNode_);

    EXPECT_EQ(handOvers(), std::vector<std::string>{"/My Drive.localized/made.txt 1"});
    ASSERT_EQ(confirmation_.questions().size(), 1u);
    EXPECT_EQ(confirmation_.questions().back().path, root_.string() + "/My Drive.localized/deleted.txt");
}
