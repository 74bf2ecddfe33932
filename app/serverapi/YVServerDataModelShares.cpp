// The server facade's share operations: share-link settings, creating, reading and deleting links,
// leaving a shared folder, giving up a group-folder permission and stopping a share. Every request
// carries the resource location of its local path (the personal settings read carries none).
#include "app/serverapi/YVServerDataModel.h"

#include "app/logging/YVLog.h"
#include "app/serverapi/YVGroupFolderSource.h"
#include "app/serverapi/YVResourceConfig.h"
#include "app/serverapi/YVServerCall.h"

#include <charconv>

namespace {

// An absent error becomes an empty text, so the failure branches below can log without first
// testing whether the call brought an error.
std::string errorDescriptionOf(const std::optional<YVError>& error)
{
    return error ? error->description() : std::string();
}

// The message-room settings from a collaboration drive's information: "useLink" always, each link
// flag only when the answer has it.
nlohmann::json messageRoomSettings(const nlohmann::json& answer)
{
    // Starts as an explicit object, so the caller gets an object even when the drive has no link
    // settings at all.
    nlohmann::json settings = nlohmann::json::object();
    const auto* useLink = YVServerCall::member(answer, "useLink");
    // Only a JSON boolean true becomes "Y"; a missing value, the text "true" or the number 1 gives
    // "N". The is_boolean() test has to come before get<bool>(), which throws on another type.
    settings["useLink"] = useLink && useLink->is_boolean() && useLink->get<bool>() ? "Y" : "N";
    // A nested lookup: "collaboDriveLink" inside "domainSetting". Without it the link flags are
    // unknown, so they are left out rather than reported as off.
    const auto* links = YVServerCall::member(answer, "domainSetting", "collaboDriveLink");
    if (!links)
        return settings;
    // The left name is the key the caller sees, the right one the key in the answer. Values keep
    // their JSON type: "usePublicLink": true becomes "isShareLinkAvailable": true, not "Y".
    const std::pair<const char*, const char*> flags[] = {
        {"isShareLinkAvailable", "usePublicLink"},
        {"isSecurityLinkAvailable", "useSecurityLink"},
        {"isPasswordLinkAvailable", "usePasswordLink"},
        {"isOfficeLinkAvailable", "useOfficeLink"},
    };
    for (const auto& [key, source] : flags)
        if (const auto* value = YVServerCall::member(*links, source))
            settings[key] = *value;
    return settings;
}

// The answer's "result" as it came; nothing when it has none (an answer that reports an error).
std::optional<nlohmann::json> resultOf(const nlohmann::json& answer)
{
    const auto* result = YVServerCall::member(answer, "result");
    // The pointer leads into the answer, which is a local of each calling method, so the value is
    // copied before that local goes away.
    return result ? std::optional<nlohmann::json>(*result) : std::nullopt;
}

// Success here is the text "0" exactly. A number 0, a missing code or a text such as "00" counts
// as failure, unlike leaveCode, which reads numbers too.
bool isTextCodeZero(const nlohmann::json& answer)
{
    const auto* code = YVServerCall::member(answer, "code");
    return code && code->is_string() && code->get<std::string>() == "0";
}

// The leave answer's code: a number as it is, a text read as a decimal integer; -1 for anything else.
std::int64_t leaveCode(const nlohmann::json& answer)
{
    const auto* code = YVServerCall::member(answer, "code");
    if (!code)
        return -1;
    // True for signed and unsigned integers. A floating value such as 0.0 is neither this nor a
    // text, so it ends as -1.
    if (code->is_number_integer())
        return code->get<std::int64_t>();
    if (!code->is_string())
        return -1;
    // A reference to the text inside the answer, not a copy; the pointers handed to from_chars
    // stay valid because the answer outlives this function.
    const auto& text = code->get_ref<const std::string&>();
    std::int64_t value = 0;
    const auto end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole text must be the number. "12" gives 12 and "-5" gives -5; "12a" stops before its
    // end, " 12" does not start with a digit, and a value beyond 64 bits sets an error code, so
    // these three give -1.
    return ec == std::errc() && ptr == end && !text.empty() ? value : -1;
}

// Leaves the connector's first three arguments unset and derives only the fourth, the resource
// location, from the path.
YVAPIConnector connectorForPath(const std::string& path)
{
    return YVAPIConnector(std::nullopt, std::nullopt, std::nullopt, YVResourceConfig::resourceLocationForPath(path));
}

} // namespace

// Two sources serve this one call, and their results differ in shape: a message room gets the
// object built by messageRoomSettings, another group folder the server's "result" untouched. A
// message room's answer therefore gives a value even when it holds no settings, while the other
// branch gives none when "result" is missing.
std::optional<nlohmann::json> YVServerDataModel::loadGroupShareLinkConfig(const std::string& groupId,
                                                                          const std::string& path, bool isMessageRoom)
{
    const auto resourceLocation = YVResourceConfig::resourceLocationForPath(path);
    YVServerCall call;
    if (isMessageRoom) {
        // The group-folder source takes the resource location as text, while the connector in the
        // other branch takes the value itself.
        call = YVServerCall::await("loadGroupShareLinkConfig", [&](auto success, auto failure) {
            YVGroupFolderSource::shared()->groupFolderInfoWithResourceLocation(std::to_string(resourceLocation),
                                                                               groupId, std::string("domain-setting"),
                                                                               std::move(success), std::move(failure));
        });
    } else {
        // Declared outside the lambda so that it stays alive until await has returned; the lambda
        // holds it by reference.
        YVAPIConnector connector(std::nullopt, std::nullopt, std::nullopt, resourceLocation);
        call = YVServerCall::await("loadGroupShareLinkConfig", [&](auto success, auto failure) {
            connector.syncSharelinkConfigGroupWithGroupId(groupId, std::move(success), std::move(failure));
        });
    }
    // Both branches meet here. The test is on the answer, not on the error, so a call that ended
    // with neither is treated as failed too and never dereferenced below.
    if (!call.answer) {
        YVLogError(YVLogCategoryApiResult, "postGroupShareLinkConfig failed with groupId:{},error:{}", groupId,
                   errorDescriptionOf(call.error));
        return std::nullopt;
    }
    if (isMessageRoom)
        return messageRoomSettings(*call.answer);
    return resultOf(*call.answer);
}

std::optional<nlohmann::json> YVServerDataModel::loadPersonalShareLinkConfig(const std::string& resourceKey)
{
    // An empty key ends the call before a connector is made. The caller sees the same empty result
    // as for a failed request, but no log line is written.
    if (resourceKey.empty())
        return std::nullopt;
    YVAPIConnector connector(std::nullopt, std::nullopt, std::nullopt);
    const auto call = YVServerCall::await("loadPersonalShareLinkConfig", [&](auto success, auto failure) {
        connector.syncShareLinkConfigPersonal(resourceKey, std::move(success), std::move(failure));
    });
    if (!call.answer) {
        YVLogError(YVLogCategoryApiResult, "getPersonalShareLinkConfig failed with resourceKey:{},error:{}",
                   resourceKey, errorDescriptionOf(call.error));
        return std::nullopt;
    }
    // An answer without "result" also returns nothing, and this case is not logged: the error line
    // above covers calls that brought no answer.
    return resultOf(*call.answer);
}

std::optional<nlohmann::json> YVServerDataModel::loadSharedShareLinkConfig(const std::string& resourceKey,
                                                                           const std::string& path)
{
    // Same guard as in the personal read: no request and no log line for an empty key.
    if (resourceKey.empty())
        return std::nullopt;
    auto connector = connectorForPath(path);
    const auto call = YVServerCall::await("loadSharedShareLinkConfig", [&](auto success, auto failure) {
        connector.syncShareLinkConfigShared(resourceKey, std::move(success), std::move(failure));
    });
    if (!call.answer) {
        YVLogError(YVLogCategoryApiResult, "getSharedShareLinkConfig failed with resourceKey:{},error:{}", resourceKey,
                   errorDescriptionOf(call.error));
        return std::nullopt;
    }
    return resultOf(*call.answer);
}

std::optional<nlohmann::json> YVServerDataModel::createShareLinkWithResourceKey(const std::string& resourceKey,
                                                                                const std::string& path,
                                                                                const std::string& linkType)
{
    // Unlike the two reads above, the key is not tested here; key and link type go to the
    // connector as given.
    auto connector = connectorForPath(path);
    const auto call = YVServerCall::await("createShareLink", [&](auto success, auto failure) {
        connector.syncCreateLinkShareWithRsk(resourceKey, linkType, std::move(success), std::move(failure));
    });
    if (!call.answer) {
        YVLogError(YVLogCategoryApiResult, "createSharelink failed with resourceKey: {}, error: {}", resourceKey,
                   errorDescriptionOf(call.error));
        return std::nullopt;
    }
    return resultOf(*call.answer);
}

void YVServerDataModel::getShareLinkWithResourceKey(const std::string& resourceKey,
                                                    const std::optional<std::string>& shareNo, const std::string& path,
                                                    SuccessBlock success, FailureBlock failure)
{
    // No await here: the caller's blocks are handed to the connector directly. Nothing is logged
    // or unpacked on the way, so the success block must find "result" by itself, which
    // createShareLinkWithResourceKey does for its caller.
    connectorForPath(path).getShareLinkWithResourceKey(resourceKey, shareNo, std::move(success), std::move(failure));
}

// The share number is an integer here, whereas getShareLinkWithResourceKey takes an optional text
// and cancelShareWithShareNo a text.
void YVServerDataModel::deleteShareLinkWithResourceKey(const std::string& resourceKey, std::int64_t shareNo,
                                                       const std::string& path, SuccessBlock success,
                                                       FailureBlock failure)
{
    connectorForPath(path).deleteShareLinkWithResourceKey(resourceKey, shareNo, std::move(success), std::move(failure));
}

// Folds both outcomes into one code for a single handler: leaveCode of the answer on success, the
// error's own code on failure. A handler that wants to tell them apart has nothing but that
// number.
void YVServerDataModel::removeShareByResourceKey(const std::string& resourceKey, const std::string& path,
                                                 std::function<void(std::int64_t code)> completeHander)
{
    // Each lambda holds its own copy of the handler, so neither depends on this function's
    // parameter still existing when it runs. An empty std::function would throw when called, hence
    // the test in both.
    connectorForPath(path).removeShareByResourceKey(
        resourceKey,
        [completeHander](const nlohmann::json& answer) {
            if (completeHander)
                completeHander(leaveCode(answer));
        },
        [completeHander](const YVError& error) {
            if (completeHander)
                completeHander(error.code);
        });
}

bool YVServerDataModel::relievePermissionWithPermissionId(const std::string& permissionId, const std::string& groupId,
                                                          const std::string& path)
{
    auto connector = connectorForPath(path);
    const auto call = YVServerCall::await("relievePermission", [&](auto success, auto failure) {
        connector.relievePermissionWithPermissionId(permissionId, groupId, std::move(success), std::move(failure));
    });
    // False stands for a failed request as well as for an answer with another code. Testing the
    // answer first keeps the dereference valid.
    return call.answer && isTextCodeZero(*call.answer);
}

bool YVServerDataModel::cancelShareWithShareNo(const std::string& shareNo, const std::string& path)
{
    auto connector = connectorForPath(path);
    const auto call = YVServerCall::await("cancelShare", [&](auto success, auto failure) {
        connector.cancelShareWithShareno(shareNo, std::move(success), std::move(failure));
    });
    // Judged as in relievePermissionWithPermissionId; neither method logs, so the reason for a
    // false result is not kept.
    return call.answer && isTextCodeZero(*call.answer);
}
