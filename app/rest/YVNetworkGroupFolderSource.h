#pragma once

// The server facade's collaboration-drive listing, answered by the network facade's typed request
// ("/v1/collabo-drives"). install() makes it the server facade's source; the application does so at start.

#include "app/serverapi/YVGroupFolderSource.h"

class YVNetworkGroupFolderSource final : public YVGroupFolderSource
{
public:
    // Callbacks run on the request core's completion queue; the failure gets the error object.
    void groupFolderListWithCollaboDriveIds(const std::optional<std::string>& collaboDriveIds, SuccessBlock success,
                                            FailureBlock failure) override;

    void groupFolderInfoWithResourceLocation(const std::string& resourceLocation, const std::string& groupId,
                                             const std::optional<std::string>& expandFields, SuccessBlock success,
                                             FailureBlock failure) override;

    static void install();
};
