/*
 * Builds network errors from two sources and maps curl's results to the platform's own codes.
 * networkErrorCodeForCurl() is a plain switch without state and yields just a number, which a
 * caller can hand to network() together with a text. Errno values bypass that table and go through
 * posix() unchanged, so a code can be read only together with its domain.
 */
#include "platform/http/NetworkError.h"

#include <curl/curl.h>

#include <cstring>

namespace platform {

namespace {

// X509_V_ERR_* values of a failed certificate check that have their own platform code.
constexpr long kX509CertNotYetValid = 9;
constexpr long kX509CertHasExpired = 10;

} // namespace

NetworkError NetworkError::network(int code, std::string description)
{
    return NetworkError{Domain::Network, code, std::move(description)};
}

NetworkError NetworkError::posix(int error, std::string description)
{
    // An empty text is filled from the system's message for the errno; network() leaves an empty
    // one empty.
    if (description.empty())
        description = std::strerror(error);
    return NetworkError{Domain::Posix, error, std::move(description)};
}

// Takes an int rather than a CURLcode, so the header needs no curl include.
int networkErrorCodeForCurl(int curlCode, long tlsVerifyResult)
{
    using namespace NetworkErrorCode;
    switch (static_cast<CURLcode>(curlCode)) {
    // Success gives 0, which is none of the NetworkErrorCode values.
    case CURLE_OK:
        return 0;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_NOT_BUILT_IN:
        return UnsupportedURL;
    case CURLE_URL_MALFORMAT:
        return BadURL;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
        return CannotFindHost;
    case CURLE_COULDNT_CONNECT:
    case CURLE_INTERFACE_FAILED:
    case CURLE_NO_CONNECTION_AVAILABLE:
    case CURLE_QUIC_CONNECT_ERROR:
    case CURLE_PROXY:
        return CannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
        return TimedOut;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP_RETURNED_ERROR:
    case CURLE_RANGE_ERROR:
    case CURLE_BAD_DOWNLOAD_RESUME:
        return BadServerResponse;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_UPLOAD_FAILED:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_AGAIN:
        return NetworkConnectionLost;
    // Lane::performHere() also ends a cancelled task with this code, so both come out as -999.
    case CURLE_ABORTED_BY_CALLBACK:
        return Cancelled;
    case CURLE_TOO_MANY_REDIRECTS:
        return HTTPTooManyRedirects;
    case CURLE_BAD_CONTENT_ENCODING:
        return CannotDecodeContentData;
    case CURLE_SEND_FAIL_REWIND:
        return RequestBodyStreamExhausted;
    case CURLE_FILESIZE_EXCEEDED:
        return DataLengthExceedsMaximum;
    case CURLE_READ_ERROR:
        return CannotOpenFile;
    case CURLE_FILE_COULDNT_READ_FILE:
    case CURLE_REMOTE_FILE_NOT_FOUND:
        return FileDoesNotExist;
    case CURLE_WRITE_ERROR:
        return CannotWriteToFile;
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
        return UserCancelledAuthentication;
    case CURLE_PEER_FAILED_VERIFICATION:
        // Verify result 10 gives -1201 and 9 gives -1204; anything else, including 0 for unknown,
        // gives -1202.
        if (tlsVerifyResult == kX509CertHasExpired)
            return ServerCertificateHasBadDate;
        if (tlsVerifyResult == kX509CertNotYetValid)
            return ServerCertificateNotYetValid;
        return ServerCertificateUntrusted;
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return ServerCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CIPHER:
    // HttpTrustStore::useStore() returns this when its store does not load: the peer's certificate
    // was not judged, so the result is not "untrusted".
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
        return SecureConnectionFailed;
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CLIENTCERT:
        return ClientCertificateRequired;
    // Results not listed above, such as ones a newer curl adds, become -1.
    default:
        return Unknown;
    }
}

} // namespace platform
