#pragma once

#include "app/serverapi/YVHTTPNetWorkInfo.h"
#include "app/serverapi/YVHTTPNetWorkMannager.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One request of the older drive API: the connector picks the host, builds the path (with the item's
// resource location where the request is location-aware), assembles the parameters, sends the request
// through the shared HTTP client and rules on the answer. A connector serves one call of one caller and
// keeps nothing between calls; its callbacks do not need it to stay alive.
class YVAPIConnector
{
public:
    using SuccessBlock = YVHTTPNetWorkMannager::SuccessBlock;
    using FailureBlock = YVHTTPNetWorkMannager::FailureBlock;
    using Parameters = YVHTTPNetWorkMannager::Parameters;
    // A resource key as read from an answer: nothing stands for the null value.
    using ResourceKey = std::optional<std::string>;

    // User-info key marking errors of the connector's result rule (the server itself answered with an error).
    static constexpr const char* YVAPIConnectorResponseCustomErrorKey = "YVAPIConnectorResponseCustomErrorKey";

    // initWithTenantId:userId:andDomainId: (and the form with a resource location): points at the drive API.
    YVAPIConnector(std::optional<std::string> tenantId, std::optional<std::string> userId,
                   std::optional<std::string> domainId, int64_t resourceLocation = 0);

    const std::string& apiURL() const { return apiURL_; }
    const YVHTTPNetWorkInfo& apiInfo() const { return apiInfo_; }
    int64_t resourceLocation() const { return resourceLocation_; }
    void setResourceLocation(int64_t resourceLocation) { resourceLocation_ = resourceLocation; }
    std::optional<std::string> tenantId() const { return tenantId_; }
    std::optional<std::string> userIdNo() const;
    void setUserIdNo(std::optional<std::string> userIdNo);
    std::optional<std::string> dmainId() const { return dmainId_; }

    void setApiInfo(YVHTTPNetWorkInfo info);
    // A file server (the upload server of the session): the host as given, https.
    void setCMSServerInfo(const std::string& host);
    // The auth host of the deploy environment.
    void setRefreshCookieAddress();

    // The connector's own GET: the HTTP client's GET and then the connector's result rule.
    void sendGetRequestToUrl(const std::string& url, const Parameters& params, SuccessBlock success,
                             FailureBlock failure);
    static void invokeSuccessBlockIfNeeded(const SuccessBlock& success, const nlohmann::json& object);
    static void invokeFailureBlockIfNeeded(const FailureBlock& failure, const YVError& error);

    // Files and folders.
    void sendFileCopy(const ResourceKey& resourceKey, const ResourceKey& toParentKey, const std::string& resourceName,
                      bool overWrite, SuccessBlock success, FailureBlock failure);
    void sendFileMove(const ResourceKey& resourceKey, const ResourceKey& toParentKey, const std::string& resourceName,
                      bool isOverWrite, SuccessBlock success, FailureBlock failure);
    void sendFileDelete(const ResourceKey& resourceKey, const std::string& deleteType, const std::string& notify,
                        bool isForceDelete, SuccessBlock success, FailureBlock failure);
    void sendMakeFolder(const ResourceKey& resourceKey, const std::string& resourceName, SuccessBlock success,
                        FailureBlock failure);

    // Listings.
    void sendShareList(const std::string& sort, const std::string& order, int64_t startNum, int64_t pagingRow,
                       SuccessBlock success, FailureBlock failure);
    void sendSharedList(const std::string& sort, const std::string& order, int64_t startNum, int64_t pagingRow,
                        SuccessBlock success, FailureBlock failure);
    void sendPublicFolderListSuccess(SuccessBlock success, FailureBlock failure);
    void sendGetServerTime(SuccessBlock success, FailureBlock failure);
    void sendFolderListRequest(const ResourceKey& resourceKey, int64_t startNum, int64_t pagingRow,
                               SuccessBlock success, FailureBlock failure);
    void sendResourceList(const ResourceKey& resourceKey, const std::optional<std::string>& cursor,
                          SuccessBlock success, FailureBlock failure);
    void sendUpdateListV2Reqquest(const ResourceKey& resourceKey, std::optional<int64_t> baseTime,
                                  std::optional<int64_t> startNum, std::optional<int64_t> pagingRow,
                                  SuccessBlock success, FailureBlock failure);
    void sendPostFilesListRequest(const std::vector<std::string>& resourceKeys, int64_t startNum, int64_t pagingRow,
                                  SuccessBlock success, FailureBlock failure);

    // Locks.
    void getLockInfoRequest(const ResourceKey& resourceKey, SuccessBlock success, FailureBlock failure);
    void sendLockFile(const ResourceKey& resourceKey, SuccessBlock success, FailureBlock failure);
    void sendUnlockFile(const ResourceKey& resourceKey, SuccessBlock success, FailureBlock failure);
    void sendFileCommand(const std::string& path, const ResourceKey& resourceKey, SuccessBlock success,
                         FailureBlock failure);

    // Session, domain and administration.
    void refreshCookieFromServerSuccess(SuccessBlock success, FailureBlock failure);
    void sendAdminForFilterFileList(const std::string& domainId, SuccessBlock success, FailureBlock failure);
    void sendQobOpenDomain(const std::optional<std::string>& userIdNo, SuccessBlock success, FailureBlock failure);
    void sendGetTokenCodeRequestSuccess(SuccessBlock success, FailureBlock failure);
    // Blocking: the "result" of a code-0 answer, or nothing.
    std::shared_ptr<const nlohmann::json> legacyInfoWithResouceKey(const ResourceKey& resourceKey);

    // Shares and share links.
    void removeShareByResourceKey(const ResourceKey& resourceKey, SuccessBlock success, FailureBlock failure);
    void getShareLinkWithResourceKey(const ResourceKey& resourceKey, const std::optional<std::string>& shareNo,
                                     SuccessBlock success, FailureBlock failure);
    void deleteShareLinkWithResourceKey(const ResourceKey& resourceKey, int64_t shareNo, SuccessBlock success,
                                        FailureBlock failure);
    void syncCreateLinkShareWithRsk(const ResourceKey& resourceKey, const std::string& shareLinkType,
                                    SuccessBlock success, FailureBlock failure);
    void syncShareLinkConfigPersonal(const ResourceKey& resourceKey, SuccessBlock success, FailureBlock failure);
    void syncShareLinkConfigShared(const ResourceKey& resourceKey, SuccessBlock success, FailureBlock failure);
    void syncSharelinkConfigGroupWithGroupId(const std::string& groupId, SuccessBlock success, FailureBlock failure);
    void relievePermissionWithPermissionId(const std::string& permissionId, const std::string& groupId,
                                           SuccessBlock success, FailureBlock failure);
    void cancelShareWithShareno(const std::string& shareNo, SuccessBlock success, FailureBlock failure);

    // ---- Transfers of the file server and size totals ----
    // The calls below block the calling thread until their callbacks ran (each wait bounded), except the
    // download, which calls back on the HTTP client's completion queue.

    // The first size that goes as a legacy parallel upload (100 MiB); smaller files go in one request.
    static constexpr std::int64_t kParallelUploadThreshold = 104857600;
    // Resource keys per size request.
    static constexpr std::size_t kSizeBatch = 10;
    // The total of a size query when a batch failed.
    static constexpr std::int64_t kSizeFailed = -2;

    // Asks whether `resourceName` of `resourceSize` bytes may be written under the parent. Hands back the
    // answer (the caller reads its code); nothing after a failure, which goes to `errorBlock`. An invalid
    // parent key fails with code 21 and sends nothing.
    std::shared_ptr<const nlohmann::json> checkUploadFromServerResourceName(const std::string& resourceName,
                                                                            const std::string& resourceSize,
                                                                            const ResourceKey& parentKey,
                                                                            const FailureBlock& errorBlock);
    // Sends the file in one multipart request below the threshold, else as a parallel upload.
    void sendFileToServerParentKey(const ResourceKey& parentKey, const std::string& originalFilePath,
                                   const std::string& resourceName, const std::string& lastModified,
                                   SuccessBlock success, FailureBlock failure);
    void sendSmallFileToServerParentKey(const ResourceKey& parentKey, const std::string& originalFilePath,
                                        const std::string& resourceName, const std::string& lastModified,
                                        SuccessBlock success, FailureBlock failure);
    // The parallel check, then the parts; a failed part upload releases the session and deletes the partly
    // uploaded file before the failure is reported. Missing texts: no request and no callback.
    void parallelFileUploadRequest(const ResourceKey& parentKey, const std::string& originalFilePath,
                                   const std::string& resourceName, const std::string& lastModifyTime,
                                   const std::string& resourceSize, SuccessBlock success, FailureBlock failure);
    // Sends the parts of the session (`withResult`: the "result" of the parallel check) with the parameters.
    void prepareForMutiUpload(const std::string& filePath, const Parameters& parameters,
                              const nlohmann::json& withResult, SuccessBlock success, FailureBlock failure);
    // Releases the parallel session and, when the name was new on the server before the upload, deletes the
    // partly uploaded file (outcomes only logged). Over an existing file the delete would name the previous
    // version, so there the release alone runs.
    void uploadOccurExceptionShouldDeleteFile(const ResourceKey& parentKey, const std::string& fileName,
                                              const nlohmann::json& parallelInfo, bool nameWasNew = true);
    // Whether a file or folder of that name lies under the parent on the server (pages through its listing on
    // the drive API); nothing when that could not be learned.
    std::optional<bool> nameExistsOnServer(const std::string& parentKey, const std::string& name) const;
    // Downloads the file into the destination (written only by a finished transfer). The task cancels the
    // transfer (nothing when nothing was sent); `progress` hears the bytes as they arrive, on the HTTP
    // client's thread. With `resume` an earlier try's partial file is continued and kept on failure.
    platform::HttpTaskPtr downloadFileFromServerResourceKey(const ResourceKey& resourceKey,
                                                            const std::string& destinationFilePath,
                                                            SuccessBlock success, FailureBlock failure,
                                                            YVHTTPNetWorkMannager::ProgressBlock progress = {},
                                                            bool resume = false);
    // Totals in bytes of files or folders (with everything below them): 0 for no keys, -2 when a batch failed.
    std::int64_t getFilesSize(const std::vector<std::string>& resourceKeys);
    std::int64_t getFolderListSize(const std::vector<std::string>& resourceKeys);
    // The sum over the query texts of one size request each (of folders, or of files).
    std::int64_t totalSizeForFolder(bool isFolder, const std::vector<std::string>& resKey);

    // The connector's result rule for an answer of a connector GET to `url` with `params`: nothing for
    // success, else the error for the failure callback.
    static std::optional<YVError> ruleOnAnswer(const std::string& url, const Parameters& params,
                                               const nlohmann::json& answer, bool hasSuccessCallback = true);

private:
    // apiURL + path, then (rl) the connector's resource location.
    std::string urlFor(const std::string& path, bool withLocation) const;

    std::optional<std::string> tenantId_;
    mutable std::mutex userIdNoMutex_;
    std::optional<std::string> userIdNo_;
    std::optional<std::string> dmainId_;
    YVHTTPNetWorkInfo apiInfo_;
    std::string apiURL_;
    int64_t resourceLocation_ = 0;
};
