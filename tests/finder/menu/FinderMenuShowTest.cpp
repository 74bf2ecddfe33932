// The context menu's items for selections of a real merged tree of every root kind, and the share-link
// settings as the local drive service answers them.
#include "tests/finder/menu/FinderMenuFixture.h"
#include "tests/platform/channel/ChannelTestSupport.h"

#include "app/finder/YVFinderSyncChannelBridge.h"
#include "app/finder/channel/FinderChannelNames.h"
#include "app/rest/YVNetworkGroupFolderSource.h"
#include "app/serverapi/YVGroupFolderSource.h"
#include "app/synctree/YVFileLinkShare.h"
#include "platform/channel/BroadcastPoster.h"
#include "platform/channel/PortListener.h"

using namespace finder_menu_test;

namespace {

// Puts each test on a Personal drive, so the plain rows about myDrive expect the personal items,
// and gives short names to the other three roots of the merged tree, which hold shared folders,
// groups and shared drives.
class FinderMenuShowTest : public FinderMenuTest
{
protected:
    void SetUp() override
    {
        // The base set-up has to be called by hand, because an override replaces it, and it comes
        // first because the next line already works on myDrive.
        FinderMenuTest::SetUp();
        myDrive->setSyncType(YVSyncTarget::Personal);
    }
    std::shared_ptr<YVMergeFolder> shared() const { return rootFolder(enginetest::kShared); }
    std::shared_ptr<YVMergeFolder> group() const { return rootFolder(enginetest::kGroup); }
    std::shared_ptr<YVMergeFolder> drive() const { return rootFolder(enginetest::kPublic); }
};

// One selection and the menu expected for it. The label reaches the output of a failed row through
// SCOPED_TRACE.
struct MenuRow
{
    std::string label;
    // Several paths make a multiple selection, and an empty list stands for a request that names
    // nothing.
    std::vector<std::string> selection;
    bool busy;
    // Action keys in menu order, each followed by a colon and its current status if it has one:
    // "0:4" is action 0 with status 4. "none" means that no menu is shown. The whole string is
    // compared, so a changed order fails too.
    std::string items;
};

// Builds one tree and runs every row against it in order. Settings found for a node stay on it, as
// the later tests show, so a row can depend on what an earlier one left there. A new row that
// needs fresh settings should get nodes of its own.
TEST_F(FinderMenuShowTest, SelectionsOfEveryRootKindGetTheirItems)
{
    // Personal: folders and files in every state.
    auto docs = folder(myDrive, "Docs");
    auto docs2 = folder(myDrive, "Docs2", YVStoreState::Online);
    auto docs3 = folder(myDrive, "Docs3", YVStoreState::Online);
    auto kept = folder(myDrive, "Kept", YVStoreState::Local);
    auto out = folder(myDrive, "Out");
    // This flag turns item 12 of a personal folder into 11 and 10. Inner, one level below, gets
    // none of the three, so the row for it shows that the flag counts for descendants as well.
    out->setIsMySharedRootFolder(true);
    auto inner = folder(out, "Inner");
    auto report = file(myDrive, "report.docx");
    auto locked = file(myDrive, "locked.txt", YVStoreState::Online);
    // A locked file offers 2 where an unlocked one offers 3. When both kinds are selected
    // together, neither of the two items remains.
    locked->setIsLocked(true);
    auto forbidden = file(myDrive, "tool.exe");
    auto virus = file(myDrive, "virus.txt");
    virus->setVirusType(1);
    auto localOnly = file(myDrive, "local.txt", YVStoreState::Cache, false);
    auto failed = folder(myDrive, "Failed", YVStoreState::Cache, false);
    failed->setFileSyncState(2);
    auto queued = folder(myDrive, "Queued", YVStoreState::Cache, false);
    queued->setFileSyncState(2);
    // Failed and Queued differ only in this flag, so their two rows show that waiting in the queue
    // is enough to take item 20 away.
    queued->setIsAddIntoQueue(true);
    // The whole name is "pdf" and there is no dot in it. Its row still expects item 14, just as
    // report.docx does, while kept.txt goes without.
    auto bare = file(myDrive, "pdf");
    auto keptFile = file(myDrive, "kept.txt", YVStoreState::Local);

    // A shared folder (read only) with a file.
    auto sharedFolder = folder(shared(), "Team");
    setMemberShare(sharedFolder, "R", std::nullopt, true);
    auto sharedFile = file(sharedFolder, "notes.txt");
    // Locked like locked.txt, but inside the read-only share: item 2 stays, while 17 and 13 are
    // gone.
    sharedFile->setIsLocked(true);

    // A group whose user is its manager, a sub-folder with its own permission, an external group.
    auto groupFolder = folder(group(), "G");
    setExtension(groupFolder, "g1", "M");
    auto groupSub = folder(groupFolder, "Sub");
    setMemberShare(groupSub, "W", "5", true);
    auto groupMember = folder(group(), "H");
    setExtension(groupMember, "g2", "S");
    auto memberSub = folder(groupMember, "Sub");
    setMemberShare(memberSub, "R", "0", false);
    auto external = folder(group(), "E");
    // The extra "E" makes no difference in the rows: this group gives 20 when idle and 7 when
    // busy, exactly as G does.
    setExtension(external, "g3", "M", "E");

    // A shared drive whose user may only see its members.
    auto driveFolder = folder(drive(), "D");
    setExtension(driveFolder, std::nullopt, "S");
    auto driveSub = folder(driveFolder, "Sub");
    setMemberShare(driveSub, "W", "3", false);
    // Their share-link settings are known already: no link items in groups and drives.
    for (const auto& node : std::vector<std::shared_ptr<YVMergeBase>>{groupFolder, groupMember, driveFolder}) {
        // A stored 0 is a known answer, not a missing one, so the menu has no reason to ask the
        // service for these nodes and leaves item 17 out.
        node->setIsShowShareLinkMenu(0);
        node->setSpecialSwitchForGroupFolder(1);
    }
    driveSub->setIsShowShareLinkMenu(0);

    // Rows that share a node are meant to be read in pairs. Docs gives "20 17 12 21 0:2 1:2" when
    // idle and loses only the 20 when sync is busy. Docs2 and Docs3 are both Online and agree on
    // "0:4", whereas Docs with Docs2 mixes two store states and gives "1 0" with no status at all.
    // Selections that mix a group folder with a personal one, or include the drive itself beside a
    // folder, give no menu.
    const MenuRow rows[] = {
        {"my drive itself", {path(myDrive)}, false, "21"},
        {"personal folder", {path(docs)}, false, "20 17 12 21 0:2 1:2"},
        {"personal folder, sync busy", {path(docs)}, true, "17 12 21 0:2 1:2"},
        {"a shared root of the user", {path(out)}, false, "20 17 11 10 21 0:2 1:2"},
        {"inside a shared root", {path(inner)}, false, "20 17 21 0:2 1:2"},
        {"kept folder", {path(kept)}, false, "20 17 12 21 1 19:1"},
        {"personal file", {path(report)}, false, "17 4 3 13 14 21 0:2 1:2"},
        {"locked file", {path(locked)}, false, "17 4 2 13 21 0:4"},
        {"kept file", {path(keptFile)}, false, "17 4 3 13 21 1:1 19:1"},
        {"name without a dot", {path(bare)}, false, "17 4 3 13 14 21 0:2 1:2"},
        {"forbidden type", {path(forbidden)}, false, "21"},
        {"virus", {path(virus)}, false, "none"},
        {"file only on disk", {path(localOnly)}, false, "none"},
        {"failed folder only on disk", {path(failed)}, false, "20"},
        {"failed folder, sync busy", {path(failed)}, true, "none"},
        {"failed folder, queued", {path(queued)}, false, "none"},
        {"two cloud folders", {path(docs2), path(docs3)}, false, "0:4"},
        {"cloud and synced folders", {path(docs), path(docs2)}, false, "1 0"},
        {"my drive and a folder", {path(myDrive), path(docs)}, false, "none"},
        {"locked and unlocked files", {path(report), path(locked)}, false, "4 1 0"},
        {"two locked files", {path(locked), path(locked)}, false, "2 4 0:4"},
        {"virus and forbidden files", {path(virus), path(forbidden)}, false, "none"},
        {"file and folder", {path(report), path(docs)}, false, "4 1:2 0:2"},
        {"shared folder itself", {path(sharedFolder)}, false, "20 9 21 0:2 1:2"},
        {"file in a read-only share", {path(sharedFile)}, false, "4 2 21 0:2 1:2"},
        {"locked files, one in a read-only share", {path(sharedFile), path(locked)}, false, "2 4 1 0"},
        {"group's own folder, idle", {path(groupFolder)}, false, "20 21 0:2 1:2"},
        {"group's own folder, busy", {path(groupFolder)}, true, "7 21 0:2 1:2"},
        {"group sub-folder with own permission", {path(groupSub)}, false, "20 5 21 0:2 1:2"},
        {"member's group sub-folder", {path(memberSub)}, false, "20 21 0:2 1:2"},
        {"external group, busy", {path(external)}, true, "7 21 0:2 1:2"},
        {"external group, idle", {path(external)}, false, "20 21 0:2 1:2"},
        {"shared drive's own folder, idle", {path(driveFolder)}, false, "20 21 0:2 1:2"},
        {"shared drive's own folder, busy", {path(driveFolder)}, true, "0:2 1:2"},
        {"shared drive sub-folder", {path(driveSub)}, false, "20 8 21 0:2 1:2"},
        {"group folder with a personal folder", {path(groupFolder), path(docs)}, false, "none"},
        {"not JSON of paths", {}, false, "none"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The fixture's busy value has to be set before menu() is called, and it is set for each
        // row so that nothing carries over from the row before.
        busy = row.busy;
        EXPECT_EQ(menu(row.selection), row.items);
    }
    // These go past the path helper with raw text: one is not JSON at all, the other is valid JSON
    // but an object where an array of paths is expected. Both must give no items instead of
    // throwing.
    EXPECT_FALSE(YVFinderMenuShow::menuItems("not json"));
    EXPECT_FALSE(YVFinderMenuShow::menuItems(R"({"a":1})"));
}

TEST_F(FinderMenuShowTest, TheDescriptionCarriesThePathsTextTitlesAndStatuses)
{
    auto docs = folder(myDrive, "Docs", YVStoreState::Online);
    // With both link settings known, the expected list does not hang on a service answer. The 0
    // here is also why action 17 is missing between 20 and 12.
    docs->setIsShowShareLinkMenu(0);
    docs->setUseOfficeLink(0);
    const std::string pathsText = nlohmann::json({path(docs)}).dump();
    const auto text = YVFinderMenuShow::needShowMenu(pathsText);
    ASSERT_TRUE(text);
    const auto description = nlohmann::json::parse(*text);
    // The request text comes back unchanged as a string, not as a parsed array, so it can be
    // compared directly with what was sent.
    EXPECT_EQ(description.at("kFinderPathKey"), pathsText);
    const nlohmann::json items = nlohmann::json::parse(R"([
        {"kFinderMenuItemActionKey": 20, "kFinderMenuItemNameKey": "finder_menu_resynchronize"},
        {"kFinderMenuItemActionKey": 12, "kFinderMenuItemNameKey": "finder_menu_share"},
        {"kFinderMenuItemActionKey": 21, "kFinderMenuItemNameKey": "exp.action.history"},
        {"kFinderMenuItemActionKey": 0, "kFinderMenuItemNameKey": "fill store", "kFinderMenuItemCurrentStatus": 4}
    ])");
    // JSON arrays compare in order, so this fixes the sequence of the items as well as their
    // titles. Only the last one has a status key; the others must not carry an empty one.
    EXPECT_EQ(description.at("kFinderMenuItemInfoKey"), items);
    // An empty array is valid JSON but selects nothing, so there is no description at all, not one
    // with an empty item list.
    EXPECT_FALSE(YVFinderMenuShow::needShowMenu("[]"));
}

// Follows the request count through four menus. The first for Inner asks once and the second asks
// nothing, which leaves 1. The files a.txt and b.txt then ask once each, which makes 3.
TEST_F(FinderMenuShowTest, ShareLinkSettingsComeFromTheServiceOncePerSettingsNode)
{
    auto docs = folder(myDrive, "Docs");
    auto inner = folder(docs, "Inner");
    auto first = file(inner, "a.txt");
    auto second = file(inner, "b.txt");

    // The personal settings are asked once for the settings node (Docs) and once per item node.
    EXPECT_EQ(menu({path(inner)}), "20 17 12 21 0:2 1:2");
    EXPECT_EQ(menu({path(inner)}), "20 17 12 21 0:2 1:2");
    EXPECT_EQ(control().requestsTo("/service/config/domain/get").size(), 1u);
    // The menu was opened for Inner, yet the link answer is stored on Docs, the folder above it.
    // The office-link answer is stored on Inner itself, which is why each new item node costs one
    // more request.
    EXPECT_EQ(docs->isShowShareLinkMenu(), 1);
    EXPECT_EQ(inner->useOfficeLink(), 0);
    EXPECT_EQ(menu({path(first)}), "17 4 3 13 21 0:2 1:2");
    EXPECT_EQ(menu({path(second)}), "17 4 3 13 21 0:2 1:2");
    EXPECT_EQ(control().requestsTo("/service/config/domain/get").size(), 3u);

    // A folder with a link gets the manage and link-history items.
    YVFileSharedProperty linked;
    linked.setLinkShare(YVFileLinkShare::initWithDictionary({{"shareNo", 7}, {"linkType", "A"}}));
    // Once the link is attached, 16 takes the place of 17 and 18 joins the list after 12. No new
    // settings are needed for this, since Inner already has its answers.
    inner->setSharePropery(std::make_shared<YVFileSharedProperty>(linked));
    EXPECT_EQ(menu({path(inner)}), "20 16 12 18 21 0:2 1:2");
}

// Separates two results that look the same in the menu: both leave item 17 out, but only a real
// answer from the server may be remembered.
TEST_F(FinderMenuShowTest, APersonalNoIsKeptButNoAnswerIsAskedAgain)
{
    auto noLinks = folder(myDrive, "NoLinks");
    auto later = folder(myDrive, "Later");
    const std::string settingsPath = "/service/config/domain/get";

    // Security links alone do not count: the server's "no" is kept on the nodes.
    control().addFault(
        {.path = settingsPath, .times = 1, .body = R"({"code":0,"message":"","result":{"useSecurityLink":true}})"});
    EXPECT_EQ(menu({path(noLinks)}), "20 12 21 0:2 1:2");
    EXPECT_EQ(noLinks->isShowShareLinkMenu(), 0);
    EXPECT_EQ(menu({path(noLinks)}), "20 12 21 0:2 1:2");
    EXPECT_EQ(control().requestsTo(settingsPath).size(), 1u);

    // No answer (the connection dropped) caches nothing: the next menu asks again and shows the item.
    control().addFault({.path = settingsPath, .drop = true});
    EXPECT_EQ(menu({path(later)}), "20 12 21 0:2 1:2");
    // Nothing is stored here, unlike the 0 kept on noLinks. Storing a 0 after a dropped connection
    // would hide the link item even once the service is back.
    EXPECT_FALSE(later->isShowShareLinkMenu());
    control().clearFaults();
    // Forgetting the earlier requests makes the count below cover the last menu alone.
    control().clearRequests();
    EXPECT_EQ(menu({path(later)}), "20 17 12 21 0:2 1:2");
    EXPECT_EQ(control().requestsTo(settingsPath).size(), 1u);
}

TEST_F(FinderMenuShowTest, GroupSettingsWithoutLinkUseGiveNoShareLinkItem)
{
    // Installs the network source as the shared one for groups. It outlives the test body, so the
    // last line takes it out again for the tests that follow.
    YVNetworkGroupFolderSource::install();
    auto groupFolder = folder(group(), "Team");
    setExtension(groupFolder, "g1", "M");
    // Deeper lies two levels below the group's own folder, so the lookup has to climb to the
    // folder that carries the id g1.
    auto deeper = folder(folder(groupFolder, "Sub"), "Deeper");
    // Every link kind is available, but the group does not use links.
    control().addFault({.path = "/v1/collabo-drives/g1",
                        .times = 1,
                        .body = R"({"useLink":false,"domainSetting":{"collaboDriveLink":{"usePublicLink":true,
                                   "useSecurityLink":true,"usePasswordLink":true,"useOfficeLink":true}}})"});
    EXPECT_EQ(menu({path(deeper)}), "20 7 21 0:2 1:2");
    // The answers end up on the group's folder, not on Deeper. A useLink of false gives 0 here,
    // while the office-link availability is still recorded as 1, so the two values are
    // independent.
    EXPECT_EQ(groupFolder->specialSwitchForGroupFolder(), 0);
    EXPECT_EQ(groupFolder->isOfficeLinkAvailable(), 1);
    // Kept: the next menu asks nothing.
    EXPECT_EQ(menu({path(deeper)}), "20 7 21 0:2 1:2");
    EXPECT_EQ(control().requestsTo("/v1/collabo-drives/g1").size(), 1u);
    YVGroupFolderSource::setShared(nullptr);
}

TEST_F(FinderMenuShowTest, TheViewerListComesFromTheServiceOrTheBuiltInList)
{
    auto lower = file(myDrive, "letter.docx");
    auto paper = file(myDrive, "paper.pdf");
    // Without a list no file counts as viewable, which gives the test a known starting point
    // before the first load.
    YVFinderMenuShow::setDocumentViewerList(std::nullopt);
    EXPECT_FALSE(YVFinderMenuShow::isDocumentViewerFile(path(paper)));

    control().post("/viewer-formats", {{"items", {"PDF"}}});
    YVFinderMenuShow::loadDocumentViewerConfig();
    // The load finishes in the background, so the result is polled. The service lists only "PDF"
    // and paper.pdf must match it, so the comparison ignores case.
    ASSERT_TRUE(yvtest::waitFor([&] { return YVFinderMenuShow::isDocumentViewerFile(path(paper)); }));
    EXPECT_FALSE(YVFinderMenuShow::isDocumentViewerFile(path(lower)));

    // A failed load installs the built-in list, whose "DOCX" matches the lower-case name.
    control().addFault({.path = "/api/v1/document-formats", .httpStatus = 500});
    YVFinderMenuShow::loadDocumentViewerConfig();
    // The list from the service had no DOCX, so this can only turn true once the built-in list has
    // replaced it.
    ASSERT_TRUE(yvtest::waitFor([&] { return YVFinderMenuShow::isDocumentViewerFile(path(lower)); }));
    EXPECT_EQ(menu({path(lower)}), "17 4 3 13 14 21 0:2 1:2");
}

TEST_F(FinderMenuShowTest, AMenuBroadcastIsAnsweredWithTheDescriptionInOrder)
{
    auto docs = folder(myDrive, "Docs", YVStoreState::Online);
    auto report = file(myDrive, "report.docx");
    // Fixed link settings keep the descriptions steady: the bridge builds each one first and the
    // test builds it again at the end, and the two texts must be equal.
    for (const auto& node : std::vector<std::shared_ptr<YVMergeBase>>{docs, report}) {
        node->setIsShowShareLinkMenu(0);
        node->setUseOfficeLink(0);
    }
    // A runtime folder of its own: no other process holds the service name.
    yvtest::ChannelTestEnvironment channel;
    // The test in the helper service's role records the menu messages.
    std::mutex mutex;
    std::vector<std::string> menus;
    // The listener takes the helper's service name before the bridge exists, so the bridge finds
    // somebody to send its menus to. The callback may run on another thread, hence the mutex
    // around the list.
    auto listener = platform::PortListener::listen(finder_channel::kHelperServiceName,
                                                   [&](const std::optional<std::string>& text, std::int32_t id) {
                                                       if (id == finder_channel::kMenuMessage) {
                                                           std::lock_guard lock(mutex);
                                                           // One character stands in front of the description
                                                           // in each message. It is cut off so that the rest
                                                           // can be compared with the text from needShowMenu.
                                                           menus.push_back(text.value_or("").substr(1));
                                                       }
                                                       return std::string();
                                                   });
    ASSERT_TRUE(listener);
    YVFinderSyncChannelBridge::Settings settings;
    // No program exists at this path, so no real helper can start and compete with the listener
    // above.
    settings.helperPath = "/nonexistent/yorvi-sync-helper";
    YVFinderSyncChannelBridge menuBridge(settings);
    menuBridge.setMenuHandlers([](const std::string& text) { return YVFinderMenuShow::needShowMenu(text); }, {});

    const std::string first = nlohmann::json({path(docs)}).dump();
    const std::string second = nlohmann::json({path(report)}).dump();
    platform::BroadcastPoster::post(finder_channel::kWillShowMenuNotification, first);
    // Posted straight after the first without waiting for its answer, so the check on the order of
    // the two menus means something.
    platform::BroadcastPoster::post(finder_channel::kWillShowMenuNotification, second);
    ASSERT_TRUE(yvtest::waitFor([&] {
        std::lock_guard lock(mutex);
        return menus.size() == 2;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(menus[0], *YVFinderMenuShow::needShowMenu(first));
    EXPECT_EQ(menus[1], *YVFinderMenuShow::needShowMenu(second));
    // An unlocked personal docx has eight items in the table of the first test. The link setting
    // of 0 removes action 17, which leaves seven.
    EXPECT_EQ(nlohmann::json::parse(menus[1]).at("kFinderMenuItemInfoKey").size(), 7u);
}

} // namespace
