#pragma once

// Where the server facade gets the collaboration drives (group folders) of the user: the drive REST
// facade's listing "/v1/collabo-drives". The REST client installs its implementation; until then the
// default one answers every request with a failure, so group root listings come back empty.

#include "app/foundation/YVError.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class YVGroupFolderSource
{
public:
    using SuccessBlock = std::function<void(const nlohmann::json& answer)>;
    using FailureBlock = std::function<void(const YVError& error)>;

    // The error of the default source.
    static constexpr const char* kUnavailableDomain = "group folder listing unavailable";
    static constexpr std::int64_t kUnavailableCode = -1;

    virtual ~YVGroupFolderSource() = default;

    // Lists the collaboration drives: `collaboDriveIds` is a text of at most 100 ids joined with ",", or
    // nothing for every drive. Exactly one callback runs, never on the calling thread: success with the
    // whole decoded answer (its "collaboDrives" is the list of drive records), or failure with the error.
    virtual void groupFolderListWithCollaboDriveIds(const std::optional<std::string>& collaboDriveIds,
                                                    SuccessBlock success, FailureBlock failure) = 0;

    // One collaboration drive's information: `resourceLocation` as decimal text, `expandFields` such as
    // "domain-setting". The same callback rule as the listing.
    virtual void groupFolderInfoWithResourceLocation(const std::string& resourceLocation, const std::string& groupId,
                                                     const std::optional<std::string>& expandFields,
                                                     SuccessBlock success, FailureBlock failure) = 0;

    // The installed source, or the default one.
    static std::shared_ptr<YVGroupFolderSource> shared();
    // Installs a source; nullptr returns to the default one.
    static void setShared(std::shared_ptr<YVGroupFolderSource> source);
};
