/*
 * Checks how an error value is built from a domain, a code and optional texts or JSON user info,
 * and how it then compares and prints. The tests make their values through the static factories
 * and share no state, so they can run in any order.
 */
#include "app/foundation/YVError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>

TEST(YVError, ConstructorsFillDomainCodeAndTexts)
{
    const YVError plain = YVError::errorWithDomain("folderlist:", -3);
    EXPECT_EQ(plain.domain, "folderlist:");
    EXPECT_EQ(plain.code, -3);
    EXPECT_FALSE(plain.hasUserInfo());
    EXPECT_EQ(plain.localizedFailureReason(), "");

    const YVError described = YVError::errorWithDomain("", 7, "disk full");
    EXPECT_EQ(described.domain, "");
    EXPECT_EQ(described.localizedDescription(), "disk full");
    EXPECT_EQ(described.localizedFailureReason(), "");

    // The empty description does not hide the reason: the texts are kept apart, so one reads back
    // "" and the other "no space".
    const YVError reasoned = YVError::errorWithDomain("d", 1, "", "no space");
    EXPECT_EQ(reasoned.localizedDescription(), "");
    EXPECT_EQ(reasoned.localizedFailureReason(), "no space");

    const YVError posix = YVError::errorWithPOSIXCode(ENOENT);
    EXPECT_EQ(posix.domain, YVPOSIXErrorDomain);
    EXPECT_EQ(posix.code, ENOENT);
    EXPECT_FALSE(posix.hasUserInfo());
}

TEST(YVError, UserInfoKeepsAnyJsonObject)
{
    const YVError error = YVError::errorWithUserInfo("m", 2, {{"YVAPIConnectorResponseCustomErrorKey", true}});
    ASSERT_TRUE(error.hasUserInfo());
    EXPECT_TRUE(error.userInfo->at("YVAPIConnectorResponseCustomErrorKey").get<bool>());
    // An empty object and a value that is not an object both count as having no user info.
    EXPECT_FALSE(YVError::errorWithUserInfo("m", 2, nlohmann::json::object()).hasUserInfo());
    EXPECT_FALSE(YVError::errorWithUserInfo("m", 2, nlohmann::json::array()).hasUserInfo());

    const YVError copy = error;
    EXPECT_EQ(copy, error);
    EXPECT_FALSE(copy == YVError::errorWithDomain("m", 2));
}

TEST(YVError, DescriptionNamesDomainAndCode)
{
    EXPECT_EQ(YVError::errorWithDomain("IDC migration", 1998).description(), "Error Domain=IDC migration Code=1998");
    EXPECT_EQ(YVError::errorWithDomain("x", 5, "gone").description(), "Error Domain=x Code=5 \"gone\"");
    // Without a text of its own the error makes one up; only the fragment "x error 5" is fixed
    // here.
    EXPECT_NE(YVError::errorWithDomain("x", 5).localizedDescription().find("x error 5"), std::string::npos);
}
