// Assembling HTTP messages from the bytes of successive reads.
#include "app/rest/YVMessage.h"
#include "app/rest/YVResponse.h"
#include "platform/http/NetworkError.h"

#include <gtest/gtest.h>

namespace {

namespace Code = platform::NetworkErrorCode;

// What is left of a message once `feed` is done with it, copied out so that the cases can compare
// plain values after the message is gone.
struct Fed
{
    // Index of the read that completed the message, -1 when none did.
    int completedAt = -1;
    std::string body;
    // The bytes behind the end of the completed message, which belong to the next one. Stays empty
    // when no read completed the message.
    std::string pending;
    std::optional<std::int64_t> errorCode;
    int status = 0;
    bool isRequest = false;
};

// Hands the reads over one at a time and stops at the first that completes the message, so later
// reads are never offered. The default body limit is 1048576 bytes, which makes the announced
// length of 1048577 in the table one byte too many.
Fed feed(YVMessageType type, const std::vector<std::string>& reads, std::size_t maxBody = 1024 * 1024)
{
    YVMessage message(type, maxBody);
    Fed fed;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        // A fresh string for each read, so the leftover copied below comes from the completing
        // call alone.
        std::string pending;
        // A failed message does not end the loop: the remaining reads are still offered, and
        // `completedAt` stays -1 as long as each call returns false.
        if (message.appendBytes(reads[i], &pending)) {
            fed.completedAt = static_cast<int>(i);
            fed.pending = pending;
            break;
        }
    }
    // Taken whether or not the message completed, so an unfinished or failed one can be looked at
    // too.
    fed.body = message.body();
    if (message.error())
        fed.errorCode = message.error()->code;
    fed.status = message.statusCode();
    fed.isRequest = message.isRequest();
    return fed;
}

// Splits the text into reads of one byte each, the finest division a connection could deliver.
std::vector<std::string> bytesOf(const std::string& text)
{
    std::vector<std::string> reads;
    for (char c : text)
        reads.emplace_back(1, c);
    return reads;
}

// One row of the table. `body` and `pending` are compared only when `errorCode` is empty, so in
// the refused rows their empty strings state no expectation.
struct ParseCase
{
    const char* name;
    YVMessageType type;
    std::vector<std::string> reads;
    int completedAt;
    std::string body;
    std::string pending;
    std::optional<std::int64_t> errorCode;
};

TEST(YVMessageTest, AssemblesAndRefusesMessagesAsTheyArrive)
{
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"code\":0}";
    // `completedAt` counts reads from 0. In the split-head row the blank line ends with read 1 and
    // the body comes with read 2, hence 2. A header-only message completes with its head: of
    // "abcde" with length 3 it takes "abc" and leaves "de", and with only "a" there it completes
    // all the same.
    const std::vector<ParseCase> cases = {
        {"head and body over three reads",
         YVMessageTypeResponse,
         {"HTTP/1.1 200 OK\r\nContent-Le", "ngth: 10\r\n\r\n{\"co", "de\":0}"},
         2,
         "{\"code\":0}",
         "",
         std::nullopt},
        {"head end split between reads",
         YVMessageTypeResponse,
         {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r", "\n", "ab"},
         2,
         "ab",
         "",
         std::nullopt},
        {"two answers in one read", YVMessageTypeResponse, {ok + ok}, 0, "{\"code\":0}", ok, std::nullopt},
        {"no Content-Length: empty body, the rest is the next message",
         YVMessageTypeResponse,
         {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\n{\"code\":0}"},
         0,
         "",
         "{\"code\":0}",
         std::nullopt},
        {"Content-Length 0",
         YVMessageTypeResponse,
         {"HTTP/1.0 204 No Content\r\nContent-Length: 0\r\n\r\n"},
         0,
         "",
         "",
         std::nullopt},
        {"oversized Content-Length",
         YVMessageTypeResponse,
         {"HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n{"},
         -1,
         "",
         "",
         Code::DataLengthExceedsMaximum},
        {"Content-Length beyond 64 bits",
         YVMessageTypeResponse,
         {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n"},
         -1,
         "",
         "",
         Code::BadServerResponse},
        {"negative Content-Length",
         YVMessageTypeResponse,
         {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n"},
         -1,
         "",
         "",
         Code::BadServerResponse},
        {"conflicting Content-Length fields",
         YVMessageTypeResponse,
         {"HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"},
         -1,
         "",
         "",
         Code::BadServerResponse},
        {"chunked answer",
         YVMessageTypeResponse,
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
         -1,
         "",
         "",
         Code::BadServerResponse},
        {"malformed status line",
         YVMessageTypeResponse,
         {"HTTP/1.1 2x0 OK\r\n\r\n"},
         -1,
         "",
         "",
         Code::BadServerResponse},
        {"not HTTP at all", YVMessageTypeResponse, {"<html>\r\n\r\n</html>"}, -1, "", "", Code::BadServerResponse},
        {"folded header line",
         YVMessageTypeResponse,
         {"HTTP/1.1 200 OK\r\nA: 1\r\n  continued\r\n\r\n"},
         -1,
         "",
         "",
         Code::BadServerResponse},
        {"head without end beyond its limit",
         YVMessageTypeResponse,
         {"HTTP/1.1 200 OK\r\n", "X: " + std::string(70 * 1024, 'a')},
         -1,
         "",
         "",
         Code::BadServerResponse},
        {"header-only message keeps the rest pending",
         YVMessageTypeHeaderOnly,
         {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcde"},
         0,
         "abc",
         "de",
         std::nullopt},
        {"header-only message is complete before its body",
         YVMessageTypeHeaderOnly,
         {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\na"},
         0,
         "a",
         "",
         std::nullopt},
        {"detected request",
         YVMessageTypeDetect,
         {"PUT /x?a=1 HTTP/1.1\r\nContent-Length: 2\r\n\r\nab"},
         0,
         "ab",
         "",
         std::nullopt},
        {"a response where a request was expected", YVMessageTypeRequest, {ok}, -1, "", "", Code::BadServerResponse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Fed fed = feed(c.type, c.reads);
        EXPECT_EQ(fed.completedAt, c.completedAt);
        // Both sides are optionals, so a row with `std::nullopt` also asserts that no error was
        // set.
        EXPECT_EQ(fed.errorCode, c.errorCode);
        if (!c.errorCode) {
            EXPECT_EQ(fed.body, c.body);
            EXPECT_EQ(fed.pending, c.pending);
        }
    }
}

TEST(YVMessageTest, ByteByByteAnswerCompletesOnlyWithItsLastByte)
{
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 24\r\n\r\n"
                               "{\"code\":0,\"result\":null}";
    const Fed fed = feed(YVMessageTypeResponse, bytesOf(answer));
    // With one byte per read, the index of the completing read is the offset of the last byte.
    // Completing on the head or on a partial body would give a smaller index.
    EXPECT_EQ(fed.completedAt, static_cast<int>(answer.size()) - 1);
    EXPECT_EQ(fed.body, "{\"code\":0,\"result\":null}");
    EXPECT_EQ(fed.status, 200);
}

// The second answer is cut after 20 bytes: its status line with the line end takes 19, so the
// first read ends with the "C" of its header name. The leftover of the first message has to feed
// the second without losing that byte.
TEST(YVMessageTest, TwoAnswersInOneReadAreReadInOrder)
{
    const std::string first = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"code\":0}";
    const std::string second = "HTTP/1.1 500 Oops\r\nContent-Length: 19\r\n\r\n{\"resultcode\":2002}";
    YVResponse one;
    std::string rest;
    ASSERT_TRUE(one.appendBytes(first + second.substr(0, 20), &rest));
    EXPECT_EQ(one.body(), "{\"code\":0}");
    YVResponse two;
    std::string after;
    // No end of head yet, so the call returns false, but the message must keep these bytes for the
    // next call.
    EXPECT_FALSE(two.appendBytes(rest, &after));
    // The body is the 19 bytes announced; the "tail" behind it must be handed back and not be
    // added to the body.
    ASSERT_TRUE(two.appendBytes(second.substr(20) + "tail", &after));
    EXPECT_EQ(two.statusCode(), 500);
    EXPECT_EQ(two.body(), "{\"resultcode\":2002}");
    EXPECT_EQ(after, "tail");
}

TEST(YVMessageTest, DescriptionLeavesHeaderFieldsOut)
{
    YVResponse response;
    std::string rest;
    ASSERT_TRUE(response.appendBytes(
        "HTTP/1.1 200 OK\r\nSet-Cookie: PEMRA_SES=secret\r\nContent-Length: 10\r\n\r\n{\"code\":0}", &rest));
    // The field arrived as `Set-Cookie`, so this also checks that names are looked up without
    // regard to case.
    EXPECT_EQ(response.valueForHeaderField("set-cookie"), "PEMRA_SES=secret");
    const std::string text = response.description();
    // `rfind` with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(text.rfind("<YVResponse: ", 0), 0u);
    EXPECT_NE(text.find("HTTP/1.1 200 OK"), std::string::npos);
    EXPECT_NE(text.find("{\"code\":0}"), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);
    // The serialized form is the counterpart: it has to keep the header fields that the
    // description drops.
    EXPECT_NE(response.serializedData().find("Set-Cookie: PEMRA_SES=secret"), std::string::npos);
}

// Failure is final. The second call offers an answer that would complete on its own, and it must
// neither complete the message nor be handed back as leftover.
TEST(YVMessageTest, FailedMessageTakesNoMoreBytes)
{
    YVResponse response;
    std::string rest;
    EXPECT_FALSE(response.appendBytes("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", &rest));
    ASSERT_TRUE(response.hasFailed());
    EXPECT_FALSE(response.appendBytes("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", &rest));
    EXPECT_TRUE(rest.empty());
    EXPECT_FALSE(response.isComplete());
}

} // namespace
