// Saved upload addresses written at the same time by eight threads and a second process: every writer's
// entries survive, because each change is one locked read-modify-write of the user's file.
#include "app/foundation/YVPreferences.h"
#include "tests/foundation/ChildProcess.h"
#include "tests/foundation/TestHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <thread>

namespace {

constexpr int kUploadAddressesPerWriter = 40;

// "<prefix><writer>/<i>", built without rvalue concatenation.
std::string uploadEntryText(const char* prefix, const std::string& writer, int i)
{
    std::string text = prefix;
    text.append(writer);
    text.append("/");
    text.append(std::to_string(i));
    return text;
}

// Saves its addresses and deletes every even one again.
bool writeUploadAddresses(const std::string& writer)
{
    for (int i = 0; i < kUploadAddressesPerWriter; ++i)
        YVPreferences::saveUploadUrl(uploadEntryText("https://up.example/", writer, i),
                                     uploadEntryText("/files/", writer, i));
    for (int i = 0; i < kUploadAddressesPerWriter; i += 2)
        YVPreferences::deleteUploadUrlForFile(uploadEntryText("/files/", writer, i));
    return true;
}

} // namespace

TEST(YVUploadAddressesTest, ConcurrentWritersKeepEachOthersEntries)
{
    yvtest::TestHome home;
    YVPreferences::setUserIDNum("1001");
    std::filesystem::create_directories(YVPreferences::newPersonalLogDirectory());
    YVPreferences::saveUploadUrl("https://up.example/warm", "/files/warm");

    // The child first, before any thread of this test exists.
    const pid_t child = yvtest::startChildProcess([] { return writeUploadAddresses("process"); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] { writeUploadAddresses("thread" + std::to_string(t)); });
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(yvtest::waitChildProcess(child));

    nlohmann::json expected = {{"/files/warm", "https://up.example/warm"}};
    std::vector<std::string> writers = {"process"};
    for (int t = 0; t < 8; ++t)
        writers.push_back("thread" + std::to_string(t));
    for (const auto& writer : writers)
        for (int i = 1; i < kUploadAddressesPerWriter; i += 2)
            expected[uploadEntryText("/files/", writer, i)] = uploadEntryText("https://up.example/", writer, i);
    EXPECT_EQ(YVPreferences::uploadingInformations(), expected);
}
