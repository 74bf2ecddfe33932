/*
 * Checks the writing of JSON values as text, including values that JSON cannot express. Most
 * checks parse the text again and compare values, which leaves the exact layout free. A last test
 * covers the conditional insert and the empty-list check.
 */
#include "app/foundation/YVArrayAdditions.h"
#include "app/foundation/YVDictionaryAdditions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

using json = nlohmann::json;

// Binary is a value kind of the JSON library with no form in JSON text, which makes it the
// standard unwritable value in these tests.
json bytes(std::vector<std::uint8_t> data)
{
    return json::binary(std::move(data));
}

} // namespace

TEST(YVJsonText, ValidDictionariesRoundTripWithExactNumbers)
{
    // The id is 2^53 + 1, which a double cannot hold: a detour through floating point would bring
    // back 9007199254740992. The 64-bit limits catch the same loss at both ends.
    const json dictionary = {
        {"name", "caf\xC3\xA9 \"quoted\" \\ / \n"},
        {"id", 9007199254740993},
        {"min", std::numeric_limits<std::int64_t>::min()},
        {"max", std::numeric_limits<std::uint64_t>::max()},
        {"tenth", 0.1},
        {"tiny", 1e-300},
        {"half", 12.5},
        {"flag", true},
        {"none", nullptr},
        {"list", {1, "two", {{"three", 3.25}}}},
    };
    const std::string text = YVDictionaryAdditions::jsonString(dictionary);
    EXPECT_NE(text.find('\n'), std::string::npos) << "pretty-printed";
    const json parsed = json::parse(text);
    EXPECT_EQ(parsed, dictionary);
    EXPECT_EQ(parsed.at("id").get<std::int64_t>(), 9007199254740993);
    EXPECT_EQ(parsed.at("tenth").get<double>(), 0.1);
    EXPECT_EQ(parsed.at("half").get<double>(), 12.5);

    const json list = json::array({9007199254740993, -0.5, "x"});
    EXPECT_EQ(json::parse(YVArrayAdditions::jsonString(list)), list);
    // A bare number is accepted too, and is written without a decimal point or exponent.
    EXPECT_EQ(YVDictionaryAdditions::jsonString(json(9007199254740993)), "9007199254740993");
    EXPECT_EQ(YVDictionaryAdditions::jsonString(json(12.5)), "12.5");
}

TEST(YVJsonText, UnwritableValuesStillGiveValidJson)
{
    // Binary data is left out with its separator: exactly one "," between the two written entries.
    const json mixed = {{"a", 1}, {"b", bytes({1, 2})}, {"c", "x"}};
    const std::string text = YVDictionaryAdditions::jsonString(mixed);
    EXPECT_EQ(std::count(text.begin(), text.end(), ','), 1) << text;
    EXPECT_EQ(json::parse(text), (json{{"a", 1}, {"c", "x"}}));

    // Text that is not UTF-8, non-finite numbers and nested unwritable values; exact numbers beside them.
    const json awkward = {
        {"bad", "a\xFF"},
        {"nan", std::nan("")},
        {"inf", std::numeric_limits<double>::infinity()},
        {"exact", 9007199254740993},
        {"double", 0.1},
        {"nested", {{"blob", bytes({0})}, {"keep", "k\"q"}}},
        {"list", json::array({bytes({1}), 2, bytes({3})})},
    };
    const json parsed = json::parse(YVDictionaryAdditions::jsonString(awkward));
    // The byte FF is replaced by U+FFFD, which is EF BF BD in UTF-8; the rest of the text stays.
    EXPECT_EQ(parsed.at("bad"), "a\xEF\xBF\xBD");
    // Non-finite numbers keep their key with null, whereas binary entries vanish together with
    // their key.
    EXPECT_TRUE(parsed.at("nan").is_null());
    EXPECT_TRUE(parsed.at("inf").is_null());
    EXPECT_EQ(parsed.at("exact").get<std::int64_t>(), 9007199254740993);
    EXPECT_EQ(parsed.at("double").get<double>(), 0.1);
    EXPECT_EQ(parsed.at("nested"), (json{{"keep", "k\"q"}}));
    // Binary stands at both ends of this list, so neither a leading nor a trailing comma may
    // remain around the 2.
    EXPECT_EQ(parsed.at("list"), json::array({2}));

    EXPECT_EQ(json::parse(YVArrayAdditions::jsonString(json::array({bytes({1}), "s"}))), json::array({"s"}));
}

TEST(YVJsonText, DictionaryAndListConveniences)
{
    json dictionary = json::object();
    // The value comes before the key. An empty optional and null add nothing, while 0 is a real
    // value and is stored.
    YVDictionaryAdditions::setObjectIfNotNil(dictionary, std::optional<std::string>(), "absent");
    YVDictionaryAdditions::setObjectIfNotNil(dictionary, nullptr, "null");
    YVDictionaryAdditions::setObjectIfNotNil(dictionary, std::optional<std::string>("v"), "present");
    YVDictionaryAdditions::setObjectIfNotNil(dictionary, 0, "zero");
    EXPECT_EQ(dictionary, (json{{"present", "v"}, {"zero", 0}}));

    // A null value counts as an empty list.
    EXPECT_TRUE(YVArrayAdditions::isEmpty(json()));
    EXPECT_TRUE(YVArrayAdditions::isEmpty(json::array()));
    EXPECT_FALSE(YVArrayAdditions::isEmpty(json::array({1})));
}
