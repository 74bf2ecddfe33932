/*
 * Lets a test build a menu or run an action and then read back what the user would have seen.
 * FinderMenuTest makes nodes whose tree state and disk items fit together, and points process-wide
 * services at recorders and fixed settings. Alerts go to RecordingQuestions, while the pasteboard,
 * windows, notices and opened URLs go to DesktopRecorder; each keeps its lines in order under its
 * own mutex. Since the replaced services are shared by the whole process, teardown lets queued
 * actions finish before it takes the fixture's sources away.
 */
#pragma once

// The file manager's context menu over a real merged tree, sync root and database, against the local
// drive service: recording alerts (answering their first button), pasteboard, windows, notices and URL
// opener in place of the desktop's.

#include "app/engine/seam/YVUserNotificationManager.h"
#include "app/finder/menu/YVFinderMenuAction.h"
#include "app/finder/menu/YVFinderMenuShow.h"
#include "app/finder/menu/YVFinderMenuWindows.h"
#include "app/finder/menu/YVPasteboard.h"
#include "app/foundation/YVStringAdditions.h"
#include "app/serverapi/YVDomainConfig.h"
#include "app/synctree/YVFileMemberShare.h"
#include "app/synctree/YVFileSharedProperty.h"
#include "app/synctree/YVMergeExtension.h"
#include "platform/core/MainQueue.h"
#include "platform/process/UrlOpener.h"
#include "tests/engine/dispatch/ServerOpsFixture.h"

#include <condition_variable>
#include <fstream>
#include <future>

namespace finder_menu_test {

using namespace serveropstest;

// Every alert and question, "title | message"; questions are answered with their first button.
class RecordingQuestions final : public YVAlertManager
{
public:
    // The line is recorded before the block runs, so anything the block raises comes after it in
    // the list. The block runs on the caller's thread before this returns, and an empty one is
    // skipped.
    void showAlertWithTitle(const std::string& title, const std::string& andMessage, const std::string&,
                            Block andBlock) override
    {
        record(title + " | " + andMessage);
        if (andBlock)
            andBlock();
    }
    bool showAlertWithTwoButtonWithTitle(const std::string& title, const std::string& andMsssage,
                                         const std::string& first, const std::string&, Block andFirstblock,
                                         Block) override
    {
        // The first button's label makes a third part of the line, "title | message | first",
        // which a plain alert does not have.
        record(title + " | " + andMsssage + " | " + first);
        if (andFirstblock)
            andFirstblock();
        // Goes with the first button, whose block has just run; the second button's block is never
        // called.
        return true;
    }
    std::vector<std::string> shown() const
    {
        // Returns a copy, so a caller can walk it while other threads record. Two calls give two
        // separate lists: take begin() and end() from the same one.
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    // The lock is released on return, before the callers above run a block. A block that raises
    // another alert therefore does not deadlock on the mutex.
    void record(std::string line)
    {
        std::lock_guard lock(mutex_);
        shown_.push_back(std::move(line));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> shown_;
};

// One recorder for what the desktop would show: "copy <text>", "open <url>", "share-link <path> manage",
// "history <path>", "notice <id> <title> <text>", "remove <id>".
class DesktopRecorder final : public YVPasteboard, public YVFinderMenuWindows, public YVUserNotificationManager
{
public:
    // Puts this object behind three shared services and the URL opener, all of which then refer to
    // it directly. It must stay at one address and outlive their use, and there should be one at a
    // time, since a second would take over the lines of the first.
    DesktopRecorder()
    {
        YVPasteboard::setGeneralPasteboard(this);
        YVFinderMenuWindows::setShared(this);
        YVUserNotificationManager::setDefaultCenter(this);
        // Returning true reports the URL as opened, although no browser was started.
        platform::UrlOpener::setOpener([this](const std::string& url) {
            record("open " + url);
            return true;
        });
    }
    // Takes back each registration made by the constructor; one left in place would refer to a
    // destroyed recorder.
    ~DesktopRecorder() override
    {
        platform::UrlOpener::setOpener({});
        YVUserNotificationManager::setDefaultCenter(nullptr);
        YVFinderMenuWindows::setShared(nullptr);
        YVPasteboard::setGeneralPasteboard(nullptr);
    }

    void setString(const std::string& text) override { record("copy " + text); }
    void showShareLinkWindow(const std::string& path, bool isManageLink) override
    {
        record("share-link " + path + (isManageLink ? " manage" : " share"));
    }
    void showFileHistory(const std::shared_ptr<YVMergeBase>& node) override
    {
        // The history window is handed a node, so its relative path is recorded, whereas the
        // share-link line holds the path just as it was passed.
        record("history " + node->getRelativePath());
    }
    std::optional<std::uint32_t> deliverRemovableMessageWithTitle(const std::string& title,
                                                                  const std::string& infoText) override
    {
        // Incremented before use, so a recorder's first notice is 1 and its second 2. The matching
        // "remove <id>" line can then be told apart when several notices are open.
        const std::uint32_t id = ++notices_;
        record("notice " + std::to_string(id) + " " + title + " " + infoText);
        return id;
    }
    void removeDeliveredNotification(std::uint32_t id) override { record("remove " + std::to_string(id)); }

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Waits (bounded) until `count` lines were recorded.
    bool waitForLines(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(20)) const
    {
        std::unique_lock lock(mutex_);
        // The condition is checked before waiting, so lines already recorded return at once. More
        // lines than asked for also satisfy it, so a test that needs an exact number must check
        // the size itself. False means the time ran out.
        return changed_.wait_for(lock, bound, [&] { return lines_.size() >= count; });
    }

private:
    void record(std::string line)
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        changed_.notify_all();
    }
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::atomic<std::uint32_t> notices_{0};
};

// The recorders are members, so each test starts with empty lists and with notice ids from 1.
class FinderMenuTest : public ServerOpsTest
{
protected:
    // The base class goes first, because the root folders, rootPath and the service used below
    // come from it.
    void SetUp() override
    {
        ServerOpsTest::SetUp();
        YVTreeNodeManger::shareManager().setDelegate(delegate_);
        YVAlertManager::setShared(&questions);
        // The flag is read each time the menu asks, so a test can change it between two menus.
        YVFinderMenuShow::setSyncBusySource([this] { return busy.load(); });
        YVFinderMenuShow::setDocumentViewerList(YVFinderMenuShow::fallbackDocumentViewerList());
        YVUserInfo::singleUserInfo().setIsSupportSendMail(true);
        YVUserInfo::singleUserInfo().setIsSupportVerBack(true);
        // Fixes the restricted extensions to "exe" alone, which the mail test relies on.
        YVCoreSyncController::sharedInstance().setAdminFilterFetch(
            [] { return std::optional<std::vector<std::string>>(std::vector<std::string>{"exe"}); });
        YVDomainConfig::load(YVDomainConfig::Sources{});
        YVLoginCookieManager::setCookies({{"PEMRA_SES", "session-1"}, {"language", "ko"}, {"timezone", "Asia/Seoul"}});
        // This domain is the one that transferPrefix() expects in the page address; change the two
        // together.
        YVLoginManager::defaultManager().setLoginInfo(
            {{"cookie", "PEMRA_SES=session-1"}, {"domain", "tenant.example"}});
        // The roots need their kinds before any node is made, because place() copies the parent's
        // kind. Below a root left at Unknown, nodes would become Personal.
        rootFolder(enginetest::kShared)->setSyncType(YVSyncTarget::Share);
        rootFolder(enginetest::kGroup)->setSyncType(YVSyncTarget::Group);
        rootFolder(enginetest::kPublic)->setSyncType(YVSyncTarget::Public);
        for (const char* name : {enginetest::kShared, enginetest::kGroup, enginetest::kPublic})
            rootFolder(name)->setExistPos(YVExistPosition::Server, true);
        YVPreferences::setUrlFormatRootDirectory(rootPath);
        // Comes last, so that a test starts with an empty request log whatever the setup has sent.
        control().clearRequests();
    }

    void TearDown() override
    {
        // Queued actions and the alerts they post may still use the sources removed below and the
        // recorders, so both queues are emptied first.
        EXPECT_TRUE(YVFinderMenuAction::waitForQueuedActions(std::chrono::seconds(20)));
        drainMainQueue();
        YVCoreSyncController::sharedInstance().setAdminFilterFetch(nullptr);
        YVFinderMenuShow::setSyncBusySource(nullptr);
        YVFinderMenuShow::setDocumentViewerList(std::nullopt);
        YVTreeNodeManger::shareManager().setDelegate(nullptr);
        ServerOpsTest::TearDown();
    }

    // Posts a marker behind the work already waiting and blocks until it has run, for 20 s at
    // most. Work that those tasks put on another queue is not covered, which is why act() drains a
    // second time.
    static void drainMainQueue()
    {
        std::promise<void> ran;
        platform::MainQueue::shared().post([&ran] { ran.set_value(); });
        ran.get_future().wait_for(std::chrono::seconds(20));
    }

    // A node of the tree (and its item on disk) in the parent's root kind, with the given store state.
    std::shared_ptr<YVMergeFile> file(const std::shared_ptr<YVMergeFolder>& parent, const std::string& name,
                                      YVStoreState store = YVStoreState::Cache, bool onServer = true)
    {
        auto made = addFile(parent, name);
        place(made, parent, store, onServer);
        // The stream creates the file but no directories, so the parent folder must already be on
        // disk. A node without a local path gives an empty name, and then no file is written.
        std::ofstream(made->getFullPath(YVExistPosition::Local).value_or("")) << "x";
        return made;
    }
    std::shared_ptr<YVMergeFolder> folder(const std::shared_ptr<YVMergeFolder>& parent, const std::string& name,
                                          YVStoreState store = YVStoreState::Cache, bool onServer = true)
    {
        auto made = addFolder(parent, name);
        place(made, parent, store, onServer);
        return made;
    }
    // A file that exists on the service too (its key is the service's).
    std::shared_ptr<YVMergeFile> remoteFile(const std::string& name)
    {
        auto made = serverFile(myDrive, name, "content");
        // The key given by the service stays, since place() fills in only an empty one; the lock
        // and link calls need it to find the item.
        place(made, myDrive, YVStoreState::Cache, true);
        // The same text as on the service, so the two sides have equal contents.
        std::ofstream(made->getFullPath(YVExistPosition::Local).value_or("")) << "content";
        return made;
    }
    // Replaces the node's whole shared property, so sharing data set before is lost. Share number
    // and owner are fixed; ownership and permission may be left without a value.
    static void setMemberShare(const std::shared_ptr<YVMergeBase>& node, const std::optional<std::string>& ownership,
                               const std::optional<std::string>& permissionId, bool isRoot)
    {
        YVFileMemberShare share;
        share.setOwnership(ownership);
        share.setPermissionId(permissionId);
        share.setIsRoot(isRoot);
        share.setShareNo(41);
        share.setOwnerId(std::string("owner-1"));
        YVFileSharedProperty property;
        property.setMemberShare(share);
        node->setSharePropery(std::make_shared<YVFileSharedProperty>(property));
    }
    // Builds a new extension and replaces the old one, so a second call does not add to the first:
    // an argument left empty clears what was there.
    static void setExtension(const std::shared_ptr<YVMergeBase>& node, const std::optional<std::string>& groupId,
                             const std::optional<std::string>& role, const std::optional<std::string>& folderType = {})
    {
        YVMergeExtension extension;
        extension.setGroupId(groupId);
        extension.setPemraUserRole(role);
        extension.setGroupFolderType(folderType);
        node->setExtension(std::make_shared<YVMergeExtension>(extension));
    }

    std::string path(const std::shared_ptr<YVMergeBase>& node) const
    {
        return node->getFullPath(YVExistPosition::Local).value_or("");
    }

    // The menu of a selection: "none", or its items ("action" or "action:status") in order.
    static std::string menu(const std::vector<std::string>& paths)
    {
        // The selection is passed as the text of a JSON array. "none" means that there is no menu
        // at all, while a menu without items gives an empty text. Action 3 without a status
        // followed by action 15 with status 1 would read "3 15:1".
        const auto items = YVFinderMenuShow::menuItems(nlohmann::json(paths).dump());
        if (!items)
            return "none";
        std::string text;
        for (const auto& item : *items) {
            if (!text.empty())
                text += " ";
            text += std::to_string(item.action);
            if (item.currentStatus)
                text += ":" + std::to_string(*item.currentStatus);
        }
        return text;
    }

    // The transfer page's address for a page of the drive web site, up to its code.
    static std::string transferPrefix(const std::string& page)
    {
        // Base64 text can contain "+", "/" and "=", so it is URL-encoded in turn. The code's value
        // differs per request and is left off, so compare with starts_with.
        return "open https://auth.tenant.example/login/web/transferByCode?redirectUrl=" +
               YVStringAdditions::URLEncodedString(YVStringAdditions::base64String(page)) + "&code=";
    }

    RecordingQuestions questions;
    DesktopRecorder desktop;
    // Atomic, because the menu's busy source may read it on another thread than the test's.
    std::atomic<bool> busy{false};

private:
    void place(const std::shared_ptr<YVMergeBase>& node, const std::shared_ptr<YVMergeFolder>& parent,
               YVStoreState store, bool onServer)
    {
        // A child takes its parent's kind, so a file below the group root becomes Group; a parent
        // whose kind is Unknown gives Personal.
        node->setSyncType(parent->syncType() == YVSyncTarget::Unknown ? YVSyncTarget::Personal : parent->syncType());
        node->setStoreState(static_cast<std::int64_t>(store));
        node->setExistPos(YVExistPosition::Server, onServer);
        // A key set earlier is kept. Otherwise it comes from the name, as in "key-plain.txt",
        // which the expected page addresses spell out. Two nodes of the same name would share a
        // key, so give them different names within a test.
        if (node->resourceKey().empty())
            node->setResourceKey("key-" + node->name());
    }

    std::shared_ptr<treetest::TreeDelegate> delegate_ = std::make_shared<treetest::TreeDelegate>();
};

} // namespace finder_menu_test
