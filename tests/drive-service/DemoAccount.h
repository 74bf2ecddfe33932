#pragma once

#include <filesystem>

namespace drivesvc {

class DriveStore;
class ServiceState;

// The demo's account. On an empty store it puts a small tree into the personal drive: a few small files
// at its top and in some folders, and one file of 5 MiB. At every start it makes a fresh random session
// value (the service keeps requiring it) and writes the signed-in session a client starts from into
// `sessionFile`, readable by its owner only:
// {"cookies": [{"name", "value"}], "userId", "userIdNo", "domainId", "cmsInfo": {"serverdomain", "serverport"}}.
// Throws std::runtime_error when the file cannot be written.
void setUpDemoAccount(DriveStore& store, ServiceState& state, const std::filesystem::path& sessionFile);

} // namespace drivesvc
