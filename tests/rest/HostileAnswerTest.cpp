// Answers built to break the readers: a body of 100,000 nested arrays (200 KB, under every size cap) once
// overflowed the stack wherever the typed client copied, dumped or walked the parsed value.

#include "app/rest/YVAnswerLogText.h"
#include "app/rest/YVLoginDevice.h"
#include "app/rest/YVNetwork.h"
#include "app/rest/YVNetworkAnswer.h"
#include "app/rest/YVNetworkError.h"
#include "tests/rest/DriveTargetFixture.h"

#include <nlohmann/json.hpp>

#include <atomic>

namespace {

// The brackets balance, so the text is well-formed JSON and depth is the only ground for refusing
// it. Its size is 14 characters before the arrays, 200,000 brackets and the closing brace, which
// gives the 200015 expected below.
const std::string kDeepAnswer = "{\"code\":1,\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}";

YVNetworkAnswer answerWith(long status, std::string body)
{
    YVNetworkAnswer answer;
    answer.response.status = status;
    answer.response.body = std::move(body);
    answer.response.url = "https://api.example.com/service/sync/kickOut?x=1";
    return answer;
}

} // namespace

TEST(HostileAnswerTest, EveryReaderRefusesADeeplyNestedBody)
{
    const YVNetworkAnswer answer = answerWith(500, kDeepAnswer);

    // The body's own code is 1, so a 500 here shows that the error falls back to the HTTP status
    // and takes nothing from the nested body.
    const YVNetworkError status = YVNetworkError::status(answer);
    EXPECT_EQ(status.kind, YVNetworkError::Kind::Status);
    EXPECT_EQ(status.error.code, 500);
    EXPECT_FALSE(status.error.hasUserInfo());

    EXPECT_EQ(YVAnswerLogText::body(kDeepAnswer), "<200015 bytes, nested deeper than 256 levels>");
    // Only the path of the URL may appear: scheme, host and the query "x=1" are dropped.
    EXPECT_EQ(YVAnswerLogText::answer(500, answer.response.url, kDeepAnswer),
              "status 500, path /service/sync/kickOut, body <200015 bytes, nested deeper than 256 levels>");
}

TEST(HostileAnswerTest, TheAnswerLogTextOfAPartAnswerIsBoundedAndBlanksSecrets)
{
    const std::string body = R"({"code":0,"result":{"token":"t-1","name":")" + std::string(1000, 'n') + R"("}})";
    const std::string text = YVAnswerLogText::answer(200, "/rl/3/file/parallel-upload.api?key=secret", body);
    EXPECT_TRUE(text.starts_with("status 200, path /rl/3/file/parallel-upload.api, body {\"code\":0,\"result\":"))
        << text;
    // The two values come by different ways, "t-1" in a JSON field of the body and "secret" in the
    // query of the URL, so both have to be checked.
    EXPECT_EQ(text.find("t-1"), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);
    // The text before the body takes 54 characters, which the allowance of 100 covers.
    EXPECT_LT(text.size(), YVAnswerLogText::kBodyLimit + 100);
}

class HostileAnswerWireTest : public yvtest::DriveTargetFixture
{
};

// The kick-out reads its own body; the login list goes through the provider's envelope decoding.
TEST_F(HostileAnswerWireTest, ADeeplyNestedAnswerIsADecodingError)
{
    for (const char* path : {"/service/sync/kickOut", "/service/sync/getLoginList"}) {
        SCOPED_TRACE(path);
        control().addFault({.path = path, .times = 1, .body = kDeepAnswer});
        // Success and failure both count, so a wrong success ends the wait at once and then fails
        // on the missing error instead of running into the timeout.
        std::atomic<int> calls{0};
        std::optional<YVNetworkError> error;
        const auto failure = [&](const YVNetworkError& e) {
            // The error is stored before the count goes up, because the wait below ends as soon as
            // the count is above zero.
            error = e;
            ++calls;
        };
        // The string_view makes this a comparison of text; two plain char pointers would be
        // compared by address.
        if (std::string_view(path) == "/service/sync/kickOut")
            YVNetwork::kickout(
                "me", "nobody", std::nullopt, [&](bool) { ++calls; }, failure);
        else
            YVNetwork::getLoginListWithSuccess([&](const std::vector<YVLoginDevice>&) { ++calls; }, failure);
        ASSERT_TRUE(mainQueue_.runUntil([&] { return calls.load() > 0; }, std::chrono::seconds(20)));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, YVNetworkError::Kind::Decoding);
    }
}
