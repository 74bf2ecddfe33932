/*
 * Checks small value holders: the login state, a server result, JSON archiving through
 * YVBaseCoding, and a keyed cache. ReadonlyRecord supplies the two coder methods, and the base
 * class's archivedData and unarchiveFromData carry its fields to JSON text and back. The
 * expectations centre on what an unset, missing or cleared value looks like.
 */
#include "app/foundation/YVBaseCoding.h"
#include "app/foundation/YVCacheItemObject.h"
#include "app/foundation/YVLogin.h"
#include "app/foundation/YVServerResult.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// Shaped like the read-only marker record that the application and the access-control daemon share.
class ReadonlyRecord : public YVBaseCoding
{
public:
    std::string readonly;
    bool isLockedByOther = false;
    // Stays -1 when the archive has no share number, so absence can be told from 0.
    std::int64_t shareNo = -1;

    // The key names are the archive format: they must match those in initWithCoder, or a field
    // silently keeps its initial value after a round trip.
    void encodeWithCoder(nlohmann::json& coder) const override
    {
        encodeValue(coder, "_readonly", readonly);
        encodeValue(coder, "_isLockedByOther", isLockedByOther);
        encodeValue(coder, "_shareNo", shareNo);
    }
    void initWithCoder(const nlohmann::json& coder) override
    {
        decodeValue(coder, "_readonly", readonly);
        decodeValue(coder, "_isLockedByOther", isLockedByOther);
        decodeValue(coder, "_shareNo", shareNo);
    }
};

} // namespace

TEST(YVLogin, UnsetFieldsAndClearState)
{
    YVLogin login;
    EXPECT_EQ(login.resultCode(), 0);
    // An unset cookie is nullopt, while the other texts start as "".
    EXPECT_EQ(login.cookie(), std::nullopt);
    for (const auto& text : {login.qevSes(), login.domain(), login.domainID(), login.userID(), login.userIDNo()})
        EXPECT_EQ(text, "");

    login.setResultCode(200);
    login.setCookie("SID=1");
    login.setQevSes("q");
    login.setDomain("example");
    login.setDomainID("7");
    login.setUserID("alice");
    login.setUserIDNo("42");
    // Only the cookie and the user ID are dropped; the result code and the remaining fields keep
    // their values.
    login.clearState();
    EXPECT_EQ(login.cookie(), std::nullopt);
    EXPECT_EQ(login.userID(), "");
    EXPECT_EQ(login.resultCode(), 200);
    EXPECT_EQ(login.qevSes(), "q");
    EXPECT_EQ(login.domain(), "example");
    EXPECT_EQ(login.domainID(), "7");
    EXPECT_EQ(login.userIDNo(), "42");
}

TEST(YVServerResult, HoldsCodeAndAnswerAsIndependentCopies)
{
    YVServerResult result;
    EXPECT_EQ(result.resultCode(), 0);
    EXPECT_TRUE(result.result().is_null());
    result.setResultCode(41);
    result.setResult({{"code", "0"}, {"result", {{"resKey", "k"}}}});

    // Replacing the copy's answer must leave the nested JSON of the original untouched.
    YVServerResult copy = result;
    copy.setResult({{"other", 1}});
    EXPECT_EQ(result.result().at("result").at("resKey"), "k");
    EXPECT_EQ(copy.resultCode(), 41);

    YVServerResult moved = std::move(copy);
    EXPECT_EQ(moved.result().at("other"), 1);
}

TEST(YVBaseCoding, ArchiveRoundTripAndMissingKeys)
{
    ReadonlyRecord record;
    record.readonly = "R";
    record.isLockedByOther = true;
    // 2^53 + 1 would lose its last digit if the archive went through a double.
    record.shareNo = 9007199254740993;
    const std::string archive = record.archivedData();
    EXPECT_EQ(nlohmann::json::parse(archive),
              (nlohmann::json{{"_readonly", "R"}, {"_isLockedByOther", true}, {"_shareNo", 9007199254740993}}));

    ReadonlyRecord restored;
    ASSERT_TRUE(restored.unarchiveFromData(archive));
    EXPECT_EQ(restored.readonly, "R");
    EXPECT_TRUE(restored.isLockedByOther);
    EXPECT_EQ(restored.shareNo, 9007199254740993);

    // Missing keys and values of another type keep the initial values; a number reads as a boolean.
    ReadonlyRecord partial;
    ASSERT_TRUE(partial.unarchiveFromData(R"({"_isLockedByOther": 1, "_readonly": 5})"));
    EXPECT_TRUE(partial.isLockedByOther);
    EXPECT_EQ(partial.readonly, "");
    EXPECT_EQ(partial.shareNo, -1);

    ReadonlyRecord untouched;
    untouched.readonly = "R";
    // Broken JSON and JSON that is not an object both return false and leave the fields as they
    // were.
    EXPECT_FALSE(untouched.unarchiveFromData("not json"));
    EXPECT_FALSE(untouched.unarchiveFromData("[1,2]"));
    EXPECT_EQ(untouched.readonly, "R");
}

TEST(YVCacheItemObject, StoresPresentValuesUntilCleared)
{
    YVCacheItemObject<std::string> cache;
    // A null pointer is not stored, so the lookup answers as for an unknown key.
    cache.cache(nullptr, "k");
    EXPECT_EQ(cache.getValueForkey("k"), nullptr);
    cache.cache(std::make_shared<std::string>("v"), "k");
    ASSERT_NE(cache.getValueForkey("k"), nullptr);
    EXPECT_EQ(*cache.getValueForkey("k"), "v");
    cache.clear();
    EXPECT_EQ(cache.getValueForkey("k"), nullptr);
}
