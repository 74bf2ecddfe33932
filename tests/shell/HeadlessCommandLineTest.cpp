// The headless program's command line and session file: what is taken, and a clear error for the rest.
#include "app/shell/YVHeadlessOptions.h"
#include "app/shell/YVHeadlessPush.h"
#include "app/shell/YVHeadlessSession.h"

#include <gtest/gtest.h>

namespace {

// Parses command lines and session files given as text and compares the result, or checks that a
// refusal comes with an error. The option tests flatten the parsed fields into one string, so a
// table row can state the whole outcome and an empty string can mean refused. The session tests go
// from the JSON text to the session record, and from such a record to the login used for push.
TEST(HeadlessCommandLine, Options)
{
    struct Case
    {
        std::vector<std::string> arguments;
        // "" when the line is refused; else the options as "session|parent|host:port|ca|select|keep".
        std::string taken;
    };
    // The rows mark the limits: a port runs from 1 to 65535, an IPv6 host needs brackets, and a
    // path must start with "/" and have no empty or ".." part. Without --select the choice is "/My
    // Drive.localized".
    const std::vector<Case> cases = {
        {{"--session", "s.json"}, "s.json|-|-|-|/My Drive.localized|-"},
        {{"--session", "s.json", "--sync-root-parent", "/d", "--connect-to", "127.0.0.1:8443", "--ca", "ca.pem",
          "--select", "/Group Folder.localized/Team", "--keep-local", "/My Drive.localized/a.txt"},
         "s.json|/d|127.0.0.1:8443|ca.pem|/Group Folder.localized/Team|/My Drive.localized/a.txt"},
        {{"--connect-to", "[::1]:443", "--session", "s"}, "s|-|[::1]:443|-|/My Drive.localized|-"},
        {{}, ""},
        {{"--sync-root-parent", "/d"}, ""},
        {{"--session"}, ""},
        {{"--session", ""}, ""},
        {{"s.json"}, ""},
        {{"--session", "s", "--verbose", "1"}, ""},
        {{"--session", "s", "--connect-to", "host"}, ""},
        {{"--session", "s", "--connect-to", "host:0"}, ""},
        {{"--session", "s", "--connect-to", "host:65536"}, ""},
        {{"--session", "s", "--connect-to", "::1:443"}, ""},
        {{"--session", "s", "--select", "My Drive.localized"}, ""},
        {{"--session", "s", "--select", "/My Drive.localized/../.."}, ""},
        {{"--session", "s", "--keep-local", "/My Drive.localized//a"}, ""},
    };
    for (const auto& c : cases) {
        std::string line;
        // The quotes make an empty argument visible in a failure message, so --session with '' can
        // be told from --session with nothing after it.
        for (const auto& argument : c.arguments)
            line.append("'").append(argument).append("' ");
        SCOPED_TRACE(line);
        std::string error;
        const auto options = YVHeadlessOptions::parse(c.arguments, error);
        // A refused line must give both no options and a text that says why.
        if (c.taken.empty()) {
            EXPECT_FALSE(options);
            EXPECT_FALSE(error.empty());
            continue;
        }
        ASSERT_TRUE(options) << error;
        // "-" stands for an option that was not given. The host keeps its brackets, so [::1]:443
        // comes back as it was written.
        const auto connect = options->connectTo
                                 ? options->connectTo->host + ":" + std::to_string(options->connectTo->port)
                                 : std::string("-");
        // All the fields are compared at once, so an option that lands in the wrong field fails
        // the row too.
        EXPECT_EQ(options->sessionFile + "|" + options->syncRootParent.value_or("-") + "|" + connect + "|" +
                      options->caFile.value_or("-") + "|" + options->select + "|" + options->keepLocal.value_or("-"),
                  c.taken);
    }
    // The push broker, HOST:PORT as for --connect-to.
    for (const auto& [value, taken] :
         std::vector<std::pair<std::string, std::string>>{{"localhost:8883", "localhost:8883"},
                                                          {"[::1]:1883", "[::1]:1883"},
                                                          {"localhost", ""},
                                                          {"localhost:0", ""},
                                                          {"a:b:1", ""}}) {
        SCOPED_TRACE(value);
        std::string error;
        const auto options = YVHeadlessOptions::parse({"--session", "s", "--mqtt", value}, error);
        // An empty taken means refused. "a:b:1" is one of these: a host with a colon in it is not
        // accepted without brackets.
        ASSERT_EQ(options.has_value(), !taken.empty()) << error;
        if (options) {
            ASSERT_TRUE(options->mqtt);
            EXPECT_EQ(options->mqtt->host + ":" + std::to_string(options->mqtt->port), taken);
        } else {
            // The text must name the option, since a line may carry several HOST:PORT values.
            EXPECT_NE(error.find("--mqtt"), std::string::npos);
        }
    }

    // Named routes before the catch-all: NAME:PORT=HOST:PORT, in the order given, the catch-all kept apart.
    for (const auto& [values, taken] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"files.a.example:443=127.0.0.1:9443", "127.0.0.1:8443"},
              "files.a.example:443>127.0.0.1:9443 * 127.0.0.1:8443"},
             {{"up.a.example:443=[::1]:1", "b.a.example:80=127.0.0.1:2"},
              "up.a.example:443>[::1]:1 b.a.example:80>127.0.0.1:2"},
             {{"files.a.example=127.0.0.1:9443"}, ""},
             {{"files.a.example:443="}, ""},
             {{"=127.0.0.1:1"}, ""}}) {
        SCOPED_TRACE(values.front());
        std::vector<std::string> line = {"--session", "s"};
        // Each value gets its own --connect-to, so the option may be repeated: a value with "="
        // adds a named route, one without it sets the catch-all.
        for (const auto& value : values)
            line.insert(line.end(), {"--connect-to", value});
        std::string error;
        const auto options = YVHeadlessOptions::parse(line, error);
        ASSERT_EQ(options.has_value(), !taken.empty()) << error;
        if (!options) {
            EXPECT_NE(error.find("--connect-to"), std::string::npos);
            continue;
        }
        // Routes are written as from>to with spaces between them and the catch-all after a "*", so
        // the string also checks the order of the routes.
        std::string routes;
        for (const auto& route : options->routes)
            routes += (routes.empty() ? "" : " ") + route.from.host + ":" + std::to_string(route.from.port) + ">" +
                      route.to.host + ":" + std::to_string(route.to.port);
        // The second row has named routes only. Its expected text has no "*", so connectTo must
        // stay unset there.
        if (options->connectTo)
            routes += " * " + options->connectTo->host + ":" + std::to_string(options->connectTo->port);
        EXPECT_EQ(routes, taken);
    }

    std::string error;
    // Help is accepted without --session, which the other lines cannot leave out.
    const auto help = YVHeadlessOptions::parse({"--help"}, error);
    ASSERT_TRUE(help);
    EXPECT_TRUE(help->help);
}

// The good file is read field by field, then each refused text must give no session and a reason.
TEST(HeadlessCommandLine, SessionFile)
{
    const std::string good = R"({"cookies":[{"name":"PEMRA_SES","value":"v1"}],"userId":"ann","userIdNo":"1001",
        "domainId":10000,"cmsInfo":{"serverdomain":"files.example","serverport":"443"}})";
    std::string error;
    const auto session = YVHeadlessSession::fromJson(good, error);
    ASSERT_TRUE(session) << error;
    EXPECT_EQ(session->cookies, (std::vector<std::pair<std::string, std::string>>{{"PEMRA_SES", "v1"}}));
    EXPECT_EQ(session->userId, "ann");
    EXPECT_EQ(session->userIdNo, "1001");
    // The file gives the domain id as a JSON number; the session keeps it as text.
    EXPECT_EQ(session->domainId, "10000");
    EXPECT_EQ(session->cmsInfo,
              (std::map<std::string, std::string>{{"serverdomain", "files.example"}, {"serverport", "443"}}));

    // Each refused with a text that names the field, never the cookie's value.
    const std::vector<std::string> refused = {
        "",
        "[1]",
        R"({"userId":"ann","userIdNo":"1","domainId":"1","cmsInfo":{"serverdomain":"f"}})",
        R"({"cookies":[],"userId":"ann","userIdNo":"1","domainId":"1","cmsInfo":{"serverdomain":"f"}})",
        R"({"cookies":[{"name":"A","value":"sec;ret"}],"userId":"a","userIdNo":"1","domainId":"1","cmsInfo":{"serverdomain":"f"}})",
        R"({"cookies":[{"name":"A=B","value":"v"}],"userId":"a","userIdNo":"1","domainId":"1","cmsInfo":{"serverdomain":"f"}})",
        R"({"cookies":[{"name":"A","value":"v"}],"userIdNo":"1","domainId":"1","cmsInfo":{"serverdomain":"f"}})",
        R"({"cookies":[{"name":"A","value":"v"}],"userId":"a","userIdNo":"../1","domainId":"1","cmsInfo":{"serverdomain":"f"}})",
        R"({"cookies":[{"name":"A","value":"v"}],"userId":"a","userIdNo":"1","domainId":"1"})",
        R"({"cookies":[{"name":"A","value":"v"}],"userId":"a","userIdNo":"1","domainId":"1","cmsInfo":{"serverport":"1"}})",
    };
    // The first two texts are not a JSON object. The others lack a needed field, have no cookies,
    // or hold a value that would break its later use: ";" ends a cookie in the header, "=" ends
    // its name, and "../1" is no user number.
    for (const auto& text : refused) {
        SCOPED_TRACE(text);
        std::string why;
        EXPECT_FALSE(YVHeadlessSession::fromJson(text, why));
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(why.find("sec;ret"), std::string::npos);
    }
}

// The login the push start hands to the login session: the session file's ids and its cookies as one header.
TEST(HeadlessCommandLine, LoginOfTheSessionFile)
{
    YVHeadlessSession session;
    // The order counts: the header lists the cookies as they stand here.
    session.cookies = {{"PEMRA_SES", "s1"}, {"QEV_SES", "q1"}, {"PEMRA_RE_LOC", "KR"}};
    session.userId = "ann";
    session.userIdNo = "1001";
    session.domainId = "77";
    const auto login = YVHeadlessPush::loginOf(session);
    // Name and value are joined by "=" and the pairs by "; ", with nothing after the last one.
    EXPECT_EQ(login.cookie(), "PEMRA_SES=s1; QEV_SES=q1; PEMRA_RE_LOC=KR");
    // This value is not set on its own in the session; it is the one of the cookie named QEV_SES.
    EXPECT_EQ(login.qevSes(), "q1");
    EXPECT_EQ(login.userIDNo(), "1001");
    EXPECT_EQ(login.userID(), "ann");
    EXPECT_EQ(login.domainID(), "77");

    // Without cookies there is no cookie header: the push connect then fails the login with 77.
    EXPECT_FALSE(YVHeadlessPush::loginOf(YVHeadlessSession{}).cookie());
}

} // namespace
