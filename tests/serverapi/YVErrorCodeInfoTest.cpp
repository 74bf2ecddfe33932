/*
 * Checks how a sync failure is reduced to one fail code, either from the error's number or, when
 * the caller sets a flag, from the name and description in its user info. Two helpers build the
 * errors, and table tests run each row through returnSyncFailCodeBasedError. The last test builds
 * one error that both routes can read, so the flag alone decides the result.
 */
#include "app/serverapi/YVErrorCodeInfo.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// Carries no user info, so the number is all that can select a fail code.
YVError codeError(int64_t code)
{
    return YVError::errorWithDomain("domain", code);
}

// The name and description travel in user info, apart from the number in the error itself, so a
// test can make the two disagree.
YVError restError(const std::string& name, const std::string& description, int64_t code = 400)
{
    return YVError::errorWithUserInfo("rest", code, {{"code", name}, {"description", description}});
}

} // namespace

TEST(YVErrorCodeInfo, NumericCodeTable)
{
    // Pairs of error code and expected fail code. Several codes may share one result: 1009, 1014
    // and 1015 all give 4. The sign matters too, as -1005 gives 14 while -1001 falls through to 1.
    const std::pair<int64_t, int64_t> cases[] = {
        {-1005, 14},
        {1001, 21},
        {1003, 20},
        {1007, 5},
        {1008, 3},
        {1009, 4},
        {1014, 4},
        {1015, 4},
        {1010, 22},
        {1016, 23},
        {1019, 7},
        {1022, 19},
        {1036, 14},
        {1042, 17},
        {1058, 9},
        {1059, 10},
        {1063, 18},
        {1068, 11},
        {1076, 42},
        {1078, 46},
        {1089, 105},
        {1202, 12},
        {1206, 13},
        {1210, 106},
        {1236, 106},
        {1998, 40},
        {2003, 40},
        {2000, 14},
        {2001, 116},
        {2200, 114},
        {10000, 15},
        {11002, 100},
        {12001, 100},
        // Unlisted codes are unknown failures.
        {1002, 1},
        {1004, 1},
        {1005, 1},
        {1006, 1},
        {1011, 1},
        {1012, 1},
        {1013, 1},
        {1017, 1},
        {1018, 1},
        {1020, 1},
        {1021, 1},
        {1999, 1},
        {2002, 1},
        {0, 1},
        {-1001, 1},
        {-1011, 1},
    };
    for (const auto& [code, failCode] : cases) {
        const YVError error = codeError(code);
        EXPECT_EQ(YVErrorCodeInfo::returnSyncFailCodeBasedError(&error), failCode) << code;
        // Passing false must give the same result as leaving the flag out.
        EXPECT_EQ(YVErrorCodeInfo::returnSyncFailCodeBasedError(&error, false), failCode) << code;
    }
    // A null error is accepted and counts as an unknown failure, whichever way the flag is set.
    EXPECT_EQ(YVErrorCodeInfo::returnSyncFailCodeBasedError(nullptr), 1);
    EXPECT_EQ(YVErrorCodeInfo::returnSyncFailCodeBasedError(nullptr, true), 1);
}

TEST(YVErrorCodeInfo, RestErrorTableExactThenPrefix)
{
    struct Case
    {
        const char* name;
        const char* description;
        int64_t failCode;
    };
    // The name alone can't decide: NOT_FOUND gives 2 for a file but 29 for a folder. Prefix
    // matching works one way only: a longer description still matches "Access is denied", but the
    // shorter "Access" gives 1.
    const Case cases[] = {
        {"ACCESS_DENIED", "Access is denied: no permission.", 111},
        {"ALREADY_LOCKED_FILE", "File already locked.", 46},
        {"EXCEED_CAPACITY", "Data capacity exceeds limit.", 20},
        {"FILE_INCOMPLETE", "File is incomplete.", 115},
        {"FORBIDDEN", "Access is denied: Uploading file is not allowed.", 114},
        {"INVALID_RESOURCE_NAME", "Resource name is not allowed.", 23},
        {"LOCKED_FILE", "Access is denied", 46},
        {"NOT_FOUND", "File does not exist.", 2},
        {"NOT_FOUND", "Folder does not exist.", 29},
        {"NOT_FOUND", "Resource does not exist.", 29},
        {"OVER_FILE_NAME_LENGTH", "File name length exceeds limit.", 18},
        {"OVER_FOLDER_NAME_LENGTH", "Folder name length exceeds limit.", 22},
        {"OVER_MAX_FILE_SIZE", "File size is too large.", 19},
        {"OVER_TOTAL_PATH_LENGTH", "Total path length exceeds limit.", 17},
        {"PATH_CONFLICT", "Recycle folder locked.", 105},
        {"RESOURCE_ALREADY_EXIST", "Resource already exists.", 4},
        {"RESOURCE_HAS_VIRUS", "Access is denied: malware detected.", 31},
        {"UNSUPPORTED_MEDIA_TYPE", "Access is denied: blocked file extension.", 42},
        // Descriptions that go on after their key's words.
        {"LOCKED_FILE", "Access is denied: locked by ann@example.com.", 46},
        {"NOT_FOUND", "File does not exist. (id 7)", 2},
        // Unknown texts.
        {"NOT_FOUND", "Gone.", 1},
        {"NOT_FOUND", "", 1},
        {"LOCKED_FILE", "Access", 1},
        {"", "", 1},
    };
    for (const auto& c : cases) {
        const YVError error = restError(c.name, c.description);
        EXPECT_EQ(YVErrorCodeInfo::returnSyncFailCodeBasedError(&error, true), c.failCode)
            << c.name << ":" << c.description;
    }
}

TEST(YVErrorCodeInfo, RestShapedErrorWithoutTheFlagUsesItsNumber)
{
    // 2001 is a listed number worth 116, while the texts are worth 2, so each result shows which
    // route was taken.
    const YVError error = restError("NOT_FOUND", "File does not exist.", 2001);
    EXPECT_EQ(YVErrorCodeInfo::returnSyncFailCodeBasedError(&error, false), 116);
    EXPECT_EQ(YVErrorCodeInfo::returnSyncFailCodeBasedError(&error, true), 2);
}
