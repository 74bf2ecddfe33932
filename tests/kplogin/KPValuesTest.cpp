/*
 * Checks the small value types and text helpers of the login library by feeding them literal input
 * and comparing the result, with no window, network or shared state between the tests. User info
 * goes from a JSON dictionary to a struct and back through rawValue, and its address list passes
 * through the same address and netmask conversions that the DomainACL test covers alone. The rest
 * covers fallbacks for enum texts, phone and regex matching, strict JSON and query parsing, and a
 * keyed hash against published vectors.
 */
#include "KPLogin/Library/CocoaExtension/KPStringExtension.h"
#include "KPLogin/Library/Network/TargetType.h"
#include "KPLogin/Struct/Account.h"
#include "KPLogin/Struct/DomainACL.h"
#include "KPLogin/Struct/Language.h"
#include "KPLogin/Struct/LoginUserInfo.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

TEST(KPValues, LoginUserInfoReadsEveryFormAndGivesBackItsRawValue)
{
    struct Case
    {
        json input;
        // Text that is not wholly a number is expected as 0, so "12a" does not turn into 12.
        // Leading zeros are dropped and a minus sign is kept.
        std::int64_t userNo;
        bool acl;
    };
    // Each input holds a single key, so the other expected column shows the default for a missing
    // key: 0 or false. "y", "true", "1" and a JSON true switch the flag on, while "yes" does not.
    const Case cases[] = {
        {{{"userIdNo", "00123"}}, 123, false},   {{{"userIdNo", 123}}, 123, false},
        {{{"userIdNo", "12a"}}, 0, false},       {{{"userIdNo", ""}}, 0, false},
        {{{"userIdNo", "-5"}}, -5, false},       {{{"useDomainAclYn", "y"}}, 0, true},
        {{{"useDomainAclYn", "true"}}, 0, true}, {{{"useDomainAclYn", "1"}}, 0, true},
        {{{"useDomainAclYn", "N"}}, 0, false},   {{{"useDomainAclYn", "yes"}}, 0, false},
        {{{"useDomainAclYn", "0"}}, 0, false},   {{{"useDomainAclYn", true}}, 0, true},
    };
    for (const Case& c : cases) {
        const auto info = LoginUserInfo::fromDictionary(c.input);
        ASSERT_TRUE(info) << c.input.dump();
        EXPECT_EQ(info->userNo, c.userNo) << c.input.dump();
        EXPECT_EQ(info->isUseDomainAcl, c.acl) << c.input.dump();
        // Whatever form was read, the flag goes back out as "Y" or "N". Input "1" gives "Y" and a
        // missing key gives "N".
        EXPECT_EQ(info->rawValue()["useDomainAclYn"], c.acl ? "Y" : "N");
    }

    // The third entry has two slashes, which DomainACL::make refuses. It is dropped from the
    // result without failing the whole dictionary, so two of the three entries remain.
    const std::string list = R"(["10.0.0.0/8","192.168.1.7","10.0.0.0/8/1"])";
    const json plain{
        {"userIdNo", "7"}, {"domainId", 3}, {"tenantId", "4"}, {"email", "a@b.c"}, {"domainAclList", list}};
    json encoded = plain;
    // The same list percent-encoded: %5B is [, %22 is a quote, %2F is / and %2C is a comma. Both
    // forms must give the same struct and the same raw value.
    encoded["domainAclList"] = "%5B%2210.0.0.0%2F8%22%2C%22192.168.1.7%22%2C%2210.0.0.0%2F8%2F1%22%5D";
    for (const json& input : {plain, encoded}) {
        const auto info = LoginUserInfo::fromDictionary(input);
        ASSERT_EQ(info->domainAclList.size(), 2u);
        // 10 is 0x0A in the top byte, and /8 sets the top eight bits of the mask. The entry
        // without a slash below counts as a single address.
        EXPECT_EQ(info->domainAclList[0].IPAddress, 0x0A000000u);
        EXPECT_EQ(info->domainAclList[0].netmask, 0xFF000000u);
        EXPECT_TRUE(info->domainAclList[1].isSingleIP());
        // The raw value is normalised, not an echo of the input: ids given as text come back as
        // numbers, the list becomes an array without the refused entry, and the flag appears
        // although the input had none.
        const json expected{{"userIdNo", 7},         {"domainId", 3},
                            {"tenantId", 4},         {"email", "a@b.c"},
                            {"useDomainAclYn", "N"}, {"domainAclList", {"10.0.0.0/8", "192.168.1.7"}}};
        EXPECT_EQ(info->rawValue(), expected);
    }
    // make turns a negative number into 0, unlike fromDictionary, which kept -5 above.
    EXPECT_EQ(LoginUserInfo::make(-3, 1, 2, std::nullopt, false, {}).userNo, 0);
}

TEST(KPValues, DomainACLAndItsConversions)
{
    // The first part lands in the highest byte: 192 is C0, 168 is A8, 1 is 01 and 7 is 07.
    EXPECT_EQ(IPIntegerValue("192.168.1.7"), 0xC0A80107u);
    // The empty part between two dots is skipped, which leaves the four numbers an address needs.
    // Three numbers are refused on the next line.
    EXPECT_EQ(IPIntegerValue("1..2.3.4"), 0x01020304u);
    EXPECT_EQ(IPIntegerValue("1.2.3"), std::nullopt);
    EXPECT_EQ(netmaskIntegerValue("0"), 0u);
    EXPECT_EQ(netmaskIntegerValue("24"), 0xFFFFFF00u);
    // A prefix length beyond 32 is cut to a full mask rather than refused. Text without a number
    // gives no mask.
    EXPECT_EQ(netmaskIntegerValue("40"), 0xFFFFFFFFu);
    EXPECT_EQ(netmaskIntegerValue(""), std::nullopt);
    EXPECT_EQ(netmaskIntegerValue("x"), std::nullopt);
    // The hexadecimal output has no padding, so 0x0A000000 prints as 0xA000000.
    EXPECT_EQ(DomainACL::make("10.0.0.0/8")->description(),
              "networkSegment: 10.0.0.0/8; IPAddress = 0xA000000; netmask = 0xFF000000");
    // Empty text still makes an entry, while a bad address or a second slash gives none.
    EXPECT_TRUE(DomainACL::make("")->isSingleIP());
    EXPECT_FALSE(DomainACL::make("a/8"));
    EXPECT_FALSE(DomainACL::make("1/2/3"));
}

TEST(KPValues, LanguageTargetTypeAndAccount)
{
    EXPECT_EQ(languageFromRawValue("korean"), Language::korean);
    EXPECT_EQ(languageFromRawValue("french"), Language::english);
    EXPECT_EQ(languageCode(Language::chineseTradition), "zh_TW");
    // The texts do not follow the enumerator names: "pemra" reads as kaltoPemra, and "qob" is the
    // text that gives pemra. Empty text falls back to kaltoPemra.
    const std::pair<const char*, TargetType> types[] = {
        {"qob", TargetType::pemra},
        {"pemra", TargetType::kaltoPemra},
        {"kaltoPemra", TargetType::kaltoPemra},
        {"", TargetType::kaltoPemra},
        {"calveropemra", TargetType::calveropemra},
        {"calveropemra_gov", TargetType::calveropemraGov},
    };
    for (const auto& [text, type] : types)
        EXPECT_EQ(targetTypeFromRawValue(text), type) << text;
    // The logged value names the kind of account and leaves out the address or number.
    EXPECT_EQ(Account::kalto("k@x.y").logValue(), "kaltoEmail");
    EXPECT_EQ(Account::phone({"0101234567", "+82"}).logValue(), "phone");
}

TEST(KPValues, TextHelpers)
{
    const std::pair<const char*, bool> phones[] = {{"0101234567", true},
                                                   {"010-1234-5678", true},
                                                   {"010--1234", false},
                                                   {"123456", false},
                                                   {"+821012345678", false}};
    for (const auto& [text, phone] : phones)
        EXPECT_EQ(isPhoneType(text, false), phone) << text;
    // The second argument changes the answer: the same digits that passed above are refused when
    // it is true.
    EXPECT_FALSE(isPhoneType("0101234567", true));
    EXPECT_TRUE(_isValidateByRegex("abc", "[a-c]+"));
    // The pattern must cover the whole text; finding "abc" inside "abcd" is not enough.
    EXPECT_FALSE(_isValidateByRegex("abcd", "[a-c]+"));

    EXPECT_FALSE(jsonValue(""));
    // 12 and null are valid JSON but are refused here, whereas an array is accepted below.
    EXPECT_FALSE(jsonValue("12"));
    EXPECT_FALSE(jsonValue("null"));
    EXPECT_FALSE(jsonValue("{"));
    // The brackets balance, so this text is refused for its depth of 100000 and not for its
    // syntax.
    EXPECT_FALSE(jsonValue(std::string(100000, '[') + std::string(100000, ']')));
    EXPECT_EQ(jsonValue("[1,2]"), json::array({1, 2}));

    const std::map<std::string, std::string> expected{{"a", "2"}};
    // A repeated name keeps its last value, and a name without an equals sign is left out.
    EXPECT_EQ(queryDictonary("https://h/p?a=1&b&a=2"), expected);
    EXPECT_TRUE(queryDictonary("https://h/p?a=%ZZ").empty());
    // Names are decoded as well as values, and %2B yields a literal plus.
    EXPECT_EQ(queryDictonary("https://h/p?n%20a=v%2Bw")["n a"], "v+w");
}

// RFC 4231 test cases 2, 3 (key and data of 0xaa/0xdd bytes) and 6 (a key longer than the block).
TEST(KPValues, HMACSHA256MatchesRFC4231)
{
    EXPECT_EQ(HMACSHA256Hash("what do ya want for nothing?", "Jefe"), "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM=");
    EXPECT_EQ(HMACSHA256Hash(std::string(50, '\xdd'), std::string(20, '\xaa')),
              "dz6pHjaADkaFTbjr0JGBpylZCYs++MEi2WNVFM7VZf4=");
    // SHA-256 works in blocks of 64 bytes, so HMAC first hashes this 131-byte key.
    EXPECT_EQ(HMACSHA256Hash("Test Using Larger Than Block-Size Key - Hash Key First", std::string(131, '\xaa')),
              "YOQxWR7gtn8Niiaqy/W3f44LxiE3KMUUBUYEDw7jf1Q=");
    EXPECT_TRUE(HMACSHA256Hash("", "key"));
}

} // namespace
