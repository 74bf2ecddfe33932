#pragma once

#include "tests/drive-service/DriveStore.h"

#include <nlohmann/json.hpp>

namespace drivesvc {

// One item as the drive describes it. The record carries both shapes the clients read: the share
// fields at the top level ("ownership", "isShareRoot", "shareNo") and in "memberShare".
nlohmann::json itemRecord(const ItemView& view);
// A folder shared with the user, as the shared-folder list gives it.
nlohmann::json sharedFolderRecord(const ItemView& rootFolder);
// A team folder or shared drive of the shared-drive list.
nlohmann::json groupRecord(const ItemView& rootFolder);
// A shared drive of the "/v1/collabo-drives" answer.
nlohmann::json collaboDriveRecord(const ItemView& rootFolder);
// "2024-01-02T03:04:05Z" for milliseconds since 1970.
std::string isoTime(std::int64_t milliseconds);

} // namespace drivesvc
