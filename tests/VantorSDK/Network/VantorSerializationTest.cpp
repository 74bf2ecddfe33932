/*
 * Checks how values become JSON text and are read back: unsupported values are dropped or
 * converted, the result is written in pretty form, and reading must give the same value again. One
 * table drives normalisation and the round trip together. Two further tests cover top-level values
 * that are refused and bodies that hold no readable JSON. Each test keeps a DiagnosticTap alive
 * around the calls, because what gets logged is part of the expected behaviour.
 */
#include "VantorSDK/Network/VantorSerialization.h"
#include "tests/VantorSDK/VantorTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace {

using nlohmann::json;
using Dict = VantorValue::Dictionary;
using Array = VantorValue::Array;

struct NormaliseCase
{
    const char* name;
    VantorValue given;
    // Keys are expected in sorted order, because nlohmann::json keeps an object's keys in an
    // ordered map: the keys 5 and true are given in that order but are dumped as "1", then "5".
    const char* expected;   // compact JSON of the normalised value
    const char* diagnostic; // a line it logs, or nullptr
};

TEST(VantorSerializationTest, NormalisationTable)
{
    // JSON has no form for NaN or infinity, and nlohmann's dump() would write them as null.
    // Expecting {"k":1} therefore shows that the entries were removed before dumping.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const NormaliseCase cases[] = {
        {"null value dropped", Dict{{"a", VantorValue::Null{}}, {"b", "x"}}, R"({"b":"x"})", "is not valid JSON"},
        {"null between texts", Array{"a", VantorValue::Null{}, "b"}, R"(["a","b"])", nullptr},
        {"NaN dropped, record kept", Dict{{"n", nan}, {"i", std::numeric_limits<double>::infinity()}, {"k", 1}},
         R"({"k":1})", "property values should be valid json types"},
        {"nested arrays", Array{Array{1, Array{2.5, VantorValue::Null{}}}, Array{}}, R"([[1,[2.5]],[]])", nullptr},
        {"number key as text", Dict{{5, "five"}, {true, "yes"}}, R"({"1":"yes","5":"five"})",
         "property keys should be strings"},
        {"0.1 + 0.2 by its text form", Dict{{"sum", 0.1 + 0.2}, {"tenth", 0.1}},
         R"({"sum":0.30000000000000004,"tenth":0.1})", nullptr},
        {"whole double as integer", Dict{{"d", 3.0}}, R"({"d":3})", nullptr},
        {"date dropped", Dict{{"when", VantorValue::Other{"NSDate", "2024-01-01"}}, {"ok", false}}, R"({"ok":false})",
         "property values should be valid json types, but current value: 2024-01-01, with invalid type: NSDate"},
        {"non-ASCII text", Dict{{"body", "Grüße ✓"}}, R"({"body":"Grüße ✓"})", nullptr},
    };
    for (const auto& c : cases) {
        // A fresh tap for each row, so that a line logged for one row cannot satisfy the check of
        // a later one.
        vantortest::DiagnosticTap tap;
        VantorAppLoggerSettings::setEnableDebug(true);
        const auto normalised = VantorSerialization::formatJsonObject(c.given);
        // ASSERT rather than EXPECT, as the next line dereferences the result.
        ASSERT_TRUE(normalised) << c.name;
        EXPECT_EQ(normalised->dump(), c.expected) << c.name;
        if (c.diagnostic) {
            // At least one line, not exactly one, since a row can hold several bad values: the NaN
            // row loses both n and i.
            EXPECT_GE(tap.count(c.diagnostic), 1u) << c.name;
        }
        // Written pretty and read back, the value is the same.
        const auto text = VantorSerialization::dataWithJSONObject(c.given);
        ASSERT_TRUE(text) << c.name;
        EXPECT_NE(text->find('\n'), std::string::npos) << c.name;
        EXPECT_EQ(VantorSerialization::jsonObjectWithData(*text), *normalised) << c.name;
    }
}

TEST(VantorSerializationTest, OnlyObjectsAndArraysAreWritten)
{
    vantortest::DiagnosticTap tap;
    std::string error;
    EXPECT_FALSE(VantorSerialization::dataWithJSONObject(VantorValue("text"), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(tap.count("obj is not valid JSON", 4), 1u);
    // The error pointer may be left out; a wrapped null is refused just as the bare text is.
    EXPECT_FALSE(VantorSerialization::dataWithJSONObject(VantorValue(VantorValue::Null{})));
    // A JSON dictionary as the records hold it is normalised too.
    const json record = {{"a", nullptr}, {"n", std::nan("")}, {"b", json::array({1, nullptr})}};
    EXPECT_EQ(VantorSerialization::formatJsonObject(record)->dump(), R"({"b":[1]})");
}

TEST(VantorSerializationTest, ReadingTakesEmptyBodiesAsNothingAndReportsBrokenOnes)
{
    vantortest::DiagnosticTap tap;
    // The caller tells "nothing there" from "broken" by the error text: both cases return no
    // value, but here error stays empty.
    for (const char* body : {"", " "}) {
        std::string error;
        EXPECT_FALSE(VantorSerialization::jsonObjectWithData(body, &error)) << '"' << body << '"';
        EXPECT_TRUE(error.empty()) << '"' << body << '"';
    }
    EXPECT_TRUE(tap.lines().empty());

    std::string error;
    // The object breaks off after its colon, so parsing fails. The log line is looked up by the
    // raw body, which it has to contain.
    EXPECT_FALSE(VantorSerialization::jsonObjectWithData("{\"code\":", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(tap.count("{\"code\":", 4), 1u);

    const auto answer = VantorSerialization::jsonObjectWithData(R"({"code":0,"msg":"ok"})");
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["msg"], "ok");
}

} // namespace
