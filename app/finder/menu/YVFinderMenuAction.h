#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class YVMergeBase;
class YVMergeFolder;

// What the file manager's context-menu items do: one operation per action code 0-21 (sync jobs, pages
// of the drive web site opened signed in, server calls with their local follow-up, windows). Codes
// outside 0-21 do nothing.
//
// Operations run on the caller's thread (a click: the thread that delivers its broadcast); server calls
// after a question run on the actions' own serial queue, the question itself on the main thread. Copy and
// notify runs on the main thread.
class YVFinderMenuAction
{
public:
    static constexpr int kLastAction = 21;
    // Operations that take "up to 10" paths refuse more.
    static constexpr std::size_t kMaxPaths = 10;
    // The share-link notice is taken away again after this long.
    static constexpr std::chrono::milliseconds kLinkNoticeLifetime{2500};

    static void doMenuActionWithPaths(const std::vector<std::string>& paths, int action);

    static void doFileStore(const std::vector<std::string>& paths);
    static void doFileFree(const std::vector<std::string>& paths);
    static void doFileStoreToCache(const std::vector<std::string>& paths);
    static void doResynchronize(const std::vector<std::string>& paths);
    static void gotoLockInfoPage(const std::vector<std::string>& paths);
    static void lockFile(const std::vector<std::string>& paths);
    static void sendEmail(const std::vector<std::string>& paths);
    static void gotoPermissionSetPage(const std::vector<std::string>& paths);
    static void relievePermission(const std::vector<std::string>& paths);
    static void removeShare(const std::vector<std::string>& paths);
    static void cancelShare(const std::vector<std::string>& paths);
    static void gotoShareMemeberManagePage(const std::vector<std::string>& paths);
    static void gotoRestoreVersionPage(const std::vector<std::string>& paths);
    static void openWithViewer(const std::vector<std::string>& paths);
    static void shareLinkCopy(const std::vector<std::string>& paths);
    static void shareLinkManage(const std::vector<std::string>& paths);
    static void shareLinkShare(const std::vector<std::string>& paths);
    static void gotoLinkHistoryPage(const std::vector<std::string>& paths);
    static void showFileHistory(const std::vector<std::string>& paths);

    static void showShareLinkWindowWithPath(const std::string& path, bool isManageLink);
    // Gets the item's share link, creating it when the item has none; copies it and notifies when asked.
    static void shareLinkCopyWithPath(const std::string& path, bool andShowNotification);
    static void copyLinkAndShowNotificationWithShareLink(const std::string& shareLink, const std::string& path);
    // 0 "O" (office), 2 "A", any other "P".
    static std::string shareLinkTypeStringValueWithType(int type);

    static void doRemoveShareHandle(const std::shared_ptr<YVMergeFolder>& folder, const std::string& path);
    static void doCancelShareHandle(const std::shared_ptr<YVMergeFolder>& folder, const std::string& path);
    static void doRelievePermissionHandle(const std::shared_ptr<YVMergeFolder>& folder, const std::string& path);

    // Waits until the server calls queued after questions have run; false when `bound` passed first.
    static bool waitForQueuedActions(std::chrono::milliseconds bound);

    // Hands the menu builder and these actions to the installed Finder bridge (both programs at start).
    static void install();
};
