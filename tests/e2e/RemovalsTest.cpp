// Files the user unlinks (rm) in the running program: a burst of a few goes to the service as deletions; a
// burst of many waits for the mass-delete confirmation like files moved to the Trash. Without a
// confirmation window the program holds them and says so in one line on standard error.
#include "tests/e2e/FileTaskE2EFixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

using namespace e2etest;

// Standard error goes to a file while it lives, so that a test can wait for a line.
class StandardErrorFile
{
public:
    explicit StandardErrorFile(fs::path path) : path_(std::move(path))
    {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
    }
    ~StandardErrorFile()
    {
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    std::string text() const
    {
        std::ifstream in(path_);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    fs::path path_;
    int saved_ = -1;
};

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
    bool onService(const std::string& path)
    {
        return control().itemAtPath(control().personalRootKey(), path).has_value();
    }
};

// A few removed files go on; many removed right after are held, even when the watch hands them over in
// small bursts: removals let go a moment ago count with them.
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
    StandardErrorFile errors(syncRoot().parent_path() / "stderr.txt");
    for (const auto& name : few)
        fs::remove(myDrive() / "Few" / name);
    const bool fewGone = yvtest::waitFor(
        [&] {
            return std::none_of(few.begin(), few.end(), [&](const auto& name) { return onService("/Few/" + name); });
        },
        kE2EWait);
    for (const auto& name : many)
        fs::remove(myDrive() / "Many" / name);
    // Once the many are held, what was to go has gone.
    EXPECT_TRUE(yvtest::waitFor([&] { return errors.text().find("deletions held") != std::string::npos; }, kE2EWait));
    ASSERT_TRUE(yvtest::waitFor(idle, kE2EWait));
    const std::string said = errors.text();
    EXPECT_TRUE(fewGone);
    for (const auto& name : many)
        EXPECT_TRUE(onService("/Many/" + name)) << name;
    // One line per burst: one, unless the watch split the removals.
    EXPECT_NE(said.find("deletions held until confirmed, the first: "), std::string::npos) << said;
    EXPECT_EQ(said.find("3 deletions held"), std::string::npos) << said;
}

} // namespace
