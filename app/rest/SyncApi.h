#pragma once

// The typed request target of the drive REST service: one case for each call the client makes to it.
// A case with its fields is all a caller needs to describe a call; the target knows the method, the path
// (with the resource-location prefix of YVNetworkConfig where the call takes one), the parameters with
// their encodings, the "cookie" header of the login session and the retry count of a blocking caller.
//
// Parameter forms: the query form (URLQueryEncoding) for plain parameters, the list form
// (QueryArrayEncoding) for the resource keys of the size calls, a JSON body for the check before an
// upload, and a text body for the file page, whose paging goes into the query.

#include "app/rest/FileListOrder.h"
#include "app/rest/YVApiTargetType.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class SyncApi final : public YVApiTargetType
{
public:
    // Changed folders since baseTime (sent by no operation).
    struct updateList
    {
        std::uint64_t baseTime = 0;
        std::int64_t pagingRow = 0;
        std::string resourceKey{};
        std::int64_t startNum = 0;
    };
    // The children of a folder (sent by no operation).
    struct fileList
    {
        FileListOrder order = FileListOrder::asc;
        std::int64_t pagingRow = 0;
        std::string resourceKey{};
        std::string sort{};
        std::int64_t startNum = 0;
    };
    // The folders shared with the user (sent by no operation).
    struct sharedList
    {
        FileListOrder order = FileListOrder::asc;
        std::int64_t pagingRow = 0;
        std::string sort{};
        std::int64_t startNum = 0;
    };
    // The older group-folder list (sent by no operation).
    struct groupFolderList
    {
        std::int64_t includeOfficeFolder = 0;
    };
    // The collaboration drives; ids joined with ",", or every drive when absent or empty.
    struct groupFolderListV3
    {
        std::optional<std::string> collaboDriveIds{};
    };
    struct groupFolderInfo
    {
        std::string resourceLocation{};
        std::string groupId{};
        // Sent whenever present, also when empty.
        std::optional<std::string> expandFields{};
    };
    struct groupFolderSetting
    {
        std::string resourceLocation{};
        std::string groupId{};
    };
    // Logs other clients of the user out: one by its client key, or all others with option "A".
    struct kickout
    {
        // The caller's own push client key.
        std::string myClientKey{};
        std::optional<std::string> clientKey{};
        std::optional<std::string> option{};
    };
    struct activityList
    {
        std::int64_t resourceLocation = 0;
        std::string resourceKey{};
        std::int64_t limit = 0;
        std::optional<std::string> pageKey{};
    };
    struct activityResourceGet
    {
        std::string resourceLocation{};
        std::string ownerId{};
        std::string resourceType{};
        std::int64_t resourceNo = 0;
    };
    // Size totals of at most ten items per request.
    struct folderSize
    {
        std::vector<std::string> resourceKeys{};
    };
    struct fileSize
    {
        std::vector<std::string> resourceKeys{};
    };
    struct syncList
    {
        std::string type{};
        std::string key{};
    };
    struct moveFile
    {
        std::string resKey{};
        std::string destParentResKey{};
        std::string resName{};
        bool isOverWrite = false;
    };
    // Asks where to upload a file; the answer is the bare check-upload record.
    struct checkUpload
    {
        std::string parentResKey{};
        std::string fileName{};
        std::int64_t fileSize = 0;
        std::string modifiedTime{};
        bool overwrite = false;
        // Sent as the empty text when absent.
        std::optional<std::string> addonKey{};
    };
    struct fileInfo
    {
        std::string resourceKey{};
        std::int64_t resourceLocation = 0;
        std::int64_t retryTimes = 0;
    };
    struct syncFolderList
    {
        std::string resourceKey{};
        std::int64_t resourceLocation = 0;
        std::int64_t startNum = 0;
        std::int64_t pagingRow = 0;
        std::int64_t retryTimes = 0;
    };
    struct syncFileList
    {
        std::int64_t resourceLocation = 0;
        std::vector<std::string> folderResKeys{};
        std::int64_t startNum = 0;
        std::int64_t pagingRow = 0;
        std::int64_t retryTimes = 0;
    };
    struct loginList
    {
    };
    struct quota
    {
    };
    struct user
    {
    };

    using Case =
        std::variant<updateList, fileList, sharedList, groupFolderList, groupFolderListV3, groupFolderInfo,
                     groupFolderSetting, kickout, activityList, activityResourceGet, folderSize, fileSize, syncList,
                     moveFile, checkUpload, fileInfo, syncFolderList, syncFileList, loginList, quota, user>;

    explicit SyncApi(Case value) : value_(std::move(value)) {}
    // The target as the request core takes it.
    static std::shared_ptr<const SyncApi> make(Case value) { return std::make_shared<const SyncApi>(std::move(value)); }

    const Case& value() const { return value_; }

    YVApiTargetKind targetKind() const override { return YVApiTargetKind::SyncApi; }
    // The drive API origin of production with the deploy environment's host prefix.
    std::string baseURL() const override;
    std::string path() const override;
    platform::HttpMethod method() const override;
    YVTargetTask task() const override;
    YVTargetRoute route() const override;
    // "cookie": the login session's cookie text, or the empty text when it has none.
    platform::HttpHeaders headers() const override;
    // The case's retryTimes for the file information and the paged listings; 0 for every other case.
    std::int64_t apiRetryTimes() const override;

    // The text body of the file page: "resourceKey=" and the keys joined with "&resourceKey=", each escaped
    // like a query value.
    static std::string folderKeysBody(const std::vector<std::string>& folderResKeys);

private:
    Case value_;
};
