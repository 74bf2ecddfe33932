#pragma once

// The blocking server facade: the sync engine, the tree builder, the login session, the Finder actions
// and the windows call it when they want an answer in hand. It has class operations only and keeps
// nothing between calls. Each blocking operation builds its own connector, issues its request (or a
// walk of requests), waits on the calling thread until a callback of that request has run, and
// returns a record, a list, a fail code or a flag. The callbacks run on the HTTP client's completion
// queue, never on the waiting thread; each wait is bounded (blockingWaitBound), and a call that reaches
// its bound ends as a time-out failure. Any number of calls may run at once on different threads.
//
// Lists and records are the server's dictionaries as decoded JSON. Error out-parameters are optional:
// pass nullptr when the error is not wanted.

#include "app/database/YVLocalSyncInfo.h"
#include "app/foundation/YVError.h"
#include "app/foundation/YVServerResult.h"
#include "app/serverapi/YVAPIConnector.h"
#include "app/serverapi/YVDownloadedFile.h"
#include "app/serverapi/YVFileLockDetailInfo.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class YVMergeBase;
class YVMergeFile;
class CallSyncAPIFinishedDelegate;

class YVServerDataModel
{
public:
    using Date = std::chrono::system_clock::time_point;
    using ErrorSlot = std::optional<YVError>*;
    using SuccessBlock = YVAPIConnector::SuccessBlock;
    using FailureBlock = YVAPIConnector::FailureBlock;
    // A page of a walk: fetches page `index`, folds it in and sets `stop` when the walk must end.
    using PageBlock = std::function<void(std::int64_t index, bool& stop)>;
    using ConfigList = std::vector<YVLocalSyncInfo>;
    // Receives whether records were dropped for lack of permission, and the kept records.
    using PermissionBlock = std::function<void(bool droppedNoPermission, const nlohmann::json& records)>;
    using ErrorBlock = std::function<void(const std::optional<YVError>& error)>;
    using ResourceKeyBlock = std::function<void(const std::optional<std::string>& resourceKey)>;

    // Page sizes of the walks.
    static constexpr std::int64_t kUpdateListPagingRow = 1000;
    static constexpr std::int64_t kSharedFolderPagingRow = 200;
    static constexpr std::int64_t kSubItemsPagingRow = 1000;
    static constexpr std::size_t kHiddenGroupBatch = 100;
    // The longest folder name the server takes, in UTF-16 units.
    static constexpr std::size_t kMaxFolderNameLength = 253;

    // The virtual child folder through which the files directly inside a folder are selected.
    static constexpr const char* kVirtualFolderName = "<not in folder's files>";
    static constexpr const char* kVirtualFolderType = "virtualFolderType";
    // Check states of selection records.
    static constexpr int kCheckSelected = 1;
    static constexpr int kCheckNotSelected = 0;
    static constexpr int kCheckPartly = -1;

    YVServerDataModel() = delete;

    // The longest wait of one request of a blocking operation: by default the HTTP client's bound for a
    // request with its idle time-out. Settable for tests.
    static std::chrono::milliseconds blockingWaitBound();
    static void setBlockingWaitBound(std::optional<std::chrono::milliseconds> bound);

    // ---- Frame: server time, cookie refresh, statistics, web-link domain ----

    // The server's current time; nothing when the call failed or the answer carries no server time.
    static std::optional<Date> getServerTime();
    // Asynchronous: the auth host's cookie refresh; one of the callbacks runs with its outcome.
    static void refreshCookieSuccess(SuccessBlock success, FailureBlock failure);
    // Fire and forget: stores the call time, then sends the install statistics.
    static void sendStatisticsRequst();
    // Asynchronous: stores the web-link domain of the user under "kQOBOpenWebDomain".
    static void sendQobOpenWebDomain();

    // ---- Listings ----

    // Calls `page` with 0, 1, 2, ... until it sets the stop flag.
    static void repeatRequestDataToEnd(const PageBlock& page);
    // Children of a folder (a cursor walk); nothing on failure.
    static std::optional<nlohmann::json> getResourceList(const std::optional<std::string>& resourceKey,
                                                         const std::string& path, ErrorSlot withError);
    static std::optional<nlohmann::json> getResourceList(const std::optional<std::string>& resourceKey,
                                                         std::int64_t resourceLocation, ErrorSlot error);
    // Changes of a root since `basetime` (milliseconds since 1970). On success `basetime` becomes the
    // server's base time of the last page; on failure it stays and the list is empty.
    static nlohmann::json getUpdateListV2(const std::optional<std::string>& resourceKey, std::int64_t resourceLocation,
                                          std::int64_t& basetime, ErrorSlot error);
    // One page of the update list: the answer's "result" dictionary, or nothing.
    static std::optional<nlohmann::json> requestUpdatelistV2(const std::optional<std::string>& resourceKey,
                                                             std::int64_t resourceLocation, std::int64_t basetime,
                                                             std::int64_t startNum, ErrorSlot error);
    // One page of the folders shared with the user, from `startNum`; nothing on failure.
    static std::optional<nlohmann::json> getShareFolderList(std::int64_t startNum, ErrorSlot error);
    // Every folder shared with the user; saves their resource locations. Nothing on failure (the
    // callback then gets no error).
    static std::optional<nlohmann::json> getShareFolderAllFiles(const ErrorBlock& callback);
    // One page of the folders the user shares.
    static std::optional<nlohmann::json> requstSharingList(std::int64_t index, ErrorSlot error);
    // The files directly inside the folders.
    static std::optional<nlohmann::json> getAllSubFilelist(const std::vector<std::string>& resourceKeys,
                                                           ErrorSlot error);
    static std::optional<nlohmann::json> requestSubfilesList(const std::vector<std::string>& resourceKeys,
                                                             std::int64_t startNum, ErrorSlot error);
    static std::optional<nlohmann::json> requestSubfilesList2(const std::vector<std::string>& resourceKeys,
                                                              std::int64_t startNum, ErrorSlot error);
    // The folder and the folders below it.
    static nlohmann::json getAllSubFoldersList(const std::optional<std::string>& resourceKey, const std::string& path,
                                               ErrorSlot error);
    static std::optional<nlohmann::json> requestSubfoldersList(const std::optional<std::string>& resourceKey,
                                                               std::int64_t resourceLocation, std::int64_t startNum,
                                                               ErrorSlot error);
    static std::optional<nlohmann::json> requestSubfoldersList2(const std::optional<std::string>& resourceKey,
                                                                std::int64_t resourceLocation, std::int64_t startNum,
                                                                ErrorSlot error);

    // ---- Root folders and the selection state ----

    // Group root-folder records (the server's drives, then the configured groups it no longer lists);
    // saves their resource locations. An empty list on failure, nothing for an unreadable answer.
    static std::optional<nlohmann::json> getGroupRootFoldersWithError(ErrorSlot error);
    // Drive records of configured groups that the server's list lacks.
    static nlohmann::json getLocalGroupRootFolders(const nlohmann::json& drives, ErrorSlot withError);
    // Public root-folder records; saves their resource locations. Nothing on failure.
    static std::optional<nlohmann::json> getPublicRootFoldersWithError(ErrorSlot error);
    // Selection records of the group roots, the public roots and the shared folders.
    static nlohmann::json getGroupList(const ConfigList& configList);
    static nlohmann::json getPublicList(const ConfigList& configList);
    static nlohmann::json getSharedFolderStateList(const ConfigList& configList);
    static nlohmann::json getSharedFolderWithResult(const std::optional<nlohmann::json>& result,
                                                    const std::optional<YVError>& error, const ConfigList& configList);
    // Tags every child of a group folder with the group id.
    static std::optional<nlohmann::json>
    returnServerGroupSubFolderWithRsk(const std::optional<std::string>& resourceKey, const std::string& path,
                                      const std::optional<std::string>& withGroupID);
    // Selection records of a folder's children: nothing without a key, an empty list when the listing
    // fails. `withOrginalSate` is the folder's own check state.
    static std::optional<nlohmann::json>
    returnServerSubFolderListInfo(const std::optional<std::string>& resourceKey, const std::string& withRelativePath,
                                  const std::optional<std::string>& withGroupID, const ConfigList& withConfigList,
                                  std::optional<int> withOrginalSate, const PermissionBlock& withBlock);
    static std::optional<nlohmann::json> returnServerSubFolderListInfo(const std::optional<std::string>& resourceKey,
                                                                       const std::string& withRelativePath,
                                                                       const std::optional<std::string>& withGroupID,
                                                                       const ConfigList& withConfigList,
                                                                       std::optional<int> withOrginalSate);
    // Folder records with their check states, led by the virtual entry of the folder's files.
    static nlohmann::json returnFoldersAndFilesWithResult(const nlohmann::json& result, const std::string& parentReskey,
                                                          const ConfigList& configList, std::optional<int> withState);
    // The check state of a server path under the configuration entries (of one root kind).
    static int returnCheckStaus(const ConfigList& configList, const std::string& resourcePath, bool isFolder,
                                const std::optional<std::string>& andGroupId);
    // YES when every child folder and the folder's files are selected one by one.
    static bool isAllChildFolderSelect(const std::string& path, const ConfigList& configList,
                                       std::int64_t childrenCount);
    // The virtual entry of a folder's files, or nothing.
    static std::optional<nlohmann::json> checkVirtualFolder(const nlohmann::json& files,
                                                            const std::string& withParentPath,
                                                            const std::string& withParentReskey,
                                                            const ConfigList& withConfigList,
                                                            const std::optional<std::string>& withGroupId);
    // The name shown for a server path.
    static std::string returnNameBasedResourcePath(const std::string& path, const std::string& andType);
    // The records whose "ownership" is not "N".
    static nlohmann::json filterNopermissionItem(const nlohmann::json& records);
    // The admin service's file filter of the user's domain, as it came; nothing on failure.
    static std::optional<nlohmann::json> getAdminFilterFileList(const std::string& domainId);

    // ---- File operations ----

    // Creates the node's folder under the parent; on success the node gets its key and number.
    static std::int64_t createDirectoryAtPath(const std::shared_ptr<YVMergeBase>& node,
                                              const std::optional<std::string>& parantResourceKey, ErrorSlot error);
    static std::int64_t removeFileAtPath(const std::shared_ptr<YVMergeBase>& node, const std::string& deleteType,
                                         const std::string& notify, CallSyncAPIFinishedDelegate* withDelegate);
    // `success` receives the key of the copy.
    static std::int64_t copyServerItem(const std::optional<std::string>& resourceKey,
                                       const std::optional<std::string>& toParentKey, const std::string& name,
                                       const std::string& destPath, bool overWrite, const ResourceKeyBlock& success);
    static YVServerResult moveItemAtPath(const std::optional<std::string>& resourceKey,
                                         const std::optional<std::string>& toPathKey, const std::string& newName,
                                         const std::string& destPath, bool isOverWrite, ErrorSlot error);
    static std::int64_t lockServerFile(const std::optional<std::string>& resourceKey, const std::string& path);
    static std::int64_t unlockServerFile(const std::optional<std::string>& resourceKey, const std::string& path);
    static std::optional<YVFileLockDetailInfo> getFileLockInfo(const std::optional<std::string>& resourceKey,
                                                               const std::string& path);
    static std::shared_ptr<const nlohmann::json> syncLegacyInfoWithResouceKey(const std::optional<std::string>& key);

    // ---- File transfers ----
    // Each outcome is returned as a sync fail code and reported once to the delegate (when given) with the
    // API path of the call, except a missing node or local path (2, no report). Files under a cloud-storage
    // root go through the storage server's transfers (FileStorageRequest), which report by themselves.

    // Checks, then uploads with up to `retryTime` attempts (1 to 5): only an unknown failure (1) is tried
    // again. On success the node gets the server's resource key.
    static std::int64_t uploadFileMergeFile(const std::shared_ptr<YVMergeFile>& file,
                                            const std::optional<std::string>& ParentKey,
                                            const std::string& originalPath, const std::string& reourceName,
                                            std::int64_t resourceSize, std::int64_t retryTime,
                                            const std::shared_ptr<CallSyncAPIFinishedDelegate>& withDelegate);
    // One upload attempt; returns after one of the callbacks ran. `resourceSize` is not used.
    static void uploadFileMergeFile(const std::shared_ptr<YVMergeFile>& file,
                                    const std::optional<std::string>& ParentKey, const std::string& originalPath,
                                    const std::string& reourceName, std::int64_t resourceSize,
                                    const SuccessBlock& success, const FailureBlock& failure);
    // Whether the server takes the file under the parent: 0, or the fail code (21 no parent key, 103 a
    // placeholder, 101 the check failed, 1 no answer).
    static std::int64_t checkFileStatus(const std::string& name, const std::string& withPath,
                                        const std::optional<std::string>& withParentKey, std::int64_t withSize);
    // Downloads into the temporary path and replaces the local file with it (with the server's date); the
    // node gets the local size, date and file number and its database row. With `expectedLocal` (what the
    // caller read at the local path before), a local file that changed or appeared meanwhile is kept and
    // the result is 4.
    static std::int64_t
    downloadFileMergeFile(const std::shared_ptr<YVMergeFile>& file, const std::string& tempPath,
                          const std::string& localPath, const std::optional<std::string>& resourceKey,
                          const std::shared_ptr<CallSyncAPIFinishedDelegate>& withDelegate,
                          std::optional<Date> modifyTime,
                          const std::optional<YVDownloadedFile::LocalFacts>& expectedLocal = std::nullopt);
    // The fail code of an answer: 1 for no object, 0 for code 0, else the code's mapped fail code.
    static std::int64_t getSyncFailCodeFromResponseResult(const nlohmann::json& result);

    // ---- Shares and share links ----

    // The share-link settings of a group folder; for a message room the drive's domain setting mapped to
    // "useLink" ("Y"/"N") and the four link-kind flags. Nothing on failure.
    static std::optional<nlohmann::json> loadGroupShareLinkConfig(const std::string& groupId, const std::string& path,
                                                                  bool isMessageRoom);
    // The answer's "result"; an empty key gives nothing without a request.
    static std::optional<nlohmann::json> loadPersonalShareLinkConfig(const std::string& resourceKey);
    static std::optional<nlohmann::json> loadSharedShareLinkConfig(const std::string& resourceKey,
                                                                   const std::string& path);
    static std::optional<nlohmann::json> createShareLinkWithResourceKey(const std::string& resourceKey,
                                                                        const std::string& path,
                                                                        const std::string& linkType);
    // Asynchronous: the connector calls back on the HTTP client's completion queue.
    static void getShareLinkWithResourceKey(const std::string& resourceKey, const std::optional<std::string>& shareNo,
                                            const std::string& path, SuccessBlock success, FailureBlock failure);
    static void deleteShareLinkWithResourceKey(const std::string& resourceKey, std::int64_t shareNo,
                                               const std::string& path, SuccessBlock success, FailureBlock failure);
    // Leaves a folder shared with the user; the callback gets the answer's code (a text or a number), -1
    // when it has none, or the error's code.
    static void removeShareByResourceKey(const std::string& resourceKey, const std::string& path,
                                         std::function<void(std::int64_t code)> completeHander);
    // True only for a success answer whose "code" is "0".
    static bool relievePermissionWithPermissionId(const std::string& permissionId, const std::string& groupId,
                                                  const std::string& path);
    static bool cancelShareWithShareNo(const std::string& shareNo, const std::string& path);

private:
    // The host of the upload server of the login session ("serverdomain" of its server information).
    static std::string uploadServerHost();
    // The error of a server answer: its "message" (empty when absent) as domain, its "code" as code.
    static YVError errorOfAnswer(const nlohmann::json& answer);
    static std::int64_t lockCommand(bool lock, const std::optional<std::string>& resourceKey, const std::string& path);
};
