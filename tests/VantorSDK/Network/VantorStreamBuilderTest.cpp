/*
 * Covers how a batch of log entries becomes a gzip request body. VantorGzipStream compresses what
 * is pushed into it, and VantorStreamBuilder makes a JSON array of the entries, kept in memory
 * when small and written to a file when over a limit. The file is named after an MD5 of the batch,
 * which lets a retry find it again. The later tests deal with the expiry and removal of such files
 * and with the helpers for trimming, hashing and matching text.
 */
#include "VantorSDK/Network/VantorStreamBuilder.h"
#include "VantorSDK/Network/VantorDataHelper.h"
#include "tests/VantorSDK/VantorTestSupport.h"
#include "tests/support/TempDir.h"

#include "tests/support/GzipInflate.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

namespace {

using nlohmann::json;

// Gives the same text on every run: i * 7919 % 1000 yields 0, 919, 838, 757, so it begins
// "0,919,838,757,". Size 0 gives an empty text.
std::string pattern(size_t size)
{
    std::string text;
    for (size_t i = 0; text.size() < size; ++i)
        text += std::to_string(i * 7919 % 1000) + ",";
    // The loop stops at or past the size, so the last number may have to be cut.
    text.resize(size);
    return text;
}

TEST(VantorGzipStreamTest, BigPushesCompressAtOnceInChunksAndSmallOnesWaitForClose)
{
    struct Case
    {
        size_t pushed;
        size_t chunksBeforeClose;
    };
    // Pushing 20'000 bytes yields 2 chunks before close(), while 10'000 bytes yield none and come
    // out only on closing. Even with nothing pushed, close() must return a complete gzip stream
    // that inflates to an empty text.
    for (const auto& c : {Case{20'000, 2}, Case{10'000, 0}, Case{0, 0}}) {
        SCOPED_TRACE(c.pushed);
        auto stream = VantorGzipStream::streamWithFileAtPath(std::nullopt);
        ASSERT_TRUE(stream);
        const std::string text = pattern(c.pushed);
        stream->pushData(text);
        EXPECT_EQ(stream->chunkCount(), c.chunksBeforeClose);
        const auto bytes = stream->close();
        ASSERT_TRUE(bytes);
        EXPECT_EQ(yvtest::inflateGzip(*bytes), text);
        EXPECT_EQ(static_cast<unsigned char>((*bytes)[0]), 0x1f); // a gzip header, not a raw deflate stream
    }
}

TEST(VantorStreamBuilderTest, ABatchIsAGzipJsonArrayOfItsObjects)
{
    vantortest::DiagnosticTap tap;
    // The empty object and the text ending in a brace check that joining the entries loses no
    // brace that belongs to the content.
    const std::vector<json> entries = {
        json{{"a", 1}}, json{{"b", "x"}}, json::object(),
        json{{"nested", {{"deep", json::array({1, 2})}}}, {"text", "{ends with a brace}"}}};
    VantorStreamBuilder builder(entries, std::nullopt);
    const auto body = builder.build();
    ASSERT_TRUE(body);
    EXPECT_FALSE(body->isFile());
    const auto text = yvtest::inflateGzip(body->data);
    ASSERT_TRUE(text);
    // Compares parsed values, so the spacing of the written array does not matter.
    EXPECT_EQ(json::parse(*text), json(entries));
    EXPECT_EQ(json::parse(builder.plainJson()), json(entries));
    EXPECT_FALSE(VantorStreamBuilder({}, std::nullopt).build());
}

TEST(VantorStreamBuilderTest, ABatchOverTheLimitGoesToOneBodyFileThatARetryReuses)
{
    vantortest::DiagnosticTap tap;
    yvtest::TempDir dir;
    std::vector<json> entries;
    // 50 bodies of 400 characters make over 20'000 characters of plain text, against the limit of
    // 1'000 given below. The bodies are alike; i tells the entries apart.
    for (int i = 0; i < 50; ++i)
        entries.push_back(json{{"body", pattern(400)}, {"i", i}});
    VantorStreamBuilder builder(entries, dir.path().string(), 1'000);
    // Taken before build(), so the file name must follow from the entries alone and not from the
    // compressed output.
    const auto md5 = VantorDataHelper::md5Text(*builder.getmd5Data());
    const auto body = builder.build();
    ASSERT_TRUE(body);
    ASSERT_TRUE(body->isFile());
    EXPECT_EQ(body->filePath, (dir / ("gz_" + md5)).string());
    const std::string written = yvtest::readFile(body->filePath);
    EXPECT_EQ(json::parse(*yvtest::inflateGzip(written)), json(entries));

    // A new builder that shares only the entries and the folder with the first one, as after a
    // failed upload.
    const auto retry = VantorStreamBuilder(entries, dir.path().string(), 1'000).build();
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->filePath, body->filePath);
    EXPECT_EQ(yvtest::readFile(retry->filePath), written) << "reused, not written again";

    VantorStreamBuilder::removeCacheFileForStream(*retry);
    EXPECT_FALSE(std::filesystem::exists(body->filePath));
    // Under the limit the same batch stays in memory.
    EXPECT_FALSE(VantorStreamBuilder(entries, dir.path().string()).build()->isFile());
}

TEST(VantorStreamBuilderTest, BodyFilesExpireAfterSeventyHours)
{
    yvtest::TempDir dir;
    yvtest::writeFile(dir / "gz_old", "x");
    yvtest::writeFile(dir / "other", "x");
    vantortest::InstalledClock installed;
    // The files carry the system's time, not that of the installed clock, so their age is counted
    // from the real time. Read after writing them, it puts gz_old at 69 hours and then just past
    // 70.
    const auto realNow = std::chrono::system_clock::now();
    installed.clock.setNow(realNow + std::chrono::hours(69));
    VantorStreamBuilder::clearExpiredStreamFiles(dir.path().string());
    EXPECT_TRUE(std::filesystem::exists(dir / "gz_old"));
    installed.clock.setNow(realNow + std::chrono::hours(70) + std::chrono::seconds(1));
    VantorStreamBuilder::clearExpiredStreamFiles(dir.path().string());
    EXPECT_FALSE(std::filesystem::exists(dir / "gz_old"));
    // Just as old as gz_old but without the gz_ prefix, so expiry must leave it alone.
    EXPECT_TRUE(std::filesystem::exists(dir / "other"));
    yvtest::writeFile(dir / "gz_new", "x");
    VantorStreamBuilder::clearAllStreamFiles(dir.path().string());
    EXPECT_FALSE(std::filesystem::exists(dir / "gz_new"));
}

TEST(VantorStreamBuilderTest, TrimmingTakesTheSetThenWhiteSpaceFromBothEnds)
{
    // The braces go first, then the white space behind them. The line break before the last brace
    // stops the first step, which saves the inner closing brace; trimming white space first or
    // repeating the steps would lose it.
    EXPECT_EQ(VantorStreamBuilder::text("{\n  \"a\": {\"b\": 1}\n}", "\\{\\}"), "\"a\": {\"b\": 1}");
    EXPECT_EQ(VantorStreamBuilder::text("{}", "\\{\\}"), "");
    EXPECT_EQ(VantorDataHelper::md5Text(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_TRUE(VantorDataHelper::stringIsValid("1.0.0-beta_2", "^[a-zA-Z0-9][a-zA-Z0-9-_\\.]*$"));
    EXPECT_FALSE(VantorDataHelper::stringIsValid("-1.0", "^[a-zA-Z0-9][a-zA-Z0-9-_\\.]*$"));
    // The pattern has unclosed brackets and is no valid expression; the answer is false rather
    // than an exception.
    EXPECT_FALSE(VantorDataHelper::stringIsValid("x", "(["));
}

} // namespace
