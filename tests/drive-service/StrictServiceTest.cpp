// The service is as strict as a real server where the client's tests rely on it: the session on every
// API, the common decoding of queries and forms, and the checks of the storage server's upload forms.
#include "platform/http/HttpTransport.h"
#include "tests/drive-service/LocalDriveService.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using platform::HttpBody;
using platform::HttpMethod;
using platform::HttpRequest;
using platform::MultipartPart;

// Runs a local service in a temporary folder for each test and talks to it over real HTTP
// requests. The request builders make a request, `send` adds the session cookie and performs it,
// and the control object prepares the store and reads back what the service logged. Checks
// therefore look at two sides: the answer the client gets, through its status or `codeOf`, and the
// request as the service decoded it. A test that reads the log by index depends on the order of
// its sends.
constexpr const char* kHost = "any.kaltopemra.example";
constexpr const char* kStrictSessionCookie = "PEMRA_SES=session-1";

class StrictServiceTest : public ::testing::Test
{
protected:
    StrictServiceTest()
        : service_(yvtest::LocalDriveServiceOptions{dir_.path() / "service"}), transport_(service_.httpSettings())
    {
        root_ = control().personalRootKey();
    }

    // The request is taken by value, so the cookie and timeout set here do not reach the caller's
    // copy. Passing `std::nullopt` sends no Cookie header at all, which is a different case from a
    // cookie with a wrong session value.
    platform::HttpResult send(HttpRequest request, const std::optional<std::string>& cookie = kStrictSessionCookie)
    {
        // Replaces any idle timeout the caller set.
        request.idleTimeout = std::chrono::seconds(10);
        if (cookie)
            request.headers.set("Cookie", *cookie);
        return transport_.perform(request);
    }

    // Leaves the method at its default; a caller that wants a POST changes it afterwards.
    HttpRequest get(const std::string& pathAndQuery)
    {
        HttpRequest request;
        request.url = yvtest::LocalDriveService::url(kHost, pathAndQuery);
        return request;
    }

    // A POST of one multipart part to the storage server's upload address of `key`.
    HttpRequest upload(const std::string& key, const std::string& writeMode, MultipartPart part)
    {
        HttpRequest request;
        request.method = HttpMethod::Post;
        request.url = yvtest::LocalDriveService::url(kHost, "/storage/u/" + key + "?writeMode=" + writeMode);
        request.body = HttpBody::multipart({std::move(part)});
        return request;
    }

    yvtest::DriveServiceControl& control() { return service_.control(); }

    // The order of these members matters: the service is built from the folder's path and the
    // transport from the service's settings. Destruction runs the other way, so the folder
    // outlives the service that uses it.
    yvtest::TempDir dir_{"yv-strict"};
    yvtest::LocalDriveService service_;
    platform::HttpTransport transport_;
    std::string root_;
};

// The integer "code" of a JSON answer, or nothing.
std::optional<int> codeOf(const platform::HttpResult& result)
{
    // With exceptions off, a body that is not JSON gives a discarded value, which is not an
    // object, so file content such as "abc" ends as no code.
    const auto body = nlohmann::json::parse(result.response.body, nullptr, false);
    if (!body.is_object() || !body.contains("code") || !body["code"].is_number_integer())
        return std::nullopt;
    return body["code"].get<int>();
}

} // namespace

TEST_F(StrictServiceTest, EveryApiNeedsTheSessionUnlessATestOpensTheRoute)
{
    const auto file = control().makeFile(root_, "a.txt", "abc")["resourceKey"].get<std::string>();
    const std::string routes[] = {
        "/service/sync/getServerTime",
        "/service/rl/3/file/get?resourceKey=" + file,
        "/file/download.api?resourceKey=" + file,
        "/storage/d/" + file,
        "/admin/authapi/block/extension/get/1",
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route);
        EXPECT_EQ(codeOf(send(get(route), std::nullopt)), 2001);
        EXPECT_EQ(codeOf(send(get(route), "PEMRA_SES=session-0")), 2002);
        const auto passed = send(get(route));
        // Must come before the two checks below: a request without a usable answer has no code,
        // and no code also counts as different from 2001 and 2002.
        ASSERT_TRUE(passed.ok());
        EXPECT_NE(codeOf(passed), 2001);
        EXPECT_NE(codeOf(passed), 2002);
    }
    // What a real deployment serves before a login.
    EXPECT_EQ(codeOf(send(get("/stats/api/app"), std::nullopt)), 0);

    // Opens one path prefix only: the download then passes without a cookie, while the "/service/"
    // route still answers 2001.
    control().setSession({{"openPaths", {"/file/"}}});
    EXPECT_NE(codeOf(send(get("/file/download.api?resourceKey=" + file), std::nullopt)), 2001);
    EXPECT_EQ(codeOf(send(get("/service/sync/getServerTime"), std::nullopt)), 2001);
}

TEST_F(StrictServiceTest, QueriesAndFormsDecodePlusAsASpaceOnEveryRoute)
{
    HttpRequest form;
    form.method = HttpMethod::Post;
    // The plus has to be replaced before the percent escapes are decoded: "a+b%2Bc" becomes "a
    // b+c", whereas the other order would turn the escaped plus into a space too and give "a b c".
    form.url = yvtest::LocalDriveService::url(kHost, "/file/checkupload.api?q=a+b%2Bc");
    form.body = HttpBody::bytes("f=d+e%2Bf", "application/x-www-form-urlencoded");
    // The answers are ignored here, since only the logged requests count; this one goes first so
    // that its form field is found in `logged[0]`.
    send(form);
    send(get("/service/sync/getServerTime?q=a+b%2Bc"));
    send(get("/storage/d/none?q=a+b%2Bc"));
    const auto logged = control().requests();
    ASSERT_EQ(logged.size(), 3u);
    for (const auto& request : logged) {
        SCOPED_TRACE(request.path);
        EXPECT_EQ(request.param("q"), "a b+c");
    }
    EXPECT_EQ(logged[0].param("f"), "d e+f");
}

TEST_F(StrictServiceTest, TheSingleUploadTakesOnlyTheFormARealStorageServerTakes)
{
    const auto local = dir_.path() / "content.bin";
    yvtest::writeFile(local, "new bytes");
    auto part = [&](std::string name, bool fileName, std::string type, std::string fileNameText = {}) {
        auto made = MultipartPart::fileRange(std::move(name), local, 0, -1, std::move(fileNameText), std::move(type));
        made.emptyFileName = fileName;
        // Reads the type from `made` because `type` has been moved from. An empty type means the
        // part goes without a Content-Type header.
        made.noContentType = made.contentType.empty();
        return made;
    };
    struct Case
    {
        std::string name;
        std::string writeMode;
        MultipartPart part;
        int status;
    };
    const Case cases[] = {
        {"another part name", "overwrite", part("data", true, {}), 400},
        {"no file name: a form field", "overwrite", part("file", false, {}), 400},
        {"text instead of bytes", "overwrite", part("file", true, "text/plain"), 415},
        {"unknown write mode", "sometimes", part("file", true, {}), 400},
        {"no overwrite over an existing file", "none", part("file", true, {}), 409},
        {"the binary type is bytes too", "overwrite", part("file", true, "application/octet-stream"), 200},
        {"as the client sends it", "overwrite", part("file", true, {}), 200},
        // A file name whose extension names a type still goes without one.
        {"a named file part without type", "overwrite", part("file", true, {}, "photo 1.jpg"), 200},
    };
    // The file exists before the first case, which is what makes write mode "none" a conflict.
    const auto key = control().makeFile(root_, "up.bin", "old")["resourceKey"].get<std::string>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves only this case's request in the log, so index 0 below is the right one.
        control().clearRequests();
        const auto answer = send(upload(key, c.writeMode, c.part));
        ASSERT_TRUE(answer.ok());
        EXPECT_EQ(answer.response.status, c.status) << answer.response.body;
        const auto logged = control().requests();
        ASSERT_EQ(logged.size(), 1u);
        ASSERT_EQ(logged[0].parts.size(), 1u);
        // The part's headers as they came: `filename=""` is not the same as no file name.
        EXPECT_EQ(logged[0].parts[0].fileName,
                  c.part.emptyFileName ? std::optional<std::string>(c.part.fileName) : std::nullopt);
        // For "photo 1.jpg" the expected type is empty, so a type guessed from the extension would
        // fail here.
        EXPECT_EQ(logged[0].parts[0].contentType, c.part.contentType);
    }
    // The accepted uploads replaced the 3 bytes of "old" with the 9 bytes of "new bytes".
    EXPECT_EQ((*control().item(key))["size"], 9);

    // A body that is not a multipart form of its boundary is refused.
    HttpRequest broken = get("/storage/u/" + key + "?writeMode=overwrite");
    broken.method = HttpMethod::Post;
    // The body opens with the boundary "--x" but never reaches the closing "--x--"; key and write
    // mode are ones accepted above, so the form is what gets refused.
    broken.body = HttpBody::bytes("--x\r\nno end", "multipart/form-data; boundary=x");
    const auto refused = send(broken);
    ASSERT_TRUE(refused.ok());
    EXPECT_EQ(refused.response.status, 400);
}
