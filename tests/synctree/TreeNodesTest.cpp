#include "app/engine/seam/YVCoreSyncController.h"
#include "app/foundation/YVPreferences.h"
#include "app/synctree/YVEnumConverter.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "app/synctree/YVMergeExtension.h"
#include "app/synctree/YVSyncJob.h"
#include "platform/core/BlockPool.h"
#include "tests/synctree/TreeTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <vector>

namespace {

using namespace treetest;
using namespace std::chrono_literals;
using Date = YVMergeFile::Date;

constexpr std::int64_t kLocal = 1;
constexpr std::int64_t kServer = 2;
constexpr std::int64_t kDB = 4;

std::shared_ptr<YVMergeRootFolder> rootAt(const std::string& localPath)
{
    auto root = std::make_shared<YVMergeRootFolder>();
    root->setLocalPath(localPath);
    root->setServerPath(std::string("/"));
    return root;
}

// A folder renamed to `name` whose local rename is pending: on disk it still stands under `earlier`.
std::shared_ptr<YVMergeFolder> renamedOnDisk(const std::string& name, const std::string& earlier)
{
    auto renamed = folder(name);
    renamed->setOrgName(earlier);
    renamed->setSyncJob(static_cast<std::int64_t>(YVSyncJob::RenameLocal));
    return renamed;
}

TEST(SyncEnumerationsTest, StoreStateNames)
{
    const std::pair<std::int64_t, const char*> cases[] = {{1, "Online"}, {2, "Cache"}, {3, "Local"},
                                                          {0, "None"},   {4, "None"},  {-1, "None"}};
    for (const auto& [state, name] : cases)
        EXPECT_STREQ(YVEnumConverter::stringFromStoreState(state), name) << state;
}

TEST(TreeNodesTest, NewNodesStartWithTheStartingValues)
{
    const auto file = std::make_shared<YVMergeFile>();
    EXPECT_EQ(file->syncJob(), 0);
    EXPECT_EQ(file->fileSyncState(), 0);
    EXPECT_EQ(file->existState(), 0);
    EXPECT_EQ(file->storeState(), 1);
    EXPECT_EQ(file->priority(), 1u);
    EXPECT_EQ(file->syncType(), YVSyncTarget::Unknown);
    EXPECT_EQ(file->fileNO(), 0);
    EXPECT_EQ(file->uploadCount(), 0);
    EXPECT_FALSE(file->isDir());
    EXPECT_FALSE(file->getDate(kLocal));
    EXPECT_TRUE(std::make_shared<YVMergeFolder>()->isDir());
    EXPECT_TRUE(std::make_shared<YVMergeRootFolder>()->isRoot());
}

// A folder A renamed on the server to B (its local rename pending) holds x.txt: the child's local path
// is the one on disk, its relative path the current one.
// The name and the resource key are kept together: each keeps its own value through changes of the other,
// whatever its length or bytes.
TEST(TreeNodesTest, NameAndResourceKeyKeepTheirOwnValues)
{
    struct Case
    {
        std::string name;
        std::string key;
    };
    const std::vector<Case> cases{
        {"", ""},
        {"a.txt", ""},
        {"", "0123456789abcdef0123456789abcdef"},
        {"f000001.bin", "0123456789abcdef0123456789abcdef"},
        {std::string(254, 'n'), std::string(255, 'k')},
        {std::string(300, 'n') + ".txt", std::string(70000, 'k')},
        {std::string("nul\0inside", 10), std::string("k\0k", 3)},
        {"caf\xc3\xa9 \xff.txt", "key"},
        // Keys of lowercase hexadecimal digits are kept as bytes; others as given.
        {"h", "00"},
        {"h", "0123456789ABCDEF"},
        {"h", "0123456789abcdeF"},
        {"h", "0123456789abcde"},
        {"h", "0123456789abcdeg"},
        {"h", std::string(600, 'f')},
        {"h", std::string(2, '\0')},
    };
    for (const auto& test : cases) {
        auto file = std::make_shared<YVMergeFile>();
        file->setName(test.name);
        file->setResourceKey(test.key);
        EXPECT_EQ(file->name(), test.name);
        EXPECT_EQ(file->resourceKey(), test.key);
        file->setResourceKey("other");
        EXPECT_EQ(file->name(), test.name);
        file->setName("renamed");
        EXPECT_EQ(file->resourceKey(), "other");
        file->setResourceKey(test.key);
        file->setName(test.name);
        EXPECT_EQ(file->name(), test.name);
        EXPECT_EQ(file->resourceKey(), test.key);
    }
    // Keys that spell the same bytes in other cases or lengths are other keys.
    auto file = std::make_shared<YVMergeFile>();
    for (const char* key : {"abcd", "ABCD", "abcd", "abcd00", "00abcd", "0abcd", "abcd"}) {
        file->setResourceKey(key);
        EXPECT_EQ(file->resourceKey(), key);
    }
}

TEST(TreeNodesTest, PathsOfARenamedFolderAndOfADetachedNode)
{
    auto root = rootAt("/R");
    auto personal = folder("My Drive.localized");
    root->addSubItem(personal);
    auto renamed = renamedOnDisk("B", "A");
    personal->addSubItem(renamed);
    auto child = node("x.txt");
    renamed->addSubItem(child);

    EXPECT_EQ(child->getFullPath(YVExistPosition::Local), "/R/My Drive.localized/A/x.txt");
    EXPECT_EQ(child->getFullPath(YVExistPosition::Server), "/My Drive.localized/A/x.txt");
    EXPECT_EQ(renamed->getFullPath(YVExistPosition::Local), "/R/My Drive.localized/B");
    EXPECT_EQ(child->getRelativePath(), "/My Drive.localized/B/x.txt");
    EXPECT_EQ(root->getRelativePath(), "/");
    EXPECT_EQ(root->getFullPath(YVExistPosition::Local), "/R");
    EXPECT_EQ(root->getFullPath(YVExistPosition::DB), "");
    EXPECT_EQ(std::make_shared<YVMergeRootFolder>()->getFullPath(YVExistPosition::Local), "");

    // Cut off from the root: no full path, a relative path of the names it reaches.
    auto detachedTop = folder("top");
    auto detachedChild = node("y.txt");
    detachedTop->addSubItem(detachedChild);
    EXPECT_EQ(detachedChild->getFullPath(YVExistPosition::Local), std::nullopt);
    EXPECT_EQ(detachedChild->getRelativePath(), "/top/y.txt");
    // A parent is weak: it goes with its last owner.
    detachedTop.reset();
    EXPECT_EQ(detachedChild->parent(), nullptr);
    EXPECT_EQ(detachedChild->getRelativePath(), "/y.txt");
}

// A child's local path made from its folder's is the path the walk up the tree makes, also below a folder
// renamed on disk (the walk is taken there), for a folder given that is not the parent, below a root path
// with trailing slashes and for a child without a name.
TEST(TreeNodesTest, APathInItsFolderIsTheWalksPath)
{
    auto root = rootAt("/R//");
    auto personal = folder("My Drive.localized");
    root->addSubItem(personal);
    auto plain = folder("Docs");
    personal->addSubItem(plain);
    auto renamed = renamedOnDisk("B", "A");
    personal->addSubItem(renamed);
    auto inPlain = node("x.txt");
    plain->addSubItem(inPlain);
    auto inRenamed = node("y.txt");
    renamed->addSubItem(inRenamed);
    auto unnamed = std::make_shared<YVMergeFile>();
    plain->addSubItem(unnamed);
    auto inPersonal = node("z.txt");
    personal->addSubItem(inPersonal);

    struct Case
    {
        std::shared_ptr<YVMergeBase> child;
        std::shared_ptr<YVMergeFolder> folder;
    };
    const Case cases[] = {
        {inPlain, plain}, {inRenamed, renamed}, {unnamed, plain}, {inPersonal, personal}, {inPlain, renamed}};
    for (const auto& test : cases) {
        const auto folderPath = test.folder->getFullPath(YVExistPosition::Local);
        ASSERT_TRUE(folderPath);
        EXPECT_EQ(test.child->localPathIn(*test.folder, *folderPath), test.child->getFullPath(YVExistPosition::Local))
            << test.child->name();
    }
    EXPECT_EQ(inPlain->localPathIn(*plain, "/R/My Drive.localized/Docs"), "/R/My Drive.localized/Docs/x.txt");
    EXPECT_EQ(inRenamed->localPathIn(*renamed, "/R/My Drive.localized/B"), "/R/My Drive.localized/A/y.txt");
}

TEST(TreeNodesTest, SameContentComparesSizeAndWholeSeconds)
{
    const Date noon = Date(std::chrono::seconds(1'700'000'000));
    struct Case
    {
        const char* name;
        std::optional<Date> local;
        std::optional<Date> server;
        std::int64_t a;
        std::int64_t b;
        bool same;
    };
    const Case cases[] = {
        {".900 against .100 of the same second", noon + 900ms, noon + 100ms, kLocal, kServer, true},
        {".900 against .100 of the next second", noon + 900ms, noon + 1s + 100ms, kLocal, kServer, false},
        {"positions 1 and 3", noon, noon, kLocal, 3, false},
        {"position 8", noon, noon, 8, kServer, false},
        {"no dates", std::nullopt, std::nullopt, kLocal, kServer, true},
        {"a date against none", noon, std::nullopt, kLocal, kServer, false},
        {"before 1970, fractions towards zero", Date(-1500ms), Date(-1100ms), kLocal, kServer, true},
    };
    for (const Case& c : cases) {
        auto file = node("f");
        file->setFileInfo("f", 10, c.local, kLocal);
        file->setFileInfo("f", 10, c.server, kServer);
        EXPECT_EQ(file->isSame(c.a, c.b), c.same) << c.name;
    }
    auto file = node("f");
    file->setFileInfo("f", 10, noon, kLocal);
    file->setFileInfo("f", 11, noon, kServer);
    EXPECT_FALSE(file->isSame(kLocal, kServer));
}

// Sides of the same size and second differ when both revisions are known and differ. The local side holds
// the synced revision while it is the synced size and date, and none once edited.
TEST(TreeNodesTest, RevisionsTellSameSizedVersionsWithinOneSecondApart)
{
    const Date noon(12h);
    auto file = node("f");
    file->setFileInfo("f", 10, noon, kLocal);
    file->setFileInfo("f", 10, noon + 400ms, kServer);
    file->setFileInfo("f", 10, noon, kDB);
    file->setRevision(3, kDB);
    EXPECT_EQ(file->revision(kLocal), 3);
    file->setRevision(3, kServer);
    EXPECT_TRUE(file->isSame(kServer, kDB));
    EXPECT_TRUE(file->isSame(kLocal, kServer));
    file->setRevision(4, kServer);
    EXPECT_FALSE(file->isSame(kServer, kDB));
    EXPECT_FALSE(file->isSame(kLocal, kServer));
    EXPECT_TRUE(file->isSame(kLocal, kDB));
    // A side of no known revision compares by size and date alone, as before.
    file->setRevision(0, kDB);
    EXPECT_TRUE(file->isSame(kServer, kDB));
    EXPECT_TRUE(file->isSame(kLocal, kServer));
    // An edit: the local side holds no revision of the server's.
    file->setRevision(3, kDB);
    file->setFileInfo("f", 11, noon, kLocal);
    EXPECT_EQ(file->revision(kLocal), 0);
    file->setRevision(9, kLocal);
    EXPECT_EQ(file->revision(kLocal), 0);
}

// Sizes, revisions and the upload count are kept narrow where they fit: every value reads back as stored,
// on either side of the narrow field's end, and two that share their low bits still differ.
TEST(TreeNodesTest, NumbersReadBackExactlyWhateverTheirWidth)
{
    const std::int64_t sizes[] = {0, 1, 4'294'967'294, 4'294'967'295, 4'294'967'296, 4'294'967'296 + 7,
                                  INT64_MAX, -1, INT64_MIN};
    const Date noon(12h);
    // Each side's value a little past the size, wrapping at the 64-bit end (INT64_MAX + 1 is INT64_MIN).
    const auto past = [](std::int64_t size, std::int64_t side) {
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(size) + static_cast<std::uint64_t>(side));
    };
    for (const std::int64_t size : sizes) {
        auto file = node("f");
        for (const std::int64_t side : {kLocal, kServer, kDB})
            file->setFileInfo("f", past(size, side), noon, side);
        for (const std::int64_t side : {kLocal, kServer, kDB})
            EXPECT_EQ(file->getSize(side), past(size, side)) << size << " side " << side;
        // Back to a narrow value after a wide one.
        file->setSize(5, kServer);
        EXPECT_EQ(file->getSize(kServer), 5) << size;
        EXPECT_EQ(file->getSize(kDB), past(size, kDB)) << size;
    }
    // 7 and 2^32 + 7 share their low 32 bits: the sides are not the same.
    auto file = node("f");
    file->setFileInfo("f", 7, noon, kLocal);
    file->setFileInfo("f", 4'294'967'296 + 7, noon, kServer);
    EXPECT_FALSE(file->isSame(kLocal, kServer));
    file->setFileInfo("f", 10, noon, kLocal);
    file->setFileInfo("f", 10, noon, kServer);
    file->setFileInfo("f", 10, noon, kDB);
    file->setRevision(3, kServer);
    file->setRevision(4'294'967'296 + 3, kDB);
    EXPECT_EQ(file->revision(kServer), 3);
    EXPECT_EQ(file->revision(kDB), 4'294'967'296 + 3);
    EXPECT_EQ(file->revision(kLocal), 4'294'967'296 + 3);
    EXPECT_FALSE(file->isSame(kServer, kDB));
    file->setRevision(4'294'967'295, kServer);
    file->setRevision(4'294'967'295, kDB);
    EXPECT_TRUE(file->isSame(kServer, kDB));
    file->setRevision(INT64_MAX, kServer);
    EXPECT_EQ(file->revision(kServer), INT64_MAX);

    for (const std::int64_t count : {0, 1, 254, 255, 256, 70'000, -3}) {
        file->setUploadCount(count);
        EXPECT_EQ(file->uploadCount(), count);
    }
    // Kept as a 32-bit count, as the database row holds it.
    file->setUploadCount(4'294'967'296 + 2);
    EXPECT_EQ(file->uploadCount(), 2);
}

// The children of a folder share one link to it; it answers the folder while the folder lives, wherever
// the children move.
TEST(TreeNodesTest, ChildrenShareTheLinkToTheirFolder)
{
    auto first = folder("first");
    auto second = folder("second");
    auto a = node("a.txt");
    auto b = node("b.txt");
    first->addSubItem(a);
    first->addSubItem(b);
    EXPECT_EQ(a->parent(), first);
    EXPECT_EQ(b->parent(), first);
    b->setParent(second);
    EXPECT_EQ(b->parent(), second);
    a->setParent(node("not a folder"));
    EXPECT_EQ(a->parent(), nullptr);
    a->setParent(first);
    first.reset();
    EXPECT_EQ(a->parent(), nullptr);
    EXPECT_EQ(b->parent(), second);
    b->setParent(nullptr);
    EXPECT_EQ(b->parent(), nullptr);
}

// A listing gives every file a share record, and so a side record, while its buffers come and go: the side
// records go into the block pool's pages and those pages go back once the nodes are gone.
TEST(TreeNodesTest, SideRecordsOfManyNodesLiveInTheBlockPool)
{
    constexpr std::size_t kNodes = 4000;
    const auto& pool = platform::BlockPool::shared();
    const auto share = std::make_shared<const YVFileSharedProperty>();
    std::vector<std::shared_ptr<YVMergeFile>> files(kNodes);
    for (auto& file : files)
        file = YVMergeFile::make();
    const std::size_t before = pool.mappedBytes();
    if (before == 0)
        GTEST_SKIP(); // a sanitizer build hands every block to the heap
    for (auto& file : files)
        file->setSharePropery(share);
    // Each side record holds several pointers and numbers: well over 100 bytes.
    EXPECT_GE(pool.mappedBytes(), before + kNodes * 100);
    for (auto& file : files) {
        ASSERT_EQ(file->sharePropery(), share);
        file->setOrgName("before");
    }
    EXPECT_EQ(files.back()->orgName(), "before");
    files.clear();
    EXPECT_LT(pool.mappedBytes(), before);
}

// Most listed items are not shared: their records are all the same, and every such node holds the one
// record of an unshared item rather than a side record of its own. Any other record replaces it whole.
TEST(TreeNodesTest, UnsharedItemsHoldTheOneUnsharedRecord)
{
    constexpr std::size_t kNodes = 4000;
    const auto& pool = platform::BlockPool::shared();
    const auto& unshared = YVFileSharedProperty::unshared();
    ASSERT_TRUE(unshared && unshared->memberShare() && !unshared->linkShare());
    EXPECT_EQ(unshared->memberShare()->shareNo(), 0);
    EXPECT_TRUE(unshared->memberShare()->isEditable());
    std::vector<std::shared_ptr<YVMergeFile>> files(kNodes);
    for (auto& file : files)
        file = YVMergeFile::make();
    const std::size_t before = pool.mappedBytes();
    for (auto& file : files)
        file->setSharePropery(std::make_shared<const YVFileSharedProperty>(*unshared));
    EXPECT_EQ(pool.mappedBytes(), before);
    EXPECT_EQ(files.front()->sharePropery(), unshared);

    YVFileSharedProperty shared;
    YVFileMemberShare member;
    member.setShareNo(5);
    shared.setMemberShare(member);
    const auto record = std::make_shared<const YVFileSharedProperty>(shared);
    const auto none = std::make_shared<const YVFileSharedProperty>();
    const std::shared_ptr<const YVFileSharedProperty> steps[] = {record, unshared, nullptr, none, unshared, record};
    auto& node = *files.back();
    for (const auto& step : steps) {
        node.setSharePropery(step);
        EXPECT_EQ(node.sharePropery(), step) << (step ? step->description() : "none");
    }
    node.setSharePropery(std::make_shared<const YVFileSharedProperty>(*unshared));
    EXPECT_EQ(node.sharePropery(), unshared);
}

TEST(TreeNodesTest, FileInfoSettersKeepTheNameAndSetOneSide)
{
    auto file = node("kept");
    file->setFileInfo("other", 7, Date(5s), kServer);
    EXPECT_EQ(file->name(), "kept");
    EXPECT_TRUE(file->isExist(YVExistPosition::Server));
    EXPECT_FALSE(file->isExist(YVExistPosition::Local));
    EXPECT_EQ(file->getSize(kServer), 7);
    file->setFileInfo("x", 9, Date(5s), 0);
    file->setFileInfo("x", 9, Date(5s), 3);
    EXPECT_EQ(file->existState(), 2);
    auto nameless = std::make_shared<YVMergeFile>();
    nameless->setFileInfo("given", 1, std::nullopt, kDB);
    EXPECT_EQ(nameless->name(), "given");
    nameless->setSize(4, 16);
    EXPECT_EQ(nameless->getSize(16), 0);
    nameless->setExistPos(3, true);
    EXPECT_EQ(nameless->existState(), 4);
    nameless->setFileInfo("given", std::optional<std::string>("3050"), 1, std::nullopt, kDB);
    EXPECT_EQ(nameless->resourceNo(), 3050);
    nameless->setFileInfo("given", std::nullopt, 1, std::nullopt, kDB);
    EXPECT_EQ(nameless->resourceNo(), 0);
}

TEST(TreeNodesTest, BadgesOfStoreStateMalwareAndRestriction)
{
    auto file = node("f");
    const std::pair<std::int64_t, std::uint16_t> stores[] = {{1, 4}, {2, 2}, {3, 1}, {0, 0}, {9, 0}};
    for (const auto& [state, badge] : stores) {
        file->setStoreState(state);
        EXPECT_EQ(file->getFinderIconState(), badge) << state;
    }
    file->setStoreState(2);
    file->setVirusType(2);
    EXPECT_EQ(file->getFinderIconState(), 2);
    file->setIsRestirctedFile(true);
    EXPECT_EQ(file->getFinderIconState(), 256);
    file->setVirusType(1);
    EXPECT_EQ(file->getFinderIconState(), 4096);
    EXPECT_EQ(YVMergeFile::getVirusTypeByStringValue(std::string("detected")), 1);
    EXPECT_EQ(YVMergeFile::getVirusTypeByStringValue(std::string("checking")), 2);
    EXPECT_EQ(YVMergeFile::getVirusTypeByStringValue(std::string("")), 0);
    EXPECT_EQ(YVMergeFile::getVirusTypeByStringValue(std::nullopt), 0);
}

TEST(TreeNodesTest, SuccessClearsTheFailedItemFirst)
{
    RecordingServices services;
    auto root = rootAt("/R");
    auto personal = folder("My Drive.localized");
    root->addSubItem(personal);
    auto file = node("f.txt");
    file->setFileNO(77);
    file->setResourceKey("rk-1");
    personal->addSubItem(file);

    file->setSyncInfo(5, 4);
    EXPECT_TRUE(services.removed.empty());
    EXPECT_EQ(file->syncJob(), 5);
    EXPECT_EQ(file->fileSyncState(), 4);
    file->setSyncInfo(0, 1);
    ASSERT_EQ(services.removed.size(), 1u);
    EXPECT_EQ(services.removed[0],
              std::make_tuple(std::int64_t(77), std::string("rk-1"), std::string("/My Drive.localized/f.txt")));
    EXPECT_EQ(file->fileSyncState(), 1);
}

// The child maps of a folder, one scenario per row.
TEST(TreeNodesTest, ChildMaps)
{
    const std::string composed = "caf\xC3\xA9.txt";    // café, precomposed
    const std::string decomposed = "cafe\xCC\x81.txt"; // café, decomposed
    struct Case
    {
        const char* name;
        std::function<void(YVMergeFolder&)> act;
        std::function<void(const YVMergeFolder&)> check;
    };
    std::shared_ptr<YVMergeFile> first = node(composed);
    std::shared_ptr<YVMergeFile> second = node(composed);
    const Case cases[] = {
        {"NFD and NFC spellings find each other, case does not",
         [&](YVMergeFolder& f) { f.addSubItem(node(decomposed)); },
         [&](const YVMergeFolder& f) {
             EXPECT_TRUE(f.getFileByNameHash(composed));
             EXPECT_TRUE(f.getFileByNameHash(decomposed));
             EXPECT_FALSE(f.getFileByNameHash("CAF\xC3\x89.txt"));
             EXPECT_FALSE(f.getFileByNameHash(""));
         }},
        {"a file and a folder share a name",
         [&](YVMergeFolder& f) {
             f.addSubItem(node("same"));
             f.addSubItem(folder("same"));
         },
         [&](const YVMergeFolder& f) {
             EXPECT_TRUE(f.getFileByNameHash("same"));
             EXPECT_TRUE(f.getSubFolderByNameHash("same"));
             EXPECT_EQ(f.getSubFolderCount(), 1u);
         }},
        {"a second node of a taken name keeps the first and takes its parent",
         [&](YVMergeFolder& f) {
             f.addSubItem(first);
             f.addSubItem(second);
         },
         [&](const YVMergeFolder& f) {
             EXPECT_EQ(f.getFileByNameHash(composed), first);
             EXPECT_EQ(second->parent().get(), &f);
         }},
        {"removal is by name, whichever node the entry holds",
         [&](YVMergeFolder& f) {
             f.addSubItem(node("a"));
             f.removeSubItem(node("a"));
             f.addSubItem(folder("d"));
             f.removeSubItem(node("d")); // a file named d: the folder stays
         },
         [&](const YVMergeFolder& f) {
             EXPECT_FALSE(f.getFileByNameHash("a"));
             EXPECT_TRUE(f.getSubFolderByNameHash("d"));
         }},
        {"a nameless node is never stored", [&](YVMergeFolder& f) { f.addSubItem(std::make_shared<YVMergeFile>()); },
         [&](const YVMergeFolder& f) { EXPECT_EQ(f.getSubFileCount(), 0u); }},
        {"renaming an entry moves it, an empty or unknown name changes nothing",
         [&](YVMergeFolder& f) {
             f.addSubItem(node("old"));
             f.addSubItem(node("other"));
             f.updateSubNodeName("old", "", false);
             f.updateSubNodeName("", "new", false);
             f.updateSubNodeName("unknown", "new", false);
             f.updateSubNodeName("old", "old", true);
         },
         [&](const YVMergeFolder& f) {
             EXPECT_TRUE(f.getFileByNameHash("old"));
             EXPECT_FALSE(f.getFileByNameHash("new"));
             EXPECT_EQ(f.getSubFileCount(), 2u);
         }},
        {"renaming replaces an entry of the new name and keeps the node's own name",
         [&](YVMergeFolder& f) {
             f.addSubItem(first);
             f.addSubItem(node("n"));
             f.updateSubNodeName(decomposed, "n", false);
         },
         [&](const YVMergeFolder& f) {
             EXPECT_EQ(f.getFileByNameHash("n"), first);
             EXPECT_EQ(first->name(), composed);
             EXPECT_EQ(f.getSubFileCount(), 1u);
         }},
        {"an entry keeps the name it was filed under when the node's own name changes",
         [&](YVMergeFolder& f) {
             f.addSubItem(first);
             first->setName("renamed.txt");
             first->setResourceKey("rk-1"); // a held node's key change keeps its entry
             f.addSubItem(node("renamed.txt"));
         },
         [&](const YVMergeFolder& f) {
             EXPECT_EQ(f.getFileByNameHash(composed), first);
             EXPECT_NE(f.getFileByNameHash("renamed.txt"), first);
             EXPECT_EQ(f.getFileByResourcekeyPredicate("rk-1"), first);
             EXPECT_EQ(f.getSubFileCount(), 2u);
         }},
        {"a key change of a node filed under its own name keeps its entry and its name",
         [&](YVMergeFolder& f) {
             f.addSubItem(second);
             second->setResourceKey("rk-2");
             second->setResourceKey("rk-3");
             f.updateSubNodeName(second, composed, "moved");
             second->setResourceKey("rk-4");
         },
         [&](const YVMergeFolder& f) {
             EXPECT_FALSE(f.getFileByNameHash(composed));
             EXPECT_EQ(f.getFileByNameHash("moved"), second);
             EXPECT_EQ(f.getFileByResourcekeyPredicate("rk-4"), second);
             EXPECT_EQ(second->name(), composed);
             std::vector<std::string> keys;
             f.enumerateSubFiles([&](const std::string& key, const auto&, bool&) { keys.push_back(key); });
             EXPECT_EQ(keys, std::vector<std::string>{"moved"});
         }},
        {"lookups by resource key",
         [&](YVMergeFolder& f) {
             auto keyed = node("k");
             keyed->setResourceKey("rk-9");
             f.addSubItem(keyed);
             auto group = folder("G");
             auto extension = std::make_shared<YVMergeExtension>();
             extension->setGroupId(std::string("g-1"));
             group->setExtension(extension);
             group->setResourceKey("rk-8");
             f.addSubItem(group);
         },
         [&](const YVMergeFolder& f) {
             EXPECT_EQ(f.getFileByResourcekeyPredicate("rk-9")->name(), "k");
             EXPECT_EQ(f.getSubFolderByResourcekeyPredicate("rk-8")->name(), "G");
             EXPECT_FALSE(f.getFileByResourcekeyPredicate("rk-8"));
             EXPECT_FALSE(f.getFileByResourcekeyPredicate(""));
             EXPECT_EQ(f.findGroupNameByOwnerIdPredicate("g-1"), "G");
             EXPECT_EQ(f.findGroupNameByOwnerIdPredicate("g-2"), std::nullopt);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parent = folder("p");
        c.act(*parent);
        c.check(*parent);
    }
}

// The folder answers lookups by resource key from an index; every change of its children or of a held
// child's key shows in the next answer, as a walk over the children would give it.
TEST(TreeNodesTest, LookupsByResourceKeyFollowEveryChange)
{
    auto parent = folder("p");
    const auto keyed = [](const char* name, const char* key) {
        auto file = node(name);
        file->setResourceKey(key);
        return file;
    };
    auto a = keyed("a", "rk-a");
    parent->addSubItem(a);
    EXPECT_EQ(parent->getFileByResourcekeyPredicate("rk-a"), a);
    EXPECT_FALSE(parent->getFileByResourcekeyPredicate("rk-b"));

    auto b = keyed("b", "rk-b"); // added after the index was built
    parent->addSubItem(b);
    EXPECT_EQ(parent->getFileByResourcekeyPredicate("rk-b"), b);

    a->setResourceKey("rk-a2"); // a held child's key changes
    EXPECT_FALSE(parent->getFileByResourcekeyPredicate("rk-a"));
    EXPECT_EQ(parent->getFileByResourcekeyPredicate("rk-a2"), a);
    a->setResourceKey("");
    EXPECT_FALSE(parent->getFileByResourcekeyPredicate("rk-a2"));
    a->setResourceKey("rk-a");

    parent->updateSubNodeName("b", "b2", false); // the entry moves, the key stays
    EXPECT_EQ(parent->getFileByResourcekeyPredicate("rk-b"), b);
    parent->removeSubItem(a); // removed under its name: "a"
    EXPECT_FALSE(parent->getFileByResourcekeyPredicate("rk-a"));
    EXPECT_EQ(parent->getFileByResourcekeyPredicate("rk-b"), b);

    auto refused = keyed("b2", "rk-c"); // its name is taken: not stored, so not found
    parent->addSubItem(refused);
    EXPECT_FALSE(parent->getFileByResourcekeyPredicate("rk-c"));
    auto other = folder("other"); // a child of another folder is not this folder's
    other->addSubItem(keyed("x", "rk-x"));
    EXPECT_FALSE(parent->getFileByResourcekeyPredicate("rk-x"));

    auto d = folder("d");
    d->setResourceKey("rk-d");
    parent->addSubItem(d);
    EXPECT_EQ(parent->getSubFolderByResourcekeyPredicate("rk-d"), d);
    d->setResourceKey("rk-d2");
    EXPECT_EQ(parent->getSubFolderByResourcekeyPredicate("rk-d2"), d);
    EXPECT_FALSE(parent->getFileByResourcekeyPredicate("rk-d2"));
}

TEST(TreeNodesTest, RemovalWaitsForARunningEngine)
{
    auto parent = folder("p");
    auto child = node("a");
    parent->addSubItem(child);
    YVCoreSyncController::sharedInstance().setSyncEngineStoped(true);
    parent->removeSubItem(child);
    YVCoreSyncController::sharedInstance().setSyncEngineStoped(false);
    EXPECT_TRUE(parent->getFileByNameHash("a"));
}

TEST(TreeNodesTest, EnumerationBlocksMayChangeTheSameFolder)
{
    auto parent = folder("p");
    for (const char* name : {"a", "b", "c"})
        parent->addSubItem(node(name));
    int seen = 0;
    parent->enumerateSubFiles([&](const std::string& key, const std::shared_ptr<YVMergeFile>& file, bool& stop) {
        EXPECT_EQ(parent->getFileByNameHash(key), file);
        parent->removeSubItem(file);
        parent->addSubItem(folder(key));
        stop = ++seen == 2;
    });
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(parent->getSubFileCount(), 1u);
    EXPECT_EQ(parent->getSubFolderCount(), 2u);
}

TEST(TreeNodesTest, RootFoldersAndTheSharedFolderRule)
{
    auto root = rootAt("/R");
    auto group = folder("Group Folder.localized");
    root->addSubItem(group);
    root->addSubItem(folder("Group Folder.localized"));
    EXPECT_EQ(root->getSubFolderByNameHash("Group Folder.localized"), group);
    EXPECT_TRUE(group->isGroupRoot());
    EXPECT_TRUE(group->isNotMyFolder());

    // Once the shared root folder is present, a node of a taken name replaces the child.
    root->addSubItem(folder("Shared folder.localized"));
    auto replacement = folder("Group Folder.localized");
    root->addSubItem(replacement);
    EXPECT_EQ(root->getSubFolderByNameHash("Group Folder.localized"), replacement);
    // A second shared root folder always replaces the first.
    auto sharedAgain = folder("Shared folder.localized");
    root->addSubItem(sharedAgain);
    EXPECT_EQ(root->getSubFolderByNameHash("Shared folder.localized"), sharedAgain);
    EXPECT_TRUE(sharedAgain->isSharedRoot());

    // Removing it brings the ordinary rule back.
    root->removeSubItem(sharedAgain);
    root->addSubItem(folder("Group Folder.localized"));
    EXPECT_EQ(root->getSubFolderByNameHash("Group Folder.localized"), replacement);

    auto personal = folder("My Drive.localized");
    root->addSubItem(personal);
    auto deeper = folder("My Drive.localized");
    personal->addSubItem(deeper);
    EXPECT_TRUE(personal->isPersonalRoot());
    EXPECT_FALSE(personal->isNotMyFolder());
    EXPECT_FALSE(deeper->isPersonalRoot());

    root->removeAllFoldersAndFiles();
    EXPECT_EQ(root->getSubFolderCount(), 0u);
}

TEST(TreeNodesTest, ServerPropertiesOfPersonalAndGroupFolders)
{
    auto root = rootAt("/R");
    auto personal = folder("My Drive.localized");
    personal->setSyncType(YVSyncTarget::Personal);
    root->addSubItem(personal);
    const nlohmann::json shared = {
        {"memberShare", {{"shareNo", 5}, {"isRoot", 1}, {"ownership", "R"}, {"ownerId", "42"}}},
        {"linkShare", nullptr},
        {"groupId", "g-1"},
        {"pemraUserRole", "M"},
    };
    personal->setServerPropertyWithServerData(shared);
    ASSERT_TRUE(personal->sharePropery());
    EXPECT_FALSE(personal->isLink());
    EXPECT_FALSE(personal->extension());

    auto group = folder("Group Folder.localized");
    group->setSyncType(YVSyncTarget::Group);
    root->addSubItem(group);
    group->setServerPropertyWithServerData(
        nlohmann::json{{"pemraUserRole", "S"}, {"groupId", "g-1"}, {"shareNo", "8"}});
    EXPECT_FALSE(group->sharePropery());
    auto inner = folder("team");
    inner->setSyncType(YVSyncTarget::Group);
    group->addSubItem(inner);
    inner->setServerPropertyWithServerData(
        nlohmann::json{{"memberShare", {{"shareNo", 5}, {"isRoot", true}, {"ownerId", "42"}, {"permissionId", 12}}},
                       {"linkShare", {{"shareNo", "3"}, {"isSecurity", 1}, {"linkType", "view"}}},
                       {"pemraUserRole", nullptr},
                       {"shareNo", 9}});
    const auto extension = inner->extension();
    ASSERT_TRUE(extension);
    // The role flows down from the parent; a group folder's share number is its permission id.
    EXPECT_EQ(extension->pemraUserRole(), "S");
    EXPECT_EQ(extension->indentity(), 1);
    EXPECT_EQ(extension->originShareNo(), 9);
    EXPECT_EQ(extension->shareNo(), 12);
    EXPECT_TRUE(extension->localIsSetPermission());
    EXPECT_TRUE(inner->isLink());
    EXPECT_EQ(inner->isMySharedRootFolder(), YVPreferences::getUserIDNum() == "42");
    // Both parts absent or null: no share property.
    inner->setServerPropertyWithServerData(nlohmann::json{{"memberShare", nullptr}});
    EXPECT_FALSE(inner->sharePropery());
}

TEST(TreeNodesTest, ResettingASubtreeClearsServerFactsAndSendsBadges)
{
    RecordingServices services;
    auto root = rootAt("/R");
    auto top = folder("My Drive.localized");
    root->addSubItem(top);
    auto sub = folder("sub");
    top->addSubItem(sub);
    auto file = node("f");
    file->setIsLocked(true);
    auto deep = node("g");
    for (const auto& item : {std::static_pointer_cast<YVMergeBase>(file), std::static_pointer_cast<YVMergeBase>(deep),
                             std::static_pointer_cast<YVMergeBase>(sub)}) {
        item->setResourceKey("rk");
        item->setExistPos(YVExistPosition::Local, true);
        item->setExistPos(YVExistPosition::Server, true);
        item->setExistPos(YVExistPosition::DB, true);
    }
    top->addSubItem(file);
    sub->addSubItem(deep);

    top->setNodeStates(2, 0, 16);
    for (const auto& item : {std::static_pointer_cast<YVMergeBase>(file), std::static_pointer_cast<YVMergeBase>(deep),
                             std::static_pointer_cast<YVMergeBase>(sub)}) {
        EXPECT_EQ(item->resourceKey(), "");
        EXPECT_EQ(item->existState(), 1);
        EXPECT_EQ(item->fileSyncState(), 2);
    }
    const std::vector<RecordingServices::Badge> expected = {
        {"/R/My Drive.localized/f", 16, true, false},
        {"/R/My Drive.localized/sub/g", 16, false, false},
        {"/R/My Drive.localized/sub", 16, false, false},
    };
    EXPECT_EQ(services.badges, expected);
    EXPECT_EQ(top->fileSyncState(), 0);
}

TEST(TreeNodesTest, ReadOnlyFollowsShareRootsFlagsAndTheParentsMark)
{
    RecordingServices services;
    auto root = rootAt("/R");
    auto shared = folder("Shared folder.localized");
    root->addSubItem(shared);
    auto share = folder("S@1.localized");
    shared->addSubItem(share);
    auto inner = folder("in");
    share->addSubItem(inner);
    auto file = node("f");
    inner->addSubItem(file);
    EXPECT_FALSE(file->isReadOnly());

    const auto property = [](const char* ownership) {
        YVFileMemberShare member;
        member.setIsRoot(true);
        member.setOwnership(std::string(ownership));
        YVFileSharedProperty shareProperty;
        shareProperty.setMemberShare(member);
        return std::make_shared<const YVFileSharedProperty>(shareProperty);
    };
    share->setSharePropery(property("R"));
    EXPECT_TRUE(file->isReadOnly());
    // A share root answers for itself, whatever lies above.
    inner->setSharePropery(property("W"));
    EXPECT_FALSE(file->isReadOnly());
    // A share root's own flag does not count: its member share answers.
    inner->setReadOnly(true);
    EXPECT_FALSE(inner->isReadOnly());
    EXPECT_FALSE(file->isReadOnly());
    inner->setSharePropery(nullptr);
    share->setSharePropery(property("W"));
    EXPECT_TRUE(inner->isReadOnly());
    EXPECT_TRUE(file->isReadOnly());
    inner->setReadOnly(false);
    EXPECT_FALSE(file->isReadOnly());
    services.readOnlyPath = "/R/Shared folder.localized/S@1.localized/in";
    EXPECT_TRUE(file->isReadOnly());
}

} // namespace
