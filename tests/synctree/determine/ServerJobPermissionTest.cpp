// Permission changes of folders from the server on a built tree: the member share handed down the
// subtree, nested share roots refreshed from their own records, and access withdrawn.

#include "tests/synctree/determine/ServerJobFixture.h"

#include "app/localfolder/YVSharePropertyHelper.h"
#include "app/synctree/YVFileSharedProperty.h"

namespace serverjobtest {
namespace {

// The folder name of a public root joins name and group id without a separator: "Hall" and "p1"
// give "Hallp1.localized". It must agree with the root added in SetUp.
const std::string kHall = "/Shared Drive.localized/Hallp1.localized";
constexpr YVSyncTarget kPublicType = YVSyncTarget::Public;

// Puts the share facts of a node into one word that a failed check can print. "no node" and "none"
// are kept apart, so a missing item is not mistaken for one without a member share. A "?" stands
// for a member share without an ownership.
std::string ownershipOf(const std::shared_ptr<YVMergeBase>& item)
{
    if (!item)
        return "no node";
    const auto property = item->sharePropery();
    if (!property || !property->memberShare())
        return "none";
    const auto& member = *property->memberShare();
    return member.ownership().value_or("?") + (member.isRoot() ? " root" : "");
}

// Gives the tests a public root with folder P, which holds Nested, C with g.txt, and f.txt. The
// tree is not built here: a test first adds what else it needs, then builds, and then changes the
// access on the server so that the tree is behind it.
class ServerJobPermission : public ServerJob
{
protected:
    void SetUp() override
    {
        // The base set-up runs first, since the steps after it already use the server and the
        // local folder.
        ServerJob::SetUp();
        hall_ =
            control().addRoot("public", "Hall", {{"groupId", "p1"}}).at("item").at("resourceKey").get<std::string>();
        select(YVSyncTarget::Public, kHall);
        fs::create_directories(local(kHall));
        syncedRow(kHall, hall_, YVSyncTarget::Public);
        p_ = syncedFolder(hall_, kHall + "/P", kPublicType);
        nested_ = syncedFolder(p_, kHall + "/P/Nested", kPublicType);
        c_ = syncedFolder(p_, kHall + "/P/C", kPublicType);
        f_ = syncedFile(p_, kHall + "/P/f.txt", "abc", kServerDateMs, kPublicType);
        syncedFile(c_, kHall + "/P/C/g.txt", "abc", kServerDateMs, kPublicType);
        // Nested gets an access record of its own, with write ownership. That makes it possible to
        // tell a value read from its record from one copied down from P.
        control().post("/store/access", {{"resourceKey", nested_}, {"ownership", "W"}, {"permissionId", 8}});
    }
    std::shared_ptr<YVJobInfo> permission(const std::string& path, const std::string& key)
    {
        return job(YVChangeEvent::ServerPermissionUpdate, path, key, true);
    }
    // "name ownership[ root]" of the folder and everything below it.
    std::vector<std::string> shares()
    {
        std::vector<std::string> lines;
        // The order is fixed and P comes first, so a test can replace the line of P by index 0.
        for (const char* path : {"/P", "/P/Nested", "/P/C", "/P/f.txt", "/P/C/g.txt"})
            lines.push_back(std::string(path) + " " + ownershipOf(node(kHall + path)));
        return lines;
    }

    std::string hall_, p_, nested_, c_, f_;
};

TEST_F(ServerJobPermission, ReadOnlyFolderHandsCopiesDownAndANestedShareRootKeepsItsOwn)
{
    buildTree();
    // The nested folder was a share root before the change.
    const auto nestedNode = node(kHall + "/P/Nested");
    ASSERT_TRUE(nestedNode);
    {
        // A node holds its share property as a shared constant object. It cannot be edited in
        // place, so it is copied, changed and set again. The fallbacks cover a node that has no
        // property or no member share yet.
        auto property = nestedNode->sharePropery() ? *nestedNode->sharePropery() : YVFileSharedProperty();
        auto member = property.memberShare().value_or(YVFileMemberShare());
        member.setIsRoot(true);
        property.setMemberShare(member);
        nestedNode->setSharePropery(std::make_shared<const YVFileSharedProperty>(property));
    }
    // Posted after the build, so the tree still has the old access until the job below makes it
    // read the record.
    control().post("/store/access", {{"resourceKey", p_}, {"ownership", "R"}, {"permissionId", 5}});

    // No node comes back because nothing is left to sync: the new access is written to the nodes
    // during the call.
    EXPECT_FALSE(apply(permission(kHall + "/P", p_)));

    // P becomes the root of the read-only share. C, f.txt and, two levels down, g.txt get R
    // without the root mark. Nested keeps W, which comes from its own record.
    EXPECT_EQ(shares(),
              (std::vector<std::string>{"/P R root", "/P/Nested W root", "/P/C R", "/P/f.txt R", "/P/C/g.txt R"}));
    // The access also reaches the disk: the folder itself is marked read-only, not just its node.
    EXPECT_TRUE(YVFileTypeManager::isSetReadOnlyAttrForPath(local(kHall + "/P").string()));
    EXPECT_EQ(node(kHall + "/P")->resourceNo(), control().item(p_)->at("resourceNo").get<std::int64_t>());
    // The folder's record and the nested root's own, nothing else.
    const auto records = control().requestsTo("/service/file/get");
    // Stops the test here if the count is wrong, as the next lines index into the list. A third
    // request would mean that a plain child such as C was asked for as well.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].param("resourceKey"), p_);
    EXPECT_EQ(records[1].param("resourceKey"), nested_);
    EXPECT_TRUE(changed(kHall).empty());
}

TEST_F(ServerJobPermission, AccessWithdrawnDeletesTheFolderAndLeavesTheSharesBelowAsTheyWere)
{
    const auto revoked = syncedFolder(hall_, kHall + "/Revoked", kPublicType);
    buildTree();
    const auto before = shares();
    control().post("/store/access", {{"resourceKey", p_}, {"ownership", "N"}, {"permissionId", 5}});
    // The ownership still reads W here, so the delete can come only from the revoked mark. P
    // covers the other way to lose access, ownership N.
    control().post("/store/access", {{"resourceKey", revoked}, {"ownership", "W"}, {"revoked", true}});

    EXPECT_EQ(apply(permission(kHall + "/P", p_)), node(kHall + "/P"));
    EXPECT_EQ(apply(permission(kHall + "/Revoked", revoked)), node(kHall + "/Revoked"));

    // Just the line of P may differ. Unlike R in the test above, N is not handed down to the items
    // below.
    std::vector<std::string> expected = before;
    expected[0] = "/P N root";
    EXPECT_EQ(shares(), expected);
    // Both folders get the local delete j4 but keep their S, as the items still exist on the
    // server. A server delete would have left LD.
    EXPECT_EQ(changed(kHall), (std::vector<std::string>{kHall + "/P/ LSD j4 s3 o2", kHall + "/Revoked/ LSD j4 s3 o2"}));
}

TEST_F(ServerJobPermission, FolderNotInTheTreeReloadsItsParentAndFileJobsDoNothing)
{
    buildTree();
    // Missing has no node, but its parent P does, so P is returned and marked for a reload (j23).
    EXPECT_EQ(apply(permission(kHall + "/P/Missing", "k")), node(kHall + "/P"));
    // The parent is unknown here too. The search does not climb on to the root folder, and the job
    // ends without a result.
    EXPECT_FALSE(apply(permission(kHall + "/Nope/Missing", "k")));
    // The path and key are those of a real folder, but the last argument says file, and that alone
    // ends the job.
    EXPECT_FALSE(apply(job(YVChangeEvent::ServerPermissionUpdate, kHall + "/P", p_, false)));
    EXPECT_EQ(changed(kHall), (std::vector<std::string>{kHall + "/P/ LSD j23 s0 o2"}));
    EXPECT_TRUE(control().requestsTo("/service/file/get").empty());
}

TEST_F(ServerJobPermission, PermissionRecordsWithoutAMemberShareChangeNothing)
{
    buildTree();
    const auto folder = std::dynamic_pointer_cast<YVMergeFolder>(node(kHall + "/P"));
    ASSERT_TRUE(folder);
    const auto before = folder->sharePropery();
    // The cases run in order on the same folder, so each starts from what the one before left. The
    // first two expect the ownership from before any call. With permissionFolderNo 4 equal to
    // resourceNo 4 the folder is the share's root; with 9 it is not. The text in place of an
    // object returns false, yet leaves the folder without a member share.
    const struct
    {
        nlohmann::json record;
        bool changed;
        std::string ownership;
    } cases[] = {
        {{{"resourceNo", 4}}, false, ownershipOf(folder)},
        {{{"memberShare", nullptr}}, false, ownershipOf(folder)},
        {{{"resourceNo", 4}, {"memberShare", {{"ownership", "W"}, {"permissionFolderNo", 4}}}}, true, "W root"},
        {{{"resourceNo", 4}, {"memberShare", {{"ownership", "R"}, {"permissionFolderNo", 9}}}}, true, "R"},
        {{{"memberShare", "garbled"}}, false, "none"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decider().updatePermission(folder, c.record), c.changed) << c.record.dump();
        EXPECT_EQ(ownershipOf(folder), c.ownership) << c.record.dump();
    }
    // The record is one that was accepted above, so the missing folder is the reason for the
    // refusal.
    EXPECT_FALSE(decider().updatePermission(nullptr, cases[2].record));
}

TEST_F(ServerJobPermission, OwnershipEventsAndAGroupShareCancelChangeOnlyTheShareFacts)
{
    buildTree();
    const auto folder = node(kHall + "/P");
    ASSERT_TRUE(folder);
    // Reads the ownership back from the folder on disk and not from the node. Checking both after
    // an event shows that the tree and the stored property stay in step.
    const auto attributeOwnership = [&] {
        const auto property = YVSharePropertyHelper::getShareProperty(local(kHall + "/P").string());
        return property && property->memberShare() ? property->memberShare()->ownership().value_or("?") : "none";
    };

    // The event itself says which ownership applies, and it takes effect during the call, so no
    // node is returned for later work.
    EXPECT_FALSE(apply(job(YVChangeEvent::ServerUpdateOwnershipRead, kHall + "/P", p_, true)));
    EXPECT_EQ(ownershipOf(folder), "R");
    EXPECT_EQ(attributeOwnership(), "R");
    EXPECT_FALSE(apply(job(YVChangeEvent::ServerUpdateOwnershipWrite, kHall + "/P", p_, true)));
    EXPECT_EQ(ownershipOf(folder), "W");
    EXPECT_EQ(attributeOwnership(), "W");

    // A team item's share cancel drops its link only; the member share stays.
    auto property = *folder->sharePropery();
    // Gives the folder a link share, so that the cancel below has something to remove. The member
    // share is part of the same copied property and must survive.
    property.setLinkShare(YVFileLinkShare());
    folder->setSharePropery(std::make_shared<const YVFileSharedProperty>(property));
    EXPECT_FALSE(apply(job(YVChangeEvent::ServerCancelShare, kHall + "/P", p_, true, {}, YVSyncTarget::Group)));
    EXPECT_FALSE(folder->isLink());
    EXPECT_EQ(ownershipOf(folder), "W");
    // Events for items not in the tree change nothing.
    EXPECT_FALSE(apply(job(YVChangeEvent::ServerUpdateOwnershipRead, kHall + "/Nope", "k", true)));
    // Covers all the events above: none of them may leave a sync job in the Hall.
    EXPECT_TRUE(changed(kHall).empty());
}

} // namespace
} // namespace serverjobtest
