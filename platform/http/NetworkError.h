#pragma once

#include <string>

namespace platform {

// The platform network error codes that the fail-code tables and the clients compare against.
// Every transport failure is reported with one of these (domain Network), except local file
// errors of a download, which carry the system's errno (domain Posix: 28 is "no space left").
namespace NetworkErrorCode {
constexpr int Unknown = -1;
constexpr int Cancelled = -999;
constexpr int BadURL = -1000;
constexpr int TimedOut = -1001;
constexpr int UnsupportedURL = -1002;
constexpr int CannotFindHost = -1003;
constexpr int CannotConnectToHost = -1004;
constexpr int NetworkConnectionLost = -1005;
constexpr int HTTPTooManyRedirects = -1007;
constexpr int NotConnectedToInternet = -1009;
constexpr int BadServerResponse = -1011;
constexpr int UserCancelledAuthentication = -1012;
constexpr int CannotDecodeContentData = -1016;
constexpr int RequestBodyStreamExhausted = -1021;
constexpr int FileDoesNotExist = -1100;
constexpr int DataLengthExceedsMaximum = -1103;
constexpr int SecureConnectionFailed = -1200;
constexpr int ServerCertificateHasBadDate = -1201;
constexpr int ServerCertificateUntrusted = -1202;
constexpr int ServerCertificateHasUnknownRoot = -1203;
constexpr int ServerCertificateNotYetValid = -1204;
constexpr int ClientCertificateRejected = -1205;
constexpr int ClientCertificateRequired = -1206;
constexpr int CannotCreateFile = -3000;
constexpr int CannotOpenFile = -3001;
constexpr int CannotWriteToFile = -3003;
constexpr int CannotMoveFile = -3005;
} // namespace NetworkErrorCode

struct NetworkError
{
    enum class Domain { Network, Posix };

    Domain domain = Domain::Network;
    int code = NetworkErrorCode::Unknown;
    // A short text for logs: curl's message or the system's; never carries headers or bodies.
    std::string description;

    static NetworkError network(int code, std::string description = {});
    static NetworkError posix(int error, std::string description = {});

    bool isNetwork(int networkCode) const { return domain == Domain::Network && code == networkCode; }
};

// The one table from curl's result codes to the platform network codes. `tlsVerifyResult` is the
// certificate check result (an OpenSSL X509_V_* value, 0 when unknown); it only refines a failed
// certificate check into "expired" or "not yet valid".
int networkErrorCodeForCurl(int curlCode, long tlsVerifyResult = 0);

} // namespace platform
