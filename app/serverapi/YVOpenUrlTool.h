#pragma once

// Opens a page of the drive web site in the browser, signed in: the browser does not share the
// application's session, so the page goes through the auth service's transfer-by-code page with a
// one-time code. Logged out, or when no code comes, the page opens directly (not signed in).

#include <string>
#include <vector>

class YVOpenUrlTool
{
public:
    // The transfer page every caller passes: domain, redirect page, code, time zone, language.
    static constexpr const char* kTransferByCodeFormat =
        "https://auth.%@/login/web/transferByCode?redirectUrl=%@&code=%@&timezone=%@&language=%@";

    // `redirectUrl` empty: the drive web site. `addDomainAtEndOfRedirectUrl`: the redirect page is a
    // format whose "%@" takes the user's domain. `adaptEnv`: the redirect page gets the environment
    // rewrite. Returns at once; the browser opens once the code request has ended.
    static void openWebUrl(const std::string& webUrlFormat, const std::string& redirectUrl,
                           bool addDomainAtEndOfRedirectUrl, bool adaptEnv = true);

    // `format` with each "%@" replaced by the next argument, in order (placeholders beyond them stay).
    static std::string fillFormat(const std::string& format, const std::vector<std::string>& arguments);
};
