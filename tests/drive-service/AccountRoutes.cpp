// The small services around the drive: the auth host (session refresh, transfer codes), the admin
// and domain-lookup hosts, the statistics receivers and the log storage.
#include "tests/drive-service/DriveService.h"
#include "tests/drive-service/RouteHelpers.h"

#include <fstream>

namespace drivesvc {

namespace {

// The name and value come first and the attributes after them, as Set-Cookie requires. Secure
// keeps a client from returning the cookie over plain HTTP.
std::string sessionCookie(const SessionSettings& session)
{
    return session.cookieName + "=" + session.value + "; Path=/; Secure; HttpOnly";
}

ApiAnswer refreshSession(ServiceContext& context, const ApiRequest&)
{
    // The session was checked before the route: only a current one is renewed.
    context.state.rotateSession();
    auto answer = ApiAnswer::json({{"code", 0}, {"message", "success"}});
    // The session is read only after the rotation, so the cookie carries the new value; read
    // earlier, it would hand out the one just replaced.
    answer.headers.emplace_back("Set-Cookie", sessionCookie(context.state.session()));
    return answer;
}

ApiAnswer transferCode(ServiceContext& context, const ApiRequest&)
{
    // The code follows the store's clock: at 1700 ms it is "code-1700", and two requests within
    // one millisecond get the same one. Here returnCode is the text "00", not the number 0 as in
    // blockedExtensions.
    return ApiAnswer::json({{"returnCode", "00"}, {"data", "code-" + std::to_string(context.store.nowMs())}});
}

ApiAnswer blockedExtensions(ServiceContext& context, const ApiRequest&)
{
    // One copy of the session serves both lists, so they belong to the same state.
    const auto session = context.state.session();
    return ApiAnswer::json(
        {{"returnCode", 0}, {"services", session.services}, {"extensions", session.blockedExtensions}});
}

ApiAnswer accessDomain(ServiceContext& context, const ApiRequest& request)
{
    const auto session = context.state.session();
    // Another user's number is no error: the answer has the usual form with an empty domain.
    if (request.paramOr("userIdNo") != session.userIdNo)
        return ApiAnswer::json({{"accessDomain", ""}});
    return ApiAnswer::json({{"accessDomain", session.accessDomain}});
}

ApiAnswer statistics(ServiceContext&, const ApiRequest&)
{
    // The request is acknowledged and its content ignored.
    return ApiAnswer::json({{"code", 0}});
}

// Keeps an uploaded log under "<data>/logs/", at its path with anything that could leave the folder
// ("..", empty components) dropped.
ApiAnswer storeLog(ServiceContext& context, const ApiRequest& request)
{
    std::filesystem::path target = context.store.dataFolder() / "logs";
    // Starts behind the leading slash. The path "/k/app//../x.log" yields "k", "app" and "x.log"
    // and is stored as "logs/k/app/x.log"; ".." is skipped, it does not take "app" back.
    std::size_t start = 1;
    while (start < request.path.size()) {
        auto end = request.path.find('/', start);
        if (end == std::string::npos)
            end = request.path.size();
        const auto part = request.path.substr(start, end - start);
        if (!part.empty() && part != "." && part != "..")
            target /= part;
        start = end + 1;
    }
    std::filesystem::create_directories(target.parent_path());
    std::error_code error;
    // A body kept in a file is copied from there, any other is written from memory. Both replace
    // an earlier log of the same path.
    if (!request.bodyFile.empty()) {
        std::filesystem::copy_file(request.bodyFile, target, std::filesystem::copy_options::overwrite_existing, error);
    } else {
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out << request.body;
        if (!out)
            error = std::make_error_code(std::errc::io_error);
    }
    if (error)
        return ApiAnswer::json({{"code", 500}, {"message", "cannot store the log"}}, 500);
    return ApiAnswer::json({{"code", 0}, {"message", "success"}});
}

} // namespace

void addAccountRoutes(RouteTable& routes, ServiceContext& context)
{
    auto add = [&](const char* api, const char* method, const char* path,
                   ApiAnswer (*handler)(ServiceContext&, const ApiRequest&), bool prefix = false) {
        // The handler is copied into the route, but the context is held by reference and must
        // outlive the table.
        routes.add(
            api, method, path, [&context, handler](const ApiRequest& request) { return handler(context, request); },
            prefix);
    };
    add(Api::Auth, "GET", "/api/token/expiretime/refresh", refreshSession);
    add(Api::Auth, "GET", "/a/login/transfer/getCode", transferCode);
    add(Api::Admin, "GET", "/admin/authapi/block/extension/get/", blockedExtensions, true);
    add(Api::Admin, "GET", "/admin/api/find/accessDomain", accessDomain);
    add(Api::Stats, "GET", "/stats/api/app", statistics);
    add(Api::Stats, "GET", "/m", statistics);
    add(Api::Log, "PUT", "/k/", storeLog, true);
}

} // namespace drivesvc
