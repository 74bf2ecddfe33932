/*
 * Runs real programs through runAsCommand and checks that text comes back only from a run that
 * starts, exits with 0, ends in time and prints UTF-8.
 */
#include "app/foundation/YVFileCommand.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(YVFileCommand, AnswersTheWholeOutputOfASuccessfulRunOnly)
{
    struct Case
    {
        const char* name;
        // No shell stands between, so quotes and semicolons reach the program as plain text.
        std::vector<std::string> arguments;
        // An empty string is a successful silent run; nullopt is no answer.
        std::optional<std::string> output;
    } cases[] = {
        {"output", {"printf", "%s\\n", "zip -r -q 'a b'; rm -rf /"}, "zip -r -q 'a b'; rm -rf /\n"},
        {"nothing printed", {"true"}, ""},
        {"UTF-8 text", {"printf", "\xe3\x83\x89\xe3\x83\xa9\xe3\x82\xa4\xe3\x83\x96"}, "ドライブ"},
        {"failure status", {"/bin/sh", "-c", "echo partial; exit 1"}, std::nullopt},
        {"not UTF-8", {"printf", "\\377\\376"}, std::nullopt},
        {"missing program", {"/nonexistent/yv-zip"}, std::nullopt},
        {"no program", {}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(YVFileCommand::runAsCommand(c.arguments), c.output) << c.name;

    EXPECT_EQ(YVFileCommand::runAsCommand({"sleep", "30"}, 100ms), std::nullopt) << "bounded wait";
}
