// The session cookie rules of the drive API: which requests need the session cookie, and the rotation
// of its value (the client must send the value of the latest Set-Cookie from then on).
#include "tests/drive-service/DriveService.h"

namespace drivesvc {

namespace {

// What a real deployment serves before any login: the statistics receivers, the domain lookup and the
// notices shown before login, with their pages and update packages.
constexpr const char* kPathsWithoutSession[] = {
    "/stats/", "/m", "/admin/api/find/accessDomain", "/drive/api/before/getnotices", "/updates/", "/notices/page"};

bool isOpenPath(const SessionSettings& session, const std::string& path)
{
    for (const char* open : kPathsWithoutSession)
        if (path == open || (std::string_view(open).ends_with('/') && path.starts_with(open)))
            return true;
    for (const auto& open : session.openPaths)
        if (!open.empty() && path.starts_with(open))
            return true;
    return false;
}

} // namespace

std::optional<int> sessionRefusalCode(const SessionSettings& session, const std::optional<std::string>& cookie,
                                      const std::string& path)
{
    if (!session.enforce || isOpenPath(session, path))
        return std::nullopt;
    if (!cookie || cookie->empty())
        return 2001;
    if (*cookie != session.value)
        return 2002;
    return std::nullopt;
}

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
