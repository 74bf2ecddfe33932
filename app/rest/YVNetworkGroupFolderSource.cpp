#include "app/rest/YVNetworkGroupFolderSource.h"

#include "app/rest/YVNetwork.h"

void YVNetworkGroupFolderSource::groupFolderListWithCollaboDriveIds(const std::optional<std::string>& collaboDriveIds,
                                                                    SuccessBlock success, FailureBlock failure)
{
    YVNetwork::groupFolderListWithCollaboDriveIds(
        collaboDriveIds,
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
    YVGroupFolderSource::setShared(std::make_shared<YVNetworkGroupFolderSource>());
}
