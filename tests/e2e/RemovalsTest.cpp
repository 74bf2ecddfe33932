// Files the user unlinks (rm) in the running program: a burst of a few goes to the service as deletions; a
// burst of many waits for the mass-delete confirmation like files moved to the Trash. Without a
// confirmation window the program holds them and says so in one line on standard error.
#include "tests/e2e/FileTaskE2EFixture.h"

#include <thread>

namespace {

using namespace e2etest;

class Removals : public FileTaskE2E
{
protected:
    std::vector<std::string> makeFiles(const std::string& folder, int count)
    {
        const std::string key = control().makeFolder(control().personalRootKey(), folder).at("resourceKey");
        std::vector<std::string> names;
        for (int index = 0; index < count; ++index) {
            names.push_back("f" + std::to_string(index) + ".txt");
            control().makeFile(key, names.back(), "content " + std::to_string(index));
        }
        return names;
    }
    bool onService(const std::string& path) { return control().itemAtPath(control().personalRootKey(), path).has_value(); }
};

TEST_F(Removals, ManyUnlinkedFilesWaitForTheConfirmationAndAFewGoOn)
{
    const auto many = makeFiles("Many", 12);
    const auto few = makeFiles("Few", 3);
    startProgram();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(treesMatch());
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    control().clearRequests();
    testing::internal::CaptureStderr();
    for (const auto& name : many)
        fs::remove(myDrive() / "Many" / name);
    // The burst of many ends after its quiet time; the few come as a burst of their own.
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    for (const auto& name : few)
        fs::remove(myDrive() / "Few" / name);
    const bool fewGone = yvtest::waitFor(
        [&] { return std::none_of(few.begin(), few.end(), [&](const auto& name) { return onService("/Few/" + name); }); },
        kE2EWait);
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fewGone);
    for (const auto& name : many)
        EXPECT_TRUE(onService("/Many/" + name)) << name;
    EXPECT_NE(said.find("12 deletions held until confirmed"), std::string::npos) << said;
    EXPECT_EQ(said.find("3 deletions held"), std::string::npos) << said;
}

} // namespace
