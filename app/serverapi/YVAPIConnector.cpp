/*
 * Builds requests to the file service from keys, names and paging values, sends them through the
 * shared HTTP client and passes the outcome to callbacks. Addresses come from urlFor(), which
 * joins the base URL last set by setApiInfo() with a path and, where asked, the resource location,
 * or from secureURL(), which uses a fixed host. Calls sent through the member
 * sendGetRequestToUrl() have their answer judged by ruleOnAnswer() first; the others hand the
 * callbacks to the client directly or judge the answer themselves. legacyInfoWithResouceKey()
 * returns its result instead of using callbacks.
 */
#include "app/serverapi/YVAPIConnector.h"

#include "app/foundation/YVPreferences.h"
#include "app/foundation/YVUnicodeText.h"
#include "app/foundation/YVUserInfo.h"
#include "app/logging/YVLog.h"
#include "app/serverapi/YVAPIFactory.h"
#include "app/serverapi/YVAnswer.h"
#include "app/serverapi/YVDeployHosts.h"
#include "app/serverapi/YVDomainConfig.h"
#include "app/serverapi/YVServerAPISupport.h"
#include "app/session/records/YVLoginManager.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace {

constexpr const char* kKeyIsNull = "resourceKey is null";
constexpr const char* kFolderKeyIsNull = "resource key is null";
constexpr const char* kUpdateListInputsMissing = "basetime&resourcekey can't be nil";
constexpr const char* kTokenFailed = "request token failed";
constexpr const char* kTokenSuccessCode = "00";
constexpr const char* kFilterListPath = "/admin/authapi/block/extension/get/";
constexpr const char* kAccessDomainPath = "/admin/api/find/accessDomain";
constexpr const char* kTransferCodePath = "/a/login/transfer/getCode";
// The code of errors raised here without a server code, with the texts above in their domain;
// errors from ruleOnAnswer() carry the code of the answer instead.
constexpr int64_t kOwnError = -1;
// Sent as "2000" in the limit parameter of sendResourceList(), which continues a listing by cursor
// and not by start number.
constexpr int64_t kResourceListLimit = 2000;
constexpr int64_t kFolderExistsCodes[] = {1229, 1008};

// Rejects only a key that was not given: an empty string still has a value and passes.
// sendFolderListRequest() and sendUpdateListV2Reqquest() test with isPresent() instead.
bool isValidResourceKey(const YVAPIConnector::ResourceKey& key)
{
    return key.has_value();
}

using yvserverapi::isPresent;

std::string boolText(bool value)
{
    return value ? "true" : "false";
}

// Names go to the server precomposed (NFC).
std::string precomposed(const std::string& name)
{
    // An é held as e plus U+0301 becomes the single U+00E9, so the same name in either form
    // reaches the server as the same text.
    return YVUnicodeText::precomposed(name);
}

// The request parameters as they appear inside an error's domain.
std::string textOf(const YVAPIConnector::Parameters& params)
{
    // Compact JSON: a single parameter resourceKey with the value k1 gives {"resourceKey":"k1"}.
    return nlohmann::json(params).dump();
}

YVError keyIsNull()
{
    return YVError::errorWithDomain(kKeyIsNull, kOwnError);
}

// Makes an address that does not depend on apiURL_, so setCMSServerInfo() and
// setRefreshCookieAddress() have no effect on it. replaceDomain() is given the whole URL, whereas
// the constructor gives replaceHost2() a bare host.
std::string secureURL(std::string_view host, const std::string& path)
{
    return YVDomainConfig::replaceDomain("https://" + std::string(host) + path);
}

YVHTTPNetWorkMannager& client()
{
    return YVHTTPNetWorkMannager::sharedManager();
}

} // namespace

// Leaves the connector pointed at the drive API host, so urlFor() has a base URL before any setter
// is called. The userId argument is what userIdNo() returns until setUserIdNo() changes it.
YVAPIConnector::YVAPIConnector(std::optional<std::string> tenantId, std::optional<std::string> userId,
                               std::optional<std::string> domainId, int64_t resourceLocation)
    : tenantId_(std::move(tenantId)), userIdNo_(std::move(userId)), dmainId_(std::move(domainId)),
      resourceLocation_(resourceLocation)
{
    setApiInfo(YVHTTPNetWorkInfo::createInfoWithHost(
        YVDomainConfig::replaceHost2(std::string(YVDeployHosts::kDriveAPIHost)), 0, true));
}

// Returns a copy taken under the lock, not a reference, so a value already handed out cannot
// change when setUserIdNo() runs on another thread.
std::optional<std::string> YVAPIConnector::userIdNo() const
{
    std::lock_guard lock(userIdNoMutex_);
    return userIdNo_;
}

void YVAPIConnector::setUserIdNo(std::optional<std::string> userIdNo)
{
    std::lock_guard lock(userIdNoMutex_);
    userIdNo_ = std::move(userIdNo);
}

// Sets both members together, because apiURL_ is derived from apiInfo_ and urlFor() reads only the
// URL.
void YVAPIConnector::setApiInfo(YVHTTPNetWorkInfo info)
{
    apiInfo_ = std::move(info);
    // Must follow the assignment: the parameter has been moved from, so the base URL is asked of
    // the member.
    apiURL_ = apiInfo_.baseURL();
}

// Takes the host as given, without the replaceHost2() step that the built-in hosts go through.
void YVAPIConnector::setCMSServerInfo(const std::string& host)
{
    setApiInfo(YVHTTPNetWorkInfo::createInfoWithHost(host, 0, true));
}

// Moves the base URL for all later urlFor() calls on this connector, not just for the cookie
// refresh, until another setter replaces it.
void YVAPIConnector::setRefreshCookieAddress()
{
    setApiInfo(YVHTTPNetWorkInfo::createInfoWithHost(
        YVDomainConfig::replaceHost2(std::string(YVDeployHosts::kAuthHost)), 0, true));
}

// With base B and path /p the plain result is B/p. When withLocation is set, that whole string
// goes through requestUrlWithResourceLocation() with the location given to the constructor, so the
// choice belongs to the endpoint and not to the caller.
std::string YVAPIConnector::urlFor(const std::string& path, bool withLocation) const
{
    const std::string url = apiURL_ + path;
    return withLocation ? YVAPIFactory::requestUrlWithResourceLocation(resourceLocation_, url) : url;
}

// A caller may leave a callback empty when it has no use for the result; the test keeps an empty
// one from being called.
void YVAPIConnector::invokeSuccessBlockIfNeeded(const SuccessBlock& success, const nlohmann::json& object)
{
    if (success)
        success(object);
}

void YVAPIConnector::invokeFailureBlockIfNeeded(const FailureBlock& failure, const YVError& error)
{
    if (failure)
        failure(error);
}

// Returns nothing when the answer counts as success, otherwise the error for the failure callback.
// Code 0 succeeds. Codes 1229 and 1008 succeed too, but only on the make-folder path and only when
// there is a success callback: 1008 from a move is an error, and so is 1008 from a make-folder
// call that was given no success callback.
std::optional<YVError> YVAPIConnector::ruleOnAnswer(const std::string& url, const Parameters& params,
                                                    const nlohmann::json& answer, bool hasSuccessCallback)
{
    const int64_t code = YVAnswer::code(answer);
    if (code == 0)
        return std::nullopt;
    // Making a folder that already exists is what the caller wanted.
    const bool exists =
        std::find(std::begin(kFolderExistsCodes), std::end(kFolderExistsCodes), code) != std::end(kFolderExistsCodes);
    if (exists && hasSuccessCallback && YVHTTPNetWorkMannager::urlEndsWithPath(url, YVAPIFactory::mkcolCommandPath())) {
        YVLogInfo(YVLogCategoryApiResult, "server already existed! code {}", code);
        return std::nullopt;
    }
    // The server's message is followed directly by the parameters: the message Denied with one
    // parameter gives Denied{"resourceKey":"k1"}. Code that compares the domain with a bare
    // message therefore matches only when the request had no parameters. The user-info key marks
    // the error as made from a server answer.
    std::string domain = YVAnswer::message(answer);
    if (!params.empty())
        domain += textOf(params);
    return YVError::errorWithUserInfo(domain, code, {{YVAPIConnectorResponseCustomErrorKey, true}});
}

// Puts ruleOnAnswer() between the client and the caller, so the success callback sees only answers
// that were ruled a success. A failure reported by the client itself goes to the same failure
// callback without that step.
void YVAPIConnector::sendGetRequestToUrl(const std::string& url, const Parameters& params, SuccessBlock success,
                                         FailureBlock failure)
{
    // The lambda copies what it needs and holds no pointer to the connector, so it does not depend
    // on the connector still existing when the answer comes. It must be built before the call
    // below, which moves failure away; the copy taken here serves the answers ruled to be errors.
    auto ruled = [url, params, success, failure](const nlohmann::json& answer) {
        if (auto error = ruleOnAnswer(url, params, answer, static_cast<bool>(success)))
            invokeFailureBlockIfNeeded(failure, *error);
        else
            invokeSuccessBlockIfNeeded(success, answer);
    };
    client().sendGetRequestToUrl(url, params, {}, std::move(ruled), std::move(failure));
}

// ---- Files and folders ----------------------------------------------------------------------------------

void YVAPIConnector::sendFileCopy(const ResourceKey& resourceKey, const ResourceKey& toParentKey,
                                  const std::string& resourceName, bool overWrite, SuccessBlock success,
                                  FailureBlock failure)
{
    // Both keys are dereferenced below, which is undefined for an empty optional, so this test has
    // to come first. The failure callback then runs before the method returns, and nothing is
    // sent.
    if (!isValidResourceKey(resourceKey) || !isValidResourceKey(toParentKey))
        return invokeFailureBlockIfNeeded(failure, keyIsNull());
    // Copy sends overWrite as 1 or 0, whereas sendFileMove() sends overwrite, with a small w, as
    // true or false. Shared code for the two would have to keep both the spelling and the value
    // format apart.
    sendGetRequestToUrl(urlFor(YVAPIFactory::syncFileCopy(), true),
                        {{"resourceKey", *resourceKey},
                         {"toParentKey", *toParentKey},
                         {"resourceName", precomposed(resourceName)},
                         {"overWrite", overWrite ? "1" : "0"}},
                        std::move(success), std::move(failure));
}

void YVAPIConnector::sendFileMove(const ResourceKey& resourceKey, const ResourceKey& toParentKey,
                                  const std::string& resourceName, bool isOverWrite, SuccessBlock success,
                                  FailureBlock failure)
{
    if (!isValidResourceKey(resourceKey) || !isValidResourceKey(toParentKey))
        return invokeFailureBlockIfNeeded(failure, keyIsNull());
    sendGetRequestToUrl(urlFor(YVAPIFactory::moveCommandPath(), true),
                        {{"resourceKey", *resourceKey},
                         {"toParentKey", *toParentKey},
                         {"resourceName", precomposed(resourceName)},
                         {"overwrite", boolText(isOverWrite)}},
                        std::move(success), std::move(failure));
}

void YVAPIConnector::sendFileDelete(const ResourceKey& resourceKey, const std::string& deleteType,
                                    const std::string& notify, bool isForceDelete, SuccessBlock success,
                                    FailureBlock failure)
{
    if (!isValidResourceKey(resourceKey))
        return invokeFailureBlockIfNeeded(failure, keyIsNull());
    // deleteType and notify go out as the caller gave them; only the force flag is turned into
    // text here.
    sendGetRequestToUrl(urlFor(YVAPIFactory::deleteCommandPath(), true),
                        {{"resourceKey", *resourceKey},
                         {"deleteType", deleteType},
                         {"notify", notify},
                         {"forceDelete", boolText(isForceDelete)}},
                        std::move(success), std::move(failure));
}

// When the folder already exists, ruleOnAnswer() lets the answer through to the success callback,
// so that callback can receive an answer whose code is 1229 or 1008 and not 0.
void YVAPIConnector::sendMakeFolder(const ResourceKey& resourceKey, const std::string& resourceName,
                                    SuccessBlock success, FailureBlock failure)
{
    if (!isValidResourceKey(resourceKey))
        return invokeFailureBlockIfNeeded(failure, keyIsNull());
    sendGetRequestToUrl(urlFor(YVAPIFactory::mkcolCommandPath(), true),
                        {{"resourceKey", *resourceKey}, {"resourceName", precomposed(resourceName)}},
                        std::move(success), std::move(failure));
}

// ---- Listings -------------------------------------------------------------------------------------------

void YVAPIConnector::sendShareList(const std::string& sort, const std::string& order, int64_t startNum,
                                   int64_t pagingRow, SuccessBlock success, FailureBlock failure)
{
    sendGetRequestToUrl(urlFor(YVAPIFactory::postSharingFolderListPath(), false),
                        {{"sort", sort},
                         {"order", order},
                         {"startNum", std::to_string(startNum)},
                         {"pagingRow", std::to_string(pagingRow)}},
                        std::move(success), std::move(failure));
}

// Takes the same parameters as sendShareList(); only the path differs, postShareFolderListPath()
// here and postSharingFolderListPath() there.
void YVAPIConnector::sendSharedList(const std::string& sort, const std::string& order, int64_t startNum,
                                    int64_t pagingRow, SuccessBlock success, FailureBlock failure)
{
    sendGetRequestToUrl(urlFor(YVAPIFactory::postShareFolderListPath(), false),
                        {{"sort", sort},
                         {"order", order},
                         {"startNum", std::to_string(startNum)},
                         {"pagingRow", std::to_string(pagingRow)}},
                        std::move(success), std::move(failure));
}

void YVAPIConnector::sendPublicFolderListSuccess(SuccessBlock success, FailureBlock failure)
{
    // One of the two parameters the service reads as a number rather than "true".
    sendGetRequestToUrl(urlFor(YVAPIFactory::companyFolderList(), false), {{"includeOfficeFolder", "1"}},
                        std::move(success), std::move(failure));
}

void YVAPIConnector::sendGetServerTime(SuccessBlock success, FailureBlock failure)
{
    sendGetRequestToUrl(urlFor(YVAPIFactory::getServerTimePath(), false), {}, std::move(success), std::move(failure));
}

void YVAPIConnector::sendFolderListRequest(const ResourceKey& resourceKey, int64_t startNum, int64_t pagingRow,
                                           SuccessBlock success, FailureBlock failure)
{
    // The error has the same code as keyIsNull() but a different text, kFolderKeyIsNull, so only
    // the domain tells the two apart.
    if (!isPresent(resourceKey))
        return invokeFailureBlockIfNeeded(failure, YVError::errorWithDomain(kFolderKeyIsNull, kOwnError));
    sendGetRequestToUrl(urlFor(YVAPIFactory::syncFolderListPath(), true),
                        {{"resourceKey", *resourceKey},
                         {"startNum", std::to_string(startNum)},
                         {"pagingRow", std::to_string(pagingRow)}},
                        std::move(success), std::move(failure));
}

void YVAPIConnector::sendResourceList(const ResourceKey& resourceKey, const std::optional<std::string>& cursor,
                                      SuccessBlock success, FailureBlock failure)
{
    // A missing key does not fail here, unlike in sendFolderListRequest(): it is sent as an empty
    // resourceKey.
    Parameters params{{"resourceKey", resourceKey.value_or("")}, {"limit", std::to_string(kResourceListLimit)}};
    // Without a cursor the parameter is left out altogether, not sent empty.
    if (isPresent(cursor))
        params["cursor"] = *cursor;
    sendGetRequestToUrl(urlFor(YVAPIFactory::getResourceList(), true), params, std::move(success), std::move(failure));
}

void YVAPIConnector::sendUpdateListV2Reqquest(const ResourceKey& resourceKey, std::optional<int64_t> baseTime,
                                              std::optional<int64_t> startNum, std::optional<int64_t> pagingRow,
                                              SuccessBlock success, FailureBlock failure)
{
    // baseTime is tested for being given, not for its value, so 0 is accepted and sent as "0".
    // startNum and pagingRow may both be missing; each is then left out of the request.
    if (!isPresent(resourceKey) || !baseTime)
        return invokeFailureBlockIfNeeded(failure, YVError::errorWithDomain(kUpdateListInputsMissing, kOwnError));
    Parameters params{{"baseTime", std::to_string(*baseTime)}, {"resourceKey", *resourceKey}};
    if (startNum)
        params["startNum"] = std::to_string(*startNum);
    if (pagingRow)
        params["pagingRow"] = std::to_string(*pagingRow);
    // Goes to the client directly and judges the answer in its own lambda: a code other than 0 is
    // a failure with the bare server message as its domain, without the parameters or the
    // YVAPIConnectorResponseCustomErrorKey mark that ruleOnAnswer() adds.
    client().sendGetRequestToUrl(
        urlFor(YVAPIFactory::syncNewUpdateListPath(), true), params, {},
        [success, failure](const nlohmann::json& answer) {
            const int64_t code = YVAnswer::code(answer);
            if (code != 0)
                return invokeFailureBlockIfNeeded(failure, YVError::errorWithDomain(YVAnswer::message(answer), code));
            invokeSuccessBlockIfNeeded(success, answer);
        },
        failure);
}

void YVAPIConnector::sendPostFilesListRequest(const std::vector<std::string>& resourceKeys, int64_t startNum,
                                              int64_t pagingRow, SuccessBlock success, FailureBlock failure)
{
    // Paging travels in the query string, started here with a question mark, and the keys travel
    // in the body: start 0 with 100 rows gives ?startNum=0&pagingRow=100.
    const std::string url = urlFor(YVAPIFactory::syncNewFilesListPath(), false) +
                            "?startNum=" + std::to_string(startNum) + "&pagingRow=" + std::to_string(pagingRow);
    // The keys repeat one parameter name in the order given: a and b give
    // resourceKey=a&resourceKey=b. An empty list still sends resourceKey= with nothing after it.
    std::string body = "resourceKey=";
    for (size_t i = 0; i < resourceKeys.size(); ++i)
        body += (i == 0 ? "" : "&resourceKey=") + resourceKeys[i];
    client().sendPostRequesttoUrl(url, body, {}, std::move(success), std::move(failure));
}

// ---- Locks ----------------------------------------------------------------------------------------------

void YVAPIConnector::getLockInfoRequest(const ResourceKey& resourceKey, SuccessBlock success, FailureBlock failure)
{
    // A missing key is sent as empty text, while the lock and unlock calls refuse it before
    // sending.
    sendGetRequestToUrl(urlFor(YVAPIFactory::getLockInfo(), true), {{"resourceKey", resourceKey.value_or("")}},
                        std::move(success), std::move(failure));
}

void YVAPIConnector::sendLockFile(const ResourceKey& resourceKey, SuccessBlock success, FailureBlock failure)
{
    sendFileCommand(YVAPIFactory::lockCommandPath(), resourceKey, std::move(success), std::move(failure));
}

void YVAPIConnector::sendUnlockFile(const ResourceKey& resourceKey, SuccessBlock success, FailureBlock failure)
{
    sendFileCommand(YVAPIFactory::unlockCommandPath(), resourceKey, std::move(success), std::move(failure));
}

// Serves lock and unlock, which differ only in their path. The callbacks go to the client as they
// are, so ruleOnAnswer() has no part in it: an answer with a code other than 0 is not turned into
// a failure here.
void YVAPIConnector::sendFileCommand(const std::string& path, const ResourceKey& resourceKey, SuccessBlock success,
                                     FailureBlock failure)
{
    if (!isValidResourceKey(resourceKey))
        return invokeFailureBlockIfNeeded(failure, keyIsNull());
    client().sendGetRequestToUrl(urlFor(path, true), {{"resourceKey", *resourceKey}}, {}, std::move(success),
                                 std::move(failure));
}

// ---- Session, domain and administration -------------------------------------------------------------------

void YVAPIConnector::refreshCookieFromServerSuccess(SuccessBlock success, FailureBlock failure)
{
    // Goes to whichever base URL is set at the time, so setRefreshCookieAddress() has to run first
    // for the request to reach the auth host.
    sendGetRequestToUrl(urlFor(YVAPIFactory::refreshCookiePath(), false), {}, std::move(success), std::move(failure));
}

void YVAPIConnector::sendAdminForFilterFileList(const std::string& domainId, SuccessBlock success, FailureBlock failure)
{
    // kFilterListPath ends in a slash, so the domain id becomes the last path segment: id 42 gives
    // /admin/authapi/block/extension/get/42.
    sendGetRequestToUrl(secureURL(YVDeployHosts::kDomainLookupHost, kFilterListPath + domainId), {}, std::move(success),
                        std::move(failure));
}

void YVAPIConnector::sendQobOpenDomain(const std::optional<std::string>& userIdNo, SuccessBlock success,
                                       FailureBlock failure)
{
    // Without a user id nothing is sent and neither callback runs. The id tested is the argument,
    // not the connector's own userIdNo().
    if (!isPresent(userIdNo))
        return;
    sendGetRequestToUrl(secureURL(YVDeployHosts::kAdminAPIHost, kAccessDomainPath), {{"userIdNo", *userIdNo}},
                        std::move(success), std::move(failure));
}

void YVAPIConnector::sendGetTokenCodeRequestSuccess(SuccessBlock success, FailureBlock failure)
{
    // Success is decided by the text field returnCode being "00", not by YVAnswer::code(). Any
    // other answer becomes an error with code -1 whose domain is kTokenFailed followed directly by
    // the whole answer as JSON, so a comparison with kTokenFailed alone does not match.
    client().sendGetRequestToUrl(
        secureURL(YVDeployHosts::kAuthHost, kTransferCodePath), {}, {},
        [success, failure](const nlohmann::json& answer) {
            if (YVAnswer::text(answer, "returnCode") == kTokenSuccessCode)
                return invokeSuccessBlockIfNeeded(success, answer);
            invokeFailureBlockIfNeeded(failure,
                                       YVError::errorWithDomain(std::string(kTokenFailed) + answer.dump(), kOwnError));
        },
        failure);
}

// Works in line: the calling thread is held until the outcome is there, and the result comes back
// as the return value. A failed request, an answer that is no object, a code other than 0 and a
// result that is missing or no object all give null, so the caller cannot tell these cases apart.
std::shared_ptr<const nlohmann::json> YVAPIConnector::legacyInfoWithResouceKey(const ResourceKey& resourceKey)
{
    auto request = client().requestWithMethod("GET", urlFor(YVAPIFactory::getLegacyInfo(), false),
                                              {{"resourceKey", resourceKey.value_or("")}});
    const auto outcome = client().sendSyncRequestWithRequest(request);
    // The order counts: the outcome is tested before its fields are read, and reslut before it is
    // dereferenced below.
    if (!outcome || outcome->error || !outcome->reslut)
        return nullptr;
    const nlohmann::json& answer = *outcome->reslut;
    // The type test comes first, so the code is read only from an object.
    if (!answer.is_object() || YVAnswer::code(answer) != 0)
        return nullptr;
    const auto result = answer.find("result");
    if (result == answer.end() || !result->is_object())
        return nullptr;
    // result points into the local outcome, so the object is copied into storage of its own that
    // the caller can keep.
    return std::make_shared<const nlohmann::json>(*result);
}

// ---- Shares and share links -------------------------------------------------------------------------------

void YVAPIConnector::removeShareByResourceKey(const ResourceKey& resourceKey, SuccessBlock success,
                                              FailureBlock failure)
{
    // As in the calls below down to syncShareLinkConfigShared(), a missing key is sent as empty
    // text, not refused, and the callbacks go to the client without ruleOnAnswer(), so no answer
    // code is checked here.
    client().sendGetRequestToUrl(urlFor(YVAPIFactory::postRemoveShare(), true),
                                 {{"resourceKey", resourceKey.value_or("")}}, {}, std::move(success),
                                 std::move(failure));
}

void YVAPIConnector::getShareLinkWithResourceKey(const ResourceKey& resourceKey,
                                                 const std::optional<std::string>& shareNo, SuccessBlock success,
                                                 FailureBlock failure)
{
    // A missing share number is sent as "0"; deleteShareLinkWithResourceKey() takes a plain
    // integer and has no such default.
    client().sendGetRequestToUrl(urlFor(YVAPIFactory::getSharelink(), true),
                                 {{"resourceKey", resourceKey.value_or("")}, {"shareNo", shareNo.value_or("0")}}, {},
                                 std::move(success), std::move(failure));
}

void YVAPIConnector::deleteShareLinkWithResourceKey(const ResourceKey& resourceKey, int64_t shareNo,
                                                    SuccessBlock success, FailureBlock failure)
{
    client().sendGetRequestToUrl(urlFor(YVAPIFactory::deleteSharelink(), true),
                                 {{"resourceKey", resourceKey.value_or("")}, {"shareNo", std::to_string(shareNo)}}, {},
                                 std::move(success), std::move(failure));
}

void YVAPIConnector::syncCreateLinkShareWithRsk(const ResourceKey& resourceKey, const std::string& shareLinkType,
                                                SuccessBlock success, FailureBlock failure)
{
    client().sendGetRequestToUrl(urlFor(YVAPIFactory::postSharelinkCreate(), true),
                                 {{"resourceKey", resourceKey.value_or("")}, {"linkType", shareLinkType}}, {},
                                 std::move(success), std::move(failure));
}

void YVAPIConnector::syncShareLinkConfigPersonal(const ResourceKey& resourceKey, SuccessBlock success,
                                                 FailureBlock failure)
{
    // Sent without the resource location, whereas syncShareLinkConfigShared() adds it to its
    // address.
    client().sendGetRequestToUrl(urlFor(YVAPIFactory::getServiceDomainConfigPath(), false),
                                 {{"resourceKey", resourceKey.value_or("")}}, {}, std::move(success),
                                 std::move(failure));
}

void YVAPIConnector::syncShareLinkConfigShared(const ResourceKey& resourceKey, SuccessBlock success,
                                               FailureBlock failure)
{
    client().sendGetRequestToUrl(urlFor(YVAPIFactory::getServiceSharedInfoPath(), true),
                                 {{"resourceKey", resourceKey.value_or("")}}, {}, std::move(success),
                                 std::move(failure));
}

void YVAPIConnector::syncSharelinkConfigGroupWithGroupId(const std::string& groupId, SuccessBlock success,
                                                         FailureBlock failure)
{
    // sendPostRequestToUrl() takes a set of parameters; sendPostRequesttoUrl(), used for the file
    // list and spelled with a small t, takes a finished body.
    client().sendPostRequestToUrl(urlFor(YVAPIFactory::getGroupInfoPath(), true), {{"groupId", groupId}}, {},
                                  std::move(success), std::move(failure));
}

void YVAPIConnector::relievePermissionWithPermissionId(const std::string& permissionId, const std::string& groupId,
                                                       SuccessBlock success, FailureBlock failure)
{
    // Both ids are sent as given, with no test for empty text.
    client().sendPostRequestToUrl(urlFor(YVAPIFactory::deletePermission(), true),
                                  {{"permissionId", permissionId}, {"groupId", groupId}}, {}, std::move(success),
                                  std::move(failure));
}

// Reads the user's details at the moment of the call. One index fills both useridx and owneridx,
// while userid comes from the login manager and ownerid from the last user name in the
// preferences. A missing index is sent as empty text and does not stop the call.
void YVAPIConnector::cancelShareWithShareno(const std::string& shareNo, SuccessBlock success, FailureBlock failure)
{
    const std::string useridx = YVUserInfo::singleUserInfo().useridx().value_or("");
    const std::string owner = YVPreferences::lastUsername();
    client().sendPostRequestToUrl(urlFor(YVAPIFactory::postCancelShare(), true),
                                  {{"userid", YVLoginManager::defaultManager().userid()},
                                   {"useridx", useridx},
                                   {"shareNo", shareNo},
                                   {"ownerid", owner},
                                   {"owneridx", useridx},
                                   {"shareType", "N"}},
                                  {}, std::move(success), std::move(failure));
}
