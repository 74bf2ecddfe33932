#pragma once

// Production host names of the services, in one place: they are configuration of the deployment. The
// deploy environment (YVDomainConfig) puts its prefix in front of them; tests and the demo reach the
// local drive service under these names through the HTTP transport's host map.

#include <string_view>

namespace YVDeployHosts {

// Hosts whose environment prefix is the whole environment name and a dash.
inline constexpr std::string_view kDriveAPIHost = "drive-api.kaltopemra.example";
inline constexpr std::string_view kServiceAPIHost = "service-api.kaltopemra.example";
inline constexpr std::string_view kAuthHost = "auth.kaltopemra.example";
inline constexpr std::string_view kStatisticsHost = "stats.kaltopemra.example";
inline constexpr std::string_view kLogStorageHost = "log-storage.kaltopemra.example";
inline constexpr std::string_view kDocumentViewerHost = "viewer.kaltopemra.example";
inline constexpr std::string_view kAdminAPIHost = "admin-api.kaltopemra.example";
inline constexpr std::string_view kClickStatisticsHost = "click.kaltopemra.example";
// The upload (transfer) server the login session resolves for the raw part uploads.
inline constexpr std::string_view kUploadHost = "upload.kaltopemra.example";

// The drive web site: the whole environment name and a dot.
inline constexpr std::string_view kDriveWebHost = "drive.kaltopemra.example";

// The common web site (account help pages); not rewritten per environment.
inline constexpr std::string_view kCommonWebHost = "www.kaltopemra.example";
// The Kalto account service's authorisation pages, met during a Kalto login.
inline constexpr std::string_view kKaltoAuthHost = "kauth.kaltopemra.example";

// The domain the service's session cookies are set for.
inline constexpr std::string_view kCookieDomain = ".kaltopemra.example";

// Hosts whose prefix is the environment's last part and a dash.
inline constexpr std::string_view kDomainLookupHost = "domain-lookup.kaltopemra.example";
inline constexpr std::string_view kNoticeAPIHost = "notice-api.kaltopemra.example";

// Push (MQTT) brokers by deploy environment.
inline constexpr std::string_view kPushHostAlpha = "alpha-push.kaltopemra.example";
inline constexpr std::string_view kPushHostRegionalStage = "jp-stage-push.kaltopemra.example";
inline constexpr std::string_view kPushHostStage = "stage-push.kaltopemra.example";
inline constexpr std::string_view kPushHostProduction = "push.kaltopemra.example";

} // namespace YVDeployHosts
