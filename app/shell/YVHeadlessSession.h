#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The signed-in session the headless program starts from, as the login would leave it:
// {"cookies": [{"name", "value"}], "userId", "userIdNo", "domainId",
//  "cmsInfo": {"serverdomain", "serverport", ...}}.
// Cookie values are secrets: never logged, never written anywhere by the program.
struct YVHeadlessSession
{
    std::vector<std::pair<std::string, std::string>> cookies;
    std::string userId;
    // The numeric id: it names the per-user folder of settings, database and logs.
    std::string userIdNo;
    std::string domainId;
    // The upload-server facts of the login manager.
    std::map<std::string, std::string> cmsInfo;

    // The session in `text`; a text saying what is wrong otherwise (never a cookie value).
    static std::optional<YVHeadlessSession> fromJson(const std::string& text, std::string& error);
    static std::optional<YVHeadlessSession> read(const std::string& file, std::string& error);
};
