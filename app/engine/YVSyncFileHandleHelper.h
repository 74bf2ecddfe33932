#pragma once

#include "app/database/YVFailItemInfo.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class YVMergeBase;

// Removes the local copy of a folder that is no longer shared with the user (or of a group or shared
// folder the user lost), and shows the notices about shared folders. Nothing is deleted for good:
// placeholders hold no content and are removed, everything else goes to the Trash. Kept in place is local
// work the server does not have: a visible failed item of the folder's kind, a file without a database
// row and a file whose size or date differs from its row; the folders on the way to anything kept stay.
//
// No state: runs on its caller's thread (a folder task or the tree manager). Notices go through the
// shared YVUserNotificationManager.
class YVSyncFileHandleHelper
{
public:
    YVSyncFileHandleHelper() = delete;

    // The node's local copy, keeping the failed items of the node's sync target.
    static void handleCancelSharedFolder(const std::shared_ptr<YVMergeBase>& node);
    // The local copy at the path, keeping the failed items of shared folders. No path does nothing.
    static void handleCancelSharedFolderPath(const std::optional<std::string>& path);
    // Along the tree: a node with nothing to keep below it goes whole; otherwise its files, then its
    // sub-folders, each the same way.
    static void deleteSharedFolder(const std::shared_ptr<YVMergeBase>& node,
                                   const std::vector<YVFailItemInfo>& faildItems);
    // Along the disk, the same one level at a time; nothing (more) once the sync engine is stopped.
    static void deleteSharedFolderPath(const std::string& path, const std::vector<YVFailItemInfo>& faildItems);
    // YES when one of the items lies at the path or below it ("/"-bounded, both decomposed). No path
    // counts as the empty one.
    static bool checkUnderPath(const std::optional<std::string>& path, const std::vector<YVFailItemInfo>& faildItems);
    // The visible failed items of the target whose local path exists, in table order; none when there
    // are none.
    static std::optional<std::vector<YVFailItemInfo>> filterExistLocalFailedItemsWithType(std::int64_t syncType);

    // The notices: a folder no longer shared, a folder shared with the user by `changeUser`, a change of
    // a shared folder's content (`forUpdate` YES) or of its permission (NO).
    static void deliverNotificationForCancelSharedFolder(const std::string& folderName);
    static void deliverNotificationForAddSharedFolder(const std::string& folderName, const std::string& changeUser);
    static void deliverNotification(const std::string& folderName, bool forUpdate);

    // The text of a notice key, with "%@" where its values go, in order.
    static std::string localizedText(const std::string& key);
    // The text with each "%@" replaced by the next value (values are not read for "%@" again).
    static std::string formatted(const std::string& text, const std::vector<std::string>& values);

    // Makes the tree builder's cancel-notice and share-removal calls come here.
    static void installTreeBuildServices();
};
