// The drive service's store on its own: paging, the change list, conflicts and persistence.
#include "tests/drive-service/DriveStore.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

namespace {

using drivesvc::DriveStore;
namespace Code = drivesvc::ResultCode;

class DriveStoreTest : public ::testing::Test
{
protected:
    DriveStoreTest() : store_(std::make_unique<DriveStore>(dir_.path(), [this] { return now_; })) {}

    std::string folder(const std::string& parent, const std::string& name)
    {
        const auto result = store_->makeFolder(parent, name);
        EXPECT_TRUE(result.ok()) << result.message;
        return result.view->item.resourceKey;
    }

    std::string file(const std::string& parent, const std::string& name, const std::string& content = "x")
    {
        const auto temp = store_->newTempPath();
        yvtest::writeFile(temp, content);
        const auto result = store_->putFile(parent, name, temp, true);
        EXPECT_TRUE(result.ok()) << result.message;
        return result.view->item.resourceKey;
    }

    std::set<std::string> names(const std::vector<drivesvc::ItemView>& views)
    {
        std::set<std::string> result;
        for (const auto& view : views)
            result.insert(view.path);
        return result;
    }

    yvtest::TempDir dir_{"yv-store"};
    std::int64_t now_ = 1'700'000'000'000;
    std::unique_ptr<DriveStore> store_;
};

TEST_F(DriveStoreTest, ChildPagesFollowTheCursorToTheEndWithoutLosingInsertedItems)
{
    const auto root = store_->personalRootKey();
    for (int i = 0; i < 5; ++i)
        file(root, "f" + std::to_string(i));

    struct Case
    {
        std::size_t limit;
        std::vector<std::size_t> pages;
    };
    // A short last page, and an exact multiple that ends without a cursor.
    for (const auto& c : {Case{2, {2, 2, 1}}, Case{5, {5}}, Case{10, {5}}}) {
        std::vector<std::size_t> sizes;
        std::string cursor;
        for (;;) {
            const auto page = store_->children(drivesvc::kPersonalRootAlias, c.limit, cursor);
            sizes.push_back(page.items.size());
            if (!page.nextCursor)
                break;
            cursor = *page.nextCursor;
        }
        EXPECT_EQ(sizes, c.pages) << "limit " << c.limit;
    }

    // An item added during a walk shows up on a later page.
    auto page = store_->children(root, 3, "");
    file(root, "late");
    std::set<std::string> seen = names(page.items);
    while (page.nextCursor) {
        page = store_->children(root, 3, *page.nextCursor);
        const auto more = names(page.items);
        seen.insert(more.begin(), more.end());
    }
    EXPECT_EQ(seen.size(), 6u);
    EXPECT_TRUE(seen.count("/late"));
}

TEST_F(DriveStoreTest, ChangeListNamesEveryFolderThatChangedSinceTheBaseTime)
{
    const auto root = store_->personalRootKey();
    const auto a = folder(root, "A");
    const auto b = folder(root, "B");
    const auto untouched = folder(root, "C");
    const auto inA = file(a, "doc.txt");
    const auto base = store_->changedFolders(root, 0, 0, 1000).serverBaseTime;

    now_ += 1000;
    file(a, "doc.txt", "changed");                              // content change in A
    EXPECT_TRUE(store_->move(inA, b, "moved.txt", false).ok()); // leaves A, enters B
    const auto sub = folder(b, "Sub");                          // new folder in B
    EXPECT_TRUE(store_->move(sub, b, "Renamed", false).ok());

    const auto page = store_->changedFolders(root, base, 0, 1000);
    EXPECT_EQ(names(page.folders), (std::set<std::string>{"/A", "/B", "/B/Renamed"}));
    EXPECT_GE(page.serverBaseTime, now_);
    for (const auto& view : page.folders)
        EXPECT_NE(view.item.resourceKey, untouched);

    // A scope below the root sees only its own part of the tree.
    EXPECT_EQ(names(store_->changedFolders(a, base, 0, 1000).folders), (std::set<std::string>{"/A"}));
    // Nothing changed after the base time handed back.
    EXPECT_TRUE(store_->changedFolders(root, page.serverBaseTime, 0, 1000).folders.empty());

    // Pages: a page that is not the last hands back the time of its last entry, so a walk that
    // stops there loses nothing.
    const auto first = store_->changedFolders(root, base, 0, 2);
    ASSERT_EQ(first.folders.size(), 2u);
    const auto rest = store_->changedFolders(root, first.serverBaseTime, 0, 1000);
    std::set<std::string> all = names(first.folders);
    const auto more = names(rest.folders);
    all.insert(more.begin(), more.end());
    EXPECT_EQ(all, (std::set<std::string>{"/A", "/B", "/B/Renamed"}));

    // Every change is recorded with the folder it happened in.
    for (const auto& change : store_->changes())
        EXPECT_FALSE(change.parentKey.empty()) << change.action;
}

TEST_F(DriveStoreTest, ChangeListNamesTheFolderOfEveryKindOfChildChange)
{
    const auto root = store_->personalRootKey();
    const auto a = folder(root, "A");
    const auto b = folder(root, "B");
    folder(root, "Quiet");
    const auto gone = file(a, "gone.txt");
    const auto old = file(a, "old.txt");
    const auto source = file(a, "src.txt");
    const auto moving = file(a, "m.txt");
    file(b, "same.txt", "abc");
    const auto locking = file(b, "l.txt");
    const auto sub = folder(a, "Sub");
    struct Case
    {
        const char* what;
        std::function<void()> change;
        std::set<std::string> named;
    };
    const Case cases[] = {
        {"added", [&] { file(a, "new.txt"); }, {"/A"}},
        {"removed", [&] { EXPECT_TRUE(store_->remove(gone).ok()); }, {"/A"}},
        {"renamed", [&] { EXPECT_TRUE(store_->move(old, a, "renamed.txt", false).ok()); }, {"/A"}},
        {"copied", [&] { EXPECT_TRUE(store_->copy(source, b, "copy.txt", false).ok()); }, {"/B"}},
        {"moved", [&] { EXPECT_TRUE(store_->move(moving, b, "m.txt", false).ok()); }, {"/A", "/B"}},
        {"content, same size", [&] { file(b, "same.txt", "xyz"); }, {"/B"}},
        {"locked", [&] { EXPECT_TRUE(store_->lock(locking, "other").ok()); }, {"/B"}},
        {"unlocked", [&] { EXPECT_TRUE(store_->unlock(locking, "other").ok()); }, {"/B"}},
        {"folder renamed", [&] { EXPECT_TRUE(store_->move(sub, a, "Sub2", false).ok()); }, {"/A", "/A/Sub2"}},
    };
    for (const auto& c : cases) {
        now_ += 1000;
        const auto before = store_->changedFolders(root, 0, 0, 1000).serverBaseTime;
        c.change();
        const auto page = store_->changedFolders(root, before, 0, 1000);
        EXPECT_EQ(names(page.folders), c.named) << c.what;
        for (const auto& view : page.folders)
            EXPECT_FALSE(view.item.resourceKey.empty() || view.item.name.empty()) << c.what;
    }
}

// The server time a pass takes as its base separates the changes before it from those after it, as a change
// list's base time does: a change in the same millisecond is after it, and a burst whose stamps ran ahead of
// the clock is before it.
TEST_F(DriveStoreTest, TheServerTimeHandedOutSeparatesEarlierChangesFromLaterOnes)
{
    const auto root = store_->personalRootKey();
    const auto a = folder(root, "A");
    const auto b = folder(root, "B");
    now_ += 1000;
    const auto base = store_->handOutServerTime();
    EXPECT_EQ(base, now_);
    file(a, "same millisecond.txt");
    EXPECT_EQ(names(store_->changedFolders(root, base, 0, 1000).folders), (std::set<std::string>{"/A"}));

    now_ += 1000;
    for (int i = 0; i < 5; ++i)
        file(b, "burst" + std::to_string(i) + ".txt");
    const auto after = store_->handOutServerTime();
    EXPECT_GT(after, now_) << "five changes in one millisecond are stamped past the clock";
    EXPECT_TRUE(store_->changedFolders(root, after, 0, 1000).folders.empty());
}

TEST_F(DriveStoreTest, RefusesConflictsAndWritesItMayNotDo)
{
    const auto root = store_->personalRootKey();
    const auto a = folder(root, "A");
    const auto inner = folder(a, "Inner");
    const auto f = file(root, "f.txt");
    file(a, "f.txt");
    drivesvc::DriveRoot readOnly;
    readOnly.kind = drivesvc::RootKind::Shared;
    readOnly.ownership = "R";
    const auto shared = store_->addRoot(readOnly, "ReadOnly");

    struct Case
    {
        const char* name;
        drivesvc::StoreResult result;
        int expected;
    };
    const Case cases[] = {
        {"folder exists", store_->makeFolder(root, "A"), Code::FolderExists},
        {"bad name", store_->makeFolder(root, ".."), Code::InvalidName},
        {"slash in name", store_->makeFolder(root, "a/b"), Code::InvalidName},
        {"unknown parent", store_->makeFolder("nope", "x"), Code::ParentNotFound},
        {"move onto a file without overwrite", store_->move(f, a, "f.txt", false), Code::FileExists},
        {"move into itself", store_->move(a, inner, "A", false), Code::ParentNotFound},
        {"copy into itself", store_->copy(a, inner, "A2", false), Code::ParentNotFound},
        {"read-only share", store_->makeFolder(shared.item.resourceKey, "x"), Code::NoPermission},
        {"unknown item", store_->remove("nope"), Code::ResourceNotFound},
        {"root folder", store_->remove(root), Code::NoPermission},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result.code, c.expected) << c.name;

    EXPECT_TRUE(store_->lock(f, "someone").ok());
    EXPECT_EQ(store_->remove(f, "me").code, Code::Locked);
    EXPECT_EQ(store_->lock(f, "me").code, Code::Locked);
    EXPECT_TRUE(store_->remove(f, "someone").ok());

    // Overwriting a file keeps the key of the file that was there.
    const auto target = store_->findByPath(a, "f.txt")->item.resourceKey;
    const auto copied = store_->copy(file(root, "g.txt", "new"), a, "f.txt", true);
    ASSERT_TRUE(copied.ok());
    EXPECT_EQ(store_->findByPath(a, "f.txt")->item.size, 3);
    EXPECT_FALSE(store_->view(target));
}

TEST_F(DriveStoreTest, CopiesWholeTreesAndListsThemInBulk)
{
    const auto root = store_->personalRootKey();
    const auto a = folder(root, "A");
    const auto b = folder(a, "B");
    file(a, "1.txt", "one");
    file(b, "2.txt", "two");
    const auto copy = store_->copy(a, root, "A copy", false);
    ASSERT_TRUE(copy.ok());

    EXPECT_EQ(names(store_->subtreeFolders(copy.view->item.resourceKey, 0, 100)),
              (std::set<std::string>{"/A copy", "/A copy/B"}));
    const auto copiedB = store_->findByPath(copy.view->item.resourceKey, "B")->item.resourceKey;
    const auto files = store_->filesIn({copy.view->item.resourceKey, copiedB}, 0, 100);
    EXPECT_EQ(names(files), (std::set<std::string>{"/A copy/1.txt", "/A copy/B/2.txt"}));
    EXPECT_EQ(yvtest::readFile(store_->contentPath(files[1].item.resourceKey)), "two");
    EXPECT_EQ(store_->filesIn({a, b}, 1, 100).size(), 1u);
    EXPECT_EQ(store_->totalSize(copy.view->item.resourceKey), 6);
}

TEST_F(DriveStoreTest, NamesFollowMovesRenamesAndRemovals)
{
    const auto root = store_->personalRootKey();
    const auto a = folder(root, "A");
    const auto f = file(root, "f");
    ASSERT_TRUE(store_->move(f, a, "g", false).ok());
    EXPECT_FALSE(store_->findByPath(root, "f"));
    EXPECT_EQ(store_->findByPath(a, "g")->item.resourceKey, f);
    EXPECT_TRUE(store_->makeFolder(root, "f").ok()); // the old name is free
    EXPECT_EQ(store_->makeFolder(a, "g").code, Code::FileExists);
    ASSERT_TRUE(store_->move(f, a, "h", false).ok()); // a rename in place
    EXPECT_FALSE(store_->findByPath(a, "g"));
    EXPECT_TRUE(store_->remove(a).ok());
    EXPECT_FALSE(store_->findByPath(root, "A/h"));
    EXPECT_TRUE(store_->makeFolder(root, "A").ok());
    // Many children of one folder are each found by name.
    for (int i = 0; i < 2000; ++i)
        file(root, "n" + std::to_string(i));
    EXPECT_TRUE(store_->findByPath(root, "n1999"));
    EXPECT_EQ(store_->makeFolder(root, "n0").code, Code::FileExists);
}

// A folder's count of child folders and the lookup of a child by name follow every change without a walk of
// the folder: made, moved in and out, removed, copied, and after a restart.
TEST_F(DriveStoreTest, ChildFolderCountsAndNameLookupsFollowEveryChange)
{
    const auto root = store_->personalRootKey();
    const auto a = folder(root, "A");
    const auto b = folder(root, "B");
    const auto inner = folder(a, "inner");
    folder(a, "second");
    const auto f = file(a, "f.txt");
    const auto folders = [&](const std::string& key) { return store_->view(key)->childFolderCount; };
    EXPECT_EQ(folders(a), 2);
    EXPECT_EQ(folders(root), 2);
    ASSERT_TRUE(store_->move(inner, b, "", false).ok());
    ASSERT_TRUE(store_->move(f, b, "", false).ok());
    EXPECT_EQ(folders(a), 1);
    EXPECT_EQ(folders(b), 1);
    ASSERT_TRUE(store_->copy(b, a, "B copy", false).ok());
    EXPECT_EQ(folders(a), 2);
    ASSERT_TRUE(store_->remove(b).ok());
    EXPECT_EQ(folders(root), 1);
    EXPECT_FALSE(store_->view(inner));

    EXPECT_EQ(store_->latestChildNamed(a, "second")->path, "/A/second");
    EXPECT_EQ(store_->latestChildNamed(a, "B copy")->item.isFolder, true);
    EXPECT_FALSE(store_->latestChildNamed(a, "f.txt"));
    EXPECT_FALSE(store_->latestChildNamed("no such key", "second"));
    // Two items given one name by a test's raw name: the later made is the one found.
    const auto g = file(a, "g.txt");
    const auto h = file(a, "h.txt");
    DriveStore::ItemFields raw;
    raw.rawName = "g.txt";
    ASSERT_TRUE(store_->setItemFields(h, raw).ok());
    EXPECT_EQ(store_->latestChildNamed(a, "g.txt")->item.resourceKey, h);
    ASSERT_TRUE(store_->remove(h).ok());
    EXPECT_EQ(store_->latestChildNamed(a, "g.txt")->item.resourceKey, g);

    // Only the changes after the number asked for, in order.
    const auto all = store_->changes();
    const auto tail = store_->changes(all[all.size() - 3].seq);
    ASSERT_EQ(tail.size(), 2u);
    EXPECT_EQ(tail.front().seq, all[all.size() - 2].seq);

    store_->save();
    store_ = std::make_unique<DriveStore>(dir_.path(), [this] { return now_; });
    EXPECT_EQ(folders(a), 2);
    EXPECT_EQ(folders(root), 1);
}

TEST_F(DriveStoreTest, KeepsEverythingAcrossARestart)
{
    const auto root = store_->personalRootKey();
    const auto a = folder(root, "A");
    const auto f = file(a, "f.txt", "content");
    const auto changes = store_->changes().size();
    // A save that cannot write keeps the changes for the next one.
    std::filesystem::create_directories(dir_.path() / "store.json.tmp");
    EXPECT_FALSE(store_->save());
    std::filesystem::remove(dir_.path() / "store.json.tmp");
    EXPECT_TRUE(store_->save());
    store_.reset();

    store_ = std::make_unique<DriveStore>(dir_.path(), [this] { return now_; });
    EXPECT_EQ(store_->personalRootKey(), root);
    const auto view = store_->findByPath(root, "/A/f.txt");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->item.resourceKey, f);
    EXPECT_EQ(view->path, "/A/f.txt");
    EXPECT_EQ(store_->changes().size(), changes);
    // New items never reuse a key.
    EXPECT_NE(folder(root, "B"), a);
}

} // namespace
