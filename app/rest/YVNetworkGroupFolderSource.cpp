/*
 * Adapts the network facade's two group-folder requests to the source interface that the server
 * facade calls. Answers pass through unchanged, while failures are reduced to their inner error
 * object, so the receiver sees neither the kind nor the HTTP answer.
 */
#include "app/rest/YVNetworkGroupFolderSource.h"

#include "app/rest/YVNetwork.h"

void YVNetworkGroupFolderSource::groupFolderListWithCollaboDriveIds(const std::optional<std::string>& collaboDriveIds,
                                                                    SuccessBlock success, FailureBlock failure)
{
    YVNetwork::groupFolderListWithCollaboDriveIds(
        collaboDriveIds,
        [success = std::move(success)](const nlohmann::json& answer) {
            // Either callback may be empty; calling an empty std::function would throw on the
            // completion queue.
            if (success)
                success(answer);
        },
        [failure = std::move(failure)](const YVNetworkError& error) {
            if (failure)
                failure(error.error);
        });
}

void YVNetworkGroupFolderSource::groupFolderInfoWithResourceLocation(const std::string& resourceLocation,
                                                                     const std::string& groupId,
                                                                     const std::optional<std::string>& expandFields,
                                                                     SuccessBlock success, FailureBlock failure)
{
    YVNetwork::groupFolderInfoWithResourceLocation(
        resourceLocation, groupId, expandFields,
        [success = std::move(success)](const nlohmann::json& answer) {
            if (success)
                success(answer);
        },
        [failure = std::move(failure)](const YVNetworkError& error) {
            if (failure)
                failure(error.error);
        });
}

void YVNetworkGroupFolderSource::install()
{
    // The class has no members of its own, so one shared instance can serve all callers.
    YVGroupFolderSource::setShared(std::make_shared<YVNetworkGroupFolderSource>());
}
