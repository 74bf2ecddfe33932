// The update chain against the local drive service: the package and its signature come down (the backup
// link when the main one fails), the signature is checked, and a stand-in privileged runner records the
// exact argument vector it was started with. What ends the application is recorded.

#include "app/foundation/YVUserDefaults.h"
#include "app/shell/YVUpdaterDocument.h"
#include "app/update/YVInstaller.h"
#include "tests/foundation/TestHome.h"
#include "tests/rest/DriveTargetFixture.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

using nlohmann::json;

namespace {

namespace fs = std::filesystem;

// Each test starts with a fresh runner folder under the temporary home, a runner set to exit with
// 0, and an update posted to the service. runUpdate() drives one update window and records how it
// ended in ended_, while the runner leaves its trace in files that runnerArguments() reads back.
// Settings made in the constructor stay in force until a test changes them.
class YVUpdaterTest : public yvtest::DriveTargetFixture
{
protected:
    YVUpdaterTest()
    {
        runnerFolder_ = home_.root() / "runner";
        fs::create_directories(runnerFolder_);
        const auto runner = runnerFolder_ / "fake-pkexec";
        // The script writes each argument on a line of its own, and the quoted "$@" keeps one with
        // spaces whole. It finds its files beside itself through $0, and reads its exit status at
        // run time, so setRunnerExit() can change the outcome without rewriting it.
        std::ofstream(runner) << "#!/bin/sh\n"
                                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n"
                                 "exit $(cat \"$(dirname \"$0\")/exit-status\")\n";
        fs::permissions(runner, fs::perms::owner_all);
        setRunnerExit(0);
        YVUserDefaults::setObject(YVInstaller::kPrivilegedRunnerKey, runner.string());
        YVUserDefaults::setObject(YVInstaller::kInstallStepKey, "/usr/libexec/yorvi-sync-install-update");
        const auto update =
            control().post("/updates", {{"name", "yorvi-sync"},
                                        {"version", "4.0.0"},
                                        {"baseUrl", "https://127.0.0.1:" + std::to_string(service_.port())}});
        notice_ = update["notice"];
        // The service signs with its own key, so the check must be pointed at that key for the
        // good cases to pass.
        YVUserDefaults::setObject(YVInstaller::kPublicKeyPathKey, update["publicKey"].get<std::string>());
    }

    void setRunnerExit(int status) { std::ofstream(runnerFolder_ / "exit-status") << status << "\n"; }

    // No file means the runner was not started, which is kept apart from a start with no
    // arguments. The file outlives a run, so a test that checks for its absence after a successful
    // update has to remove it first.
    std::optional<std::vector<std::string>> runnerArguments()
    {
        std::ifstream in(runnerFolder_ / "args");
        if (!in)
            return std::nullopt;
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::string link() const { return notice_["downloadLinkUrl"]; }
    std::string backup() const { return notice_["downloadLinkUrlBackup"]; }
    // Faults and request counts are matched on this path, so its version has to follow the one
    // posted in the constructor.
    std::string mainPath() const { return "/updates/yorvi-sync_4.0.0.deb"; }

    // Runs one update window until it ends the application; what ended it.
    std::vector<std::string> runUpdate(const std::string& mainLink, const std::string& backupLink)
    {
        // An ending left from an earlier run in the same test would satisfy the wait below at
        // once.
        ended_.clear();
        YVUpdaterDocument::Actions actions;
        actions.relaunch = [this] { ended_.push_back("relaunch"); };
        actions.terminate = [this] { ended_.push_back("terminate"); };
        // The button is pressed as soon as the alert is recorded, so what the press leads to comes
        // after it in the list.
        actions.showAlert = [this](const std::string&, const std::string& message, const std::string&,
                                   std::function<void()> pressed) {
            ended_.push_back("alert: " + message);
            pressed();
        };
        document_ = YVUpdaterDocument::create(mainLink, backupLink, actions);
        document_->windowControllerDidLoadNib();
        EXPECT_EQ(document_->statusText(), "Downloading update...");
        // An alert alone does not stop the wait, since the quit is still to come. If 30 seconds
        // pass without an ending, the list is returned as it stands and the caller's comparison
        // fails.
        mainQueue_.runUntil(
            [&] { return !ended_.empty() && (ended_.back() == "relaunch" || ended_.back() == "terminate"); },
            std::chrono::seconds(30));
        return ended_;
    }

    // A downloader with empty links is made only to ask where the package is kept. Before the
    // first runUpdate() the answer is an empty string.
    std::string packagePath() { return document_ ? YVDownloader::create("", "")->pkgCachePath() : std::string(); }

    yvtest::TestHome home_;
    fs::path runnerFolder_;
    json notice_;
    std::vector<std::string> ended_;
    std::shared_ptr<YVUpdaterDocument> document_;
};

TEST_F(YVUpdaterTest, VerifiedPackageReachesTheRunnerWithTheExactArgumentsAndRelaunches)
{
    EXPECT_EQ(runUpdate(link(), backup()), std::vector<std::string>{"relaunch"});
    const std::string package = packagePath();
    EXPECT_EQ(runnerArguments(),
              (std::vector<std::string>{"/usr/libexec/yorvi-sync-install-update", package, package + ".sig"}));
    EXPECT_EQ(document_->statusText(), "Installing update...");
    EXPECT_EQ(document_->progressText(), "100%");
    EXPECT_FALSE(fs::exists(package));
    EXPECT_FALSE(fs::exists(package + ".sig"));
    // The cache folder is the user's alone.
    struct stat status
    {
    };
    ASSERT_EQ(::stat(fs::path(package).parent_path().c_str(), &status), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(fs::path(package).filename(), "test_shell.deb");
}

TEST_F(YVUpdaterTest, RefusedMainLinkFallsBackToTheBackupOnce)
{
    yvtest::DriveFault refused;
    refused.path = mainPath();
    refused.drop = true;
    control().addFault(refused);
    EXPECT_EQ(runUpdate(link(), backup()), std::vector<std::string>{"relaunch"});
    EXPECT_EQ(control().requestsTo("/updates/backup/yorvi-sync_4.0.0.deb").size(), 1u);
    EXPECT_EQ(control().requestsTo("/updates/backup/yorvi-sync_4.0.0.deb.sig").size(), 1u);

    // Both failing: the alert, then quit; the runner never ran.
    fs::remove(runnerFolder_ / "args");
    yvtest::DriveFault missing;
    missing.path = "/updates/backup/";
    // As a prefix, the path covers both the backup package and its .sig. The fault on the main
    // path has not been cleared, so neither link can deliver.
    missing.prefix = true;
    missing.httpStatus = 404;
    missing.body = "gone";
    control().addFault(missing);
    EXPECT_EQ(
        runUpdate(link(), backup()),
        (std::vector<std::string>{"alert: The update could not be downloaded. Yorvi Sync will quit.", "terminate"}));
    EXPECT_FALSE(runnerArguments());
}

TEST_F(YVUpdaterTest, BackupEqualToMainIsNeverTried)
{
    yvtest::DriveFault refused;
    refused.path = mainPath();
    refused.drop = true;
    control().addFault(refused);
    control().clearRequests();
    EXPECT_EQ(
        runUpdate(link(), link()),
        (std::vector<std::string>{"alert: The update could not be downloaded. Yorvi Sync will quit.", "terminate"}));
    // Both links are the same here, so a second try would show up as a second request to this
    // path.
    EXPECT_EQ(control().requestsTo(mainPath()).size(), 1u);
    EXPECT_FALSE(runnerArguments());
}

TEST_F(YVUpdaterTest, RunnerStatusDecidesBetweenRelaunchAndQuitWithoutAlert)
{
    const std::pair<int, const char*> cases[] = {{0, "relaunch"}, {126, "terminate"}, {127, "terminate"}};
    for (const auto& [status, ending] : cases) {
        setRunnerExit(status);
        // The whole list is compared: an alert before the quit would make it two entries and fail.
        EXPECT_EQ(runUpdate(link(), backup()), std::vector<std::string>{ending}) << status;
        EXPECT_FALSE(fs::exists(packagePath())) << status;
    }
}

TEST_F(YVUpdaterTest, PackagesThatFailTheSignatureNeverReachTheRunner)
{
    // Altered after signing.
    yvtest::DriveFault altered;
    altered.path = mainPath();
    altered.body = "!<arch>\nnot the signed package";
    // Only one download is altered, so the later runs fail on the key and not on the package.
    altered.times = 1;
    control().addFault(altered);
    // A failed signature ends in a bare quit, unlike a failed download, which shows an alert
    // first.
    EXPECT_EQ(runUpdate(link(), link()), std::vector<std::string>{"terminate"});
    EXPECT_FALSE(runnerArguments());
    EXPECT_FALSE(fs::exists(packagePath()));

    // Signed with another key: the built-in release key is not the service's.
    YVUserDefaults::removeObjectForKey(YVInstaller::kPublicKeyPathKey);
    EXPECT_EQ(runUpdate(link(), link()), std::vector<std::string>{"terminate"});
    EXPECT_FALSE(runnerArguments());

    // A key setting that cannot be read verifies nothing.
    YVUserDefaults::setObject(YVInstaller::kPublicKeyPathKey, (home_.root() / "no-key.pem").string());
    EXPECT_EQ(runUpdate(link(), link()), std::vector<std::string>{"terminate"});
    EXPECT_FALSE(runnerArguments());
}

TEST_F(YVUpdaterTest, APathWithSpacesQuotesAndDollarStaysOneArgument)
{
    // Passed through a shell unquoted, this name would be split at its spaces and have $HOME and
    // the backticks expanded.
    const auto cache = home_.root() / "cache with 'quotes' \"and\" $HOME `x`";
    home_.setText("XDG_CACHE_HOME", cache.string());
    EXPECT_EQ(runUpdate(link(), backup()), std::vector<std::string>{"relaunch"});
    const auto arguments = runnerArguments();
    ASSERT_TRUE(arguments);
    // A path split at its spaces would give more than three entries; the size is also settled
    // before indexing.
    ASSERT_EQ(arguments->size(), 3u);
    EXPECT_EQ((*arguments)[1], (cache / "com.pemramobile.pemradrive/Updater/test_shell.deb").string());
}

TEST_F(YVUpdaterTest, ProgressOnlyRises)
{
    auto document = YVUpdaterDocument::create("", "", {});
    std::vector<std::string> shown;
    document->setChanged([&] { shown.push_back(document->progressText()); });
    // 10 is shown, 5 is lower and dropped, 30 is shown, and the second 30 is no rise, so two
    // changes are reported.
    for (const int percent : {10, 5, 30, 30})
        document->showProgress(percent, 100);
    EXPECT_EQ(shown, (std::vector<std::string>{"10%", "30%"}));
    EXPECT_EQ(document->progressValue(), 30);
    EXPECT_EQ(document->progressMaximum(), 100);
}

} // namespace
