// The session cookie rules of the drive API: which requests need the session cookie, and the rotation
// of its value (the client must send the value of the latest Set-Cookie from then on).
#include "tests/drive-service/DriveService.h"

namespace drivesvc {

bool isDriveApiRequest(const ApiRequest& api, const std::optional<std::string>& hostApi)
{
    return hostApi ? *hostApi == Api::Drive : api.path.starts_with("/service/");
}

std::optional<std::string> rotatedSessionCookie(ServiceState& state, const ApiRequest& api,
                                                const std::optional<std::string>& hostApi)
{
    const auto session = state.session();
    if (!session.rotate || !isDriveApiRequest(api, hostApi))
        return std::nullopt;
    const std::string value = state.rotateSession();
    return session.cookieName + "=" + value + "; Path=/";
}

} // namespace drivesvc
