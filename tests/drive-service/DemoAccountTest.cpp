// The demo account: its tree on an empty store only, a new session value at every start that the
// service then requires, and the session file readable by its owner only.
#include "platform/files/JsonText.h"
#include "platform/http/HttpTransport.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>

namespace {

constexpr const char* kDemoProbeRoute = "/service/sync/getServerTime";

struct DemoStart
{
    nlohmann::json session;
    std::map<std::string, std::int64_t> files; // path -> size
    std::size_t folders = 0;
    std::optional<int> codeWithout;
    std::optional<int> codeWithStale;
    std::optional<int> codeWith;
};

std::optional<int> demoAnswerCode(platform::HttpTransport& transport, const std::string& url,
                                  const std::optional<std::string>& cookie)
{
    platform::HttpRequest request;
    request.url = url;
    request.idleTimeout = std::chrono::seconds(10);
    if (cookie)
        request.headers.set("Cookie", *cookie);
    const auto result = transport.perform(request);
    const auto body = platform::parseJson(result.response.body);
    if (!body.is_object() || !body.contains("code") || !body["code"].is_number_integer())
        return std::nullopt;
    return body["code"].get<int>();
}

// Starts the service on the data folder with the demo account, reads what a client would see, stops it.
DemoStart startDemo(const std::filesystem::path& data, const std::filesystem::path& sessionFile)
{
    yvtest::LocalDriveServiceOptions options{data};
    options.demoAccount = sessionFile;
    yvtest::LocalDriveService service(options);
    DemoStart start;
    const auto text = yvtest::readFile(sessionFile);
    start.session = platform::parseJson(text);
    for (const auto& item : service.control().tree()) {
        if (item.at("resourceType") == "folder")
            ++start.folders;
        else
            start.files[item.at("resourcePath").get<std::string>()] = item.at("size").get<std::int64_t>();
    }
    platform::HttpTransport transport(service.httpSettings());
    const auto url = yvtest::LocalDriveService::url("drive-api.kaltopemra.example", kDemoProbeRoute);
    start.codeWithout = demoAnswerCode(transport, url, std::nullopt);
    start.codeWithStale = demoAnswerCode(transport, url, "PEMRA_SES=session-1");
    const auto& cookie = start.session.at("cookies").at(0);
    start.codeWith = demoAnswerCode(transport, url,
                                    cookie.at("name").get<std::string>() + "=" + cookie.at("value").get<std::string>());
    EXPECT_TRUE(service.stop());
    return start;
}

TEST(DemoAccountTest, TreeOnceSessionFreshAtEveryStartAndRequired)
{
    yvtest::TempDir dir("yv-demo");
    const auto data = dir / "service";
    const auto sessionFile = dir / "state/session.json";

    const DemoStart first = startDemo(data, sessionFile);
    struct stat info
    {
    };
    ASSERT_EQ(::stat(sessionFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const auto& session = first.session;
    ASSERT_TRUE(session.is_object()) << yvtest::readFile(sessionFile);
    // The session cookie, then the push broker's password and the user's region.
    ASSERT_EQ(session.at("cookies").size(), 3u);
    EXPECT_EQ(session["cookies"][0].at("name"), "PEMRA_SES");
    EXPECT_GE(session["cookies"][0].at("value").get<std::string>().size(), 32u);
    EXPECT_EQ(session["cookies"][1].at("name"), "QEV_SES");
    EXPECT_GE(session["cookies"][1].at("value").get<std::string>().size(), 32u);
    EXPECT_EQ(session["cookies"][2].at("name"), "PEMRA_RE_LOC");
    for (const char* key : {"userId", "userIdNo", "domainId"})
        EXPECT_FALSE(session.at(key).get<std::string>().empty()) << key;
    EXPECT_FALSE(session.at("cmsInfo").at("serverdomain").get<std::string>().empty());
    EXPECT_FALSE(session.at("cmsInfo").at("serverport").get<std::string>().empty());

    // Small files at the top and in folders, one of 5 MiB.
    EXPECT_GE(first.folders, 3u);
    EXPECT_TRUE(std::any_of(first.files.begin(), first.files.end(), [](const auto& file) {
        return std::count(file.first.begin(), file.first.end(), '/') == 1;
    }));
    EXPECT_TRUE(std::any_of(first.files.begin(), first.files.end(), [](const auto& file) {
        return std::count(file.first.begin(), file.first.end(), '/') > 1 && file.second < 1024;
    }));
    EXPECT_EQ(std::count_if(first.files.begin(), first.files.end(),
                            [](const auto& file) { return file.second == 5 * 1024 * 1024; }),
              1);

    // Strict as ever: without the session 2001, an old value 2002.
    EXPECT_EQ(first.codeWithout, 2001);
    EXPECT_EQ(first.codeWithStale, 2002);
    EXPECT_EQ(first.codeWith, 0);

    // A second start keeps the store as it is and makes a new session value.
    const DemoStart second = startDemo(data, sessionFile);
    EXPECT_EQ(second.files, first.files);
    EXPECT_EQ(second.folders, first.folders);
    EXPECT_NE(second.session["cookies"][0]["value"], first.session["cookies"][0]["value"]);
    EXPECT_NE(second.session["cookies"][1]["value"], first.session["cookies"][1]["value"]);
    EXPECT_EQ(second.codeWith, 0);
    ASSERT_EQ(::stat(sessionFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

} // namespace
